/*
 * Tests the variable services of the kv database. They cover expansion of %name% references,
 * hashes and bars, the limits that stop cyclic or exploding expansions, and lookup and assignment
 * across a package and its main database. They also cover typed and predefined variables, the
 * scope of an object, condition hooks and action scripts. Most cases load the shared VariablesDoc
 * and call free functions such as Expand, ExpandVars, GetVariable and SetVariable, passing a main
 * database or package as the scope. Some cases install process-wide variable sources, evaluator
 * hooks or TTestConditions guards, and restore the defaults afterwards so that later cases see
 * them unset.
 */
#include <doctest/doctest.h>

#include "database/DbTestSupport.h"
#include "database/KVServices.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// Each entry is built for one behaviour. Windows and Nested form a plain chain, A and B refer to
// each other, and Self refers to itself. Raw and NoIds carry flags that stop parsing, Env is of
// envvar type and Cond has a false condition. Shared exists both here and in package p, and Num
// reaches Big through a reference. Typed is a reg variable whose key and default refer to Windows.
// Component c1 names the package file in other letter case, and c2 names no known package.
const char* const VariablesDoc = R"(<setup>
  <variables>
    <var name="Windows" value="C:\WIN"/>
    <var name="Nested" value="%Windows%\sys"/>
    <var name="A" value="%B%"/>
    <var name="B" value="%A%"/>
    <var name="Self" value="%Self%"/>
    <var name="Raw" value="%Windows%||x" flags="dont_parse"/>
    <var name="NoIds" value="%Windows%||#y#" flags="dont_parse_identifiers"/>
    <var name="Env" type="envvar" value="hidden"/>
    <var name="Cond" value="off" condition="0"/>
    <var name="Shared" value="main"/>
    <var name="Num" value="%Big%"/>
    <var name="Big" value="256"/>
    <var name="Minus" value="-1"/>
    <var name="Text" value="abc"/>
    <var name="ViaTyped" value="%Typed%"/>
    <var name="Typed" type="reg" regkey="HKCU\%Windows%" regparam="P" defvalue="%Windows%\def"/>
  </variables>
  <packages>
    <package id="p" filename="Extra.kvp">
      <variables>
        <var name="Shared" value="pkg"/>
        <var name="PkgOnly" value="%Shared%-%Windows%"/>
      </variables>
      <components>
        <component id="inner"><files><file id="f1"/></files></component>
      </components>
    </package>
  </packages>
  <components>
    <component id="c1" package="EXTRA.KVP"><files><file id="f2"/></files></component>
    <component id="c2" package="none.kvp"/>
  </components>
  <features><feature id="F"><features><feature id="G"/></features></feature></features>
</setup>)";

// A fresh database is parsed on every call, so values written by one test case never reach
// another.
std::unique_ptr<TkvMainDatabase> LoadVariables()
{
  return LoadMainDatabase(VariablesDoc);
}

// Counts entries with exactly this name using a case-sensitive compare. FindParam returns a single
// match, so this is how the tests see that a second entry was appended rather than an old one
// replaced.
int CountNamed(const TkvVariables& list, const std::string& name)
{
  int n = 0;
  for (int i = 0; i < list.Count(); ++i)
    if (list.Items(i)->Name == name)
      ++n;
  return n;
}

std::string InfiniteText(const std::string& text)
{
  return "***** Infinite reference in the string \"" + text + "\" *****";
}

}  // namespace

