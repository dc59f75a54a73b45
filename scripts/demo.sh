#!/usr/bin/env bash
# demo.sh WIN32_BUILD: runs setup.exe under Wine the way a user would and shows what it did.
set -euo pipefail
build=$(realpath "${1:?usage: demo.sh WIN32_BUILD}")
here=$(dirname "$(realpath "$0")")
state="$build/wine"
setup="$build/bin/setup.exe"

"$here/wine-session.sh" start "$state"
trap '"$here/wine-session.sh" stop "$state"' EXIT
source "$here/wine-env.sh" "$state"

temp="$build/demo-temp"
rm -rf "$temp"; mkdir -p "$temp"
wintemp="Z:$(tr / '\\' <<<"$temp")"

run() {
  echo "\$ setup.exe $*"
  set +e
  TMP="$wintemp" TEMP="$wintemp" wine "$setup" "$@" &
  local pid=$!
  # Watch the run's temporary folder come and go.
  local seen=""
  while kill -0 $pid 2>/dev/null; do
    local now; now=$(cd "$temp" && find . -mindepth 1 | sort | tr '\n' ' ')
    [ -n "$now" ] && seen=$now
    sleep 0.05
  done
  wait $pid; local code=$?
  set -e
  [ -n "$seen" ] && echo "  while running, its temporary folder held: $seen"
  echo "  exit code: $code ($( [ $code -eq 0 ] && echo success || echo failure, -1 ))"
  echo "  left behind in TMP: $(ls -A "$temp" | wc -l) entries"
}

echo "Tarvex setup.exe: $(stat -c %s "$setup") bytes, $(i686-w64-mingw32-objdump -p "$setup" | grep -c 'DLL Name') system DLLs imported"
run
run /S
run /repair
