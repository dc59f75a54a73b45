/*
 * Tests the portable expression evaluator, TkvEvaluator without the platform functions, mostly
 * through tables of expressions and the texts they give. The cases cover literal values and
 * operators, syntax and arithmetic errors, the decimal-separator hook, %variable% expansion, the
 * functions that read the main database, conditions that read their own object or nest deeply, the
 * built-in function and operator tables, plug-in calls, and the hooks for events, language,
 * AskUser and system functions. TFixture loads a database and connects its conditions to the
 * fixture's evaluator for as long as the fixture lives. Hooks and globals such as InstallAborted
 * and the g-prefixed recorders are set per test and reset where a later test would see them.
 */
#include <doctest/doctest.h>

#include "database/KVServices.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorMessages.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

namespace {

// Raw's dont_parse flag keeps its value as the literal text %AppName%. Hidden and Secret are
// switched off by a condition of 0. Typical selects Manual, a sub-feature of Docs, but not
// Samples, so Docs is only partly selected under it.
const char* const kDatabase = R"(<kv2project activeinstalltype="Typical">
  <variables>
    <var name="AppName" value="Sample"/>
    <var name="Raw" value="%AppName%" flags="dont_parse"/>
    <var name="Charset" value="204"/>
  </variables>
  <features>
    <feature id="Core" required="1"/>
    <feature id="Docs">
      <features>
        <feature id="Manual"/>
        <feature id="Samples"/>
      </features>
    </feature>
    <feature id="Hidden" condition="0"/>
    <feature id="Extras"/>
  </features>
  <installtypes>
    <installtype id="Typical"><features><feature id="Core"/><feature id="Manual"/></features></installtype>
    <installtype id="Full"><features><feature id="Core"/><feature id="Docs"/><feature id="Extras"/></features></installtype>
    <installtype id="Secret" condition="0"><features><feature id="Extras"/></features></installtype>
  </installtypes>
</kv2project>)";

// A main database loaded from `xml` with an evaluator; conditions of the database are
// evaluated by that evaluator while the fixture lives.
struct TFixture {
  std::unique_ptr<TkvMainDatabase> Db = TXMLObject::Create<TkvMainDatabase>(nullptr);
  TkvEvaluator Ev;

  // Defaults to kDatabase; the FeatureSize and condition tests pass their own generated XML.
  explicit TFixture(const char* xml = kDatabase)
  {
    Db->LoadFromString(xml, "kv2project");
    UseEvaluatorDirectly(*Db, Ev);
    SetConditionsEnabled(true);
  }
  // Undoes both settings, so a later test does not evaluate conditions through an evaluator that
  // no longer exists.
  ~TFixture()
  {
    SetConditionsEnabled(false);
    SetEvaluatorHooks(nullptr, nullptr);
  }

  // Unlike in the system tests, expansion is on by default; "stale" marks a result the evaluator
  // never wrote.
  std::string Eval(const std::string& expr, bool expand = true)
  {
    std::string result = "stale";
    Ev.EvaluateExpression(Db.get(), expr, expand, 0, result);
    return result;
  }
  // The message of the exception raised, or "<no error: result>".
  std::string ErrorOf(const std::string& expr, bool expand = true)
  {
    // The CHECK in the catch makes every failure also prove that the evaluator emptied the result
    // before throwing; otherwise "untouched" would show through.
    std::string result = "untouched";
    try {
      Ev.EvaluateExpression(Db.get(), expr, expand, 0, result);
    } catch (const std::exception& e) {
      CHECK(result.empty());
      return e.what();
    }
    return "<no error: " + result + ">";
  }
};

struct TCase {
  const char* Expr;
  const char* Result;
};

}  // namespace

TEST_CASE("the language's values: operators, precedence, quoting")
{
  // A fresh fixture per case keeps a variable set by one expression from affecting the next. An
  // unknown bare word such as a or abc reads as its own text and counts as 0 in arithmetic. A
  // leading space still reads as a number (' 1' + 1 gives 2), but a trailing one does not ('1 ' +
  // 1 gives 1). = compares texts, so '2' and '2.0', 1.0 and 1, and 1e2 and 100 all differ. An
  // unclosed or stray parenthesis is accepted. and is not plain truthiness: 1 and 2 gives 0.
  const TCase cases[] = {
      // The evaluator's own table of edge cases.
      {"(1 + 2) * 3", "9"},
      {"1 + 2 * 3", "7"},
      {"2 * -3", "-6"},
      {"- - 5", "-5"},
      {"a = -1", "0"},
      {"'It''s'", "It's"},
      {"1 AND 1", "1"},
      {"'A' = 'a'", "0"},
      {"2 < 10", "1"},
      {"'2' = '2.0'", "0"},
      {"abc + 1", "1"},
      {"' 1' + 1", "2"},
      {"'1 ' + 1", "1"},
      {"1) 2", "1"},
      {"(1 + 2", "3"},
      {"'say \"hi\"'", "say \"hi\""},
      {"\"it's\"", "it's"},
      {"Return(7", "7"},               // an open argument list: its last argument stands
      {"SubStr('abc', 1, 2", "2"},
      {"8 - 2 - 1", "5"},
      {"0 or 0 and 0 = 0", "1"},
      {"7 = 1 + 2 * 3", "0"},
      {"1.0 = 1", "0"},
      {"''", ""},
      // Each operator.
      {"+4", "4"},
      {"+'x'", "0"},
      {"-'2.5'", "-2.5"},
      {"3 + 4", "7"},
      {"3 - 4", "-1"},
      {"6 * 7", "42"},
      {"6 / 4", "1.5"},
      {"1 / 3", "0.333333333333333"},
      {"2 / 3", "0.666666666666667"},
      {"1 / 3 * 3", "0.999999999999999"},  // the quotient travels as its text
      {"0.1 + 0.2", "0.3"},
      {"'a' & 'b' & 1 + 1", "1"},  // & binds like +: ('ab1') + 1
      {"'a' & 'b' & (1 + 1)", "ab2"},
      {"'ab' = 'ab'", "1"},
      {"'ab' <> 'ab'", "0"},
      {"'ab' <> 'aB'", "1"},
      {"1 and 1", "1"},
      {"10 and 1abc", "1"},
      {"1 and 2", "0"},
      {"1 and -1", "0"},
      {"1 and true", "0"},
      {"0 or 1", "1"},
      {"0 or ''", "0"},
      {"not 0", "1"},
      {"not 1", "0"},
      {"not ''", "1"},
      {"not 1 and 0", "0"},
      {"not (1 and 0)", "1"},
      {"2 < 10", "1"},
      {"'b' < 'a'", "0"},
      {"10 > 2", "1"},
      {"2 <= 2", "1"},
      {"3 <= 2", "0"},
      {"2 >= 3", "0"},
      {"3 >= 3", "1"},
      {"1e2 = 100", "0"},
      {"1e2 + 0", "100"},
      // Numbers written back: 15 significant digits, fixed or shortest scientific.
      {"1e20 + 0", "1E20"},
      {"-1e20 + 0", "-1E20"},
      {"'1.5e-7' + 0", "1.5E-7"},
      {"1.5e-7 + 0", "-7"},  // unquoted, the exponent's minus is an operator
      {"0.00001 + 0", "0.00001"},
      {"0.000012345 + 0", "0.000012345"},
      {"123456789012345 + 0", "123456789012345"},
      {"1234567890123456 + 0", "1.23456789012346E15"},
      {"999999999999999.9 + 0", "1E15"},
      {"2.50 * 1", "2.5"},
      {"-0 * 1", "0"},
      {"100 / 8", "12.5"},
      {"'1e-300' * '1e-300'", "1E-600"},
  };
  // Numbers are written with 15 significant digits, so 1234567890123456 becomes
  // 1.23456789012346E15. 1 / 3 * 3 gives 0.999999999999999 because the quotient travels as its
  // text 0.333333333333333, which is then multiplied by 3. '1e-300' * '1e-300' gives 1E-600 rather
  // than 0.
  for (const TCase& c : cases) {
    TFixture f;
    CAPTURE(std::string(c.Expr));
    CHECK(f.Eval(c.Expr) == c.Result);
  }
}

