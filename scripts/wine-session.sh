#!/usr/bin/env bash
# start|stop STATE: the test run's Xvfb display, Wine prefix and persistent wineserver.
# Stop ends only what start began (recorded pid, the prefix's own wineserver).
set -euo pipefail
cmd=${1:?usage: wine-session.sh start|stop STATE}
state=$(realpath -m "${2:?usage: wine-session.sh start|stop STATE}")
here=$(dirname "$(realpath "$0")")
mkdir -p "$state"

start() {
  stop_quietly
  # Xvfb reports the display it took on fd 3.
  rm -f "$state/display"
  setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp \
    3>"$state/display" >"$state/xvfb.log" 2>&1 </dev/null &
  echo $! >"$state/xvfb.pid"
  for _ in $(seq 100); do [ -s "$state/display" ] && break; sleep 0.1; done
  [ -s "$state/display" ] || { echo "Xvfb did not start" >&2; cat "$state/xvfb.log" >&2; exit 1; }
  tr -d '\n' <"$state/display" >"$state/display.tmp" && mv "$state/display.tmp" "$state/display"

  source "$here/wine-env.sh" "$state"
  # Bump when the prefix's settings change, so existing build trees make it anew.
  local layout="winxp unmanaged-windows"
  if [ "$(cat "$state/prefix.ready" 2>/dev/null)" != "$layout" ]; then
    rm -rf "$WINEPREFIX" "$state/prefix.ready"
    wineboot -i >"$state/wineboot.log" 2>&1
    wine reg add 'HKCU\Software\Wine' /v Version /d winxp /f >>"$state/wineboot.log" 2>&1
    # Xvfb has no window manager: windows Wine leaves to one make it wait for
    # answers that never come, a second or two for every window shown.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >>"$state/wineboot.log" 2>&1
    wineserver -w
    echo "$layout" >"$state/prefix.ready"
  fi
  # Output redirected so the server does not hold the caller's pipes open.
  setsid wineserver -p >/dev/null 2>&1 </dev/null &
  # Warm the prefix so the first test does not pay for it.
  wine cmd /c exit >/dev/null 2>&1 </dev/null || true
}

stop_quietly() {
  if [ -d "$state/prefix" ]; then
    (source "$here/wine-env.sh" "$state"; wineserver -k >/dev/null 2>&1 || true)
  fi
  if [ -f "$state/xvfb.pid" ]; then
    kill "$(cat "$state/xvfb.pid")" >/dev/null 2>&1 || true
    rm -f "$state/xvfb.pid" "$state/display"
  fi
}

case $cmd in
  start) start ;;
  stop) stop_quietly ;;
  *) echo "usage: wine-session.sh start|stop STATE" >&2; exit 2 ;;
esac
