#!/usr/bin/env bash
# kvpack_cli_test.sh KVPACK PE_FIXTURES: the package builder's commands as a package author
# runs them. PE_FIXTURES holds versioned.dll, a library with the file version 1.2.3.4.
set -u
kvpack=${1:?usage: kvpack_cli_test.sh KVPACK PE_FIXTURES}
pe_fixtures=${2:?usage: kvpack_cli_test.sh KVPACK PE_FIXTURES}
fixtures=$(dirname "$(realpath "$0")")/fixtures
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
for command in tree decrypt encrypt db build info region eval schema check new; do
  check "$command --help" status_is 0 "$kvpack" "$command" --help
  check "$command --help names the command" grep -q "kvpack $command" "$work/out"
done
check "no command" status_is 2 "$kvpack"
check "unknown command" status_is 2 "$kvpack" frobnicate
check "unknown command is named" grep -q frobnicate "$work/err"
check "unknown command: kvpack's help" grep -qx "Try 'kvpack --help'." "$work/err"
for usage in "tree" "decrypt" "encrypt x" "db" "build x" "info" "region x" "eval" "schema x"; do
  command=${usage%% *}
  check "usage error of $command" status_is 2 "$kvpack" $usage
  check "usage error of $command points to its help" grep -qx "Try 'kvpack $command --help'." "$work/err"
done

# schema: the committed reference is what kvpack schema writes.
repo=$(dirname "$(realpath "$0")")/../..
check "schema" status_is 0 "$kvpack" schema
check "docs/project-reference.md is the schema's reference" cmp -s "$work/out" "$repo/docs/project-reference.md"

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


# build: a project with two packages. The sources get fixed dates, so that the expected
# cabinet listing holds them.
project_dir="$work/project"
mkdir -p "$project_dir"/{bin,lang,pictures,plugins,tools,docs}
cp "$fixtures/project.xml" "$project_dir/project.xml"
printf 'MZ not really a program' >"$project_dir/bin/app.exe"
printf '[Strings]\r\nLanguageName=English\r\n1=%%AppName%% is not completely installed.\r\n' >"$project_dir/lang/ENU.lng"
printf '[Strings]\r\nLanguageName=Deutsch\r\n' >"$project_dir/lang/DEU.lng"
for f in pictures/splash.bmp pictures/splash.rgn pictures/presetup.bmp pictures/presetup.rgn plugins/wizard.dll \
         plugins/wizard.lng tools/Uninstall.exe tools/regsvr32.exe tools/gacutil.exe; do
  printf '%s' "contents of $f" >"$project_dir/$f"
done
head -c 300000 /dev/zero | tr '\0' 'r' >"$project_dir/docs/readme.txt"
find "$project_dir" -type f -exec touch -d '2024-03-05 06:07:08 UTC' {} +
head -c 4096 /dev/urandom >"$work/stub.exe"
build() {  # build OUTDIR [OPTIONS...]
  local out=$1; shift
  status_is 0 "$kvpack" build --no-wizard "$project_dir/project.xml" -o "$out" --stub "$work/stub.exe" -I "$pe_fixtures" "$@"
}
check "build" build "$work/pkg"
check "build is quiet without a terminal" test ! -s "$work/err"
check "setup.exe is a program to run" test -x "$work/pkg/setup.exe"
check "a further package is no program" test ! -x "$work/pkg/extras.kvp"
modes_under() {  # modes_under UMASK: the modes of setup.exe and extras.kvp built under it
  (umask "$1" && "$kvpack" build --no-wizard "$project_dir/project.xml" -o "$work/umask$1" --stub "$work/stub.exe" \
    -I "$pe_fixtures") && stat -c %a "$work/umask$1/setup.exe" "$work/umask$1/extras.kvp" | tr '\n' ' '
}
check "under umask 022: runnable by all who may read it" test "$(modes_under 022)" = "755 644 "
check "under umask 077: by its owner alone" test "$(modes_under 077)" = "700 600 "
on_terminal() {  # the build with a terminal as its stderr, through script(1)
  script -qec "'$kvpack' build --no-wizard '$project_dir/project.xml' -o '$work/tty' --stub '$work/stub.exe' -I '$pe_fixtures'" \
    /dev/null </dev/null >"$work/tty.out" 2>&1
}
check "build on a terminal" on_terminal
check "build shows its progress on a terminal" grep -q 'kvpack: packing setup.exe 100%' "$work/tty.out"
check "build writes setup.exe and extras.kvp only" \
  test "$(ls -A "$work/pkg" | tr '\n' ' ')" = "extras.kvp setup.exe "
check "setup.exe starts with the stub" cmp -s -n 4096 "$work/stub.exe" "$work/pkg/setup.exe"

# The cabinet of a package file, unscrambled: the bytes from StubSize to the trailer.
cabinet_of() {  # cabinet_of FILE STUBSIZE KEY > CABINET
  python3 -c 'import sys; d=open(sys.argv[1],"rb").read()[int(sys.argv[2]):-26]; k=int(sys.argv[3])
sys.stdout.buffer.write(bytes(b ^ k for b in d) if k else d)' "$@"
}
cabinet_of "$work/pkg/setup.exe" 4096 0 >"$work/main.cab"
cabinet_of "$work/pkg/extras.kvp" 0 0 >"$work/extras.cab"
gcab -t "$work/main.cab" >"$work/main.list" 2>&1
printf '%s\n' splash.bmp splash.rgn presetup.bmp presetup.rgn db.pdb main.pdb 'lng\ENU.lng' 'lng\DEU.lng' \
  'plugins\0\wizard.dll' 'plugins\0\wizard.lng' Uninstall.exe regsvr32.exe 'data\core\app.exe' \
  'data\core\lib\versioned.dll' >"$work/main.expected"
check "main cabinet: pre-setup files, databases, languages, plug-ins, tools, then data" \
  cmp -s "$work/main.list" "$work/main.expected"
gcab -t "$work/extras.cab" >"$work/extras.list" 2>&1
printf '%s\n' db.pdb gacutil.exe 'data\docs\readme.txt' >"$work/extras.expected"
check "further package: its database, its tools, its data" cmp -s "$work/extras.list" "$work/extras.expected"

# The databases decipher to the project's content without the build-only attributes.
mkdir -p "$work/main.x" "$work/extras.x"
gcab -x -C "$work/main.x" "$work/main.cab" >/dev/null && gcab -x -C "$work/extras.x" "$work/extras.cab" >/dev/null
check "main.pdb" status_is 0 "$kvpack" decrypt "$work/main.x/main.pdb"
check "main.pdb holds the project's database" cmp -s "$work/out" "$fixtures/expected-main.pdb.xml"
check "db.pdb of the main package" status_is 0 "$kvpack" decrypt "$work/main.x/db.pdb"
check "db.pdb holds the main package's part" cmp -s "$work/out" "$fixtures/expected-db-main.pdb.xml"
check "db.pdb of extras" status_is 0 "$kvpack" decrypt "$work/extras.x/db.pdb"
check "db.pdb holds the further package's part" cmp -s "$work/out" "$fixtures/expected-db-extras.pdb.xml"
check "unpacked files are the sources" cmp -s "$work/main.x/data/core/lib/versioned.dll" "$pe_fixtures/versioned.dll"