TEST_CASE("expansion of references, bars and hashes")
{
  auto db = LoadVariables();
  // MissingAsEmpty turns references to unknown names into empty text instead of keeping them. With
  // ExpandNames false, only hashes are processed.
  struct TCase {
    std::string Text;
    bool MissingAsEmpty;
    bool ExpandNames;
    std::string Expected;
  };
  // From these cases: "%%" becomes one percent sign, while a lone or unclosed % is kept as it is.
  // Names are matched case-insensitively. Text between a pair of hashes is kept with its hashes,
  // "##" gives one hash, and an unclosed hash keeps the rest literal. "||" becomes CR LF and a
  // single bar stays, so "|||" gives CR LF followed by "|". A direct self-reference comes back
  // unchanged, even when missing names become empty.
  const std::vector<TCase> cases = {
      {"", false, true, ""},
      {"plain text", false, true, "plain text"},
      {"100%%", false, true, "100%"},
      {"%%Windows%%", false, true, "%Windows%"},
      {"a%b", false, true, "a%b"},
      {"open %Windows", false, true, "open %Windows"},
      {"%NoSuchName%", false, true, "%NoSuchName%"},
      {"%NoSuchName%", true, true, ""},
      {"x%NoSuchName%y%Windows%", true, true, "xyC:\\WIN"},
      {"%Windows%\\x", false, true, "C:\\WIN\\x"},
      {"%windows%", false, true, "C:\\WIN"},
      {"%Nested%", false, true, "C:\\WIN\\sys"},
      {"#%Windows%#", false, true, "#%Windows%#"},
      {"##", false, true, "#"},
      {"a##b", false, true, "a#b"},
      {"#open", false, true, "#open"},
      {"#open%Windows%", false, true, "#open%Windows%"},
      {"line1||line2", false, true, "line1\r\nline2"},
      {"a|b", false, true, "a|b"},
      {"end|", false, true, "end|"},
      {"a|||b", false, true, "a\r\n|b"},
      {"|%Windows%", false, true, "|C:\\WIN"},
      {"%Raw%", false, true, "%Windows%||x"},
      {"%NoIds%", false, true, "%Windows%||#y#"},
      {"%Env%", false, true, "%Env%"},
      {"%Self%", false, true, "%Self%"},
      {"[%Self%]", true, true, "[%Self%]"},
      // Without names only hashes are special.
      {"%Windows%||a##b", false, false, "%Windows%||a#b"},
  };
  // CAPTURE prints the input text when a check in this iteration fails.
  for (const TCase& c : cases) {
    CAPTURE(c.Text);
    CHECK(Expand(db.get(), c.Text, c.MissingAsEmpty, c.ExpandNames) == c.Expected);
  }
  // For these inputs, ExpandVars acts like Expand with missing names kept and names expanded.
  CHECK(ExpandVars(db.get(), "%NoSuchName%") == "%NoSuchName%");
  CHECK(ExpandVars(db.get(), "a||b") == "a\r\nb");
}

TEST_CASE("a reference cycle ends at depth 100 with the infinite-reference text")
{
  auto db = LoadVariables();
  // Depth 1 expands the text itself; every odd depth after it holds "%A%".
  CHECK(ExpandVars(db.get(), "%A%") == InfiniteText("%A%"));
  // The marker takes the place of the value of %B% only, so the literal x and y around it survive.
  CHECK(ExpandVars(db.get(), "x%B%y") == "x"s + InfiniteText("%B%") + "y"s);
  // GetVariable starts from A's value "%B%" rather than from "%A%", which shifts the cycle by one
  // level, so the marker names "%B%".
  CHECK(GetVariable(db.get(), "A", "") == InfiniteText("%B%"));
  // The counter is back at 0: a plain reference expands again.
  CHECK(ExpandVars(db.get(), "%Nested%") == "C:\\WIN\\sys");
}

namespace {

// Conditions true when they expand to "1"; each expansion recorded.
std::vector<std::string> conditionExpansions;

// Condition hook for SetEvaluatorHooks. It expands the condition in the given scope, records the
// result and is true only for "1". The recorded results let the test see whether an expansion was
// cut into the marker. The bool and int32_t arguments are ignored.
bool ExpandsToOne(TXMLObject* scope, const std::string& condition, bool, int32_t)
{
  conditionExpansions.push_back(ExpandVars(scope, condition));
  return conditionExpansions.back() == "1";
}

}  // namespace

