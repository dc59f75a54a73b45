#!/usr/bin/env bash
# bench.sh FOLDER [JOBS]: how long kvpack takes to pack the reference payload (2,000 files,
# 150 MB), as a ratio to `gcab -c -z` packing the same files in the same run. Target: 1.2
# or less. kvpack is built without sanitizers in FOLDER/tree; the payload is made once.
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
python3 - "$payload" "$folder/files" "$folder/project.xml" <<'PY'
import sys
from xml.sax.saxutils import quoteattr
payload, listing, project = sys.argv[1:]
with open(listing) as f, open(project, "w") as out:
    out.write('<kv2project>\n<components>\n<component id="payload">\n<files>\n')
    for i, name in enumerate(line.rstrip("\n") for line in f):
        src = name.replace("/", "\\")
        out.write('<file id="f%d" src=%s dst=%s from=%s/>\n'
                  % (i, quoteattr(src), quoteattr("%InstallPath%\\" + src), quoteattr(payload + "/" + name)))
    out.write('</files>\n</component>\n</components>\n</kv2project>\n')
PY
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
  kv_times+=("$(seconds "$kvpack" build "$folder/project.xml" -o "$folder/out" --stub "$folder/stub.exe")")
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
cmake --build "$folder/win32" --target dbbench -j "$jobs" >/dev/null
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
