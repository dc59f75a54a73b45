#!/usr/bin/env bash
# kvpack_cli_test.sh KVPACK: the package builder's commands as a package author runs them.
set -u
kvpack=${1:?usage: kvpack_cli_test.sh KVPACK}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0

check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $name"; fi
}
status_is() {  # status_is EXPECTED COMMAND...
  local expected=$1; shift
  "$@" >"$work/out" 2>"$work/err"
  [ $? -eq "$expected" ]
}

# Help everywhere, usage errors with status 2.
check "kvpack --help" status_is 0 "$kvpack" --help
for command in tree decrypt encrypt db eval; do
  check "$command --help" status_is 0 "$kvpack" "$command" --help
  check "$command --help names the command" grep -q "kvpack $command" "$work/out"
done
check "no command" status_is 2 "$kvpack"
check "unknown command" status_is 2 "$kvpack" frobnicate
check "unknown command is named" grep -q frobnicate "$work/err"

# tree: the writer's exact bytes (element names lower-cased, blanks collapsed, comments
# and text unindented, one tab per level, CR LF).
printf '<Setup Name="x"  ><!-- note --><item/>\n<text>a  b</text></Setup>' >"$work/doc.xml"
printf '<setup Name="x">\r\n<!-- note -->\r\n\t<item/>\r\n\t<text>\r\na b\r\n\t</text>\r\n</setup>\r\n' >"$work/expected"
check "tree" status_is 0 "$kvpack" tree "$work/doc.xml"
check "tree output" cmp -s "$work/out" "$work/expected"

printf '<a>\n  <b></c>\n</a>' >"$work/bad.xml"
check "tree of a faulty document" status_is 1 "$kvpack" tree "$work/bad.xml"
check "the error names line and position" grep -q 'Line 2, position' "$work/err"
check "tree of a missing file" status_is 2 "$kvpack" tree "$work/missing.xml"

# db: a main database in the canonical installation-state form.
printf '<Project version="2"><components><component id="c" condition="1"><files><file src="a" flags="shared,dont_log" id="f"/><reg/></files>\n<registry><reg paramtype="Bin" id="r"/></registry></component></components><unknown/><variables><var type="reg" name="V"/></variables></Project>' >"$work/db.xml"
printf '<kv2project version="2">\r\n\t<components>\r\n\t\t<component condition="1" id="c" name="c">\r\n\t\t\t<files>\r\n\t\t\t\t<file flags="dont_log,shared" id="f" src="a"/>\r\n\t\t\t</files>\r\n\t\t\t<registry>\r\n\t\t\t\t<reg id="r" type="bin"/>\r\n\t\t\t</registry>\r\n\t\t</component>\r\n\t</components>\r\n\t<variables>\r\n\t\t<var name="V" type="reg"/>\r\n\t</variables>\r\n</kv2project>\r\n' >"$work/db.expected"
check "db" status_is 0 "$kvpack" db "$work/db.xml"
check "db output" cmp -s "$work/out" "$work/db.expected"
cp "$work/db.expected" "$work/db2.xml"
check "db of its own output" status_is 0 "$kvpack" db "$work/db2.xml"
check "db of its own output is unchanged" cmp -s "$work/out" "$work/db.expected"
check "db of a faulty document" status_is 1 "$kvpack" db "$work/bad.xml"
check "db error names line and position" grep -q 'Line 2, position' "$work/err"
check "db of a missing file" status_is 2 "$kvpack" db "$work/missing.xml"
check "db without FILE" status_is 2 "$kvpack" db

# encrypt then decrypt gives the bytes back, for every short length and a large text.
roundtrip() {
  local length=$1
  head -c "$length" /dev/urandom >"$work/plain"
  "$kvpack" encrypt "$work/plain" -o "$work/cipher" || return 1
  [ "$(stat -c %s "$work/cipher")" -eq "$length" ] || return 1
  if [ "$length" -ge 8 ] && cmp -s "$work/plain" "$work/cipher"; then return 1; fi
  "$kvpack" decrypt "$work/cipher" >"$work/back" || return 1
  cmp -s "$work/plain" "$work/back"
}
for length in $(seq 0 64) 100003; do
  check "round trip of $length bytes" roundtrip "$length"