// SyntaxError builds the whole expected message, so both the wording and the position are fixed.
// The position often points just past where parsing stopped: "1 +" reports 4, one beyond its three
// characters. "--5" is a single unknown operator, unlike "- - 5" in the value table.
TEST_CASE("syntax failures of the language carry message and position")
{
  struct {
    const char* Expr;
    const char* Message;
    int Position;
  } const cases[] = {
      {"--5", UO, 3},
      {"a=-1", UO, 4},
      {"'abc", CQE, 5},
      {"ab'c", QM, 3},
      {"1 2", OE, 3},
      {"1, 2", OE, 2},
      {"()", EE, 1},
      {"1 +", EE, 4},
      {"C:\\Temp", UO, 4},  // paths need quotation marks
      {"1 not 1", WA, 8},
      {"and 1", WA, 6},
      {"Iif(1, 2)", NEP, 9},
      {"Length(1, 2)", TMP, 12},
      {"Return", FPE, 7},
      {"Length 'x'", FPE, 8},
      {"AbortInstall()", EE, 13},
      {"Return(1,,2)", EE, 9},
      {"1\t+ 2", OE, 2},
      {"1 + \t2", EE, 4},  // the token-ending step back lands before the tab
      {"1 ** 2", UO, 5},
  };
  for (const auto& c : cases) {
    TFixture f;
    CAPTURE(std::string(c.Expr));
    CHECK(f.ErrorOf(c.Expr) == SyntaxError(c.Message, c.Expr, c.Position));
  }
}

// Faults come out as EMathError with the floating-point message unchanged, and the result is
// emptied first. -1e4932 - 1e4932 shows that operands this large are read, but their difference
// overflows.
TEST_CASE("arithmetic faults propagate as they are")
{
  const TCase cases[] = {
      {"1 / 0", "Floating point division by zero"},
      {"-1 / '0.0'", "Floating point division by zero"},
      {"0 / 0", "Invalid floating point operation"},
      {"1e4000 * 1e4000", "Floating point overflow"},
      {"-1e4932 - 1e4932", "Floating point overflow"},
  };
  for (const TCase& c : cases) {
    TFixture f;
    CAPTURE(std::string(c.Expr));
    std::string result = "stale";
    CHECK_THROWS_WITH_AS(f.Ev.EvaluateExpression(f.Db.get(), c.Expr, true, 0, result), c.Result, EMathError);
    CHECK(result.empty());
  }
}

// The DecimalSeparator hook is asked on each evaluation. Under a comma, quotients are written with
// it, and a text with one comma or one point reads as a number. Two separators, both kinds, other
// characters or a trailing space make no number, which counts as 0.
TEST_CASE("numbers are written with the hook's decimal separator and read back with it")
{
  TFixture f;
  f.Ev.Hooks.DecimalSeparator = [] { return ','; };
  // In the whole-number cases, '2,0' reads as 2, so SubStr starts at b. 5 / 2 gives 2,5, which is
  // no whole number, so SubStr returns nothing. 8 / 2 is 4, and the search from position 4 finds
  // the second c at 6.
  const TCase comma[] = {
      {"5 / 2", "2,5"},
      {"'1.5e-7' * 1", "1,5E-7"},
      {"4 / 2", "2"},
      {"(5 / 2) + 1", "3,5"},
      {"5 / 2 > 2", "1"},
      {"0.5 + 0.5 = 1", "1"},
      {"(1 / 4) * 4 = 1", "1"},
      {"Round(5 / 2) & Round(7 / 2)", "24"},
      {"'1,5' * 2", "3"},
      {"' 1,5' * 2", "3"},
      {"'1.5' + 1", "2,5"},  // "." reads on every locale
      {"'1,5e3' + 0", "1500"},
      // Still no number: more than one separator, both kinds, other characters.
      {"'1,5,0' + 1", "1"},
      {"'1.000,5' + 1", "1"},
      {"'a,b' + 1", "1"},
      {"'1,5 ' + 1", "1"},
      // Equality compares the texts as ever.
      {"'1,5' = '1.5'", "0"},
      {"5 / 2 = '2,5'", "1"},
      // Whole-number arguments read the same way.
      {"SubStr('abcdef', '2,0', 2)", "bc"},
      {"SubStr('abcdef', 5 / 2, 2)", ""},
      {"FindSubStr('c', 'abcabc', 8 / 2)", "6"},
  };
  for (const TCase& c : comma) {
    CAPTURE(std::string(c.Expr));
    CHECK(f.Eval(c.Expr) == c.Result);
  }
  // FormatFloat takes its separator as an argument and does not consult the hook.
  CHECK(FormatFloat(0.25L, '.') == "0.25");

  // Under a point the comma is no separator.
  f.Ev.Hooks.DecimalSeparator = [] { return '.'; };
  CHECK(f.Eval("'1,5' + 1") == "1");
  // With no hook the point is used: '1,5' + 1 gives 1 and 5 / 2 gives 2.5, joined as "12.5".
  f.Ev.Hooks.DecimalSeparator = nullptr;
  CHECK(f.Eval("'1,5' + 1 & (5 / 2)") == "12.5");
}

