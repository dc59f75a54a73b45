// What the package builder knows of a project's schema and checks before it packs: the
// notes of every element and attribute, the mistakes the binding would swallow, conditions
// read as the setup program reads them, and the lines its refusals name.
#include <doctest/doctest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include "ExpressionCheck.h"
#include "PackageProject.h"
#include "ProjectCheck.h"
#include "ProjectSchema.h"
#include "lib/lvStrUtils.h"

namespace {

// Parses into a new root tag owned by the caller; in Issues the temporary lives until the end of
// the full expression that uses it.
std::unique_ptr<TXMLTag> Parsed(const std::string& text)
{
  auto root = std::make_unique<TXMLTag>();
  root->Parse(text);
  return root;
}

// The project with `body` from its line 2 on.
std::vector<TProjectIssue> Issues(const std::string& body, const std::string& rootAttributes = "")
{
  const std::string text = "<kv2project" + rootAttributes + ">\n" + body + "\n</kv2project>\n";
  // RootLine returns 1 for this text, since the root tag opens the first line.
  return CheckProject(*Parsed(text), RootLine(text));
}

// One line per issue in the form "3 error: message", and an empty string when there are no issues,
// which the sound-project test relies on.
std::string Listed(const std::vector<TProjectIssue>& issues)
{
  std::string text;
  for (const TProjectIssue& issue : issues)
    text += std::to_string(issue.Line) + (issue.Error ? " error: " : " warning: ") + issue.Message + "\n";
  return text;
}

// Walks the class of each schema element and then its chain of base classes, returning the first
// class with exactly that name; nullptr when none matches. A base shared by several elements can
// be visited more than once, which does not change the result.
const TXMLClass* ClassNamed(const std::string& name)
{
  for (const TSchemaElement* element : ProjectSchema().Elements())
    for (const TXMLClass* c = &element->Class(); c != nullptr; c = c->Base())
      if (c->ClassName() == name) return c;
  return nullptr;
}

}  // namespace

TEST_CASE("every element and attribute of a project has its note, and every note its property")
{
  const TProjectSchema& schema = ProjectSchema();
  for (const TSchemaElement* element : schema.Elements()) {
    CAPTURE(element->Class().ClassName());
    // List and reference elements are exempt from needing a note of their own.
    if (!element->IsList() && !element->IsReference()) CHECK(element->Note() != nullptr);
    for (const TSchemaAttribute& attribute : element->Attributes()) {
      CAPTURE(attribute.Name);
      // Exactly one of Note and Build is set: an attribute is either bound and documented, or a
      // build attribute, never both and never neither.
      CHECK(((attribute.Note != nullptr) != (attribute.Build != nullptr)));
    }
    for (const TSchemaChild& child : element->Children()) {
      CAPTURE(child.Name);
      // A child is documented either by its own note or by its element's note.
      CHECK((child.Note != nullptr || (child.Element != nullptr && child.Element->Note() != nullptr)));
    }
  }
  for (const TPropertyNote& note : PropertyNotes()) {
    CAPTURE(note.Class);
    CAPTURE(note.Property);
    const TXMLClass* cls = ClassNamed(note.Class);
    REQUIRE(cls != nullptr);
    // A property name starting with the null character stands for the class itself, and needs no
    // property.
    CHECK((*note.Property == 0 || cls->Find(note.Property) != nullptr));
  }
  for (const TBuildAttribute& build : BuildAttributes()) {
    CAPTURE(build.Name);
    const TXMLClass* cls = ClassNamed(build.Class);
    REQUIRE(cls != nullptr);
    // A build attribute that the class also had as a property would be read by the binding as
    // well.
    CHECK(cls->Find(build.Name) == nullptr);  // the binding would read it
  }
}