# info: trailer, size check, entries with dates, databases.
check "info setup.exe" status_is 0 "$kvpack" info "$work/pkg/setup.exe"
check "info: stub size" grep -qx 'StubSize: *4096' "$work/out"
check "info: size check" grep -qx 'Size check: *passes' "$work/out"
sum_sizes() { find "$@" -printf '%s\n' | awk '{ s += $1 } END { print s }'; }
check "info: pre-setup size" grep -qx "PresetupSize: *$(sum_sizes "$work/main.x" -type f -not -path '*/data/*')" "$work/out"
check "info: data size" grep -qx "DataSize: *$(( $(stat -c %s "$project_dir/bin/app.exe") + $(stat -c %s "$pe_fixtures/versioned.dll") ))" "$work/out"
check "info: entries with the sources' dates" grep -q '2024-03-05 06:07:08 .* data.core.app.exe$' "$work/out"
check "info: databases parse" grep -q 'main.pdb: deciphers and parses: 2 components, 2 variables, 1 further packages, 1 features, 2 install types' "$work/out"
check "info extras.kvp" status_is 0 "$kvpack" info "$work/pkg/extras.kvp"
check "info: further package has no stub" grep -qx 'StubSize: *0' "$work/out"
check "info: its database parses" grep -q 'db.pdb: deciphers and parses: 1 components, 0 variables, 0 plug-ins, 1 file records' "$work/out"
cp "$work/pkg/extras.kvp" "$work/signed.kvp" && printf 'SIGNATURE' >>"$work/signed.kvp"
check "info: extra bytes after the trailer" status_is 0 "$kvpack" info "$work/signed.kvp"
check "info: extra bytes counted" grep -qx 'Extra bytes: *9' "$work/out"
head -c -1 "$work/pkg/extras.kvp" >"$work/cut.kvp"
check "info on a truncated package" status_is 1 "$kvpack" info "$work/cut.kvp"
check "info of a missing file" status_is 2 "$kvpack" info "$work/missing.kvp"
# info looks for the cabinet as the setup program does, and at the cabinet's own counts.
cp "$work/pkg/setup.exe" "$work/twice.exe"
dd if="$work/main.cab" of="$work/twice.exe" bs=1 seek=1000 count=36 conv=notrunc status=none
check "info of a package behind another cabinet header" status_is 1 "$kvpack" info "$work/twice.exe"
check "info: where the setup program takes the cabinet" \
  grep -qx 'Cabinet start: the setup program takes the cabinet at offset 1000, not the one at StubSize' "$work/out"
cp "$work/pkg/extras.kvp" "$work/miscounted.kvp"
printf '\002' | dd of="$work/miscounted.kvp" bs=1 seek=28 conv=notrunc status=none
check "info of a cabinet that miscounts its entries" status_is 1 "$kvpack" info "$work/miscounted.kvp"
check "info: the counts" grep -qx 'Cabinet counts: the header counts 2 entries; the cabinet holds 3' "$work/out"
# Entry names the setup program refuses, put in place of "gacutil.exe" (same length).
for hostile in '..\util.exe' '/gacutil.ex' 'C:\util.exe' 'a\..\..\x.e' 'gacutil.ex:'; do
  python3 -c 'import sys; d=open(sys.argv[1],"rb").read(); n=sys.argv[3].encode()
assert d.count(b"gacutil.exe\0") == 1 and len(n) == 11
open(sys.argv[2],"wb").write(d.replace(b"gacutil.exe\0", n + b"\0"))' "$work/pkg/extras.kvp" "$work/hostile.kvp" "$hostile"
  check "info of an entry named $hostile" status_is 1 "$kvpack" info "$work/hostile.kvp"
  check "info names the entry $hostile" \
    grep -qxF "Entry name:    The package holds a file name that would leave its folder: \"$hostile\"" "$work/out"
done
# Times are listed as stored, in UTC, whatever the zone kvpack runs in.
check "info in another time zone" status_is 0 env TZ=Asia/Tokyo "$kvpack" info "$work/pkg/setup.exe"
check "info: the sources' UTC times" grep -q '^  2024-03-05 06:07:08 .* data.core.app.exe$' "$work/out"

# Reproducible: a second build gives the same bytes.
check "second build" build "$work/pkg2"
check "setup.exe is reproducible" cmp -s "$work/pkg/setup.exe" "$work/pkg2/setup.exe"
check "extras.kvp is reproducible" cmp -s "$work/pkg/extras.kvp" "$work/pkg2/extras.kvp"
check "build in another time zone" status_is 0 env TZ=Pacific/Auckland "$kvpack" build --no-wizard "$project_dir/project.xml" \
  -o "$work/pkgtz" --stub "$work/stub.exe" -I "$pe_fixtures"
check "gives the same bytes" cmp -s "$work/pkg/setup.exe" "$work/pkgtz/setup.exe"

# Flags: scrambled cabinets are the plain ones XORed with the component's key.
check "scrambled build" build "$work/pkg3" --scramble --no-presetup-window --no-presetup-display
check "info of a scrambled package" status_is 0 "$kvpack" info "$work/pkg3/setup.exe"
check "info: flags" grep -qx 'Flags: *7 (scrambled, no pre-setup window, no pre-setup display)' "$work/out"
cabinet_of "$work/pkg3/setup.exe" 4096 107 >"$work/unscrambled.cab"
check "scrambled with 0x6B" cmp -s "$work/unscrambled.cab" "$work/main.cab"
check "only flags differ otherwise" test "$(stat -c %s "$work/pkg3/setup.exe")" -eq "$(stat -c %s "$work/pkg/setup.exe")"
check "no presetup window alone" build "$work/pkg4" --no-presetup-window
check "info: flag 2" bash -c '"$0" info "$1" | grep -qx "Flags: *2 (no pre-setup window)"' "$kvpack" "$work/pkg4/extras.kvp"

# Refusals: each names the item, exits with 1 and writes nothing.
refused_project=project.xml  # the fixture that refuse edits
refuse() {  # refuse NAME MESSAGE PYTHON-EDIT
  local name=$1 message=$2 edit=$3
  rm -rf "$work/bad"
  python3 -c "import sys; p=sys.argv[1]; s=open(p).read(); $edit; open(sys.argv[2],'w').write(s)" \
    "$fixtures/$refused_project" "$project_dir/bad.xml"
  "$kvpack" build --no-wizard "$project_dir/bad.xml" -o "$work/bad" --stub "$work/stub.exe" -I "$pe_fixtures" >"$work/out" 2>"$work/err"
  local status=$?
  check "refuses $name: status" test $status -eq 1
  check "refuses $name: message" grep -qF -- "$message" "$work/err"
  check "refuses $name: nothing written" test ! -e "$work/bad/setup.exe"
}
refuse "a missing source" 'component "core", file "exe": source file "bin/nothing.exe" not found' \
  "s=s.replace('from=\"bin/app.exe\"','from=\"bin/nothing.exe\"')"