TEST_CASE("operands pass through the variables when expansion is asked for")
{
  TFixture f;
  // Expansion applies to operands as they are read: quoted text, bare words, function results and
  // parenthesized groups, but not to an operator's result.
  CHECK(f.Eval("'%AppName%' = 'Sample'", true) == "1");
  CHECK(f.Eval("'%AppName%' = 'Sample'", false) == "0");
  CHECK(f.Eval("%AppName%", true) == "Sample");
  CHECK(f.Eval("%AppName%", false) == "%AppName%");
  CHECK(f.Eval("%NoSuch%", true) == "%NoSuch%");  // a missing variable stays as written
  // || becomes a CR LF line break, but only when expansion is on.
  CHECK(f.Eval("'a||b'", true) == "a\r\nb");
  CHECK(f.Eval("'a||b'", false) == "a||b");
  // Function results and group values are expanded again.
  CHECK(f.Eval("GetVariable('Raw')", true) == "Sample");
  CHECK(f.Eval("GetVariable('Raw')", false) == "%AppName%");
  CHECK(f.Eval("('%' & 'AppName%')", true) == "Sample");
  CHECK(f.Eval("'%' & 'AppName%'", true) == "%AppName%");  // an operator's result is not an operand
  // Line breaks go before parsing, quoted text included.
  CHECK(f.Eval("'a\r\nb'") == "ab");
  CHECK(f.Eval("1 +\n 2\r") == "3");
  CHECK(f.Eval("1.5 + 1") == "2.5");
}

TEST_CASE("variables, install types and features through functions")
{
  TFixture f;
  // SetVariable gives the empty string, so the & leaves only the value GetVariable reads back, and
  // that value also lands in the database.
  CHECK(f.Eval("SetVariable('X', 5) & GetVariable('X')") == "5");
  CHECK(GetVariable(f.Db.get(), "X", "") == "5");
  CHECK(f.Eval("GetVariable('Nope')") == "");
  CHECK(f.Eval("Return(1 + 1)") == "2");
  // ParseText's second argument decides the fate of unknown references: 0 keeps %Nope% as written,
  // 1 removes it. Expansion is off, so only ParseText expands.
  CHECK(f.Eval("ParseText('%AppName%-%Nope%', 0)", false) == "Sample-%Nope%");
  CHECK(f.Eval("ParseText('%AppName%-%Nope%', 1)", false) == "Sample-");
  CHECK(f.Eval("ActiveInstallType") == "Typical");

  // Features answer for their selection only once an install type has chosen them.
  CHECK(f.Eval("FeatureEnabled('Core')") == "0");
  // Install type IDs match regardless of case, and ActiveInstallType answers with the stored
  // spelling Typical.
  CHECK(f.Eval("SetInstallType('typical')") == "");
  CHECK(f.Eval("ActiveInstallType") == "Typical");
  // Docs counts as selected because its sub-feature Manual is; Hidden's condition is 0, and an
  // unknown or empty ID gives 0.
  const TCase typical[] = {
      {"Core", "1"}, {"CORE", "1"}, {"Docs", "1"},  // partly selected
      {"Manual", "1"}, {"Samples", "0"}, {"Extras", "0"}, {"Hidden", "0"}, {"Nope", "0"}, {"", "0"},
  };
  for (const TCase& c : typical) {
    CAPTURE(std::string(c.Expr));
    CHECK(f.Eval(std::string("FeatureEnabled('") + c.Expr + "')") == c.Result);
  }
  // Unknown and disabled install types change nothing.
  f.Eval("SetInstallType('Nope')");
  f.Eval("SetInstallType('Secret')");
  CHECK(f.Eval("ActiveInstallType") == "Typical");
  CHECK(f.Eval("FeatureEnabled('Extras')") == "0");
  // Full names Docs, so Docs' sub-feature Samples is selected along with it.
  f.Eval("SetInstallType('Full')");
  CHECK(f.Eval("ActiveInstallType & FeatureEnabled('Extras') & FeatureEnabled('Samples')") == "Full11");
}

TEST_CASE("FeatureSize: the bytes of a feature's components and its sub-features', once their packages are open")
{
  // A component owns the files whose path starts with its ID as a folder, regardless of case, so
  // Core\lib\a.dll counts for core and corelib\b.dll does not. A feature adds its sub-features:
  // Docs is 30 + 4000 = 4030. Media's package, later, lists no files and gives -1, as unknown and
  // empty IDs do. Empty has no components and gives 0.
  TFixture f(R"(<kv2project>
    <packages>
      <package main="1"><fileinfos>
        <fileinfo name="core\app.exe" size="1000"/>
        <fileinfo name="Core\lib\a.dll" size="200"/>
        <fileinfo name="corelib\b.dll" size="5"/>
        <fileinfo name="manual\guide.txt" size="30"/>
      </fileinfos></package>
      <package filename="extras"><fileinfos><fileinfo name="samples\s.bin" size="4000"/></fileinfos></package>
      <package filename="later"/>
    </packages>
    <components>
      <component id="core"/><component id="manual"/><component id="samples" package="extras"/>
      <component id="media" package="later"/>
    </components>
    <features>
      <feature id="Core"><components><component id="core"/></components></feature>
      <feature id="Docs">
        <components><component id="manual"/></components>
        <features><feature id="Samples"><components><component id="samples"/></components></feature></features>
      </feature>
      <feature id="Media"><components><component id="media"/></components></feature>
      <feature id="Empty"/>
    </features>
  </kv2project>)");
  const TCase cases[] = {
      {"Core", "1200"},  // not corelib: a component's folder, not its name's prefix
      {"CORE", "1200"},  {"Docs", "4030"}, {"Samples", "4000"}, {"Empty", "0"},
      {"Media", "-1"},  // its package is not open: unknown, not nothing
      {"Nope", "-1"},    {"", "-1"},
  };
  for (const TCase& c : cases) {
    CAPTURE(std::string(c.Expr));
    CHECK(f.Eval(std::string("FeatureSize('") + c.Expr + "')") == c.Result);
  }
}

