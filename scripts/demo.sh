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

# Wine gives programs its own temporary folder; the setup works in a new folder there.
temp="$WINEPREFIX/drive_c/users/$(whoami)/Temp"
mkdir -p "$temp"

run() {
  echo "\$ setup.exe $*"
  local before; before=$(ls -A "$temp")
  set +e
  wine "$setup" "$@" &
  local pid=$!
  local seen="" held=""
  while kill -0 $pid 2>/dev/null; do
    [ -n "$seen" ] || seen=$(cd "$temp" && comm -13 <(echo "$before") <(ls -A) | head -n1)
    if [ -n "$seen" ] && [ -d "$temp/$seen" ]; then
      local now; now=$(cd "$temp/$seen" 2>/dev/null && ls -A | tr '\n' ' ')
      [ ${#now} -ge ${#held} ] && held=$now
    fi
    sleep 0.01
  done
  wait $pid; local code=$?
  set -e
  [ -n "$seen" ] && echo "  working folder Temp\\$seen held: $held"
  echo "  exit code: $code ($( [ $code -eq 0 ] && echo success || echo failure ))"
  if [ -n "$seen" ]; then
    [ -e "$temp/$seen" ] && echo "  working folder left behind!" || echo "  working folder removed"
  fi
}

echo "Tarvex setup.exe: $(stat -c %s "$setup") bytes, $(i686-w64-mingw32-objdump -p "$setup" | grep -c 'DLL Name') system DLLs imported"
run
run /S
