// The run-time variables and the silent settings' overrides, on Wine's registry, locale
// and environment.
#include <doctest/doctest.h>

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "database/KVPredefined.h"
#include "database/KVServices.h"
#include "expr/EvaluatorSystem.h"
#include "install/Install.h"
#include "install/RunTimeVariables.h"
#include "lib/lvStrUtils.h"
#include "support/TestProcess.h"

namespace {

// Each call gives a fresh main database with no owner, so every check starts with no variables at
// all.
std::unique_ptr<TkvMainDatabase> NewDatabase() { return TXMLObject::Create<TkvMainDatabase>(nullptr); }

// Collects the names in the database's own order, which is what the ordering checks compare.
std::vector<std::string> VariableNames(const TkvMainDatabase& database)
{
  std::vector<std::string> names;
  for (int i = 0; i < database.Variables->Count(); ++i) names.push_back(database.Variables->Items(i)->Name);
  return names;
}

// Returns the variable object itself, so a test can see the raw Value and the Predefined flag; it
// is null for a name never added, as the Hidden check relies on.
const TkvVariable* Find(const TkvMainDatabase& database, const std::string& name)
{
  return database.Variables->FindParam(name);
}

// Builds what SystemLangID and UserLangID should hold: the locale's abbreviated language name from
// Windows, upper-cased; a zero return from GetLocaleInfoA fails the test.
std::string LanguageOf(LCID locale)
{
  char name[16] = "";
  REQUIRE(GetLocaleInfoA(locale, LOCALE_SABBREVLANGNAME, name, sizeof name) > 0);
  std::string text = name;
  // Casting through unsigned char keeps toupper defined for bytes above 127.
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

const std::vector<std::string> SystemNames = {"SystemLangID", "UserLangID", "SourcePath", "OSPlatform",
                                              "OSVersion",    "QuickLaunch", "ParamStr",  "SilentMode"};

}  // namespace

TEST_CASE("the run-time variables follow the folders in their order, with the system's values")
{
  // A marker in this process's environment; finding it among the trailing names shows the
  // environment is copied in.
  REQUIRE(SetEnvironmentVariableA("TARVEX_RUNTIME_SEEN", "from the environment"));
  // A database given only the predefined folders supplies the folder names, and their order, to
  // expect.
  auto folders = NewDatabase();
  DefinePredefinedFolders(*folders);
  const std::vector<std::string> folderNames = VariableNames(*folders);
  REQUIRE_FALSE(folderNames.empty());

  auto database = NewDatabase();
  // OSVersion exists before the run, so it stays first in the list yet still ends up with the
  // system's value, XP.
  SetVariable(database.get(), "OSVersion", "set by the package");
  SetVariable(database.get(), "PackageNote", "ordinary");
  // The quoted program path is dropped from ParamStr and the runs of blanks between the remaining
  // words shrink to one, giving /S "two words" x; SourcePath is the program's folder without a
  // trailing backslash.
  SetRunTimeVariables(*database, "C:\\Setup Folder\\setup.exe",
                      "\"C:\\Setup Folder\\setup.exe\"  /S \"two words\"   x");

  // A variable the package had keeps its place; the run-time ones are appended in order.
  std::vector<std::string> expected = {"OSVersion", "PackageNote"};
  for (const std::string& name : folderNames) expected.push_back(name);
  for (const std::string& name : SystemNames)
    if (name != "OSVersion") expected.push_back(name);
  const std::vector<std::string> names = VariableNames(*database);
  // Strictly greater, because at least the marker from the environment must follow.
  REQUIRE(names.size() > expected.size());
  CHECK(std::vector<std::string>(names.begin(), names.begin() + static_cast<long>(expected.size())) == expected);

  CHECK(GetVariable(database.get(), "SystemLangID", "") == LanguageOf(GetSystemDefaultLCID()));
  CHECK(GetVariable(database.get(), "UserLangID", "") == LanguageOf(GetUserDefaultLCID()));
  CHECK(GetVariable(database.get(), "SourcePath", "") == "C:\\Setup Folder");
  CHECK(GetVariable(database.get(), "OSPlatform", "") == "NT");  // the test prefix reports Windows XP
  CHECK(GetVariable(database.get(), "OSVersion", "") == "XP");
  // The stored value keeps its %ApplicationData% reference; only GetVariable expands it.
  CHECK(Find(*database, "QuickLaunch")->Value == "%ApplicationData%\\Microsoft\\Internet Explorer\\Quick Launch");
  CHECK(GetVariable(database.get(), "QuickLaunch", "") ==
        GetVariable(database.get(), "ApplicationData", "") + "\\Microsoft\\Internet Explorer\\Quick Launch");
  CHECK(GetVariable(database.get(), "ParamStr", "") == "/S \"two words\" x");
  CHECK(GetVariable(database.get(), "SilentMode", "") == "1");

  // The rest is the environment, after everything else.
  bool seen = false;
  for (size_t i = expected.size(); i < names.size(); ++i) {
    CAPTURE(names[i]);
    // With no buffer, GetEnvironmentVariableA returns the size including the terminator, or zero
    // for a name not in the environment, which fails the test; the second call returns the length
    // without the terminator, which trims the string.
    std::string value(GetEnvironmentVariableA(names[i].c_str(), nullptr, 0), '\0');
    REQUIRE_FALSE(value.empty());
    value.resize(GetEnvironmentVariableA(names[i].c_str(), value.data(), static_cast<DWORD>(value.size())));
    CHECK(Find(*database, names[i])->Value == value);
    seen = seen || names[i] == "TARVEX_RUNTIME_SEEN";
  }
  CHECK(seen);

  // Everything the program defined is predefined, except SilentMode; only the package's
  // own variables and SilentMode are written with the database.
  for (const std::string& name : names) {
    CAPTURE(name);
    CHECK(Find(*database, name)->Predefined == (name != "SilentMode" && name != "PackageNote"));
  }
  auto saved = NewDatabase();
  // A save and reload in the kv2project format leaves out the predefined variables, so just two
  // names come back, in their database order.
  saved->LoadFromString(database->SaveToString("kv2project"), "kv2project");
  CHECK(VariableNames(*saved) == std::vector<std::string>{"PackageNote", "SilentMode"});
  CHECK(GetVariable(saved.get(), "SilentMode", "") == "1");
  // Passing null removes the marker so later tests don't see it.
  SetEnvironmentVariableA("TARVEX_RUNTIME_SEEN", nullptr);
}

TEST_CASE("SilentMode keeps a value it has, else follows the s switch")
{
  struct TCase {
    const char* CommandLine;
    std::optional<std::string> Existing;
    const char* Expected;
  } const cases[] = {
      {"setup.exe", std::nullopt, "0"},
      {"setup.exe /s", std::nullopt, "1"},
      {"setup.exe -S", std::nullopt, "1"},
      {"setup.exe s", std::nullopt, "0"},      // not a switch without its prefix
      {"setup.exe /silent", std::nullopt, "0"},
      {"setup.exe /s", std::string("0"), "0"},
      {"setup.exe", std::string("2"), "2"},
      {"setup.exe /s", std::string("quiet"), "1"},  // not a number: the default
  };
  // The switch needs a / or - prefix, is matched in either case and must be exactly s; an existing
  // numeric value wins over the switch, a non-numeric one is treated as absent.
  for (const TCase& c : cases) {
    CAPTURE(c.CommandLine);
    CAPTURE(c.Existing.value_or("(none)"));
    auto database = NewDatabase();
    if (c.Existing) SetVariable(database.get(), "SilentMode", *c.Existing);
    SetRunTimeVariables(*database, "C:\\setup.exe", c.CommandLine);
    CHECK(GetVariable(database.get(), "SilentMode", "") == c.Expected);
    // Even a SilentMode the package set beforehand ends up non-predefined.
    CHECK_FALSE(Find(*database, "SilentMode")->Predefined);
    // A setup program in a drive's root has the drive as its source.
    CHECK(GetVariable(database.get(), "SourcePath", "") == "C:");
  }
}

TEST_CASE("OSPlatform and OSVersion follow the Windows version the system reports")
{
  std::string bin = EnvOrFail("TARVEX_BIN");
  std::string folder = MakeTestFolder("runtime-winver");
  struct {
    const char* Version;
    const char* Expected;
  } const cases[] = {
      {"win95", "9X|95"}, {"win98", "9X|98"}, {"winme", "9X|ME"},
      {"nt40", "NT|NT4"}, {"win2k", "NT|2K"}, {"winxp", "NT|XP"},
  };
  // Each probe run writes OSPlatform and OSVersion joined by |, so win98 must give 9X|98 and nt40
  // NT|NT4.
  for (const auto& c : cases) {
    CAPTURE(c.Version);
    TReportedWindowsVersion reported("runtime_probe.exe", c.Version);
    std::string output = folder + "\\" + c.Version + ".txt";
    TRunOptions options;
    options.Environment = {{"TMP", folder}, {"TEMP", folder}};
    // The probe path is quoted in case TARVEX_BIN holds blanks; a non-zero exit fails the case
    // before its output is read.
    REQUIRE(RunProgram("\"" + bin + "\\runtime_probe.exe\" " + output, options) == 0);
    CHECK(ReadTextFile(output) == c.Expected);
  }
}

TEST_CASE("silent settings set the variables whose condition holds, then the var: switches in order")
{
  auto database = NewDatabase();
  // A condition such as %Saved% = 'from file' needs an evaluator with the system functions, hooked
  // to this database, and conditions switched on; they are switched off again once the settings
  // are applied.
  TkvEvaluator evaluator;
  InstallSystemFunctions(evaluator);
  InstallEvaluatorHooks(*database, evaluator);
  SetConditionsEnabled(true);
  SetVariable(database.get(), "Kept", "package value");
  SetVariable(database.get(), "Both", "package value");

  auto settings = TXMLObject::Create<TkvSilentSettings>(nullptr);
  // Hidden's condition 0 keeps it from being created at all.
  settings->LoadFromString("<silentsettings><variables>"
                           "<var name=\"Saved\" value=\"from file\"/>"
                           "<var name=\"Both\" value=\"from file\"/>"
                           "<var name=\"Hidden\" value=\"never\" condition=\"0\"/>"
                           // Sees the value the line before set.
                           "<var name=\"Follows\" value=\"yes\" condition=\"%Saved% = 'from file'\"/>"
                           "</variables></silentsettings>",
                           "silentsettings");
  REQUIRE(settings->Variables->Count() == 4);
  // The var: switches come after the file's entries and in their order, so Both goes from package
  // value to from file, first switch and finally last switch; a value holding = is kept whole.
  ApplySilentSettings(*database, *settings,
                      {{"Both", "first switch"}, {"Switch", "a=b"}, {"Both", "last switch"}});
  SetConditionsEnabled(false);

  CHECK(GetVariable(database.get(), "Kept", "") == "package value");
  CHECK(GetVariable(database.get(), "Saved", "") == "from file");
  CHECK(GetVariable(database.get(), "Both", "") == "last switch");
  CHECK(GetVariable(database.get(), "Switch", "") == "a=b");
  CHECK(GetVariable(database.get(), "Follows", "") == "yes");
  CHECK(Find(*database, "Hidden") == nullptr);
  // Existing variables keep their places; new ones are appended as they are first set: Saved and
  // Follows from the file, then Switch.
  CHECK(VariableNames(*database) == std::vector<std::string>{"Kept", "Both", "Saved", "Follows", "Switch"});
}