refuse "a packed file without a source" 'component "core", file "exe" has no source file' \
  "s=s.replace(' from=\"bin/app.exe\"','')"
refuse "a wildcard src taking a file" 'file "exe": source folder "bin/app.exe" not found' \
  "s=s.replace('src=\"app.exe\"','src=\"*.exe\"')"
refuse "duplicate component IDs" 'duplicate component ID "Core"' \
  "s=s.replace('<component id=\"docs\" package','<component id=\"Core\" package')"
refuse "duplicate feature IDs" 'duplicate feature ID "base"' "s=s.replace('id=\"documentation\" name','id=\"base\" name')"
refuse "duplicate install type IDs" 'duplicate install type ID "full"' "s=s.replace('id=\"minimal\"','id=\"full\"')"
refuse "duplicate package file names" 'duplicate package file name "extras"' \
  "s=s.replace('<package id=\"extras\"','<package id=\"x2\" filename=\"extras\"/><package id=\"extras\"')"
refuse "duplicate item IDs" 'duplicate file ID in component "core": "exe"' "s=s.replace('id=\"dll\"','id=\"exe\"')"
refuse "a file leaving its folder" 'the name "data\core\..\..\evil.exe" leaves its folder' \
  "s=s.replace('src=\"app.exe\"','src=\"..\\\\..\\\\evil.exe\"')"
refuse "a src with slashes" 'file "dll": src "lib/versioned.dll" must separate folders with "\"' \
  "s=s.replace('src=\"lib\\\\versioned.dll','src=\"lib/versioned.dll')"
refuse "an absolute file name" 'leaves its folder' "s=s.replace('src=\"app.exe\"','src=\"C:\\\\app.exe\"')"
refuse "a component ID leaving its folder" 'component ID "..\core" leaves its folder' \
  "s=s.replace('<component id=\"core\" name','<component id=\"..\\\\core\" name').replace('component id=\"core\"/','component id=\"..\\\\core\"/')"
refuse "a package that the project lacks" 'component "docs" names package "nosuch", which the project lacks' \
  "s=s.replace('package=\"extras\"','package=\"nosuch\"')"
refuse "a feature naming a missing component" 'feature "documentation" refers to component "nodocs"' \
  "s=s.replace('<component id=\"docs\"/>','<component id=\"nodocs\"/>')"
refuse "a plug-in without a library" 'plug-in "wizard" has no library' "s=s.replace(' from=\"plugins/wizard.dll\"','')"
refuse "a missing language file" 'main package, language file: source file "lang/FRA.lng" not found' \
  "s=s.replace('lang/DEU.lng','lang/FRA.lng')"
refuse "a missing picture" 'main package, splash: source file "pictures/nosplash.bmp" not found' \
  "s=s.replace('pictures/splash.bmp','pictures/nosplash.bmp')"
refuse "two main packages" 'more than one main package' "s=s.replace('id=\"extras\" filename','id=\"extras\" main=\"1\" filename')"
refuse "a malformed project" 'Line ' "s=s.replace('</components>','</component>',1)"
check "a malformed project is named once" test "$(grep -o 'bad\.xml' "$work/err" | wc -l)" -eq 1
refuse "a component ID outside ASCII" 'component "dócs", file "readme": the name "data\dócs\readme.txt" holds a byte outside ASCII' \
  "s=s.replace('id=\"docs\"','id=\"dócs\"')"
refuse "a src outside ASCII" 'file "exe": the name "data\core\appé.exe" holds a byte outside ASCII' \
  "s=s.replace('src=\"app.exe\"','src=\"appé.exe\"')"
refuse "a language file outside ASCII" 'main package, language file: the name "lng\DÉU.lng" holds a byte outside ASCII' \
  "s=s.replace('lang/DEU.lng','lang/DÉU.lng')"
refuse "a plug-in file outside ASCII" 'plug-in "wizard": the name "plugins\0\wizärd.lng" holds a byte outside ASCII' \
  "s=s.replace('plugins/wizard.lng','plugins/wizärd.lng')"
refuse "a package file name outside ASCII" 'package "extras": the name "éxtras" holds a byte outside ASCII' \
  "s=s.replace('filename=\"extras\"','filename=\"éxtras\"').replace('package=\"extras\"','package=\"éxtras\"')"
# "data\core\" and 246 more bytes: one more than the setup's cabinet reader takes.
refuse "an entry name of 256 bytes" "the name \"data\\core\\$(printf 'a%.0s' $(seq 246))\" is longer than 255 bytes" \
  "s=s.replace('src=\"app.exe\"','src=\"' + 'a' * 246 + '\"')"
for code in 60 62 34 124 63 42; do  # < > " | ? *
  c=$(printf "\\$(printf %o "$code")")
  refuse "a name holding $c" "main package, language file: the name \"lng\\D${c}U.lng\" holds a character Windows forbids" \
    "s=s.replace('languages=\"lang/ENU.lng; lang/DEU.lng\"', 'languages=\'lang/ENU.lng; lang/D' + chr($code) + 'U.lng\'')"
done
refuse "a package file name holding |" 'package "extras": the name "ex|tras" holds a character Windows forbids' \
  "s=s.replace('filename=\"extras\"','filename=\"ex|tras\"').replace('package=\"extras\"','package=\"ex|tras\"')"
refuse "a further package named setup" 'package "extras": the file name "Setup" is the main package' \
  "s=s.replace('filename=\"extras\"','filename=\"Setup\"').replace('package=\"extras\"','package=\"setup\"')"
refuse "a plug-in library not named *.dll" 'plug-in "wizard": the library "plugins/wizard.lng" is not named *.dll' \
  "s=s.replace('from=\"plugins/wizard.dll\"','from=\"plugins/wizard.lng\"')"

# The schema's checks: each mistake with the project, its line and the item, and then a count.
refuse "a misspelt condition" \
  'bad.xml:21: error: component "core": unknown attribute "condtion"; did you mean "condition"?' \
  "s=s.replace('name=\"Core files\"','name=\"Core files\" condtion=\"0\"')"
check "refuses a misspelt condition: the count" grep -qx "kvpack: $project_dir/bad.xml: 1 error; nothing written \
(docs/project-reference.md lists what a project may hold)" "$work/err"
refuse "a file without dst" 'bad.xml:23: error: file "exe" has no dst (needed by the file phase)' \
  "s=s.replace(' dst=\"%InstallPath%\\\\app.exe\"','')"
refuse "an unknown registry root" \
  'bad.xml:29: error: reg "path": key "HKXX\Software\Fixture" starts with no registry root' "s=s.replace('HKLM','HKXX')"
refuse "a registry type the schema lacks" \
  'bad.xml:29: error: reg "path": type: "dword" is none of str, int, bin, mstr' \
  "s=s.replace('param=\"Path\"','param=\"Path\" type=\"dword\"')"