TEST_CASE("attributes are found by their document names and take the values the binding takes")
{
  // The path runs root, components, component; FindChild returns the child entry, and its Element
  // is the schema element.
  const TSchemaElement& component =
      *ProjectSchema().Root().FindChild("components")->Element->FindChild("component")->Element;
  const TSchemaElement& reg = *component.FindChild("registry")->Element->FindChild("reg")->Element;
  const TSchemaAttribute& type = *reg.FindAttribute("type");
  // The other name "paramtype" and the upper-case "TYPE" both find the same attribute object.
  CHECK(reg.FindAttribute("paramtype") == &type);
  CHECK(reg.FindAttribute("TYPE") == &type);
  // reg has no "from" attribute, while file's "from" exists as a build attribute.
  CHECK(reg.FindAttribute("from") == nullptr);
  CHECK(TSchemaElement::ValueNames(type) == std::vector<std::string>{"str", "int", "bin", "mstr"});
  const TSchemaElement& shortcut = *component.FindChild("shortcuts")->Element->FindChild("shortcut")->Element;
  const TSchemaElement& file = *component.FindChild("files")->Element->FindChild("file")->Element;
  const TSchemaElement& runapp = *component.FindChild("runapps")->Element->FindChild("runapp")->Element;
  CHECK(file.FindAttribute("from")->Build != nullptr);

  struct TCase {
    const TSchemaAttribute* Attribute;
    const char* Value;
    bool Valid;
    const char* Unknown;
  };
  // ValidValue returns whether the value is accepted and writes the word it did not know into
  // `unknown`. "shared,bogus" is refused with "bogus" reported, while "shared,," shows that empty
  // entries are accepted. "Int" passes although the list holds "int". "99999999999" is all digits
  // yet refused. An empty action is valid.
  for (const TCase& c : {TCase{&type, "Int", true, ""}, TCase{&type, "dword", false, "dword"},
                         TCase{shortcut.FindAttribute("showcmd"), "Max", true, ""},
                         TCase{shortcut.FindAttribute("showcmd"), "scMax", false, "scMax"},
                         TCase{file.FindAttribute("flags"), "shared, dont_log", true, ""},
                         TCase{file.FindAttribute("flags"), "shared,,", true, ""},
                         TCase{file.FindAttribute("flags"), "shared,bogus", false, "bogus"},
                         TCase{shortcut.FindAttribute("icon"), "$1F", true, ""},
                         TCase{shortcut.FindAttribute("icon"), "big", false, ""},
                         TCase{shortcut.FindAttribute("icon"), "99999999999", false, ""},
                         TCase{file.FindAttribute("action"), "", true, ""}}) {
    CAPTURE(c.Value);
    std::string unknown;
    CHECK(TSchemaElement::ValidValue(*c.Attribute, c.Value, unknown) == c.Valid);
    // `unknown` is compared only for cases that name one; the icon cases leave it unchecked.
    if (!c.Valid && *c.Unknown != 0) CHECK(unknown == c.Unknown);
  }
  // Whether a flag has an effect depends on the element: dont_wait does nothing on a file but does
  // on a runapp. "Reg_Font" is matched despite its case.
  CHECK_FALSE(TSchemaElement::HasEffect(*file.FindAttribute("flags"), "dont_wait"));
  CHECK(TSchemaElement::HasEffect(*file.FindAttribute("flags"), "Reg_Font"));
  CHECK(TSchemaElement::HasEffect(*runapp.FindAttribute("flags"), "dont_wait"));
  CHECK_FALSE(TSchemaElement::HasEffect(*runapp.FindAttribute("action"), "remove"));
}

