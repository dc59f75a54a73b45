#!/usr/bin/env bash
# bench.sh FOLDER [JOBS]: how long kvpack takes to pack the reference payload (2,000 files,
# 150 MB), as a ratio to `gcab -c -z` packing the same files in the same run. Target: 1.2
# or less. kvpack is built without sanitizers in FOLDER/tree; the payload is made once.
# Then the size of setup.exe by its parts, the package database, and the installation.
set -euo pipefail
folder=$(realpath -m "${1:?usage: bench.sh FOLDER [JOBS]}")
jobs=${2:-2}
here=$(dirname "$(realpath "$0")")
repo=$(dirname "$here")
# The payload generator is shared by the projects of this machine, beside the repository.
generator=${TARVEX_BENCH_GENERATOR:-$repo/../shared/bench/gen_payload.py}
runs=${TARVEX_BENCH_RUNS:-3}
if [ ! -f "$generator" ]; then
  echo "bench: the payload generator $generator is missing (set TARVEX_BENCH_GENERATOR)" >&2
  exit 1
fi

mkdir -p "$folder"
cmake -S "$repo" -B "$folder/tree" -DCMAKE_BUILD_TYPE=Release -DTARVEX_SANITIZE=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$folder/tree" --target kvpack -j "$jobs" >/dev/null
kvpack="$folder/tree/tools/kvpack/kvpack"

payload="$folder/payload"
if [ ! -f "$folder/payload.done" ]; then
  rm -rf "$payload"
  python3 "$generator" "$payload" >/dev/null
  touch "$folder/payload.done"
fi
(cd "$payload" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$folder/files"

# One component with every file of the payload.
python3 "$repo/tests/bench/make_project.py" "$payload" "$folder/project.xml"
head -c 65536 /dev/zero >"$folder/stub.exe"

seconds() {  # seconds COMMAND...: wall time of one run
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

mapfile -t files <"$folder/files"
kv_times=() gcab_times=()
for run in $(seq "$runs"); do
  # Alternating, so that both see the same state of the machine.
  kv_times+=("$(seconds "$kvpack" build "$folder/project.xml" -o "$folder/out" --stub "$folder/stub.exe" --no-wizard)")
  gcab_times+=("$(cd "$payload" && seconds gcab -c -z "$folder/reference.cab" "${files[@]}")")
  echo "run $run: kvpack ${kv_times[-1]} s, gcab ${gcab_times[-1]} s"
done
kv=$(printf '%s\n' "${kv_times[@]}" | median)
ref=$(printf '%s\n' "${gcab_times[@]}" | median)
printf 'payload: %d files, %d bytes\n' "$(wc -l <"$folder/files")" "$(cd "$payload" && du -sb . | cut -f1)"
printf 'kvpack build: %.2f s, setup.exe %d bytes\n' "$kv" "$(stat -c %s "$folder/out/setup.exe")"
printf 'gcab -c -z:   %.2f s, cabinet %d bytes\n' "$ref" "$(stat -c %s "$folder/reference.cab")"
awk -v a="$kv" -v b="$ref" 'BEGIN { printf "ratio kvpack / gcab: %.2f (target 1.2 or less)\n", a / b }'

# The package database of a 100,000-file package: load time, peak memory and the file
# phase's look-ups, natively and under Wine (targets under Wine: load 1 s, 100 MB). Two
# shapes: 1,000 components of 100 files, and one component per file.
cmake --build "$folder/tree" --target dbbench -j "$jobs" >/dev/null
dbbench="$folder/tree/tests/bench/dbbench"
cmake -S "$repo" -B "$folder/win32" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-i686-w64-mingw32.cmake" >/dev/null
cmake --build "$folder/win32" --target dbbench setup unpack benchlaunch cabprobe benchplugin -j "$jobs" >/dev/null
# The setup program every package carries, part by part (target 300 KB or less).
python3 "$here/size-report.py" "$folder/win32"
wine_state="$folder/wine"
"$here/wine-session.sh" start "$wine_state"
trap '"$here/wine-session.sh" stop "$wine_state"' EXIT
for components in 1000 100000; do
  document="$folder/database-$components.xml"
  [ -f "$document" ] || "$dbbench" write "$document" 100000 "$components"
  echo "package database, 100,000 files in $components components; native:"
  "$dbbench" load "$document" | sed 's/^/  /'
  echo "under Wine:"
  "$here/wine-run.sh" "$wine_state" "$folder/win32/bin/dbbench.exe" load "Z:${document//\//\\}" | tr -d '\r' | sed 's/^/  /'
done

# The payload's silent installation under Wine, against the same payload installed by an
# NSIS installer (zlib) and against our package's own cabinet extracted through the Windows
# cabinet API; beside them, for the split, that cabinet extracted by unpack.dll alone. Each
# run installs into a fresh folder; benchlaunch reports wall time and the peak working set.
# Targets: 0.7 of NSIS, 1.0 of the cabinet API, 32 MB.
windows() { local path; path=$(realpath -m "$1"); echo "Z:${path//\//\\}"; }
launch() { "$here/wine-run.sh" "$wine_state" "$folder/win32/bin/benchlaunch.exe" "$@" | tr -d '\r'; }
field() { sed -n "s/^$1=//p" <<<"$2"; }
setup="$folder/win32/bin/setup.exe"
"$kvpack" build "$folder/project.xml" -o "$folder/install" --stub "$setup" --no-wizard >/dev/null
# The cabinet inside the package, cut out where `kvpack info` finds it.
read -r offset size < <("$kvpack" info "$folder/install/setup.exe" |
  sed -n 's/^Cabinet: *offset \([0-9]*\), \([0-9]*\) bytes$/\1 \2/p')
tail -c +"$((offset + 1))" "$folder/install/setup.exe" | head -c "$size" >"$folder/install.cab"
if [ ! -f "$folder/peer.exe" ]; then
  makensis -V1 -DCOMP=zlib -DPAYLOAD="$payload" -DOUTFILE="$folder/peer.exe" \
    "$(dirname "$generator")/peer-nsis.nsi" >/dev/null
fi

targets="$folder/targets"
rm -rf "$targets"
mkdir -p "$targets"
measure() {  # measure KIND RUN: one timed run of KIND into a fresh folder, checked on the first run
  local target="$targets/$1-$2" installed out
  case $1 in
    setup) out=$(TARVEX_BENCH_TARGET=$(windows "$target") launch "$(windows "$folder/install/setup.exe")" /S)
           installed=$target ;;
    nsis)  out=$(launch "$(windows "$folder/peer.exe")" /S "/D=$(windows "$target")"); installed=$target ;;
    cab)   out=$(launch "$(windows "$folder/win32/bin/cabprobe.exe")" "$(windows "$folder/install.cab")" \
                 "$(windows "$target")"); installed=$target/data/payload ;;
    unpack) out=$(launch "$(windows "$folder/win32/bin/cabprobe.exe")" "$(windows "$folder/install.cab")" \
                  "$(windows "$target")" "$(windows "$folder/win32/bin/unpack.dll")"); installed=$target/data/payload ;;
  esac
  if [ "$(field exit "$out")" != 0 ] || { [ "$2" = 1 ] && ! diff -rq "$payload" "$installed" >&2; }; then
    echo "bench: $1, run $2: the installation failed or differs from the payload (exit $(field exit "$out"))" >&2
    exit 1
  fi
  rm -rf "$target"
  echo "$out"
}
declare -A times peaks
for run in $(seq "$runs"); do
  line="run $run:"
  for kind in setup nsis cab unpack; do
    out=$(measure "$kind" "$run")
    times[$kind]+="$(field seconds "$out") "
    peaks[$kind]+="$(field peak_mb "$out") "
    line+=" $kind $(field seconds "$out") s ($(field peak_mb "$out") MB)"
  done
  echo "$line"
