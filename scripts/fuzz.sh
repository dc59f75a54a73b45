#!/usr/bin/env bash
# fuzz.sh [SECONDS]: builds the XML reader's fuzz target with clang's libFuzzer and runs it
# for a bounded time over a corpus kept in build/fuzz. New crashes are left as
# build/fuzz/crash-*; a fixed one becomes a regression case in tests/fuzz/xml-seeds.
set -euo pipefail
seconds=${1:-60}
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/build/fuzz"
mkdir -p "$out/corpus"
command -v clang++ >/dev/null || { export DEBIAN_FRONTEND=noninteractive; apt-get install -y -qq clang >/dev/null; }
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top/src" "$top/tests/fuzz/xml_reader_fuzz.cpp" "$top/src/database/lvXMLParser.cpp" \
  "$top/src/lib/lvStrUtils.cpp" -o "$out/xml_reader_fuzz"
cd "$out"
./xml_reader_fuzz -max_total_time="$seconds" -max_len=4096 -timeout=10 corpus "$top/tests/fuzz/xml-seeds"
