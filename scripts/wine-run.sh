#!/usr/bin/env bash
# Runs a Windows program in the test run's Wine prefix: wine-run.sh STATE PROGRAM [ARGS...]
set -euo pipefail
state=${1:?usage: wine-run.sh STATE PROGRAM [ARGS...]}; shift
here=$(dirname "$(realpath "$0")")
if [ ! -f "$state/prefix.ready" ] || [ ! -f "$state/display" ]; then
  echo "wine-run: no Wine session in $state (run the tests through ctest, or scripts/wine-session.sh start $state)" >&2
  exit 2
fi
source "$here/wine-env.sh" "$state"
exec wine "$@"
