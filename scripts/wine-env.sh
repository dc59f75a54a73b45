# Sourced: the environment of the test run's own Wine prefix under STATE (first argument).
state=${1:?wine state folder}
export WINEPREFIX="$state/prefix"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$state/display" ] && DISPLAY=":$(cat "$state/display")" && export DISPLAY
