#!/usr/bin/env bash
# fuzz.sh [SECONDS] [TARGET...]: builds fuzz targets with clang's libFuzzer and runs each
# for a bounded time over a corpus kept in build/fuzz/TARGET. Targets: xml (the XML
# reader), expr (the expression evaluator); all of them by default. New crashes are left
# as build/fuzz/crash-*; a fixed one becomes a regression case in tests/fuzz/TARGET-seeds.
set -euo pipefail
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(xml expr)
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/build/fuzz"
command -v clang++ >/dev/null || { export DEBIAN_FRONTEND=noninteractive; apt-get install -y -qq clang >/dev/null; }

core=("$top/src/lib/lvStrUtils.cpp" "$top/src/lib/lvPathNames.cpp" "$top/src/lib/lvVersionText.cpp")
database=()
for unit in lvXMLParser lvXMLObject Haval Gost KVClasses KVServices KVSelection; do
  database+=("$top/src/database/$unit.cpp")
done
for target in "${targets[@]}"; do
  case $target in
    xml) sources=("$top/tests/fuzz/xml_reader_fuzz.cpp" "$top/src/database/lvXMLParser.cpp" "${core[@]}") ;;
    expr) sources=("$top/tests/fuzz/expr_parser_fuzz.cpp" "$top/src/expr/lvExprEval.cpp" "$top/src/expr/Evaluator.cpp"
                   "${database[@]}" "${core[@]}") ;;
    *) echo "fuzz.sh: unknown target '$target' (xml, expr)" >&2; exit 2 ;;
  esac
  mkdir -p "$out/$target"
  clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$top/src" "${sources[@]}" -o "$out/${target}_fuzz"
  (cd "$out" && "./${target}_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
     "$target" "$top/tests/fuzz/$target-seeds")
done