refuse "a condition that does not read" "bad.xml:23: error: file \"exe\": condition \"FileExists('a' 'b')\": Operator \
expected. (position 16)" "s=s.replace('<file id=\"exe\"','<file id=\"exe\" condition=\"FileExists(\\'a\\' \\'b\\')\"')"
refuse "a shortcut outside shortcuts" 'bad.xml:30: error: component "core": <shortcut> stands inside <shortcuts>' \
  "s=s.replace('</registry>','</registry><shortcut name=\"x\" cmdline=\"y\"/>')"


accept() {  # accept NAME PYTHON-EDIT: the edited project builds into $work/ok
  local name=$1 edit=$2
  rm -rf "$work/ok"
  python3 -c "import sys; p=sys.argv[1]; s=open(p).read(); $edit; open(sys.argv[2],'w').write(s)" \
    "$fixtures/project.xml" "$project_dir/ok.xml"
  check "builds $name" status_is 0 "$kvpack" build --no-wizard "$project_dir/ok.xml" -o "$work/ok" --stub "$work/stub.exe" \
    -I "$pe_fixtures"
}
accept "an entry name of 255 bytes" "s=s.replace('src=\"app.exe\"','src=\"' + 'a' * 245 + '\"')"
# Warnings: the package is built; with --werror the project is refused for them.
warned="s=s.replace('%ProgramFiles%','%ProgramFilez%')"
accept "a reference to a variable nothing defines" "$warned"
check "is warned of" grep -qF 'ok.xml:5: warning: var "InstallPath": value refers to %ProgramFilez%, which no variable \
defines; did you mean "ProgramFiles"?' "$work/err"
check "and the package is written" test -f "$work/ok/setup.exe"
rm -rf "$work/ok"
check "with --werror" status_is 1 "$kvpack" build --no-wizard "$project_dir/ok.xml" -o "$work/ok" --stub "$work/stub.exe" \
  -I "$pe_fixtures" --werror
check "with --werror: an error" \
  grep -qF 'ok.xml:5: error: var "InstallPath": value refers to %ProgramFilez%' "$work/err"
check "with --werror: nothing written" test ! -e "$work/ok"
# At run time the main package is named after the setup program: the databases name it
# by the empty name, as if the component named no package.
accept "a component naming the main package by its file name" \
  "s=s.replace('main=\"1\"','main=\"1\" filename=\"fixture\"').replace('name=\"Core files\"','name=\"Core files\" package=\"FIXTURE\"')"
cabinet_of "$work/ok/setup.exe" 4096 0 >"$work/ok.cab"
mkdir -p "$work/ok.x" && gcab -x -C "$work/ok.x" "$work/ok.cab" >/dev/null
check "its main.pdb" status_is 0 "$kvpack" decrypt "$work/ok.x/main.pdb"
check "gives the component the main package's empty name" cmp -s "$work/out" "$fixtures/expected-main.pdb.xml"
check "its db.pdb" status_is 0 "$kvpack" decrypt "$work/ok.x/db.pdb"
check "gives it there too" cmp -s "$work/out" "$fixtures/expected-db-main.pdb.xml"

# A stub that carries a package already: the setup program would take that package.
refuse_stub() {  # refuse_stub NAME MESSAGE STUB [OPTIONS...]
  local name=$1 message=$2 stub=$3; shift 3
  rm -rf "$work/bad"
  check "refuses $name: status" status_is 1 "$kvpack" build --no-wizard "$project_dir/project.xml" -o "$work/bad" --stub "$stub" \
    -I "$pe_fixtures" "$@"
  check "refuses $name: message" grep -qF -- "$message" "$work/err"
  check "refuses $name: nothing written" test ! -e "$work/bad"
}
refuse_stub "a cabinet as the stub" "already carries a package: a cabinet at offset 0" "$work/extras.cab"
refuse_stub "a built setup program as the stub" 'already carries a package: a package trailer ("KVPEND")' \
  "$work/pkg/setup.exe"
{ head -c 1000 "$work/stub.exe"
  python3 -c 'import sys; sys.stdout.buffer.write(bytes(b ^ 0x6B for b in open(sys.argv[1], "rb").read(36)))' \
    "$work/main.cab"
  head -c 1000 "$work/stub.exe"; } >"$work/scrambled-stub.exe"
refuse_stub "a stub holding a scrambled cabinet header" "already carries a package: a cabinet at offset 1000" \
  "$work/scrambled-stub.exe" --scramble
check "which, unscrambled, is no cabinet" status_is 0 "$kvpack" build --no-wizard "$project_dir/project.xml" -o "$work/bad" \
  --stub "$work/scrambled-stub.exe" -I "$pe_fixtures"

check "without -I the library is missing" status_is 1 "$kvpack" build --no-wizard "$project_dir/project.xml" -o "$work/bad" \
  --stub "$work/stub.exe"
check "without -I: the message names the line and the folders searched" grep -qxF \
  "$project_dir/project.xml:24: error: component \"core\", file \"dll\": source file \"versioned.dll\" not found in \
$project_dir (-I DIR adds a folder to look in)" "$work/err"
check "with -I: the folders searched" status_is 1 "$kvpack" build --no-wizard "$project_dir/project.xml" -o "$work/bad" \
  --stub "$work/stub.exe" -I "$work/none1" -I "$work/none2"
check "with -I: the message" grep -qF "not found in $project_dir, $work/none1, $work/none2 (-I DIR" "$work/err"
touch "$work/plainfile"
check "an output folder that cannot be made" status_is 1 "$kvpack" build --no-wizard "$project_dir/project.xml" \
  -o "$work/plainfile/out" --stub "$work/stub.exe" -I "$pe_fixtures"
check "is named" grep -q "^kvpack: cannot create $work/plainfile/out: " "$work/err"
window=$((16 * 1024 * 1024))  # the component's search window
head -c $((window - 3)) /dev/zero >"$work/big-stub.exe"
head -c $((window - 4)) /dev/zero >"$work/edge-stub.exe"
check "a stub past the cabinet search window" status_is 0 "$kvpack" build --no-wizard "$project_dir/project.xml" -o "$work/big" \
  --stub "$work/big-stub.exe" -I "$pe_fixtures"
check "is built with a warning" grep -q "warning: the stub .* puts the cabinet beyond the first $window bytes" "$work/err"
check "info finds the package out of the component's reach" status_is 1 "$kvpack" info "$work/big/setup.exe"
check "info says why" grep -q "^Search window: the cabinet starts beyond the first $window bytes" "$work/out"
check "a stub whose cabinet signature ends the window" status_is 0 "$kvpack" build --no-wizard "$project_dir/project.xml" \
  -o "$work/big" --stub "$work/edge-stub.exe" -I "$pe_fixtures"
check "gives no warning" test ! -s "$work/err"
check "info of a package just within reach" status_is 0 "$kvpack" info "$work/big/setup.exe"
# Fonts are recorded under the name Windows lists them by.
mkdir -p "$work/fonts/src"
cp /usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf "$work/fonts/src/mono.ttf"
printf '<kv2project><components><component id="fonts"><files><file id="f" src="mono.ttf" dst="%%Fonts%%\\mono.ttf" flags="reg_font" from="src/mono.ttf"/></files></component></components></kv2project>' \
  >"$work/fonts/fonts.xml"
