#!/usr/bin/env bash
# demo.sh WIN32_BUILD NATIVE_BUILD: packs the example application with kvpack and runs the
# resulting setup.exe under Wine the way a user would, then removes it with its uninstaller,
# showing what each did.
set -euo pipefail
usage="usage: demo.sh WIN32_BUILD NATIVE_BUILD"
build=$(realpath "${1:?$usage}")
native=$(realpath "${2:?$usage}")
here=$(dirname "$(realpath "$0")")
repo=$(dirname "$here")
state="$build/wine"
stub="$build/bin/setup.exe"
kvpack="$native/tools/kvpack/kvpack"
out="$build/demo"

echo "\$ kvpack build examples/hello/hello.kvproj -o $out --stub $stub -I $build/bin"
rm -rf "$out"
"$kvpack" build "$repo/examples/hello/hello.kvproj" -o "$out" --stub "$stub" -I "$build/bin"
echo "\$ kvpack info $out/setup.exe"
# Shown whatever it finds: the run below shows what the setup program makes of it.
"$kvpack" info "$out/setup.exe" | sed 's/^/  /' || true
setup="$out/setup.exe"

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
  # The message-box trace shows what the program tells the user.
  WINEDEBUG=-all,+msgbox wine "$setup" "$@" 2>"$out/wine.log" &
  local pid=$! waited=0 stopped=""
  local seen="" held=""
  while kill -0 $pid 2>/dev/null; do
    # Nobody answers a window under Xvfb: stop a run that waits for a message box or for
    # anything else too long.
    waited=$((waited + 1))
    if grep -q 'MSGBOX_OnInit' "$out/wine.log" 2>/dev/null || [ $waited -gt 3000 ]; then
      sleep 0.5
      echo "  waiting for an answer nobody gives under Xvfb: stopped"
      kill $pid 2>/dev/null || true
      stopped=" (the run was stopped)"
      break
    fi
    [ -n "$seen" ] || seen=$(cd "$temp" && comm -13 <(echo "$before") <(ls -A) | head -n1)
    if [ -n "$seen" ] && [ -d "$temp/$seen" ]; then
      local now; now=$(cd "$temp/$seen" 2>/dev/null && ls -A | tr '\n' ' ')
      [ ${#now} -ge ${#held} ] && held=$now
    fi
    sleep 0.01
  done
  wait $pid; local code=$?
  set -e
  sed -n 's/.*MSGBOX_OnInit L"\(.*\)"$/  message box: \1/p' "$out/wine.log" | sed 's/\\r/ /g; s/\\n/ /g' || true
  [ -n "$seen" ] && echo "  working folder Temp\\$seen held: $held"
  echo "  exit code: $code ($( [ $code -eq 0 ] && echo success || echo failure ))"
  if [ -n "$seen" ]; then
    if [ -e "$temp/$seen" ] && [ -n "$stopped" ]; then
      # What the stopped run could not clean up itself.
      rm -rf "${temp:?}/$seen"
      echo "  working folder left behind by the stopped run: removed by the demo"
    elif [ -e "$temp/$seen" ]; then
      echo "  working folder left behind!"
    else
      echo "  working folder removed"
    fi
  fi
}

echo "Tarvex setup.exe: stub of $(stat -c %s "$stub") bytes, $(stat -c %s "$setup") with the package, $(i686-w64-mingw32-objdump -p "$stub" | grep -c 'DLL Name') system DLLs imported"
# A user in front of the wizard, pressing Next on every page; the pages are kept as pictures.
screens="$out/screenshots"
wine "$build/bin/wizard_walk.exe" "$(winepath -w "$screens")" 2>/dev/null &
walker=$!
run
wait $walker || true
echo "  the wizard's pages: $screens"
# Silent: no window at all.
run /S

# Removed again as the list of installed programs would: the command of its uninstall entry.
entry='Software\Microsoft\Windows\CurrentVersion\Uninstall\TarvexHello'
uninstall=""
for root in HKLM HKCU; do
  [ -n "$uninstall" ] || uninstall=$(wine reg query "$root\\$entry" /v UninstallString 2>/dev/null | tr -d '\r' |
    sed -n 's/.*REG_SZ[[:space:]]*//p')
done
if [ -z "$uninstall" ]; then
  echo "no uninstall entry for Hello!"
  exit 1
fi
echo "\$ $uninstall /S"
eval "set -- $uninstall"
set +e
wine "$@" /S 2>/dev/null
code=$?
set -e
echo "  exit code: $code ($( [ $code -eq 0 ] && echo removed || echo failure ))"
installed="$WINEPREFIX/drive_c/Program Files/Tarvex Hello"
for _ in $(seq 100); do [ -e "$installed" ] || break; sleep 0.1; done
[ -e "$installed" ] && echo "  left behind: $(ls -A "$installed" | tr '\n' ' ')" || echo "  Program Files\\Tarvex Hello removed"