TEST_CASE("expansions that branch end on their work budget with the infinite-reference text")
{
  // V0 is "ab", and each V(i) is V(i-1) twice. So %Vn% expands to 2 << n characters: V3 gives 16
  // and V40 would give about two trillion.
  std::string chain = "<var name=\"V0\" value=\"ab\"/>";
  for (int i = 1; i <= 40; ++i)
    chain += "<var name=\"V" + std::to_string(i) + "\" value=\"%V" + std::to_string(i - 1) + "%%V" +
             std::to_string(i - 1) + "%\"/>";
  // Twice refers to itself twice, and Plain is an ordinary value used to show that work continues
  // normally after a limit.
  auto db = LoadMainDatabase("<setup><variables><var name=\"Twice\" value=\"%Twice%%Twice%\"/>" + chain +
                             "<var name=\"Plain\" value=\"p\"/></variables></setup>");
  struct TCase {
    std::string Text;
    std::string Expected;
  };
  const std::vector<TCase> cases = {
      {"%Twice%", InfiniteText("%Twice%")},
      {"[%Twice%]", InfiniteText("[%Twice%]")},
      {"%V40%", InfiniteText("%V40%")},
      // Within the budget nothing changes.
      {"%V3%-%Plain%", "abababababababab-p"},
  };
  for (const TCase& c : cases) {
    CAPTURE(c.Text);
    CHECK(ExpandVars(db.get(), c.Text) == c.Expected);
  }
  // GetVariable expands Twice's value rather than a reference to it, so the marker names
  // "%Twice%%Twice%".
  CHECK(GetVariable(db.get(), "Twice", "") == InfiniteText("%Twice%%Twice%"));
  // 2 << 11 is 4096 characters, which is inside the budget and expands in full.
  CHECK(ExpandVars(db.get(), "%V11%").size() == 2u << 11);
  // The budget is per outermost expansion: a plain one after a spent budget expands.
  CHECK(ExpandVars(db.get(), "%V40%") == InfiniteText("%V40%"));
  CHECK(ExpandVars(db.get(), "%Plain%") == "p");

  // Variables of one name whose conditions expand that name: each condition reached
  // again is false, and the orders in which the others are tried are cut by the budget.
  std::string sameName;
  // Twelve entries all named X, each with value "1" and condition "%X%".
  for (int i = 0; i < 12; ++i)
    sameName += "<var name=\"X\" value=\"1\" condition=\"%X%\"/>";
  auto conditional = LoadMainDatabase("<setup><variables>" + sameName + "</variables></setup>");
  TTestConditions conditions;
  // ExpandsToOne becomes the condition hook, while the TTestConditions guard above switches
  // conditions on.
  SetEvaluatorHooks(nullptr, ExpandsToOne);
  conditionExpansions.clear();
  // No condition expands to "1", so every X entry is skipped and the default is returned.
  CHECK(GetVariable(conditional.get(), "X", "none") == "none");
  // At least one recorded condition ended in the marker, which shows that the budget stopped the
  // search.
  CHECK(std::find(conditionExpansions.begin(), conditionExpansions.end(), InfiniteText("%X%")) !=
        conditionExpansions.end());
}