check "a font project" status_is 0 "$kvpack" build --no-wizard "$work/fonts/fonts.xml" -o "$work/fonts/out" --stub "$work/stub.exe"
cabinet_of "$work/fonts/out/setup.exe" 4096 0 >"$work/fonts/c.cab"
mkdir -p "$work/fonts/x" && gcab -x -C "$work/fonts/x" "$work/fonts/c.cab" >/dev/null
check "the font's record" status_is 0 "$kvpack" decrypt "$work/fonts/x/db.pdb"
check "carries its full name" grep -q '<fileinfo fontname="DejaVu Sans Mono Bold" name="fonts\\mono.ttf" size=' "$work/out"

# Wildcard items: "lib\*.dll" takes the libraries of one folder, "assets\*" with recurse="1"
# a whole tree; their entries lie under the src folder, sorted, each with its record.
payload="$project_dir/payload"
mkdir -p "$payload"/bin/old "$payload"/art/icons/small "$payload"/art/empty
cp "$pe_fixtures/versioned.dll" "$payload/bin/Versioned.dll"
printf 'MZ no resources' >"$payload/bin/plain.dll"
printf 'not a library' >"$payload/bin/notes.txt"
printf 'MZ below the folder' >"$payload/bin/old/legacy.dll"
printf 'logo' >"$payload/art/logo.bmp"
printf 'no extension' >"$payload/art/README"
printf 'big' >"$payload/art/icons/b.ico"
printf 'small' >"$payload/art/icons/small/a.ico"
printf '[App]\r\n' >"$payload/app.ini"
find "$payload" -type f -exec touch -d '2024-03-05 06:07:08 UTC' {} +
cp "$fixtures/wildcards.xml" "$project_dir/wildcards.xml"
build_wild() {  # build_wild OUTDIR
  status_is 0 "$kvpack" build --no-wizard "$project_dir/wildcards.xml" -o "$1" --stub "$work/stub.exe"
}
check "a project with wildcard items" build_wild "$work/wild"
check "a project with wildcard items builds without a warning" test ! -s "$work/err"
cabinet_of "$work/wild/setup.exe" 4096 0 >"$work/wild.cab"
gcab -t "$work/wild.cab" >"$work/wild.list" 2>&1
printf '%s\n' db.pdb main.pdb 'data\app\lib\Versioned.dll' 'data\app\lib\plain.dll' 'data\app\assets\README' \
  'data\app\assets\icons\b.ico' 'data\app\assets\icons\small\a.ico' 'data\app\assets\logo.bmp' 'data\app\app.ini' \
  >"$work/wild.expected"
check "wildcard entries: matching files only, under the src folder, in byte order" \
  cmp -s "$work/wild.list" "$work/wild.expected"
mkdir -p "$work/wild.x" && gcab -x -C "$work/wild.x" "$work/wild.cab" >/dev/null
check "a nested file unpacks to its source" cmp -s "$work/wild.x/data/app/assets/icons/small/a.ico" \
  "$payload/art/icons/small/a.ico"
check "the wildcard package's db.pdb" status_is 0 "$kvpack" decrypt "$work/wild.x/db.pdb"
check "records every packed file, with versions, and no build-only attribute" \
  cmp -s "$work/out" "$fixtures/expected-db-wildcards.pdb.xml"
check "a second build of the wildcard project" build_wild "$work/wild2"
check "gives the same bytes" cmp -s "$work/wild/setup.exe" "$work/wild2/setup.exe"

refused_project=wildcards.xml
refuse "a wildcard in the src folder" 'component "app", file "libs": src "lib*\*.dll" holds wildcards in its folder part' \
  "s=s.replace('src=\"lib\\\\*.dll','src=\"lib*\\\\*.dll')"
refuse "a wildcard src without from" 'file "libs" has no source folder (build attribute "from")' \
  "s=s.replace(' from=\"payload/bin/*\"','')"
refuse "a missing source folder" 'file "assets": source folder "payload/nothing" not found' \
  "s=s.replace('payload/art','payload/nothing')"
refuse "a from pattern that takes nothing" \
  'file "libs": "payload/bin/*.exe" holds no file that src "lib\*.dll" takes (subfolders only with recurse="1")' \
  "s=s.replace('payload/bin/*','payload/bin/*.exe')"
refuse "a folder whose files src does not take" 'file "libs": "payload/art" holds no file that src "lib\*.dll" takes' \
  "s=s.replace('payload/bin/*','payload/art')"
refuse "a recurse that is no boolean" 'file "assets": recurse "yes" is neither "1" nor "0"' \
  "s=s.replace('recurse=\"1\"','recurse=\"yes\"')"
refuse "recurse on a single file" 'file "ini": recurse needs a src with wildcards' \
  "s=s.replace('from=\"payload/app.ini\"','from=\"payload/app.ini\" recurse=\"1\"')"
refuse "an entry an earlier wildcard item takes" \
  'file "more": the setup program would install "data\app\assets\icons\b.ico" by file "assets" (src "assets\*"), which comes first' \
  "s=s.replace('<file id=\"ini\"','<file id=\"more\" src=\"assets\\\\icons\\\\*.ico\" dst=\"%Temp%\\\\\" from=\"payload/art/icons\"/><file id=\"ini\"')"
refuse "a single file an earlier wildcard item takes" \
  'file "ini": the setup program would install "data\app\lib\app.dll" by file "libs"' \
  "s=s.replace('src=\"app.ini\"','src=\"lib\\\\app.dll\"')"
refuse "an entry packed by two items" \
  'file "assets": the entry "data\app\assets\logo.bmp" is packed twice, also by component "app", file "logo"' \
  "s=s.replace('<file id=\"libs\"','<file id=\"logo\" src=\"assets\\\\logo.bmp\" dst=\"%Temp%\\\\logo.bmp\" from=\"payload/art/logo.bmp\"/><file id=\"libs\"')"
printf 'same name' >"$payload/art/icons/B.ICO"
refuse "two files of one entry name" 'file "assets": the entry "data\app\assets\icons\b.ico" is packed twice' \
  "pass"
rm "$payload/art/icons/B.ICO"
for hostile in 'naïve.bmp' 'pipe|name.bmp' 'aux.bmp' 'dot.'; do
  printf 'x' >"$payload/art/$hostile"
  refuse "a file named $hostile" "file \"assets\": the name \"data\\app\\assets\\$hostile\"" "pass"
  rm "$payload/art/$hostile"
done
refused_project=project.xml

