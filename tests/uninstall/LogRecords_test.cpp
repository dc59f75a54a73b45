/*
 * Table-driven checks of the uninstall log's record parsers: splitting a record into quoted or
 * bare fields, and reading registry value, ini, program and environment records from those fields.
 * They also cover dropping folders from a list and ordering records by number. Each case is
 * CAPTUREd, so a failure reports the record it came from.
 */
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "uninstall/LogRecords.h"

using TStrings = std::vector<std::string>;

// A quote ends a field only before a comma or the end, so "Don't stop" keeps its inner quote. A
// field with no closing quote stays as written, a trailing comma adds an empty field, and an empty
// record is one empty field.
TEST_CASE("a record's fields: quoted texts keep commas and quotes that do not end them")
{
  struct {
    const char* Record;
    TStrings Fields;
  } const cases[] = {
      {"'a','b',1", {"a", "b", "1"}},
      {"'C:\\Tools\\tool.exe','\"two words\" -x','',3,'Closing, then saving',1,0",
       {"C:\\Tools\\tool.exe", "\"two words\" -x", "", "3", "Closing, then saving", "1", "0"}},
      {"'Don't stop','x'", {"Don't stop", "x"}},
      {"'a,b','c'", {"a,b", "c"}},
      {"'','',0", {"", "", "0"}},
      {"1,2", {"1", "2"}},
      {"'unfinished", {"'unfinished"}},
      {"'a',", {"a", ""}},
      {"", {""}},
  };
  for (const auto& c : cases) {
    CAPTURE(std::string(c.Record));
    CHECK(RecordFields(c.Record) == c.Fields);
  }
}

// The value name is quoted after a backslash, but a quoted key part may hold a backslash, so one
// record can have several readings. "HKCU\Software\'a\b'\'v'" splits before 'v' or before 'a\b',
// with the shortest name first. A name without quotes gives no reading.
TEST_CASE("an added registry value: every reading of key and name, the shortest name first")
{
  struct {
    const char* Record;
    std::vector<std::pair<std::string, std::string>> Readings;
  } const cases[] = {
      {"HKCU\\Software\\App\\'Path'", {{"HKCU\\Software\\App", "Path"}}},
      {"HKCU\\Software\\App\\''", {{"HKCU\\Software\\App", ""}}},
      // A key with a quoted part that holds a backslash.
      {"HKCU\\Software\\'a\\b'\\'v'", {{"HKCU\\Software\\'a\\b'", "v"}, {"HKCU\\Software", "a\\b'\\'v"}}},
      // A value name that ends in a backslash.
      {"HKCU\\App\\'dir\\'", {{"HKCU\\App", "dir\\"}}},
      {"HKCU\\App\\Path", {}},
      {"'Path'", {}},
  };
  for (const auto& c : cases) {
    CAPTURE(std::string(c.Record));
    std::vector<std::pair<std::string, std::string>> readings;
    for (const TRegValueName& reading : RegValueReadings(c.Record)) readings.emplace_back(reading.Key, reading.Name);
    CHECK(readings == c.Readings);
  }
}

// The file field may hold a comma inside its quotes. An empty parameter is accepted, while an
// empty file or any count other than three fields is rejected.
TEST_CASE("an added ini parameter: file, section and parameter")
{
  TIniParam param;
  REQUIRE(ParseIniParam("'C:\\App, Inc\\settings.ini','Main','Home'", param));
  CHECK(param.File == "C:\\App, Inc\\settings.ini");
  CHECK(param.Section == "Main");
  CHECK(param.Param == "Home");
  CHECK(ParseIniParam("'win.ini','Windows',''", param));
  CHECK(param.Param == "");
  for (const char* bad : {"'C:\\a.ini','Main'", "'','Main','Home'", "'a','b','c','d'"}) {
    CAPTURE(std::string(bad));
    CHECK_FALSE(ParseIniParam(bad, param));
  }
}

// The record's fields are command line, argument, working folder, show code, message, then the
// wait and exit-code flags as 0 or 1. The expected TLoggedApp lists the message before the show
// code. Six fields, an empty command line or an empty record are rejected.
TEST_CASE("a program run before or after the removal, as the setup program logs it")
{
  struct {
    const char* Record;
    TLoggedApp App;
  } const cases[] = {
      {"'C:\\App\\tool.exe','pre wait=','',3,'Closing the tool',1,1",
       {"C:\\App\\tool.exe", "pre wait=", "", "Closing the tool", 3, true, true}},
      {"'C:\\Medium\\standin.exe','post','C:\\App',0,'',0,0", {"C:\\Medium\\standin.exe", "post", "C:\\App", "", 0, false, false}},
      {"'readme.txt','','',2,'',1,0", {"readme.txt", "", "", "", 2, true, false}},
  };
  for (const auto& c : cases) {
    CAPTURE(std::string(c.Record));
    TLoggedApp app;
    REQUIRE(ParseLoggedApp(c.Record, app));
    CHECK(app.CmdLine == c.App.CmdLine);
    CHECK(app.Arg == c.App.Arg);
    CHECK(app.WorkDir == c.App.WorkDir);
    CHECK(app.Msg == c.App.Msg);
    CHECK(app.ShowCode == c.App.ShowCode);
    CHECK(app.Wait == c.App.Wait);
    CHECK(app.CheckExitCode == c.App.CheckExitCode);
  }
  TLoggedApp app;
  for (const char* bad : {"'tool.exe','a','',1,'',1", "'','a','',1,'',1,0", ""}) {
    CAPTURE(std::string(bad));
    CHECK_FALSE(ParseLoggedApp(bad, app));
  }
}

// The first field, 1 or 0, tells the machine from the user, and the rest, possibly empty, is the
// added list. A record without the comma is rejected.
TEST_CASE("an environment variable: the machine's or the user's, and the folders added to it")
{
  TEnvVarRecord record;
  REQUIRE(ParseEnvVarRecord("0,C:\\App\\bin;C:\\App\\lib", record));
  CHECK_FALSE(record.System);
  CHECK(record.Added == "C:\\App\\bin;C:\\App\\lib");
  REQUIRE(ParseEnvVarRecord("1,", record));
  CHECK(record.System);
  CHECK(record.Added == "");
  CHECK_FALSE(ParseEnvVarRecord("1", record));
}

// Entries match without regard to case or surrounding blanks, and empty entries are dropped. The
// remaining entries keep their order and spelling.
TEST_CASE("a folder list without the installation's folders")
{
  struct {
    const char* List;
    const char* Removed;
    const char* Left;
  } const cases[] = {
      {"%SystemRoot%\\earlier;C:\\App\\bin", "C:\\App\\bin", "%SystemRoot%\\earlier"},
      {"c:\\app\\BIN; C:\\Other ;;C:\\App\\lib", " C:\\App\\bin ;C:\\App\\lib", "C:\\Other"},
      {"C:\\App\\bin", "C:\\App\\bin", ""},
      {"C:\\Other;C:\\Else", "C:\\App\\bin", "C:\\Other;C:\\Else"},
      {"C:\\Other;;C:\\Else;", "", "C:\\Other;C:\\Else"},
  };
  for (const auto& c : cases) {
    CAPTURE(std::string(c.List));
    CHECK(WithoutEntries(c.List, c.Removed) == c.Left);
  }
}

// Records sort by numeric value, with " 3" read as 3, and anything that is not a number comes
// after all the numbers.
TEST_CASE("numbered records in the order of their numbers")
{
  CHECK(ByNumber({"10", "2", "x", "1", " 3"}) == TStrings{"1", "2", " 3", "10", "x"});
  CHECK(ByNumber({}).empty());
}