TEST_CASE("legitimate expansions of any size are not cut by the work budget")
{
  // Leaf "ab"; 300 middle variables, each naming the leaf 100 times; Root names them all.
  std::string middles;
  std::string root;
  std::string hundred;
  for (int i = 0; i < 100; ++i)
    hundred += "%Leaf%";
  for (int i = 0; i < 300; ++i) {
    middles += "<var name=\"M" + std::to_string(i) + "\" value=\"" + hundred + "\"/>";
    root += "%M" + std::to_string(i) + "%";
  }
  // Root expands to 300 × 100 = 30000 copies of "ab", that is 60000 characters, through two levels
  // of references.
  auto db = LoadMainDatabase("<setup><variables><var name=\"Leaf\" value=\"ab\"/>" + middles +
                             "<var name=\"Root\" value=\"" + root + "\"/></variables></setup>");
  std::string expected;
  for (int i = 0; i < 300 * 100; ++i)
    expected += "ab";
  CHECK(ExpandVars(db.get(), "%Root%") == expected);

  // Flat texts with many references to one leaf. Each "%Leaf%" adds exactly two characters, so the
  // length must be twice the count and only a and b may appear.
  for (int references : {10001, 100000}) {
    CAPTURE(references);
    std::string text;
    for (int i = 0; i < references; ++i)
      text += "%Leaf%";
    const std::string expanded = ExpandVars(db.get(), text);
    CHECK(expanded.size() == 2u * static_cast<size_t>(references));
    CHECK(expanded.find_first_not_of("ab") == std::string::npos);
  }
}

TEST_CASE("the depth counter is restored when an exception passes")
{
  auto db = LoadVariables();
  TkvVariableSources throwing;
  // A captureless lambda that throws from the registry read that Typed performs when it is
  // expanded.
  throwing.ReadRegString = [](const std::string&, const std::string&, std::string&) -> bool {
    throw std::runtime_error("registry gone");
  };
  SetVariableSources(throwing);
  // Each call throws from two expansions deep; a counter left raised would reach 100.
  for (int i = 0; i < 120; ++i)
    CHECK_THROWS_WITH_AS(ExpandVars(db.get(), "[%ViaTyped%]"), "registry gone", std::runtime_error);
  // Restores the default sources so that later cases see no registry reader.
  SetVariableSources(TkvVariableSources());
  // A counter left raised by the 120 thrown calls would have cut this plain reference into the
  // marker.
  CHECK(ExpandVars(db.get(), "%Nested%") == "C:\\WIN\\sys");
}

TEST_CASE("typed variables without a source give their default, expanded")
{
  auto db = LoadVariables();
  // Default-constructed sources give Typed nothing to read, so it falls back to its defvalue.
  SetVariableSources(TkvVariableSources());
  const TkvVariable* typed = db->Variables->FindParam("Typed");
  REQUIRE(typed != nullptr);
  // VariableValue returns the stored default unexpanded, while GetVariable on the next line
  // expands it.
  CHECK(VariableValue(*typed) == "%Windows%\\def");
  CHECK(GetVariable(db.get(), "Typed", "") == "C:\\WIN\\def");

  // A source sees the key and value names expanded in the variable's own scope.
  static std::vector<std::string> asked;
  asked.clear();
  TkvVariableSources sources;
  sources.ReadRegString = [](const std::string& key, const std::string& name, std::string& value) {
    asked.push_back(key + "|" + name);
    value = "%Windows%\\from-registry";
    return true;
  };
  SetVariableSources(sources);
  CHECK(VariableValue(*typed) == "%Windows%\\from-registry");
  CHECK(GetVariable(db.get(), "Typed", "") == "C:\\WIN\\from-registry");
  SetVariableSources(TkvVariableSources());
  CHECK(asked == std::vector<std::string>{"HKCU\\C:\\WIN|P", "HKCU\\C:\\WIN|P"});
}