# region: the shape of a bitmap without its transparent colour, against regions worked out
# by hand.
bmp() {  # bmp FILE ROW...: a 24-bit bottom-up bitmap ('#' blue, '.' magenta) ended like a splash bitmap (3 s, 50 %)
  python3 -c 'import struct, sys
rows = sys.argv[2:]; width = len(rows[0]); stride = (width * 3 + 3) & ~3
pixels = b"".join(b"".join(b"\xff\0\0" if c == "#" else b"\xff\0\xff" for c in row).ljust(stride, b"\0")
                  for row in reversed(rows))
info = struct.pack("<IiiHHIIiiII", 40, width, len(rows), 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
open(sys.argv[1], "wb").write(b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54) + info + pixels
                              + struct.pack("<II", 3, 50))' "$@"
}
rgn() {  # rgn FILE LEFT TOP RIGHT BOTTOM [L T R B]...: region data of these bounds and rectangles
  python3 -c 'import struct, sys
v = [int(a) for a in sys.argv[2:]]; n = len(v) // 4 - 1
open(sys.argv[1], "wb").write(struct.pack("<4I", 32, 1, n, 16 * n) + struct.pack("<%di" % len(v), *v))' "$@"
}
bmp "$project_dir/pictures/lshape.bmp" '#..' '#..' '###'
bmp "$project_dir/pictures/ring.bmp" '#####' '#...#' '#####'
rgn "$work/lshape.expected" 0 0 3 3  0 0 1 2  0 2 3 3
rgn "$work/inverse.expected" 1 0 3 2  1 0 3 2
rgn "$work/ring.expected" 0 0 5 3  0 0 5 1  0 1 1 2  4 1 5 2  0 2 5 3
region_is() {  # region_is EXPECTED IMAGE COLOR
  status_is 0 "$kvpack" region "$2" --transparent "$3" -o "$work/got.rgn" && cmp -s "$work/got.rgn" "$1"
}
check "region of an L" region_is "$work/lshape.expected" "$project_dir/pictures/lshape.bmp" '#FF00FF'
check "region with the colour as R,G,B" region_is "$work/lshape.expected" "$project_dir/pictures/lshape.bmp" 255,0,255
check "region without the blue pixels" region_is "$work/inverse.expected" "$project_dir/pictures/lshape.bmp" '#0000ff'
check "region of a ring" region_is "$work/ring.expected" "$project_dir/pictures/ring.bmp" '#ff00ff'
region_status() {  # region_status STATUS MESSAGE ARGS...: the status and a line of standard error
  local status=$1 message=$2; shift 2
  status_is "$status" "$kvpack" region "$@" && grep -qF -- "$message" "$work/err"
}
lshape="$project_dir/pictures/lshape.bmp"
check "region without -o" region_status 2 'region needs IMAGE, --transparent COLOR and -o FILE' "$lshape" \
  --transparent '#FF00FF'
check "region without a colour" region_status 2 'region needs IMAGE' "$lshape" -o "$work/x.rgn"
check "region with -o at the end" region_status 2 '-o needs a value' "$lshape" --transparent '#FF00FF' -o
check "region with a bad colour" region_status 2 "--transparent takes #RRGGBB or R,G,B (each 0 to 255), not 'pink'" \
  "$lshape" --transparent pink -o "$work/x.rgn"
check "region with an unknown option" region_status 2 "unknown option '--alpha'" "$lshape" --alpha -o "$work/x.rgn"
check "region of a missing file" region_status 2 "cannot read $work/none.bmp" "$work/none.bmp" --transparent 1,2,3 \
  -o "$work/x.rgn"
check "region of a document" region_status 1 'project.xml: not a Windows bitmap' "$project_dir/project.xml" \
  --transparent 1,2,3 -o "$work/x.rgn"
head -c 60 "$lshape" >"$work/cut.bmp"
check "region of a bitmap cut short" region_status 1 'cut.bmp: the bitmap'"'"'s pixel data is cut short' \
  "$work/cut.bmp" --transparent 1,2,3 -o "$work/x.rgn"
check "no region written for bad input" test ! -e "$work/x.rgn"

# build with masks: the regions are made from the windows' bitmaps, as region makes them.
masks="s=s.replace('splash=\"pictures/splash.bmp\" splashrgn=\"pictures/splash.rgn\"',
                  'splash=\"pictures/lshape.bmp\" splashmask=\"#ff00ff\"')
s=s.replace('presetupbmp=\"pictures/presetup.bmp\" presetuprgn=\"pictures/presetup.rgn\"',
            'presetupbmp=\"pictures/ring.bmp\" presetupmask=\"0, 0, 255\"')"
accept "masks for both windows" "$masks"
cabinet_of "$work/ok/setup.exe" 4096 0 >"$work/masks.cab"
gcab -t "$work/masks.cab" | head -n 5 >"$work/masks.list"
printf '%s\n' splash.bmp splash.rgn presetup.bmp presetup.rgn db.pdb >"$work/masks.expected"
check "with masks: each window's region follows its bitmap" cmp -s "$work/masks.list" "$work/masks.expected"
mkdir -p "$work/masks.x" && gcab -x -C "$work/masks.x" "$work/masks.cab" >/dev/null
"$kvpack" region "$project_dir/pictures/ring.bmp" --transparent 0,0,255 -o "$work/ring-inverse.rgn"
check "the splash region is region's" cmp -s "$work/masks.x/splash.rgn" "$work/lshape.expected"
check "the pre-setup region is region's" cmp -s "$work/masks.x/presetup.rgn" "$work/ring-inverse.rgn"
check "the splash bitmap is packed whole" cmp -s "$work/masks.x/splash.bmp" "$project_dir/pictures/lshape.bmp"
check "a second build with masks" status_is 0 "$kvpack" build --no-wizard "$project_dir/ok.xml" -o "$work/masks" \
  --stub "$work/stub.exe" -I "$pe_fixtures"
check "gives the same bytes" cmp -s "$work/ok/setup.exe" "$work/masks/setup.exe"
refuse "a mask beside a region file" \
  "main package: splashrgn and splashmask both give the splash window's shape; keep one of them" \
  "s=s.replace('splash=\"pictures/splash.bmp\"','splash=\"pictures/lshape.bmp\" splashmask=\"#FF00FF\"')"
refuse "a mask without its bitmap" \
  'main package, presetupmask needs the window'"'"'s bitmap (build attribute "presetupbmp")' \
  "s=s.replace('presetupbmp=\"pictures/presetup.bmp\" presetuprgn=\"pictures/presetup.rgn\"','presetupmask=\"#FF00FF\"')"
refuse "a mask that is no colour" 'main package, splashmask: "pink" is no colour (#RRGGBB or R,G,B)' \
  "s=s.replace('splashrgn=\"pictures/splash.rgn\"','splashmask=\"pink\"')"
refuse "a mask of a bitmap that is none" \
  'main package, splashmask: the bitmap "pictures/splash.bmp": not a Windows bitmap' \
  "s=s.replace('splashrgn=\"pictures/splash.rgn\"','splashmask=\"#FF00FF\"')"

# The example project stays buildable; its program, library and wizard come from the
# Windows build, stood in for here by any files of their names.
example=$(dirname "$(realpath "$0")")/../../examples/hello
mkdir -p "$work/winbin"
cp "$pe_fixtures/plain.dll" "$work/winbin/Hello.exe"
cp "$pe_fixtures/versioned.dll" "$work/winbin/Greeting.dll"
cp "$pe_fixtures/plain.dll" "$work/winbin/TarvexWizard.dll"
printf '[Texts]\r\n' >"$work/winbin/TarvexWizard.ENU.lng"
printf '[Texts]\r\n' >"$work/winbin/TarvexWizard.DEU.lng"
cp "$pe_fixtures/plain.dll" "$work/winbin/Uninstall.exe"
check "the example builds" status_is 0 "$kvpack" build "$example/hello.kvproj" -o "$work/example" \
  --stub "$work/stub.exe" -I "$work/winbin"