TEST_CASE("a project's mistakes are reported with their line, as errors or warnings")
{
  struct TCase {
    const char* Body;  // from line 2
    int Line;
    bool Error;
    const char* Message;
  };
  const TCase cases[] = {
      {"<components><component id=\"c\" condtion=\"1\"/></components>", 2, true,
       "component \"c\": unknown attribute \"condtion\"; did you mean \"condition\"?"},
      {"<variables>\n<var nam=\"A\" value=\"1\"/></variables>", 3, true,
       "unknown attribute \"nam\"; did you mean \"name\"?"},
      {"<variables>\n<var nam=\"A\" value=\"1\"/></variables>", 3, true,
       "var has no name (needed by variable look-up)"},
      {"<variables><var name=\"A\" valu=\"1\"/></variables>", 2, true, "did you mean \"value\"?"},
      {"<components><component id=\"c\"><registry>\n<reg key=\"HKCU\\X\" type=\"dword\"/></registry></component>"
       "</components>",
       3, true, "reg: type: \"dword\" is none of str, int, bin, mstr"},
      {"<components><component id=\"c\"><files><file id=\"f\" src=\"a\" dst=\"b\" flags=\"shared,dont_overwite\"/>"
       "</files></component></components>",
       2, true, "flags: \"dont_overwite\" is none of dont_log,"},
      {"<components><component id=\"c\"><files><file id=\"f\" src=\"a\" dst=\"b\" flags=\"shared,dont_overwite\"/>"
       "</files></component></components>",
       2, true, "; did you mean \"dont_overwrite\"?"},
      {"<components><component id=\"c\">\n\n<shortcut name=\"a\" cmdline=\"b\"/></component></components>", 4, true,
       "component \"c\": <shortcut> stands inside <shortcuts>, not directly in <component>"},
      {"<components><component id=\"c\"><files>\n<file id=\"f\" src=\"a\"/></files></component></components>", 3, true,
       "file \"f\" has no dst (needed by the file phase)"},
      {"<components><component id=\"c\"><files><file id=\"f\" dst=\"a\"/></files></component></components>", 2, true,
       "file \"f\" has no src"},
      {"<components><component id=\"c\"><registry><reg key=\"HKXX\\Software\" param=\"p\"/></registry></component>"
       "</components>",
       2, true, "key \"HKXX\\Software\" starts with no registry root"},
      {"<variables><var name=\"V\" type=\"reg\" regkey=\"Software\\X\"/></variables>", 2, true,
       "regkey \"Software\\X\" starts with no registry root"},
      {"<components><component id=\"c\"><shortcuts><shortcut id=\"s\" cmdline=\"a\"/></shortcuts></component>"
       "</components>",
       2, true, "shortcut \"s\" has no name (needed by the shortcut phase)"},
      {"<components><component id=\"c\"><runapps><runapp id=\"r\" arg=\"a\"/></runapps></component></components>", 2,
       true, "runapp \"r\" has no cmdline"},
      {"<variables><var name=\"InstallPath\" value=\"C:\\A\"/></variables>\n"
       "<components><component id=\"c\"><files><file id=\"f\" src=\"a\" dst=\"%InstalPath%\\a\"/></files></component>"
       "</components>",
       3, false, "file \"f\": dst refers to %InstalPath%, which no variable defines; did you mean \"InstallPath\"?"},
      {"<components><component id=\"c\" condition=\"FileExists('a' 'b')\"/></components>", 2, true,
       "component \"c\": condition \"FileExists('a' 'b')\": Operator expected. (position 16)"},
      {"<components><component id=\"c\" condition=\"CheckDisk(1)\"/></components>", 2, false,
       "CheckDisk is no function of the setup program"},
      {"<components><component id=\"c\">\n<filez/></component></components>", 3, true,
       "unknown element <filez>; did you mean \"files\"?"},
      {"<components><component id=\"c\">\n<condition/></component></components>", 3, true,
       "unknown element <condition> (condition is an attribute of <component>)"},
      {"<components><component id=\"c\" files=\"a\"/></components>", 2, true,
       "unknown attribute \"files\" (<files> is an element)"},
      {"<features><feature id=\"f\" required=\"yes\"/></features>", 2, true, "required \"yes\" is neither 1 nor 0"},
      {"<components><component id=\"c\"><shortcuts><shortcut name=\"n\" cmdline=\"c\" icon=\"big\"/></shortcuts>"
       "</component></components>",
       2, true, "icon \"big\" is no number"},
      {"<components><component id=\"c\"><files><file id=\"f\" src=\"a\" dst=\"b\" flags=\"dont_wait\"/></files>"
       "</component></components>",
       2, false, "flags: \"dont_wait\" has no effect on a file"},
      {"<components><component id=\"c\"><runapps><runapp cmdline=\"a\" action=\"remove\"/></runapps></component>"
       "</components>",
       2, false, "action: \"remove\" has no effect on a runapp"},
      {"<packages>\n<package id=\"p\" main=\"1\" temppath=\"C:\\T\"/></packages>", 3, false,
       "package \"p\": temppath is the setup program's own at run time; leave it out"},
      {"<packages><package id=\"p\" main=\"1\">\n<fileinfos/></package></packages>", 3, false,
       "package \"p\": <fileinfos> is written by kvpack; leave it out"},
      {"<packages><package id=\"p\" main=\"1\">\n<components/></package></packages>", 3, true,
       "package \"p\": <components> is refused here: Components stand in the project's top-level"},
      {"<components><component id=\"c\">\n<services/></component></components>", 3, false,
       "<services>: NT services: kept in the database, but the setup program installs none"},
      {"<components><component id=\"c\"><files/>\n<files/></component></components>", 3, true,
       "component \"c\": a second <files> replaces the first; keep them in one"},
      {"<components><component id=\"c\"/></components><features><feature id=\"f\"><components>\n"
       "<component id=\"c\" name=\"x\"/></components></feature></features>",
       3, false, "component \"c\": only \"id\" counts in a reference; \"name\" is ignored"},
      {"<features><feature id=\"f\"><depends>\n<feature/></depends></feature></features>", 3, true,
       "feature has no id (needed by feature selection)"},
      {"<variables><var name=\"HOME_DIR\" type=\"envvar\" value=\"C:\\\"/>\n<var name=\"A\" value=\"%HOME_DIR%\"/>"
       "</variables>",
       3, false, "var \"A\": value refers to %HOME_DIR%, an environment variable that the installation sets"},
      {"<variables><var name=\"A\">\nsome text</var></variables>", 2, false, "var \"A\": text inside <var> is ignored"},
      {"<components><component id=\"c\"><registry>\n<reg key=\"HKCU\\X\" type=\"int\" paramtype=\"str\"/></registry>"
       "</component></components>",
       3, false, "reg: paramtype is given twice; the last one counts"},
      {"<launchconditions>\n<launchcondition msg=\"No.\"/></launchconditions>", 3, false,
       "launchcondition has no condition; without it the item does nothing useful"},
  };
  // Finds the first issue whose message contains the case's text; REQUIRE stops the test case when
  // none does, with the whole listing captured for the report.
  for (const TCase& c : cases) {
    CAPTURE(c.Body);
    const std::vector<TProjectIssue> issues = Issues(c.Body);
    CAPTURE(Listed(issues));
    const auto found = std::find_if(issues.begin(), issues.end(), [&](const TProjectIssue& issue) {
      return issue.Message.find(c.Message) != std::string::npos;
    });
    REQUIRE(found != issues.end());
    CHECK(found->Line == c.Line);
    CHECK(found->Error == c.Error);
  }

  SUBCASE("the root's own attributes, on the root's line")
  {
    const std::string text = "<?xml version=\"1.0\"?>\n<!-- a\n<comment> -->\n<Setup installstate=\"isregservers\"/>";
    const std::vector<TProjectIssue> issues = CheckProject(*Parsed(text), RootLine(text));
    REQUIRE(issues.size() == 1);
    CHECK(issues[0].Line == 4);
    CHECK(issues[0].Message == "setup: installstate is the setup program's own at run time; leave it out");
  }
}