TEST_CASE("variables of a package fall back to the main database")
{
  auto db = LoadVariables();
  TkvPackage* package = db->Packages->Items(0);
  // The package's own Shared hides the main database's entry, but only when the lookup starts from
  // the package.
  CHECK(GetVariable(package, "Shared", "") == "pkg");
  CHECK(GetVariable(db.get(), "Shared", "") == "main");
  // Windows is not in the package, so the lookup falls back to the main database.
  CHECK(GetVariable(package, "Windows", "") == "C:\\WIN");
  // PkgOnly is expanded in the package scope, so %Shared% gives "pkg" and %Windows% comes from the
  // main database.
  CHECK(GetVariable(package, "PkgOnly", "") == "pkg-C:\\WIN");
  CHECK(GetVariable(db.get(), "PkgOnly", "none") == "none");
  // An empty name returns empty text even when a default is given.
  CHECK(GetVariable(db.get(), "", "default") == "");
  // A default is expanded like a value.
  CHECK(GetVariable(db.get(), "Missing", "%Windows%!") == "C:\\WIN!");
  // A default that names a missing variable keeps the reference, just as ExpandVars does.
  CHECK(GetVariable(db.get(), "Missing", "%Missing%") == "%Missing%");

  // A new name set through a package lands in the main database; a known one is replaced
  // where it is.
  SetVariable(package, "NewOne", "%Windows%");
  CHECK(CountNamed(*db->Variables, "NewOne") == 1);
  CHECK(CountNamed(*package->Variables, "NewOne") == 0);
  CHECK(db->Variables->FindParam("NewOne")->Value == "%Windows%");  // stored unexpanded
  CHECK(GetVariable(package, "NewOne", "") == "C:\\WIN");
  // Shared exists in the package, so the new value replaces it there and the main database keeps
  // "main".
  SetVariable(package, "Shared", "p2");
  CHECK(package->Variables->FindParam("Shared")->Value == "p2");
  CHECK(db->Variables->FindParam("Shared")->Value == "main");
  // Windows exists only in the main database, so it is replaced there, and Nested, which refers to
  // it, changes with it.
  SetVariable(package, "Windows", "D:\\W");
  CHECK(db->Variables->FindParam("Windows")->Value == "D:\\W");
  CHECK(GetVariable(db.get(), "Nested", "") == "D:\\W\\sys");
  const int count = db->Variables->Count();
  // An empty name is ignored, so the count stays the same.
  SetVariable(db.get(), "", "ignored");
  CHECK(db->Variables->Count() == count);
}

TEST_CASE("a package outside any database keeps new variables itself")
{
  auto package = TXMLObject::Create<TkvPackage>(nullptr);
  // With no owning database, the new variable stays in the package. The lookup below finds it in
  // other letter case.
  SetVariable(package.get(), "Own", "1");
  CHECK(package->Variables->Count() == 1);
  CHECK(GetVariable(package.get(), "own", "") == "1");
}

TEST_CASE("environment entries are invisible; a false condition makes a second variable")
{
  auto db = LoadVariables();
  // An envvar entry is hidden both from GetVariable and from FindParam.
  CHECK(GetVariable(db.get(), "Env", "d") == "d");
  CHECK(db->Variables->FindParam("Env") == nullptr);
  // Setting Env appends a new visible entry beside the hidden one instead of changing the hidden
  // one.
  SetVariable(db.get(), "Env", "seen");
  CHECK(CountNamed(*db->Variables, "Env") == 2);
  CHECK(GetVariable(db.get(), "Env", "") == "seen");

  // With conditions off the conditional variable counts.
  CHECK(GetVariable(db.get(), "Cond", "") == "off");
  // The guard switches conditions on. Cond's condition "0" is now false, so Cond reads as missing.
  TTestConditions conditions;
  CHECK(GetVariable(db.get(), "Cond", "d") == "d");
  // The write appends an unconditional normal entry. The false-conditioned one is left untouched,
  // and FindParam returns the new one.
  SetVariable(db.get(), "Cond", "on");
  REQUIRE(CountNamed(*db->Variables, "Cond") == 2);
  const TkvVariable* added = db->Variables->FindParam("Cond");
  REQUIRE(added != nullptr);
  CHECK(added->Value == "on");
  CHECK(added->Condition.empty());
  CHECK(added->VarType == TkvVarType::vtNormal);
  CHECK(GetVariable(db.get(), "COND", "") == "on");
  // The hook saw the variable's scope.
  REQUIRE(!TTestConditions::Calls().empty());
  CHECK(TTestConditions::Calls().front().Scope == db.get());
}