done
check "encrypt without -o" status_is 2 "$kvpack" encrypt "$work/plain"
check "decrypt of a missing file" status_is 2 "$kvpack" decrypt "$work/missing.pdb"

# eval: expressions against a main database, as the setup program evaluates them.
out_is() {  # out_is EXPECTED-PRINTF-FORMAT: standard output of the last status_is
  printf "$1" >"$work/expected.out"
  cmp -s "$work/out" "$work/expected.out"
}
err_is() {
  printf "$1" >"$work/expected.err"
  cmp -s "$work/err" "$work/expected.err"
}
cat >"$work/eval.xml" <<'XML'
<setup>
  <variables>
    <var name="AppName" value="Sample"/>
    <var name="Hidden" value="x" condition="0"/>
    <var name="Nested" value="%AppName% 2"/>
  </variables>
  <features><feature id="Docs"/><feature id="Off" condition="0"/></features>
  <installtypes><installtype id="Full"><features><feature id="Docs"/><feature id="Off"/></features></installtype></installtypes>
</setup>
XML
eval_case() {  # eval_case NAME EXPECTED-STATUS EXPECTED-OUT ARGS...
  local name=$1 status=$2 expected=$3; shift 3
  check "eval $name" status_is "$status" "$kvpack" eval "$@"
  check "eval $name output" out_is "$expected"
}
eval_case "arithmetic" 0 '7\n' '1 + 2 * 3'
eval_case "text" 0 "It's\n" "'It''s'"
eval_case "an expression starting with a minus" 0 '2\n' '-1 + 3'
eval_case "after --" 0 '2\n' -- '-1 + 3'
eval_case "a variable" 0 '1\n' --var AppName=Sample "'%AppName%' = 'Sample'"
eval_case "without expansion" 0 '0\n' --no-expand --var AppName=Sample "'%AppName%' = 'Sample'"
eval_case "variables in order" 0 'b=c\n' --var A=b=c --var B=%A% 'GetVariable("B")'
eval_case "a database" 0 'Sample 2\n' --db "$work/eval.xml" '%Nested%'
eval_case "a false condition hides a variable" 0 '\n' --db "$work/eval.xml" "GetVariable('Hidden')"
eval_case "install types and features" 0 'Full10\n' --db "$work/eval.xml" \
  "SetInstallType('full') & ActiveInstallType & FeatureEnabled('Docs') & FeatureEnabled('Off')"
eval_case "silent AskUser" 0 'retry\n' --var SilentMode=1 "AskUser('a', 'b', 'retrycancel', 'error')"
eval_case "a syntax error" 1 '' '1 +'
check "eval syntax error message" err_is 'Expression expected.\r\n\r\nExpression: 1 +\r\nPosition: 4\n'
eval_case "a line break" 1 '' "$(printf "'a'\n &")"
check "eval line break removed" err_is "Expression expected.\r\n\r\nExpression: 'a' &\r\nPosition: 6\n"
eval_case "division by zero" 1 '' '1 / 0'
check "eval division message" err_is 'Floating point division by zero\n'
eval_case "a function that needs Windows" 1 '' "FileExists('C:\\\\x')"
check "eval Windows message" err_is 'The function FileExists needs Windows.\n'
check "eval without EXPR" status_is 2 "$kvpack" eval --var A=1
check "eval with two EXPR" status_is 2 "$kvpack" eval 1 2
check "eval --var without =" status_is 2 "$kvpack" eval --var A 1
check "eval --var without a name" status_is 2 "$kvpack" eval --var =1 1
check "eval --db without FILE" status_is 2 "$kvpack" eval --db
check "eval --db of a missing file" status_is 2 "$kvpack" eval --db "$work/missing.xml" 1
check "eval --db of a faulty document" status_is 1 "$kvpack" eval --db "$work/bad.xml" 1
check "eval --db error names line and position" grep -q 'Line 2, position' "$work/err"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