check "the example builds without a warning" test ! -s "$work/err"
check "the example's package is sound" status_is 0 "$kvpack" info "$work/example/setup.exe"
check "the example has two languages" test "$(grep -c ' lng\\...\.lng$' "$work/out")" -eq 2
check "the example has a shaped splash" grep -qE ' splash\.bmp$' "$work/out"
check "its region made from the bitmap" grep -qE ' splash\.rgn$' "$work/out"
# A project that names no user-interface plug-in gets the standard wizard, from the -I
# folders or from the stub's folder, unless --no-wizard leaves it out.
wizard_entries() {  # wizard_entries SETUP: the plug-in entries that kvpack info lists
  "$kvpack" info "$1" | grep -oE 'plugins\\[0-9]+\\.*$' | sort | tr '\n' ' '
}
wizard_expected='plugins\0\TarvexWizard.DEU.lng plugins\0\TarvexWizard.ENU.lng plugins\0\TarvexWizard.dll '
check "the standard wizard from -I" status_is 0 "$kvpack" build "$project_dir/wildcards.xml" -o "$work/wizard" \
  --stub "$work/stub.exe" -I "$work/winbin"
check "the standard wizard with its languages" test "$(wizard_entries "$work/wizard/setup.exe")" = "$wizard_expected"
cabinet_of "$work/wizard/setup.exe" 4096 0 >"$work/wizard.cab"
mkdir -p "$work/wizard.x" && gcab -x -C "$work/wizard.x" "$work/wizard.cab" >/dev/null
"$kvpack" decrypt "$work/wizard.x/db.pdb" >"$work/wizard.db"
check "its plug-in item in the main package's database" grep -q '<plugin id="TarvexWizard"/>' "$work/wizard.db"
cp "$work/stub.exe" "$work/winbin/setup.exe"
check "the standard wizard from the stub's folder" status_is 0 "$kvpack" build "$project_dir/wildcards.xml" \
  -o "$work/wizard2" --stub "$work/winbin/setup.exe"
check "the same entries from there" test "$(wizard_entries "$work/wizard2/setup.exe")" = "$wizard_expected"
check "--no-wizard leaves it out" status_is 0 "$kvpack" build --no-wizard "$project_dir/wildcards.xml" \
  -o "$work/nowizard" --stub "$work/winbin/setup.exe"
check "no plug-in entries then" test -z "$(wizard_entries "$work/nowizard/setup.exe")"
check "a project with its own plug-in keeps it alone" status_is 0 "$kvpack" build "$project_dir/project.xml" \
  -o "$work/ownui" --stub "$work/winbin/setup.exe" -I "$pe_fixtures"
check "no standard wizard beside its own" bash -c "! \"$kvpack\" info '$work/ownui/setup.exe' | grep -q TarvexWizard"
check "without a wizard to pack" status_is 1 "$kvpack" build "$project_dir/wildcards.xml" -o "$work/bad" \
  --stub "$work/stub.exe"
check "the message says where it looked and what to do" grep -qF \
  "TarvexWizard.dll is not in $work (the stub's folder and the -I folders); -I DIR adds a folder to look in, --no-wizard builds a setup without dialogs" "$work/err"

# A project that sets the variable Uninstall to 1 and names no uninstaller gets the standard
# one, from the -I folders or the stub's folder; an uninstaller of its own is kept.
sed 's|<var name="InstallPath"|<var name="Uninstall" value="1"/><var name="InstallPath"|' "$project_dir/wildcards.xml" \
  >"$project_dir/uninstall.xml"
printf 'MZ the standard uninstaller' >"$work/winbin/Uninstall.exe"  # in place of the example's
uninstaller_of() {  # uninstaller_of SETUP: the bytes of its Uninstall.exe entry
  rm -rf "$work/uninstaller.x" && mkdir -p "$work/uninstaller.x" &&
    cabinet_of "$1" 4096 0 >"$work/uninstaller.cab" &&
    gcab -x -C "$work/uninstaller.x" "$work/uninstaller.cab" >/dev/null && cat "$work/uninstaller.x/Uninstall.exe"
}
check "the standard uninstaller from -I" status_is 0 "$kvpack" build --no-wizard "$project_dir/uninstall.xml" \
  -o "$work/uninstaller" --stub "$work/stub.exe" -I "$work/winbin"
check "is packed as Uninstall.exe" test "$(uninstaller_of "$work/uninstaller/setup.exe")" = "MZ the standard uninstaller"
check "the standard uninstaller from the stub's folder" status_is 0 "$kvpack" build --no-wizard \
  "$project_dir/uninstall.xml" -o "$work/uninstaller2" --stub "$work/winbin/setup.exe"
check "the same bytes from there" test "$(uninstaller_of "$work/uninstaller2/setup.exe")" = "MZ the standard uninstaller"
sed 's|<var name="Uninstall" value="1"/>|<var name="Uninstall" value="0"/>|' "$project_dir/uninstall.xml" \
  >"$project_dir/nouninstall.xml"
check "Uninstall 0: none" status_is 0 "$kvpack" build --no-wizard "$project_dir/nouninstall.xml" \
  -o "$work/nouninstaller" --stub "$work/winbin/setup.exe"
check "no Uninstall.exe entry then" bash -c "! \"$kvpack\" info '$work/nouninstaller/setup.exe' | grep -q Uninstall.exe"
sed 's|<components>|<packages><package id="main" main="1" uninstall="own.exe"/></packages><components>|' \
  "$project_dir/uninstall.xml" >"$project_dir/ownuninstall.xml"
printf 'MZ its own uninstaller' >"$project_dir/own.exe"
check "its own uninstaller" status_is 0 "$kvpack" build --no-wizard "$project_dir/ownuninstall.xml" \
  -o "$work/ownuninstaller" --stub "$work/winbin/setup.exe"
check "is the one packed" test "$(uninstaller_of "$work/ownuninstaller/setup.exe")" = "MZ its own uninstaller"
check "without an uninstaller to pack" status_is 1 "$kvpack" build --no-wizard "$project_dir/uninstall.xml" \
  -o "$work/bad" --stub "$work/stub.exe"
check "the message says why, where it looked and what to do" grep -qF \
  "the project sets the variable Uninstall, so the standard uninstaller is packed, but Uninstall.exe is not in $work (the stub's folder and the -I folders); -I DIR adds a folder to look in, or the main package's uninstall attribute names an uninstaller of its own" \
  "$work/err"

check "build without --stub" status_is 2 "$kvpack" build "$project_dir/project.xml" -o "$work/bad"
check "build of a missing project" status_is 2 "$kvpack" build "$work/none.xml" -o "$work/bad" --stub "$work/stub.exe"
check "build with a missing stub" status_is 2 "$kvpack" build "$project_dir/project.xml" -o "$work/bad" --stub "$work/none"
check "build with an unknown option" status_is 2 "$kvpack" build "$project_dir/project.xml" --frob