TEST_CASE("conditions that read their own object end, finding it false there")
{
  // C0 to C149 each depend on the next, ending at the unconditional C150. Reading C0 nests 150
  // conditions, over the limit; reading C60 nests 90, within it.
  std::string chain;
  for (int i = 0; i < 150; ++i)
    chain += "<var name=\"C" + std::to_string(i) + "\" value=\"1\" condition=\"GetVariable('C" + std::to_string(i + 1) +
             "') = 1\"/>";
  const std::string xml = R"(<kv2project><variables>
      <var name="SelfRead" value="1" condition="GetVariable('SelfRead') = 1"/>
      <var name="X" value="1" condition="%X% = 1"/>
      <var name="X" value="2" condition="%X% = 1"/>
      <var name="C150" value="1"/>)" + chain + R"(</variables>
    <features><feature id="F" condition="FeatureEnabled('F') = 0"/><feature id="G"/></features>
    <installtypes>
      <installtype id="Self" condition="SetInstallType('Self') = ''"><features><feature id="G"/></features></installtype>
      <installtype id="WithF"><features><feature id="F"/></features></installtype>
    </installtypes></kv2project>)";
  TFixture f(xml.c_str());
  const TCase cases[] = {
      // Inside its own condition the variable is missing, so the condition is false.
      {"GetVariable('SelfRead')", ""},
      {"GetVariable('X')", ""},
      // Conditions nest 100 deep at most; a deeper one is false.
      {"GetVariable('C60')", "1"},
      {"GetVariable('C0')", ""},
      // Inside its own condition F is not there, which makes the condition true.
      {"FeatureEnabled('F')", "0"},
      {"SetInstallType('WithF') & FeatureEnabled('F')", "1"},
      // The nested SetInstallType finds Self disabled and changes nothing; the outer one
      // goes ahead.
      {"SetInstallType('Self') & ActiveInstallType & FeatureEnabled('G') & FeatureEnabled('F')", "Self10"},
  };
  for (const TCase& c : cases) {
    CAPTURE(std::string(c.Expr));
    CHECK(f.Eval(c.Expr) == c.Result);
  }
}

TEST_CASE("evaluations nested through conditions share one nesting budget")
{
  // Each variable's condition nests parentheses deeply and reads the next variable, whose
  // condition is evaluated inside that operand: a stack per link unless the levels of
  // the whole nest count together.
  const std::string parens(120, '(');
  const std::string closing(120, ')');
  std::string chain;
  for (int i = 0; i < 100; ++i)
    chain += "<var name=\"D" + std::to_string(i) + "\" value=\"1\" condition=\"" + parens + "GetVariable('D" +
             std::to_string(i + 1) + "') = 1" + closing + "\"/>";
  const std::string xml = "<kv2project><variables><var name=\"D100\" value=\"1\"/>" + chain + "</variables></kv2project>";
  TFixture f(xml.c_str());
  // Only the start of the message is checked, because the expression and position after it belong
  // to whichever link hit the limit.
  CHECK(f.ErrorOf("GetVariable('D0')").rfind(std::string(NTD) + "\r\n", 0) == 0);
  // The budget is back once the nest has ended: a link near the end still evaluates.
  CHECK(f.Eval("GetVariable('D99')") == "1");
  // Opening parentheses left unclosed, which the language accepts, one fewer than MaxNestingDepth:
  // the deepest nest that still evaluates.
  const std::string deep = std::string(static_cast<std::size_t>(TlvEvaluator::MaxNestingDepth - 1), '(') + "5";
  CHECK(f.Eval(deep) == "5");
}

TEST_CASE("functions that need the main database fail without one")
{
  TkvEvaluator ev;
  // With a null database, each function that reads it throws EkvDatabaseError; expansion is off,
  // so only the functions themselves touch the database.
  for (const char* expr : {"GetVariable('a')", "SetVariable('a', 1)", "ActiveInstallType", "FeatureEnabled('a')",
                           "SetInstallType('a')", "SetLanguage('ENU')", "ParseText('%a%', 0)"}) {
    CAPTURE(expr);
    std::string result;
    CHECK_THROWS_WITH_AS(ev.EvaluateExpression(nullptr, expr, false, 0, result), "Package database was not assigned.",
                         EkvDatabaseError);
  }
  std::string result;
  // Expansion is on here, yet without references or database functions the expression needs no
  // database.
  ev.EvaluateExpression(nullptr, "'no references' & Length('abc')", true, 0, result);
  CHECK(result == "no references3");
}

