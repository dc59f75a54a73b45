#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for building and testing. Idempotent:
# returns at once when everything is present.
set -euo pipefail

want=(cmake make g++ pkg-config dpkg-dev
      g++-mingw-w64-i686 binutils-mingw-w64-i686
      wine wine32:i386 xvfb xauth
      mingw-w64-tools
      doctest-dev libgcab-dev gcab libfreetype-dev fonts-dejavu-core python3
      nsis
      e2fsprogs)

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

sudo_=""
[ "$(id -u)" -eq 0 ] || sudo_=sudo

# libmspack's source package is fetched through a deb-src entry derived from the
# machine's own Debian sources, so no repository host is named here.
src_list=/etc/apt/sources.list.d/tarvex-deb-src.sources
need_src=0
[ -f "$src_list" ] || need_src=1

if [ ${#missing[@]} -eq 0 ] && [ $need_src -eq 0 ]; then
  exit 0
fi

if [ $need_src -eq 1 ]; then
  base=""
  for f in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && grep -q '^Types:.*\bdeb\b' "$f" && grep -qi 'debian' "$f" && { base=$f; break; }
  done
  if [ -n "$base" ]; then
    sed -E 's/^Types:.*/Types: deb-src/' "$base" | $sudo_ tee "$src_list" >/dev/null
  elif [ -f /etc/apt/sources.list ]; then
    grep -E '^deb\s' /etc/apt/sources.list | sed -E 's/^deb(\s)/deb-src\1/' \
      | $sudo_ tee "${src_list%.sources}.list" >/dev/null
    $sudo_ touch "$src_list"
  else
    echo "install-deps: no Debian sources entry to derive deb-src from" >&2
    exit 1
  fi
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo_ dpkg --add-architecture i386
fi

export DEBIAN_FRONTEND=noninteractive
$sudo_ apt-get update -qq
if [ ${#missing[@]} -gt 0 ]; then
  $sudo_ apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
