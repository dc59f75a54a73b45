// The language list, the choice at start-up and the change of language, against Wine's
// locales, the example's real language files and the real test plug-in.
#include <doctest/doctest.h>

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/Languages.h"
#include "engine/StartupFixture.h"
#include "support/MsgBoxWatcher.h"

namespace {

// What Wine's locales call the languages of the example.
const char* const WindowsEnglish = "English (United States)";
const char* const WindowsGerman = "German (Germany)";

// The list as "code=name" entries, so that a failure shows it.
std::string Entries(const TLanguageList& list)
{
  // Each pair becomes "CODE=Name; " in list order, so two lists compare equal only with the same
  // entries in the same order, and a failing CHECK prints both.
  std::string text;
  for (const auto& [code, name] : list) text += code + "=" + name + "; ";
  return text;
}

std::string LanguageChanged(const std::string& code)
{
  // The line the test plug-in logs when it is told of a language change, with the code as its p
  // value.
  return "EV_LANGUAGECHANGED 7 p=\"" + code + "\" q=0 thread=main";
}

}  // namespace

TEST_CASE("the English language file carries every engine message")
{
  // A database without variables; the fixture's folder holds the example's language files under
  // lng.
  TStartupFixture f("languages-english", StartupDatabase(""));
  // Each number is a key under [Strings] in ENU.lng; texts keep their "%s", "%AppName%" and "||"
  // exactly as the file holds them.
  const std::pair<int, const char*> messages[] = {
      {1, "%AppName% is not completely installed on your computer.||Do you want to abort setup?"},
      {2, "Reading install information files..."},
      {3, "Calculation of necessary amount of disk space..."},
      {4, "Insufficient free disk space."},
      {5, "Updating registry..."},
      {6, "Updating ini-files..."},
      {7, "Creating shortcuts..."},
      {8, "Registering COM servers..."},
      {9, "Registering fonts..."},
      {10, "You need to have administrative rights on this computer to install this application."},
      {11, "Cannot install file \"%s\"."},
      {12, "(none)"},
      {13, "This operating system is not supported."},
      {14, "Your operating system version is too old.||Version %s or newer is needed for %AppName%."},
      {15, "Installing %AppName% is not possible when it is running. Close the application and start the setup program "
           "again."},
      {16, "Removing references to the previous version..."},
      {17, "Removing unneeded files..."},
      {18, "Performing application rollback..."},
      {19, "Please insert a first setup disk or map network drive with file %s"},
      {20, "Cannot register shared file \"%s\"."},
      {21, "Another instance of %s setup is running."},
  };
  const std::string file = f.Folder + "lng\\ENU.lng";
  for (const auto& [number, text] : messages) {
    CAPTURE(number);
    std::string read;
    ReadIniString(file, "Strings", std::to_string(number), read, "(none)");
    CHECK(read == text);
  }
  std::string name;
  // LanguageName is the name used for ENU when Windows names are not used.
  ReadIniString(file, "Strings", "LanguageName", name);
  CHECK(name == "English");
}

TEST_CASE("the language list: codes from \"Languages\", names from Windows, the language files or the code")
{
  struct TCase {
    const char* Name;
    const char* Variables;
    TLanguageList Expected;
  };
  // Codes are upper-cased, trimmed and kept in the order given; a missing variable gives ENU with
  // the Windows name, but an empty or blank-only value gives the fixed "English (USA)".
  const TCase cases[] = {
      {"without the variable: English", "", {{"ENU", WindowsEnglish}}},
      {"lower-case codes with blanks, in their order",
       "<var name=\"Languages\" value=\"deu, enu\"/>",
       {{"DEU", WindowsGerman}, {"ENU", WindowsEnglish}}},
      {"empty: English (USA)", "<var name=\"Languages\" value=\"\"/>", {{"ENU", "English (USA)"}}},
      {"blanks name no language", "<var name=\"Languages\" value=\" , \"/>", {{"ENU", "English (USA)"}}},
      {"no locale: the file's LanguageName, else the code",
       "<var name=\"Languages\" value=\"qqa,QQB,Deu\"/>",
       {{"QQA", "Qish"}, {"QQB", "QQB"}, {"DEU", WindowsGerman}}},
      {"DontUseWindowsLanguageNames: the files' names",
       "<var name=\"Languages\" value=\"ENU,DEU,QQB\"/><var name=\"DontUseWindowsLanguageNames\" value=\"1\"/>",
       {{"ENU", "English"}, {"DEU", "Deutsch"}, {"QQB", "QQB"}}},
  };
  for (const TCase& c : cases) {
    const std::string name = c.Name;
    CAPTURE(name);
    // Every case gets a fresh fixture; QQA.lng has a LanguageName and QQB.lng has none, and
    // neither code has a Wine locale.
    TStartupFixture f("languages-list", StartupDatabase(c.Variables));
    WriteTextFile(f.Folder + "lng\\QQA.lng", "[Strings]\r\nLanguageName=Qish\r\n13=Zed\r\n");
    WriteTextFile(f.Folder + "lng\\QQB.lng", "[Strings]\r\n13=Zed\r\n");
    // QQA is named "Qish" from its file and QQB falls back to its own code; with
    // DontUseWindowsLanguageNames even ENU and DEU take their files' names.
    BuildLanguageList(*f.Db);
    CHECK(Entries(LanguageList) == Entries(c.Expected));
  }
}