TEST_CASE("the portable functions")
{
  // Iif treats 1 and '10' as true, but '' and 'true' as false. FilePath drops the last part and
  // its separator but keeps a drive or server share. NormalPath resolves . and .., turns / into \,
  // keeps a .. that climbs above a relative start, and stops at a root.
  const TCase cases[] = {
      {"Iif(1, 'a', 'b')", "a"},
      {"Iif('10', 'a', 'b')", "a"},
      {"Iif(0, 'a', 'b')", "b"},
      {"Iif('', 'a', 'b')", "b"},
      {"Iif('true', 'a', 'b')", "b"},
      {"Iif(2 > 1, 1 + 1, 0)", "2"},
      {"FilePath('C:\\dir\\sub\\file.txt')", "C:\\dir\\sub"},
      {"FilePath('C:\\file.txt')", "C:"},
      {"FilePath('C:file.txt')", "C:"},
      {"FilePath('file.txt')", ""},
      {"FilePath('dir/a.txt')", "dir"},
      {"FilePath('\\\\srv\\share\\a.txt')", "\\\\srv\\share"},
      {"FilePath('C:\\dir\\')", "C:\\dir"},
      {"FileName('C:\\dir\\file.txt')", "file.txt"},
      {"FileName('file')", "file"},
      {"FileName('C:\\dir\\')", ""},
      {"FileName('C:x.txt')", "x.txt"},
      {"FileName('a/b')", "b"},
      {"NormalPath('C:/a//b/./c/../d\\')", "C:\\a\\b\\d"},
      {"NormalPath('C:\\')", "C:\\"},
      {"NormalPath('C:\\..\\x')", "C:\\x"},
      {"NormalPath('C:/')", "C:\\"},
      {"NormalPath('C:')", "C:"},
      {"NormalPath('C:a\\..\\b')", "C:b"},
      {"NormalPath('\\\\srv\\share\\..\\x\\\\y')", "\\\\srv\\share\\x\\y"},
      {"NormalPath('a\\..\\..\\b')", "..\\b"},
      {"NormalPath('a\\..')", "."},
      {"NormalPath('\\a\\..\\')", "\\"},
      {"NormalPath('')", ""},
      {"CompareVersion('1.2.3.4', '1.2.3.5')", "-1"},
      {"CompareVersion('1.10', '1.9')", "1"},
      {"CompareVersion('1.2', '1.2.0.0')", "0"},
      {"CompareVersion('40000', '1')", "1"},
      {"CompareVersion('x', '0')", "0"},
      {"CompareDate('12/31/2025', '01/01/2026')", "-1"},
      {"CompareDate('01/01/2026 10:00:00', '01/01/2026')", "1"},
      {"CompareDate('1/2/2026', '01/02/2026 00:00:00')", "0"},
      {"CompareDate('01/02/2026 00:00:01', '01/02/2026 00:00:00')", "1"},
      {"CompareDate('02/29/2024', '02/28/2024')", "1"},
      {"CompareDate('12.31.2025', '12/31/2025')", "0"},
      {"CompareDate(' 12-31-2025 ', '12/31/2025')", "0"},
      {"CompareDate('02/29/2023', '01/01/2023')", ""},
      {"CompareDate('02/30/2026', '01/01/2026')", ""},
      {"CompareDate('13/01/2026', '01/01/2026')", ""},
      {"CompareDate('12/31-2025', '12/31/2025')", ""},
      {"CompareDate('01/01/2026 24:00:00', '01/01/2026')", ""},
      {"CompareDate('01/01/2026 10:00', '01/01/2026')", ""},
      {"CompareDate('01/01/26', '01/01/2026')", ""},
      {"CompareDate('bad', '01/01/2026')", ""},
      {"CompareText('abc', 'ABC')", "0"},
      {"CompareText('a', 'b')", "-1"},
      {"CompareText('B', 'a')", "1"},
      {"CompareText('ab', 'A')", "1"},
      {"CompareText('', '')", "0"},
      {"CompareText('\xE0\xE1', '\xC0\xC1')", "0"},
      {"SubStr('abcdef', 2, 3)", "bcd"},
      {"SubStr('abc', 2, 10)", "bc"},
      {"SubStr('abc', 3, 1)", "c"},
      {"SubStr('abc', 0, 2)", ""},
      {"SubStr('abc', 4, 1)", ""},
      {"SubStr('abc', 1, 0)", ""},
      {"SubStr('abc', 1, -1)", ""},
      {"SubStr('abc', 'x', 1)", ""},
      {"SubStr('abc', 1.5, 1)", ""},
      {"SubStr('abc', 1e300, 1)", ""},
      {"FindSubStr('b', 'abcb', 1)", "2"},
      {"FindSubStr('b', 'abcb', 3)", "4"},
      {"FindSubStr('x', 'abc', 1)", "0"},
      {"FindSubStr('', 'abc', 1)", "0"},
      {"FindSubStr('a', 'abc', 0)", "1"},
      {"FindSubStr('c', 'abc', 4)", "0"},
      {"FindSubStr('a', 'abc', 'x')", "0"},
      {"FindSubStr('c', 'abc', 99999999999)", "0"},
      {"FindSubStr('B', 'abc', 1)", "0"},
      {"Length('')", "0"},
      {"Length('abc')", "3"},
      {"Length(12.50)", "5"},
      {"Length(1 / 4)", "4"},
      {"Round(2.5)", "2"},
      {"Round(3.5)", "4"},
      {"Round(-2.5)", "-2"},
      {"Round(-1.5)", "-2"},
      {"Round(2.4)", "2"},
      {"Round(2.6)", "3"},
      {"Round(-0.4)", "0"},
      {"Round('x')", "0"},
      {"Round(1e20)", "1E20"},
      {"Return('x')", "x"},
      {"Return('')", ""},
      {"AbortInstall & 'x'", "x"},
  };
  // CompareDate gives the empty string for any text that is not a valid month/day/year date with
  // an optional hh:mm:ss time. SubStr counts from 1 and gives nothing for a start of 0, past the
  // end, or not a whole number. Round sends halves to the even neighbour: 2.5 gives 2, 3.5 gives
  // 4.
  for (const TCase& c : cases) {
    TFixture f;
    CAPTURE(std::string(c.Expr));
    CHECK(f.Eval(c.Expr, false) == c.Result);
  }
  // The AbortInstall case sets the global flag, so it is cleared for later tests.
  InstallAborted = false;
}