TEST_CASE("a sound project gives no issue")
{
  // Predefined, environment, defined later, set by a condition, and never expanded.
  const std::string body = R"~(<variables>
    <var name="InstallPath" value="%ProgramFiles%\%AppName%" condition="SetVariable('Chosen', 1)"/>
    <var name="Raw" value="%NotAVariable% #%NorThis%# 100%%" flags="dont_parse"/>
    <var name="Kept" value="%Neither%" flags="dont_parse_identifiers"/>
    <var name="AppName" value="A %CHOSEN% for %windir% and %Temp%"/>
  </variables>
  <packages><package id="main" main="1" languages="lang/ENU.lng">
    <plugins><plugin id="UI" from="ui.dll"><config><paramgroup name="G"><param name="P" value="1"/></paramgroup>
      </config><customconfig><anything goes="here"/></customconfig></plugin></plugins>
  </package></packages>
  <components>
    <component id="core" condition="FeatureEnabled('f') and (GetVariable('Mode') <> 'x')">
      <files><file id="f" src="a.txt" dst="%InstallPath%\a.txt" from="a.txt" flags="Shared, no_version"/>
        <file id="g" src="%SourcePath%\*.dat" dst="%InstallPath%\" flags="external"/>
        <file id="old" dst="%InstallPath%\old.txt" action="Remove"/></files>
      <registry><reg key="HKEY_LOCAL_MACHINE\Software\A" param="" value="00 ff" type="BIN"/></registry>
      <shortcuts><shortcut id="s" name="%ProgramsMenu%\A" cmdline="a.exe" showcmd="hide" hotkey="$644"/>
        <shortcut id="gone" name="%Desktop%\A" action="remove"/></shortcuts>
      <runapps><runapp id="r" cmdline="a.exe" whenstart="before_dialogs" flags="dont_wait"/></runapps>
    </component>
  </components>
  <features><feature id="f" required="1"><components><component id="core"/></components></feature></features>
  <installtypes><installtype id="t" default="1"><features><feature id="f"/></features></installtype></installtypes>
  <launchconditions><launchcondition condition="'%OSVersion%' <> '95'"/></launchconditions>)~";
  // Any issue fails this, warnings included, because the listing must be empty.
  CHECK(Listed(Issues(body, " version=\"1.0\"")) == "");
}

