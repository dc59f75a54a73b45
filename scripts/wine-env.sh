# Sourced: the environment of the test run's own Wine prefix under STATE (first argument).
state=$(realpath -m "${1:?wine state folder}")
export WINEPREFIX="$state/prefix"
export WINEARCH=win32
export WINEDEBUG=-all
# A fixed locale: Windows code pages 1252 (ANSI) and 437 (OEM), English messages.
export LC_ALL=C.UTF-8
# Wine never offers to install Mono or Gecko; a test may add overrides of its own
# (Wine reads them from the Unix environment when a process starts).
export WINEDLLOVERRIDES="mscoree,mshtml=${TARVEX_EXTRA_DLLOVERRIDES:+;$TARVEX_EXTRA_DLLOVERRIDES}"
if [ -f "$state/display" ]; then
  DISPLAY=":$(cat "$state/display")"
  export DISPLAY
fi