TEST_CASE("functions are registered in order with their parameter counts")
{
  struct {
    const char* Name;
    int ParamCount;
  } const expected[] = {
      {"Iif", 3},           {"FilePath", 1},       {"FileName", 1},        {"NormalPath", 1},
      {"FileVersion", 1},   {"FileDate", 1},       {"FileExists", 1},      {"FolderExists", 1},
      {"CompareVersion", 2}, {"CompareDate", 2},   {"CompareText", 2},     {"RegKeyExists", 1},
      {"RegParamExists", 2}, {"RegParam", 3},      {"AskUser", 4},         {"SubStr", 3},
      {"FindSubStr", 3},    {"Length", 1},         {"FileSize", 1},        {"Round", 1},
      {"RenameFile", 3},    {"ActiveInstallType", 0}, {"FeatureEnabled", 1}, {"DotNetInstalled", 0},
      {"Return", 1},        {"AbortInstall", 0},   {"SuspendInstall", 0},  {"ResumeInstall", 0},
      {"SetVariable", 2},   {"GetVariable", 1},    {"SetLanguage", 1},     {"SetInstallType", 1},
      {"HasAdminRights", 0}, {"ParseText", 2},     {"ShortFileName", 1},   {"WindowExists", 1},
      {"MutexExists", 1},   {"FeatureSize", 1},
  };
  // The built-in functions carry IDs equal to their table position and no owner, so this order
  // fixes each function's ID.
  TkvEvaluator ev;
  REQUIRE(ev.Functions.Count() == static_cast<int>(std::size(expected)));
  for (int i = 0; i < ev.Functions.Count(); ++i) {
    const TlvFunction& fn = ev.Functions.Items(i);
    CAPTURE(fn.Name);
    CHECK(fn.Name == expected[i].Name);
    CHECK(fn.ParamCount == expected[i].ParamCount);
    CHECK(fn.ID == i);
    CHECK(fn.Owner == nullptr);
  }
  // A higher priority binds tighter: not 5, * and / 4, +, - and & 3, comparisons 2, and 1, or 0.
  // Because & shares 3 with +, 'a' & 'b' & 1 + 1 groups as ('ab1') + 1.
  struct {
    const char* Name;
    bool Prefix, Infix;
    int Priority;
  } const operators[] = {
      {"+", true, true, 3},  {"-", true, true, 3},  {"*", false, true, 4}, {"/", false, true, 4},
      {"&", false, true, 3}, {"=", false, true, 2}, {"<>", false, true, 2}, {"and", false, true, 1},
      {"or", false, true, 0}, {"not", true, false, 5}, {"<", false, true, 2}, {">", false, true, 2},
      {"<=", false, true, 2}, {">=", false, true, 2},
  };
  REQUIRE(ev.Operators.Count() == static_cast<int>(std::size(operators)));
  for (int i = 0; i < ev.Operators.Count(); ++i) {
    const TlvOperator& op = ev.Operators.Items(i);
    CAPTURE(op.Name);
    CHECK(op.Name == operators[i].Name);
    CHECK(op.Arity.Contains(TlvOperatorArity::oaPrefix) == operators[i].Prefix);
    CHECK(op.Arity.Contains(TlvOperatorArity::oaInfix) == operators[i].Infix);
    CHECK(op.Priority == operators[i].Priority);
    CHECK(op.Tag == 0);
  }
  // % and . count as identifier characters, so %Var% and 1.5 read as single tokens; : is an
  // operator symbol character.
  CHECK(ev.IdentChars.test('%'));
  CHECK(ev.IdentChars.test('.'));
  CHECK_FALSE(ev.OperatorSymbolChars.test('%'));
  CHECK(ev.OperatorSymbolChars.test(':'));
}

TEST_CASE("plug-in functions: registration and IDs")
{
  // RegisterFunction gives 0 when it refuses a name: an empty one, or one that matches, regardless
  // of case, a built-in or an earlier plug-in function. Accepted functions get IDs from
  // BuiltinCount upwards in order, and a count of -1 is stored as given.
  TkvEvaluator ev;
  int pluginA = 0, pluginB = 0;
  CHECK(ev.RegisterFunction(&pluginA, "getvariable", 1) == 0);
  CHECK(ev.RegisterFunction(&pluginA, "", 0) == 0);
  CHECK(ev.RegisterFunction(&pluginA, "Ping", 0) == TkvEvaluator::BuiltinCount);
  CHECK(ev.RegisterFunction(&pluginB, "PING", 2) == 0);
  CHECK(ev.RegisterFunction(&pluginB, "Sum", -1) == TkvEvaluator::BuiltinCount + 1);
  CHECK(ev.FindFunction("sum")->Owner == &pluginB);
  CHECK(ev.FindFunction("sum")->ParamCount == -1);
}

namespace {

// One request as the send hook saw it: the plug-in, the event, q, the block's address, its raw
// bytes and its first five 32-bit fields.
struct TRequest {
  void* Plugin = nullptr;
  int32_t Event = 0;
  intptr_t Q = -1;
  std::string Bytes;     // the block, as long as the expected layout says
  std::vector<uint32_t> Fields;
  uintptr_t Address = 0;
};
std::vector<TRequest> gRequests;
const char* gAnswer = nullptr;
std::vector<void*> gFreed;
// The hook gets only a pointer, so each test sets how many bytes RecordRequest copies from it.
size_t gExpectedSize = 0;

// Returns a malloc'd copy of gAnswer, which the evaluator hands back through FreeMemory, or 0 when
// there is no answer.
intptr_t RecordRequest(void* plugin, int32_t event, intptr_t p, intptr_t q)
{
  TRequest r;
  r.Plugin = plugin;
  r.Event = event;
  r.Q = q;
  r.Address = static_cast<uintptr_t>(p);
  r.Bytes.assign(reinterpret_cast<const char*>(p), gExpectedSize);
  for (size_t offset = 0; offset < 20; offset += 4) {
    uint32_t field = 0;
    std::memcpy(&field, r.Bytes.data() + offset, 4);
    r.Fields.push_back(field);
  }
  gRequests.push_back(r);
  if (!gAnswer) return 0;
  char* text = static_cast<char*>(std::malloc(std::strlen(gAnswer) + 1));
  std::strcpy(text, gAnswer);
  return reinterpret_cast<intptr_t>(text);
}

void RecordFree(void* memory)
{
  gFreed.push_back(memory);
  std::free(memory);
}

}  // namespace