TEST_CASE("conditions are read as the setup program reads them, without running anything")
{
  struct TCase {
    const char* Expression;
    const char* Error;
    int Position;
    std::vector<std::string> Unknown;
  };
  // Nothing is evaluated, so "1 / 0" and a call to FileExists give no error. Positions count from
  // 1: in "FileExists('a' 'b')", 16 is the quote that opens the second string, and in "'abc" 5
  // lies just past the end. An unknown function is still read as a call when a space comes before
  // its parenthesis.
  for (const TCase& c : {TCase{"1 + 2 * 3", "", 0, {}}, TCase{"FileExists('C:\\x') and 1 / 0", "", 0, {}},
                         TCase{"FileExists('a' 'b')", "Operator expected.", 16, {}},
                         TCase{"Length()", "Expression expected.", 7, {}},
                         TCase{"Length('a', 'b')", "Too many parameters.", 16, {}},
                         TCase{"'abc", "Closing quotation mark is expected.", 5, {}},
                         TCase{"1 +\r\n 2", "", 0, {}},
                         TCase{"MyCheck(1) and Other (2, 3)", "", 0, {"MyCheck", "Other"}},
                         TCase{"MyCheck(1 2)", "Operator expected.", 11, {"MyCheck"}},
                         TCase{"(1 + 2) (3)", "Operator expected.", 9, {}}}) {
    CAPTURE(c.Expression);
    const TExpressionCheck check = TExpressionChecker().Check(c.Expression);
    CHECK(check.Error == c.Error);
    CHECK(check.Position == c.Position);
    CHECK(check.UnknownFunctions == c.Unknown);
  }
  TExpressionChecker checker;
  // Variables are collected when SetVariable names them by a literal or a bare identifier, giving
  // "Made" and "Plain"; the name computed by GetVariable('x') is not collected.
  CHECK(checker.Check("SetVariable('Made', 1) & SetVariable(GetVariable('x'), 2) & SetVariable(Plain, 3)")
            .AssignedVariables == std::vector<std::string>{"Made", "Plain"});
  // A function found unknown is reported where it is first called.
  CHECK(checker.Check("MyCheck(1)").UnknownFunctions == std::vector<std::string>{"MyCheck"});
  // The same checker knows MyCheck from the previous call, so only Other is new; a second argument
  // to MyCheck raises no parameter error.
  const TExpressionCheck again = checker.Check("MyCheck(1, 2) and Other(3)");
  CHECK(again.Error == "");
  CHECK(again.UnknownFunctions == std::vector<std::string>{"Other"});
}

TEST_CASE("the line of a document's root element")
{
  // The result counts lines from 1; CRLF counts as one line break, and a tag inside a comment is
  // skipped. 0 comes back when there is no root, both for an unclosed comment and for empty text.
  for (const auto& [text, line] : {std::pair{"<a/>", 1}, std::pair{"\n\n  <a>\n</a>", 3},
                                   std::pair{"<?xml version=\"1.0\"?>\r\n<!-- <b>\n -->\n<a/>", 4},
                                   std::pair{"<!-- never closed <a>", 0}, std::pair{"", 0}}) {
    CAPTURE(text);
    CHECK(RootLine(text) == line);
  }
}