# check: the build's checks alone, reading no packed file and writing nothing.
check "check accepts the example" status_is 0 "$kvpack" check "$example/hello.kvproj"
check "and says so" grep -qF "hello.kvproj: checked, the build would accept it" "$work/out"
check "without a warning" test ! -s "$work/err"
printf '<kv2project>\n<components><component id="c"><files>\n<file id="f" src="a.txt" from="nowhere.txt" condtion="1"/>\n</files></component></components>\n</kv2project>\n' \
  >"$work/mistakes.kvproj"
check "check refuses a project with mistakes" status_is 1 "$kvpack" check "$work/mistakes.kvproj"
check "naming the line and the nearest name" grep -qE "mistakes.kvproj:3: (error|warning): .*condtion.*condition" "$work/err"
check "a file without dst" grep -qE "mistakes.kvproj:3: error: .*dst" "$work/err"
check "check: a missing project" status_is 2 "$kvpack" check "$work/none.kvproj"
check "check: an unknown option" status_is 2 "$kvpack" check "$work/mistakes.kvproj" --frob

# new: a project to start from, which checks clean, builds with the standard wizard and
# installs as it stands (the installation is tried under Wine by the integration tests).
check "new" status_is 0 "$kvpack" new "$work/new/My App"
check "new tells how to build it" grep -qF "kvpack build \"$work/new/My App/project.kvproj\"" "$work/out"
check "new writes the project, both languages and a readme" \
  test -s "$work/new/My App/project.kvproj" -a -s "$work/new/My App/lang/ENU.lng" -a -s "$work/new/My App/lang/DEU.lng" \
  -a -s "$work/new/My App/files/readme.txt"
check "its English texts are the example's" cmp -s "$work/new/My App/lang/ENU.lng" "$example/lang/ENU.lng"
check "the new project checks clean" status_is 0 "$kvpack" check --werror "$work/new/My App/project.kvproj"
check "without a warning" test ! -s "$work/err"
check "and builds without one" status_is 0 "$kvpack" build "$work/new/My App/project.kvproj" -o "$work/new/out" \
  --stub "$work/winbin/setup.exe" --werror
check "with the standard wizard" test "$(wizard_entries "$work/new/out/setup.exe")" = "$wizard_expected"
check "and the standard uninstaller" grep -qE ' Uninstall\.exe$' <("$kvpack" info "$work/new/out/setup.exe")
check "named after its folder" grep -qF '<var name="AppName" value="My App"/>' "$work/new/My App/project.kvproj"
cp "$pe_fixtures/plain.dll" "$work/Tool.exe"
check "new with a program" status_is 0 "$kvpack" new "$work/new/tool" --name 'Tool & Co' --program "$work/Tool.exe"
check "the program copied in" cmp -s "$work/new/tool/files/Tool.exe" "$work/Tool.exe"
check "the name written as XML" grep -qF '<var name="AppName" value="Tool &amp; Co"/>' "$work/new/tool/project.kvproj"
check "a project with a program builds" status_is 0 "$kvpack" build "$work/new/tool/project.kvproj" -o "$work/new/tool-out" \
  --stub "$work/winbin/setup.exe" --werror
check "packing the program" grep -qE ' data\\program\\Tool\.exe$' <("$kvpack" info "$work/new/tool-out/setup.exe")
check "new into a folder that holds files" status_is 1 "$kvpack" new "$work/new/tool"
check "is refused, saying why" grep -qF "exists and is not an empty folder" "$work/err"
for bad in 'a/b' '..' 'trailing.' ' lead'; do
  check "new with the name '$bad', which no installation folder can have" status_is 1 "$kvpack" new "$work/new/bad" \
    --name "$bad"
done
check "and nothing made" test ! -e "$work/new/bad"
mkdir -p "$work/new/here"
check "new . names the project after the folder" bash -c "cd '$work/new/here' && '$(realpath "$kvpack")' new . >/dev/null"
check "as its name" grep -qF '<var name="AppName" value="here"/>' "$work/new/here/project.kvproj"
check "new with a missing program" status_is 2 "$kvpack" new "$work/new/bad2" --program "$work/none.exe"
check "new without DIR" status_is 2 "$kvpack" new

# Every fixture project of the tests builds without a warning. What the tests make when
# they pack them is stood in for by files of the names the projects give (bitmaps where
# a mask is cut from them), in a folder of their own.
stand_ins() {  # stand_ins PROJECT FOLDER
  python3 -c 'import os, re, struct, sys
project, out = sys.argv[1:3]
home = os.path.dirname(project)
def make(path, data=b"stand-in"):
    if not os.path.exists(os.path.join(home, path)):
        os.makedirs(os.path.dirname(os.path.join(out, path)) or out, exist_ok=True)
        open(os.path.join(out, path), "wb").write(data)
bitmap = (b"BM" + struct.pack("<IHHI", 62, 0, 0, 54) + struct.pack("<IiiHHIIiiII", 40, 1, 1, 1, 24, 0, 4, 0, 0, 0, 0)
          + b"\xff\x00\xff\x00" + struct.pack("<II", 1, 100))
wild = re.compile(r"[*?]")
for element, text in re.findall(r"<(file|package|plugin)\b([^>]*)>", open(project, encoding="latin-1").read()):
    a = dict(re.findall(r"(\w+)=\"([^\"]*)\"", text))
    if element == "file" and "from" in a:
        name = os.path.basename(a["from"])
        if not wild.search(a.get("src", "")):
            make(a["from"])
        elif wild.search(name):
            make(os.path.join(os.path.dirname(a["from"]), wild.sub("x", name)))
        else:
            make(os.path.join(a["from"], wild.sub("x", a["src"].split("\\")[-1])))
    for key in ("splash", "presetupbmp"):
        if key in a:
            make(a[key], bitmap)
    for key in ("splashrgn", "presetuprgn", "uninstall", "gacutil", "regsvr32", "from", "languages", "files"):
        for path in filter(None, (p.strip() for p in a.get(key, "").split(";"))):
            if element != "file":
                make(path)
text = open(project, encoding="latin-1").read()
if re.search(r"<var name=\"Uninstall\" value=\"1\"", text) and " uninstall=" not in text:
    make("Uninstall.exe")' "$@"
}
fixture_builds() {  # fixture_builds PROJECT: it builds, and says nothing
  local folder="$work/standins/$(echo "$1" | tr '/' '_')"
  mkdir -p "$folder" && stand_ins "$1" "$folder" &&
    status_is 0 "$kvpack" build --no-wizard "$1" -o "$folder/out" --stub "$work/stub.exe" -I "$folder" && test ! -s "$work/err"
}
for project in "$repo"/tests/*/fixtures/*.kvproj "$repo"/tests/*/fixtures/*/*.kvproj; do
  check "the fixture ${project#"$repo/"} builds without a warning" fixture_builds "$project"
done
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