TEST_CASE("the choice at start-up: the package's language, the user's, English or the first")
{
  struct TCase {
    const char* Name;
    const char* Variables;
    const char* Chosen;  // nullptr: the package fixed the language, nothing is set
  };
  // The order tried: a LangID from the package stays; else UserLangID if it is offered, compared
  // without case ("deu" matches DEU); else ENU if offered; else the first; AutoSelectLanguage 0
  // takes the first although the user's language is offered.
  const TCase cases[] = {
      {"the package's LangID stays",
       "<var name=\"Languages\" value=\"ENU,DEU\"/><var name=\"LangID\" value=\"DEU\"/>"
       "<var name=\"UserLangID\" value=\"ENU\"/>",
       nullptr},
      {"the user's language when offered",
       "<var name=\"Languages\" value=\"ENU,DEU\"/><var name=\"UserLangID\" value=\"deu\"/>", "DEU"},
      {"a user language not offered: English",
       "<var name=\"Languages\" value=\"DEU,ENU\"/><var name=\"UserLangID\" value=\"FRA\"/>", "ENU"},
      {"neither offered: the first",
       "<var name=\"Languages\" value=\"QQA,DEU\"/><var name=\"UserLangID\" value=\"FRA\"/>", "QQA"},
      {"without UserLangID: English", "<var name=\"Languages\" value=\"DEU,ENU\"/>", "ENU"},
      {"AutoSelectLanguage false: the first",
       "<var name=\"Languages\" value=\"ENU,DEU\"/><var name=\"UserLangID\" value=\"DEU\"/>"
       "<var name=\"AutoSelectLanguage\" value=\"0\"/>",
       "ENU"},
  };
  for (const TCase& c : cases) {
    const std::string name = c.Name;
    CAPTURE(name);
    TStartupFixture f("languages-choice", StartupDatabase(std::string("<var name=\"AppName\" value=\"Demo\"/>") +
                                                          c.Variables));
    // The plug-in is loaded before the choice, so that it logs the language change.
    f.LoadTestPlugin("First");
    BuildLanguageList(*f.Db);
    ChooseLanguage(*f.Db);
    // A chosen language goes through SetLanguage: one event, the caption from AppName and a
    // Charset value.
    if (c.Chosen) {
      CHECK(f.Variable("LangID") == c.Chosen);
      CHECK(f.Events("First") == std::vector<std::string>{LanguageChanged(c.Chosen)});
      CHECK(MessageBoxSettings.AppName == "Demo");
      CHECK(f.Variable("Charset") != "(none)");
    } else {
      // When the package fixed the language, none of SetLanguage's work happens: no event, no
      // caption and no Charset value.
      CHECK(f.Variable("LangID") == "DEU");
      CHECK(f.Events("First").empty());
      CHECK(MessageBoxSettings.AppName.empty());
      CHECK(f.Variable("Charset") == "(none)");
    }
  }
}

TEST_CASE("SetLanguage: the language's variables, the boxes' caption, and every plug-in told")
{
  struct TCase {
    const char* Code;
    const char* Charset;
  };
  const TCase cases[] = {
      {"ENU", "0"},    // ANSI
      {"RUS", "204"},  // Cyrillic
      {"ELL", "161"},  // Greek
      {"QQA", "1"},    // no locale: the default character set
  };
  for (const TCase& c : cases) {
    const std::string code = c.Code;
    CAPTURE(code);
    // AppName refers to Product, so the caption "Demo Setup" shows that references are expanded
    // before it is set.
    TStartupFixture f("languages-set", StartupDatabase("<var name=\"Product\" value=\"Demo\"/>"
                                                       "<var name=\"AppName\" value=\"%Product% Setup\"/>"));
    f.LoadTestPlugin("First");
    f.LoadTestPlugin("Second");
    // Both loaded plug-ins must get exactly one language-change event each.
    SetLanguage(*f.Db, c.Code);
    CHECK(f.Variable("LangID") == c.Code);
    CHECK(f.Variable("Charset") == c.Charset);
    CHECK(MessageBoxSettings.AppName == "Demo Setup");
    CHECK(f.Events("First") == std::vector<std::string>{LanguageChanged(c.Code)});
    CHECK(f.Events("Second") == std::vector<std::string>{LanguageChanged(c.Code)});
  }

  // Without an AppName variable the caption is "Application", and ShowWarning puts it on its box.
  TStartupFixture f("languages-caption", StartupDatabase(""));
  SetLanguage(*f.Db, "DEU");
  CHECK(MessageBoxSettings.AppName == "Application");
  TMsgBoxWatcher boxes;
  ShowWarning("Careful.");
  boxes.Stop();
  REQUIRE(boxes.Records().size() == 1);
  CHECK(boxes.Records()[0].Caption == "Application");
}

TEST_CASE("the evaluator's SetLanguage is the engine's")
{
  TStartupFixture f("languages-evaluator", StartupDatabase("<var name=\"AppName\" value=\"Demo\"/>"));
  f.LoadTestPlugin("First");
  // The test connects the hook; the expression's SetLanguage call then has the same effects as the
  // direct call, and leaves an empty result.
  f.Evaluator.Hooks.SetLanguage = SetLanguage;
  std::string result;
  f.Evaluator.EvaluateExpression(f.Db.get(), "SetLanguage('RUS')", false, 0, result);
  CHECK(result.empty());
  CHECK(f.Variable("LangID") == "RUS");
  CHECK(f.Variable("Charset") == "204");
  CHECK(MessageBoxSettings.AppName == "Demo");
  CHECK(f.Events("First") == std::vector<std::string>{LanguageChanged("RUS")});
}