TEST_CASE("services refuse a missing or wrong scope")
{
  auto db = LoadVariables();
  TkvComponent* component = db->Components->Items(0);
  struct TCase {
    TXMLObject* Owner;
    std::string Message;
  };
  // Only a main database or a package is accepted as scope. Null fails with one message, and a
  // component or a variable list fails with another.
  const std::vector<TCase> cases = {
      {nullptr, "Package database was not assigned."},
      {component, "Wrong class has been specified."},
      {db->Variables.get(), "Wrong class has been specified."},
  };
  for (const TCase& c : cases) {
    CAPTURE(c.Message);
    CHECK_THROWS_WITH_AS(GetVariable(c.Owner, "X", ""), c.Message.c_str(), EkvDatabaseError);
    CHECK_THROWS_WITH_AS(SetVariable(c.Owner, "X", "1"), c.Message.c_str(), EkvDatabaseError);
    CHECK_THROWS_WITH_AS(GetVariableInt(c.Owner, "X", 1), c.Message.c_str(), EkvDatabaseError);
    CHECK_THROWS_WITH_AS(ExpandVars(c.Owner, "a%X%b"), c.Message.c_str(), EkvDatabaseError);
    // Nothing is looked up for an empty name or a text without references.
    CHECK(GetVariable(c.Owner, "", "d").empty());
    CHECK(ExpandVars(c.Owner, "100%% #x#") == "100% #x#");
  }
}

TEST_CASE("typed reading and writing of variables")
{
  auto db = LoadVariables();
  struct TBoolCase {
    std::string Name;
    bool Default;
    bool Expected;
  };
  // Booleans come from the lowest byte of the integer value. 256 has lowest byte 0, so it is
  // false, and -1 has lowest byte 0xFF, so it is true. Text that is not a number, or a missing
  // name, gives the default.
  const std::vector<TBoolCase> bools = {
      {"Big", true, false},   // 256: lowest byte 0
      {"Num", true, false},   // through a reference
      {"Minus", false, true},
      {"Text", true, true},   // not a number: the default
      {"Text", false, false},
      {"Missing", true, true},
      {"Missing", false, false},
  };
  for (const TBoolCase& c : bools) {
    CAPTURE(c.Name);
    CAPTURE(c.Default);
    CHECK(GetVariableBool(db.get(), c.Name, c.Default) == c.Expected);
  }
  // Num is "%Big%", so it is expanded before being parsed, giving 256.
  CHECK(GetVariableInt(db.get(), "Num", 7) == 256);
  CHECK(GetVariableInt(db.get(), "Minus", 7) == -1);
  CHECK(GetVariableInt(db.get(), "Text", 7) == 7);
  CHECK(GetVariableInt(db.get(), "Missing", -5) == -5);

  // SetVariableInt and SetVariableBool store decimal text. Booleans are stored as "1" or "0".
  SetVariableInt(db.get(), "Count", -42);
  CHECK(db->Variables->FindParam("Count")->Value == "-42");
  SetVariableBool(db.get(), "Flag", true);
  CHECK(db->Variables->FindParam("Flag")->Value == "1");
  SetVariableBool(db.get(), "Flag", false);
  CHECK(db->Variables->FindParam("Flag")->Value == "0");

  struct TPathCase {
    std::string Path;
    std::string Stored;
  };
  // Surrounding spaces are trimmed and at most one trailing backslash is removed. "C:\\" therefore
  // becomes "C:", and a doubled backslash keeps one.
  const std::vector<TPathCase> paths = {
      {"C:\\App\\", "C:\\App"},
      {"C:\\", "C:"},
      {"  D:\\x  ", "D:\\x"},
      {"C:\\\\", "C:\\"},
      {"C:\\App", "C:\\App"},
      {"", ""},
  };
  for (const TPathCase& c : paths) {
    CAPTURE(c.Path);
    SetPathVariable(db.get(), "PathVar", c.Path);
    CHECK(db->Variables->FindParam("PathVar")->Value == c.Stored);
  }
}

