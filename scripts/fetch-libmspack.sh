#!/usr/bin/env bash
# Unpacks Debian's libmspack source package into DIR (once) and prints the source folder.
set -euo pipefail
dir=${1:?usage: fetch-libmspack.sh DIR}
mkdir -p "$dir"
src=$(ls -d "$dir"/libmspack-*/mspack 2>/dev/null | head -n1 || true)
if [ -z "$src" ]; then
  (cd "$dir" && apt-get source -qq libmspack >/dev/null 2>"$dir/apt-source.log") || {
    cat "$dir/apt-source.log" >&2; exit 1; }
  src=$(ls -d "$dir"/libmspack-*/mspack | head -n1)
fi
dirname "$src"