done
middle() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | median; }
setup_s=$(middle "${times[setup]}") nsis_s=$(middle "${times[nsis]}") cab_s=$(middle "${times[cab]}")
printf 'silent installation of the payload under Wine (medians of %d runs, wall seconds, peak working set):\n' "$runs"
printf '  setup.exe /S:          %6.2f s  %6.1f MB  (package %d bytes)\n' "$setup_s" "$(middle "${peaks[setup]}")" \
  "$(stat -c %s "$folder/install/setup.exe")"
printf '  NSIS zlib peer /S:     %6.2f s  %6.1f MB  (installer %d bytes)\n' "$nsis_s" "$(middle "${peaks[nsis]}")" \
  "$(stat -c %s "$folder/peer.exe")"
printf '  cabinet API probe:     %6.2f s  %6.1f MB  (the package'"'"'s cabinet, %d bytes)\n' "$cab_s" \
  "$(middle "${peaks[cab]}")" "$size"
printf '  unpack.dll alone:      %6.2f s  %6.1f MB  (the same cabinet, without the engine)\n' \
  "$(middle "${times[unpack]}")" "$(middle "${peaks[unpack]}")"
awk -v a="$setup_s" -v b="$nsis_s" 'BEGIN { printf "ratio setup / NSIS: %.2f (target 0.7 or less)\n", a / b }'
awk -v a="$setup_s" -v b="$cab_s" 'BEGIN { printf "ratio setup / cabinet API: %.2f (target 1.0 or less)\n", a / b }'
awk -v a="$(middle "${peaks[setup]}")" 'BEGIN { printf "peak memory of setup.exe: %.1f MB (target 32 MB or less)\n", a }'

# From the start of setup.exe to the wizard (EV_SHOWDIALOGS) with a package of 10,000 small
# files: benchplugin marks the moment and answers that the user left, so the run ends there.
small="$folder/small"
python3 "$repo/tests/bench/make_project.py" "$small" "$folder/small.xml" "$folder/win32/bin/benchplugin.dll" 10000
"$kvpack" build "$folder/small.xml" -o "$folder/wizard" --stub "$setup" >/dev/null
marks=""
for run in $(seq "$runs"); do
  out=$(TARVEX_BENCH_MARK=$(windows "$folder/mark.txt") launch "$(windows "$folder/wizard/setup.exe")" /S)
  mark=$(field mark_seconds "$out")
  if [ -z "$mark" ]; then
    echo "bench: the 10,000-file package never reached the wizard (exit $(field exit "$out"))" >&2
    exit 1
  fi
  echo "run $run: to the wizard $mark s, the whole run $(field seconds "$out") s ($(field peak_mb "$out") MB)"
  marks+="$mark "
done
printf 'start to EV_SHOWDIALOGS, 10,000-file package (median of %d runs): %.2f s\n' "$runs" "$(middle "$marks")"