TEST_CASE("predefined variables are marked and never written")
{
  auto db = LoadVariables();
  const int count = db->Variables->Count();
  // An empty name is ignored, and no entry is added.
  SetPredefined(db.get(), "", "x");
  CHECK(db->Variables->Count() == count);

  SetPredefined(db.get(), "Made", "%Windows%");
  SetPredefinedPath(db.get(), "Folder", "C:\\Made\\");
  SetPredefined(db.get(), "Windows", "E:\\WIN");  // overrides the package's own
  for (const char* name : {"Made", "Folder", "Windows"}) {
    CAPTURE(name);
    const TkvVariable* v = db->Variables->FindParam(name);
    REQUIRE(v != nullptr);
    CHECK(v->Predefined);
  }
  CHECK(db->Variables->FindParam("Folder")->Value == "C:\\Made");
  // Made stores "%Windows%" and expands it with the predefined value E:\WIN.
  CHECK(GetVariable(db.get(), "Made", "") == "E:\\WIN");
  CHECK_FALSE(db->Variables->FindParam("Nested")->Predefined);

  // Predefined entries are left out of the written project, including Windows, which came from the
  // loaded document. The ordinary Nested entry is still written.
  const std::string written = db->SaveToString("kv2project");
  CHECK(written.find("name=\"Made\"") == std::string::npos);
  CHECK(written.find("name=\"Windows\"") == std::string::npos);
  CHECK(written.find("name=\"Nested\"") != std::string::npos);
}

TEST_CASE("the scope of an object and its database")
{
  auto db = LoadVariables();
  TkvPackage* package = db->Packages->Items(0);
  TkvComponent* c1 = db->Components->Items(0);
  TkvComponent* c2 = db->Components->Items(1);
  TkvComponent* inner = package->Components->Items(0);
  TkvFeature* g = db->Features->Items(0)->Features->Items(0);
  // A component with no owner that names the package file. Without a database it still resolves to
  // no context.
  auto loose = TXMLObject::Create<TkvComponent>(nullptr);
  loose->Package = "Extra.kvp";

  struct TCase {
    const char* What;
    const TXMLObject* Object;
    const TXMLObject* Context;
    const TXMLObject* Database;
  };
  // c1 names "EXTRA.KVP" and resolves to the package whose filename is "Extra.kvp", so the match
  // ignores case. c2 names an unknown file and falls back to the main database. Files take their
  // component's context, and lists and sub-features fall back to the main database.
  const std::vector<TCase> cases = {
      {"main database", db.get(), db.get(), db.get()},
      {"package", package, package, db.get()},
      {"component naming the package", c1, package, db.get()},
      {"file of that component", c1->Files->Items(0), package, db.get()},
      {"component naming no package", c2, db.get(), db.get()},
      {"component inside the package", inner, package, db.get()},
      {"file inside the package", inner->Files->Items(0), package, db.get()},
      {"sub-feature", g, db.get(), db.get()},
      {"variable list", db->Variables.get(), db.get(), db.get()},
      {"component outside any database", loose.get(), nullptr, nullptr},
      {"nothing", nullptr, nullptr, nullptr},
  };
  for (const TCase& c : cases) {
    CAPTURE(c.What);
    CHECK(ContextOf(c.Object) == c.Context);
    CHECK(DatabaseOf(c.Object) == c.Database);
  }
}