TEST_CASE("a plug-in function receives the request block byte for byte")
{
  TFixture f;
  int plugin = 0;
  const int pingID = f.Ev.RegisterFunction(&plugin, "Ping", 0);
  const int joinID = f.Ev.RegisterFunction(&plugin, "JoinUp", 3);
  const int pongID = f.Ev.RegisterFunction(&plugin, "Pong", 1);
  f.Ev.Hooks.SendEventTo = RecordRequest;
  f.Ev.Hooks.FreeMemory = RecordFree;

  // The block is a 20-byte header, then the registered name, then each argument NUL-terminated, or
  // a single NUL when there are none, then a closing NUL. The header holds the function ID, the
  // name's address, the arguments' address, the argument count and EvaluateExpression's fourth
  // argument.
  struct {
    const char* Expr;
    int ID;
    const char* Name;
    std::vector<std::string> Args;
    bool Parentheses;
  } const calls[] = {
      {"joinup('a', '', 'xyz')", joinID, "JoinUp", {"a", "", "xyz"}, true},
      {"Ping", pingID, "Ping", {}, false},
      {"Pong(%AppName%)", pongID, "Pong", {"Sample"}, true},
  };
  for (const auto& c : calls) {
    CAPTURE(std::string(c.Expr));
    // For joinup('a', '', 'xyz') the block is 20 + 7 for JoinUp plus its NUL + 7 for the arguments
    // + 1 = 35 bytes. The name is the registered spelling, not the one the call used.
    std::string expected(20, '\0');
    expected += c.Name;
    expected += '\0';
    if (c.Args.empty()) expected += '\0';
    for (const std::string& a : c.Args) expected += a + '\0';
    expected += '\0';
    size_t argsSize = 0;
    for (const std::string& a : c.Args) argsSize += a.size() + 1;
    REQUIRE(expected.size() == 20 + std::strlen(c.Name) + 1 + (c.Args.empty() ? 1 : argsSize) + 1);
    gExpectedSize = expected.size();
    gRequests.clear();
    gFreed.clear();
    gAnswer = "answer %AppName%";

    std::string result;
    f.Ev.EvaluateExpression(f.Db.get(), c.Expr, true, 0x12345678, result);
    CHECK(result == "answer Sample");  // the answer is an operand too
    REQUIRE(gRequests.size() == 1);
    const TRequest& r = gRequests[0];
    CHECK(r.Plugin == &plugin);
    CHECK(r.Event == EV_CALCFUNCTION);
    CHECK(r.Q == 0);
    CHECK(r.Fields[0] == static_cast<uint32_t>(c.ID));
    CHECK(r.Fields[1] == static_cast<uint32_t>(r.Address + 20));
    CHECK(r.Fields[2] == static_cast<uint32_t>(r.Address + 20 + std::strlen(c.Name) + 1));
    CHECK(r.Fields[3] == c.Args.size());
    CHECK(r.Fields[4] == 0x12345678u);
    // The header holds addresses and is checked through Fields, so only the bytes after it are
    // compared exactly.
    CHECK(r.Bytes.substr(20) == expected.substr(20));
    // The answer is released through the hook exactly once per call.
    CHECK(gFreed.size() == 1);
  }

  // No answer: an empty result and nothing to release. No host: the same.
  gAnswer = nullptr;
  // Ping with no arguments: 20 header bytes, "Ping" and its NUL, a lone NUL for the empty argument
  // list, and the closing NUL.
  gExpectedSize = 20 + 5 + 2;
  gFreed.clear();
  CHECK(f.Eval("Ping & 'x'") == "x");
  CHECK(gFreed.empty());
  f.Ev.Hooks.SendEventTo = nullptr;
  gRequests.clear();
  CHECK(f.Eval("Ping & 'y'") == "y");
  CHECK(gRequests.empty());
  // Without parentheses only when registered without parameters.
  CHECK(f.ErrorOf("Pong") == SyntaxError(FPE, "Pong", 5));
}

namespace {
std::vector<std::string> gEvents;
// Formats each event as event:p:q, reading p as text for EV_LANGUAGECHANGED and as a number
// otherwise.
void RecordEvent(int32_t event, intptr_t p, intptr_t q)
{
  std::string text = std::to_string(event) + ":";
  if (event == EV_LANGUAGECHANGED) text += reinterpret_cast<const char*>(p);
  else text += std::to_string(p);
  gEvents.push_back(text + ":" + std::to_string(q));
}
TkvMainDatabase* gLanguageDatabase = nullptr;
std::string gLanguage;
void RecordLanguage(TkvMainDatabase& database, const std::string& code)
{
  gLanguageDatabase = &database;
  gLanguage = code;
}
}  // namespace

TEST_CASE("AbortInstall tells the engine and the plug-ins; SetLanguage is the engine's")
{
  TFixture f;
  InstallAborted = false;
  gEvents.clear();
  CHECK(f.Eval("AbortInstall") == "");
  CHECK(InstallAborted);
  CHECK(gEvents.empty());  // no plug-in host yet
  InstallAborted = false;
  f.Ev.Hooks.SendEvent = RecordEvent;
  f.Eval("AbortInstall");
  CHECK(InstallAborted);
  CHECK(gEvents == std::vector<std::string>{"23:0:0"});
  InstallAborted = false;

  // The engine sets the language's variables and tells the plug-ins; the evaluator only
  // hands over the main database and the code.
  gEvents.clear();
  f.Ev.Hooks.SetLanguage = RecordLanguage;
  CHECK(f.Eval("SetLanguage('F' & 'RA')") == "");
  CHECK(gLanguageDatabase == f.Db.get());
  CHECK(gLanguage == "FRA");
  // LangID stays unset, so the evaluator leaves the language variables to the hook.
  CHECK(GetVariable(f.Db.get(), "LangID", "(none)") == "(none)");
  CHECK(gEvents.empty());
}

namespace {
struct TAsked {
  std::string Caption, Text;
  TkvAskButtons Buttons;
  TkvAskIcon Icon;
};
std::vector<TAsked> gAsked;
}  // namespace