TEST_CASE("the variables the setup program defines itself need no definition in a project")
{
  // The documentation folder comes from KVPACK_DOCS; REQUIRE stops the test when it is not set.
  const char* docs = std::getenv("KVPACK_DOCS");
  REQUIRE(docs != nullptr);
  std::ifstream file(std::string(docs) + "/package-variables.md");
  REQUIRE(file);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The names listed before the table, and the table's first column.
  const size_t start = text.find("## Variables the setup program defines");
  const size_t table = text.find("| Variable | Value |", start);
  const size_t end = text.find("Folders carry no trailing backslash", table);
  REQUIRE(end != std::string::npos);
  std::set<std::string> names;
  // Each step takes a pair of backticks; moving `at` to the closing one makes the next search
  // start after it. For example, "`A`, `B`" yields A and B. When the heading is missing the first
  // find returns npos, which is not below `table`, so the loop is skipped.
  for (size_t at = text.find('`', start); at < table; at = text.find('`', at + 1)) {
    const size_t close = text.find('`', at + 1);
    names.insert(text.substr(at + 1, close - at - 1));
    at = close;
  }
  for (size_t row = text.find("\n| `", table); row < end; row = text.find("\n| `", row + 1)) {
    // A cell runs from after "\n| " to the next " |", and it can hold several names, as "`A`,
    // `B`", which are split on backticks, commas and spaces.
    const std::string cell = text.substr(row + 3, text.find(" |", row + 3) - row - 3);
    const TCharSet separators = CharSet("`, ");
    for (int i = 1; i <= WordCount(cell, separators); ++i) names.insert(ExtractWord(i, cell, separators));
  }
  // The count guards against a parse that finds hardly any names and would pass the checks below
  // too easily.
  CHECK(names.size() > 30);
  for (const std::string& name : names) {
    CAPTURE(name);
    CHECK(IsRunTimeVariable(name));
  }
  // InstallPath is defined by projects, not by the setup program, while an environment variable
  // such as TEMP counts as run-time.
  CHECK_FALSE(IsRunTimeVariable("InstallPath"));
  CHECK(IsRunTimeVariable("TEMP"));
}

TEST_CASE("a refusal names the line of the item it concerns")
{
  struct TCase {
    const char* Body;
    int Line;
    const char* Message;
  };
  for (const TCase& c :
       {TCase{"<components><component id=\"c\"><files>\n<file id=\"f\" src=\"a\" dst=\"b\"/>\n"
              "<file id=\"F\" src=\"b\" dst=\"b\"/></files></component></components>",
              4, "duplicate file ID in component \"c\": \"F\""},
        TCase{"<components>\n<component id=\"c\"><files>\n<file id=\"f\" src=\"a\" dst=\"b\" from=\"nowhere.txt\"/>"
              "</files></component></components>",
              4, "component \"c\", file \"f\": source file \"nowhere.txt\" not found in "},
        TCase{"<components>\n<component id=\"c\" package=\"more\"/></components>", 3,
              "component \"c\" names package \"more\", which the project lacks"},
        TCase{"<components><component id=\"c\"/></components>\n<features><feature id=\"f\"><components>\n"
              "<component id=\"d\"/></components></feature></features>",
              4, "feature \"f\" refers to component \"d\", which the project lacks"},
        TCase{"<packages>\n<package id=\"a\" main=\"1\"/>\n<package id=\"b\" main=\"1\"/></packages>", 4,
              "more than one main package"}}) {
    CAPTURE(c.Body);
    // Built here rather than through Issues, since these refusals come from PlanProject, not
    // CheckProject.
    const std::unique_ptr<TXMLTag> root = Parsed(std::string("<kv2project>\n") + c.Body + "\n</kv2project>");
    try {
      // The project path does not exist, so the "from" file of the second case cannot be found.
      PlanProject(*root, "/nonexistent/project.xml", {});
      // FAIL throws doctest's own exception, which is not an EProjectError and so is not caught
      // below.
      FAIL("the project was not refused");
    } catch (const EProjectError& error) {
      CHECK(std::string(error.what()).find(c.Message) != std::string::npos);
      CHECK(error.Line == c.Line);
    }
  }
}