TEST_CASE("conditions: the switch, the hook and the scope it is given")
{
  auto db = LoadVariables();
  TkvComponent* c1 = db->Components->Items(0);
  c1->Condition = "0"s;  // from a const char*, i686 g++ 12 warns falsely (-Wrestrict)
  TkvFeature* f = db->Features->Items(0);

  // Off (the start): no evaluation at all.
  CHECK(IsConditionTrue(c1));
  {
    // A guard constructed with false leaves conditions off, so nothing reaches the hook.
    TTestConditions off(false);
    CHECK(IsConditionTrue(c1));
    CHECK(TTestConditions::Calls().empty());
  }
  {
    // With conditions on, c1's condition "0" is false.
    TTestConditions on;
    CHECK_FALSE(IsConditionTrue(c1));
    CHECK(IsConditionTrue(f));  // empty condition: not evaluated
    f->Condition = "1"s;
    CHECK(IsConditionTrue(f));
    REQUIRE(TTestConditions::Calls().size() == 2);
    // c1's condition was evaluated with the package as scope, because c1 names that package's
    // file.
    CHECK(TTestConditions::Calls()[0].Scope == db->Packages->Items(0));
    CHECK(TTestConditions::Calls()[0].Condition == "0");
    CHECK(TTestConditions::Calls()[1].Scope == db.get());
    CHECK(TTestConditions::Calls()[1].Condition == "1");
  }
  // Switched on but no hook: true.
  SetConditionsEnabled(true);
  CHECK(IsConditionTrue(c1));
  SetConditionsEnabled(false);
  CHECK_FALSE(ConditionsEnabled());
}

namespace {

// The arguments of one call to the expression hook, kept so the test can check what RunActions
// passed.
struct TExpressionCall {
  TXMLObject* Scope;
  std::string Expression;
  bool ExpandVariables;
  int32_t Extra;
};
std::vector<TExpressionCall> expressionCalls;

// Wraps the expression in angle brackets, so a returned result shows which action produced it.
void EvaluateForTest(TXMLObject* scope, const std::string& expression, bool expandVariables, std::string& result,
                     int32_t extra)
{
  expressionCalls.push_back({scope, expression, expandVariables, extra});
  result = "<" + expression + ">";
}

}  // namespace

TEST_CASE("action scripts run in order until the first Return(")
{
  expressionCalls.clear();
  TTestConditions conditions(true, EvaluateForTest);
  // The first action is trimmed before evaluation. The one with condition "0" is skipped, and the
  // non-action element is ignored. The " return('r') " action matches Return( in any case, so its
  // result is returned and After() never runs.
  const std::string script = R"x(<actions>
    <action expression="  SetVar('A', '1')  "/>
    <action condition="0" expression="Return('skipped')"/>
    <other expression="Return('not an action')"/>
    <action condition="1" expression=" return('r') "/>
    <action expression="After()"/>
  </actions>)x";
  CHECK(RunActions(script, 77) == "<return('r')>");
  REQUIRE(expressionCalls.size() == 2);
  CHECK(expressionCalls[0].Expression == "SetVar('A', '1')");
  CHECK(expressionCalls[1].Expression == "return('r')");
  // Each call receives a null scope, variable expansion switched on, and the extra value 77 that
  // was given to RunActions.
  for (const TExpressionCall& call : expressionCalls) {
    CHECK(call.Scope == nullptr);
    CHECK(call.ExpandVariables);
    CHECK(call.Extra == 77);
  }
  CHECK((EvaluateExpressionHook() == &EvaluateForTest));

  struct TCase {
    std::string Script;
    std::string Expected;
  };
  // "Returned()" has no parenthesis right after Return, so it does not end the script. Only the
  // first RETURN( runs. A root other than actions runs nothing, and an empty script returns empty
  // text.
  const std::vector<TCase> cases = {
      {"<actions><action expression=\"A()\"/><action expression=\"B()\"/></actions>", ""},
      {"<actions><action expression=\"Returned()\"/></actions>", ""},
      {"<actions><action expression=\"RETURN(1)\"/><action expression=\"Return(2)\"/></actions>", "<RETURN(1)>"},
      {"<other><action expression=\"Return(1)\"/></other>", ""},
      {"<actions/>", ""},
  };
  for (const TCase& c : cases) {
    CAPTURE(c.Script);
    CHECK(RunActions(c.Script, 0) == c.Expected);
  }
}