TEST_CASE("AskUser: choices, silent mode and the platform's box")
{
  TFixture f;
  // Silent mode answers with the first button even with no hook. An unknown button set or icon
  // name gives the empty string in both modes.
  struct {
    const char* Buttons;
    const char* Icon;
    const char* SilentAnswer;  // empty: not a valid choice
    TkvAskButtons Kind;
    TkvAskIcon IconKind;
  } const cases[] = {
      {"ok", "", "ok", TkvAskButtons::abOk, TkvAskIcon::aiNone},
      {"OkCancel", "info", "ok", TkvAskButtons::abOkCancel, TkvAskIcon::aiInfo},
      {"yesno", "QUESTION", "yes", TkvAskButtons::abYesNo, TkvAskIcon::aiQuestion},
      {"yesnocancel", "warning", "yes", TkvAskButtons::abYesNoCancel, TkvAskIcon::aiWarning},
      {"retrycancel", "error", "retry", TkvAskButtons::abRetryCancel, TkvAskIcon::aiError},
      {"abortretryignore", "", "abort", TkvAskButtons::abAbortRetryIgnore, TkvAskIcon::aiNone},
      {"maybe", "", "", TkvAskButtons::abOk, TkvAskIcon::aiNone},
      {"ok", "smile", "", TkvAskButtons::abOk, TkvAskIcon::aiNone},
  };
  for (const auto& c : cases) {
    const std::string expr = std::string("AskUser('Cap', 'Text', '") + c.Buttons + "', '" + c.Icon + "')";
    CAPTURE(expr);
    SetVariable(f.Db.get(), "SilentMode", "1");
    // Cleared on each round, so the previous round's lambda cannot answer in silent mode.
    f.Ev.Hooks.AskUser = nullptr;
    CHECK(f.Eval(expr) == c.SilentAnswer);

    SetVariable(f.Db.get(), "SilentMode", "0");
    if (*c.SilentAnswer == '\0') {
      CHECK(f.Eval(expr).empty());
      continue;
    }
    // Outside silent mode and with no hook, AskUser throws; with a hook, the parsed button and
    // icon kinds are passed on, and the hook's answer becomes the result.
    CHECK(f.ErrorOf(expr) == "The function AskUser needs Windows.");
    gAsked.clear();
    f.Ev.Hooks.AskUser = [](const std::string& caption, const std::string& text, TkvAskButtons buttons,
                            TkvAskIcon icon) {
      gAsked.push_back({caption, text, buttons, icon});
      return std::string("cancel");
    };
    CHECK(f.Eval(expr) == "cancel");
    REQUIRE(gAsked.size() == 1);
    CHECK(gAsked[0].Caption == "Cap");
    CHECK(gAsked[0].Text == "Text");
    CHECK(gAsked[0].Buttons == c.Kind);
    CHECK(gAsked[0].Icon == c.IconKind);
  }
}

TEST_CASE("functions that need Windows fail clearly until the platform installs them")
{
  const char* const calls[][2] = {
      {"FileVersion('a')", "FileVersion"},       {"FileDate('a')", "FileDate"},
      {"FileExists('a')", "FileExists"},         {"FolderExists('a')", "FolderExists"},
      {"RegKeyExists('HKCU\\x')", "RegKeyExists"}, {"RegParamExists('HKCU\\x', 'y')", "RegParamExists"},
      {"RegParam('HKCU\\x', 'y', 'z')", "RegParam"}, {"FileSize('a')", "FileSize"},
      {"RenameFile('a', 'b', 0)", "RenameFile"}, {"DotNetInstalled", "DotNetInstalled"},
      {"SuspendInstall", "SuspendInstall"},      {"ResumeInstall", "ResumeInstall"},
      {"HasAdminRights", "HasAdminRights"},      {"ShortFileName('a')", "ShortFileName"},
      {"WindowExists('a')", "WindowExists"},     {"MutexExists('a')", "MutexExists"},
      {"SetLanguage('ENU')", "SetLanguage"},
  };
  TFixture f;
  for (const auto& c : calls) {
    CAPTURE(c[0]);
    // Until SetSystemFunction replaces them, the platform functions throw with their registered
    // names, whatever case the call used.
    CHECK(f.ErrorOf(c[0]) == std::string("The function ") + c[1] + " needs Windows.");
  }
  CHECK(f.ErrorOf("fileexists('a')") == "The function FileExists needs Windows.");  // the registered name
}

namespace {
std::vector<std::string> gSystemArgs;
int gErrorModeDepth = 0;
std::vector<uint32_t> gRestored;
}  // namespace

TEST_CASE("the platform installs functions and the error mode around every call")
{
  TFixture f;
  // SetSystemFunction refuses a portable function such as Iif and an unknown name, and accepts
  // platform names in any case.
  CHECK_FALSE(f.Ev.SetSystemFunction("Iif", [](const std::vector<std::string>&) { return std::string(); }));
  CHECK_FALSE(f.Ev.SetSystemFunction("Nope", [](const std::vector<std::string>&) { return std::string(); }));
  CHECK(f.Ev.SetSystemFunction("regparam", [](const std::vector<std::string>& args) {
    gSystemArgs = args;
    return std::string("value");
  }));
  CHECK(f.Ev.SetSystemFunction("FileExists", [](const std::vector<std::string>& args) -> std::string {
    throw std::runtime_error("disk gone: " + args[0]);
  }));
  // Each suppression returns its new depth times 10. {10, 10} therefore shows that Length was
  // bracketed and finished before RegParam's own bracket began, and a depth back at 0 shows every
  // suppression restored, even when the function throws.
  f.Ev.Hooks.SuppressCriticalErrors = [] { return static_cast<uint32_t>(++gErrorModeDepth * 10); };
  f.Ev.Hooks.RestoreErrorMode = [](uint32_t previous) {
    gRestored.push_back(previous);
    --gErrorModeDepth;
  };
  CHECK(f.Eval("RegParam('HKCU\\%AppName%', 'v', Length('ab'))") == "value");
  // The arguments reach the function already expanded and evaluated: %AppName% becomes Sample and
  // Length('ab') becomes 2.
  CHECK(gSystemArgs == std::vector<std::string>{"HKCU\\Sample", "v", "2"});
  CHECK(gErrorModeDepth == 0);
  CHECK(gRestored == std::vector<uint32_t>{10, 10});  // Length, then RegParam
  gRestored.clear();
  CHECK(f.ErrorOf("FileExists('x')") == "disk gone: x");
  CHECK(gErrorModeDepth == 0);
  CHECK(gRestored == std::vector<uint32_t>{10});
}
