// Registry values, ini-file parameters and environment variables as an installation's
// phases change them on Wine, with the real test plug-in watching and vetoing items.
// Rollback is judged by snapshots of the machine taken before and after.
#include <doctest/doctest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "database/KVServices.h"
#include "install/Actions.h"
#include "install/Install.h"
#include "install/Settings.h"
#include "lib/lvFileUtils.h"
#include "lib/lvIniFile.h"
#include "lib/lvRegIni.h"
#include "lib/lvUtils2.h"
#include "plugins/KVPlugins.h"
#include "plugins/PlugImpl.h"
#include "support/MachineSnapshot.h"
#include "support/MsgBoxWatcher.h"
#include "support/TestPlugins.h"
#include "support/TestProcess.h"

namespace {

// The key that %Key% expands to in every item; each run deletes it before and after.
const char* const TestKey = "HKCU\\Software\\TarvexTest\\Settings";
// The registry keys that hold the per-user and machine-wide environment variables; the environment
// tests snapshot both.
const char* const UserEnvKey = "HKCU\\Environment";
const char* const SystemEnvKey = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// Joins lines with newlines so a failing check prints them one per line.
std::string Lines(const std::vector<std::string>& lines)
{
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A main database whose one component carries `items` (inner elements of <component>),
// with the variables Key and App, and `packageVariables` in its package; the action log
// backs up into the test's folder and a test plug-in watches every event.
struct TSettingsRun {
  // Members are initialised in declaration order, so Folder exists before App is derived from it.
  std::string Folder = MakeTestFolder("settings");
  std::string App = Folder + "\\app";
  std::unique_ptr<TkvMainDatabase> Db = TXMLObject::Create<TkvMainDatabase>(nullptr);
  TkvEvaluator Evaluator;
  // Held by pointer so the destructor can release the plug-ins before anything is rolled back.
  std::unique_ptr<TTestPlugins> Plugins;

  TSettingsRun(const std::string& items, const std::string& pluginScript, const std::string& mainVariables = "",
               const std::string& packageVariables = "")
  {
    // Removes whatever an earlier run left under the test key before anything is installed.
    DeleteRegistryTree(HKEY_CURRENT_USER, "Software\\TarvexTest\\Settings");
    ForceFolders(App);
    ForceFolders(Folder + "\\backup");
    Db->LoadFromString("<kv2project><variables><var name=\"Key\" value=\"" + std::string(TestKey) +
                           "\"/><var name=\"App\" value=\"" + App + "\"/>" + mainVariables + "</variables>"
                           "<packages><package id=\"main\" main=\"1\"><variables>" + packageVariables +
                           "</variables></package></packages>"
                           "<components><component id=\"c\" package=\"main\">" + items +
                           "</component></components></kv2project>",
                       "");
    Db->TempBackupPath = Folder + "\\backup\\";
    // The action log records against this database until the destructor detaches it.
    InstallActions().Database = Db.get();
    InstallEvaluatorHooks(*Db, Evaluator);
    SetConditionsEnabled(true);
    // The test plug-ins are created, then the plug-in host is started for the database, and only
    // then is Watch loaded with the script that gives its answers.
    Plugins = std::make_unique<TTestPlugins>(Folder + "\\");
    StartPluginHost(nullptr, *Db);
    Plugins->Load(Package(), "Watch", pluginScript);
  }
  // Releases the plug-ins, switches conditions off, undoes any actions a test left in the log,
  // detaches the database, releases the ini files and deletes the test key, so one test's state
  // can't reach the next.
  ~TSettingsRun()
  {
    Plugins.reset();
    SetConditionsEnabled(false);
    InstallActions().RollbackAll();
    InstallActions().Database = nullptr;
    ReleaseAllIniFiles();
    DeleteRegistryTree(HKEY_CURRENT_USER, "Software\\TarvexTest\\Settings");
  }

  // The loaded database has one package and one component, each at index 0.
  TkvPackage& Package() { return *Db->Packages->Items(0); }
  TkvComponent& Component() { return *Db->Components->Items(0); }

  // The item events the plug-in saw, without their thread.
  std::vector<std::string> ItemEvents() const
  {
    std::vector<std::string> events;
    for (const std::string& event : Plugins->Events("Watch"))
      if (event.find("PROCESSITEM ") != std::string::npos) events.push_back(event.substr(0, event.rfind(" thread=")));
    return events;
  }
};

std::string Text(const std::string& key, const std::string& name)
{
  std::string text;
  // "<missing>" comes back for an absent value, so the checks can tell it apart from an empty
  // string.
  RegReadText(key, name, "<missing>", text);
  return text;
}

std::string IniText(const std::string& file, const std::string& section, const std::string& param)
{
  std::string text;
  ReadIniString(file, section, param, text, "<missing>");
  // Releases the ini files after every read so none stays held between checks.
  ReleaseAllIniFiles();
  return text;
}

}  // namespace

TEST_CASE("registry items write every type and the default value, remove values and keys, and roll back")
{
  const std::string key = TestKey;
  // The int value 4000000000 fits a DWORD but not a signed 32-bit int; the bin value is hex with
  // blanks and mixed case; an empty param is the key's default value; a remove with no param
  // removes the whole key.
  TSettingsRun run(R"(<registry>
      <reg key="%Key%" param="str" value="new %App%"/>
      <reg key="%Key%\New\Deep" param="int" value="4000000000" type="int"/>
      <reg key="%Key%" param="bin" value="00 aa FF" type="bin"/>
      <reg key="%Key%" param="mstr" value="lines" type="mstr"/>
      <reg key="%Key%" param="" value="the default"/>
      <reg key="%Key%" param="kept" value="never written" flags="dont_overwrite"/>
      <reg key="%Key%" param="skipped" value="never written" condition="0"/>
      <reg key="%Key%" param="gone" action="remove"/>
      <reg key="%Key%\Tree" action="remove"/>
    </registry>)",
                   "");
  // Item 3 is the mstr one; its value becomes two lines joined by CR LF before installing.
  run.Component().Registry->Items(3)->Value = "one\r\ntwo";
  // Existing data for the items to meet: str is overwritten, kept must survive dont_overwrite, and
  // gone and the Tree key, with its subkey and default value, must be removed.
  REQUIRE(RegWriteString(key, "str", "old text"));
  REQUIRE(RegWriteInteger(key, "kept", 7));
  REQUIRE(RegWriteBinaryHex(key, "gone", "0102"));
  REQUIRE(RegWriteExpandString(key + "\\Tree\\Sub", "x", "%WINDIR%"));
  REQUIRE(RegWriteString(key + "\\Tree", "", "tree default"));
  const TMachineSnapshot before = TakeSnapshot({}, {key});

  REQUIRE(InstallRegistry(&run.Package(), &run.Component(), 0));

  const struct {
    std::string Key, Name;
    int Type;
    std::string Text;
  } written[] = {
      {key, "str", REG_SZ, "new " + run.App},
      {key + "\\New\\Deep", "int", REG_DWORD, "4000000000"},
      {key, "bin", REG_BINARY, "00AAFF"},
      {key, "mstr", REG_MULTI_SZ, "one\r\ntwo"},
      {key, "", REG_SZ, "the default"},
      {key, "kept", REG_DWORD, "7"},
  };
  for (const auto& value : written) {
    CAPTURE(value.Name);
    CHECK(RegValueType(value.Key, value.Name) == value.Type);
    std::string text = Text(value.Key, value.Name);
    // Binary data is compared as hex text, so 00 aa FF reads back as 00AAFF.
    if (value.Type == REG_BINARY) RegReadBinaryHex(value.Key, value.Name, "", text);
    CHECK(text == value.Text);
  }
  CHECK_FALSE(RegHasValue(key, "skipped"));
  CHECK_FALSE(RegHasValue(key, "gone"));
  CHECK_FALSE(RegHasKey(key + "\\Tree"));

  // Announced expanded; the kept value, written by nobody, has no after-event.
  const std::vector<std::string> events = run.ItemEvents();
  INFO(Lines(events));
  // 15 events: two for each of the five values written, one for kept, two for each removal, and
  // none for skipped, whose false condition keeps it from being announced.
  CHECK(events.size() == 15);
  CHECK(events[0] == "EV_BEFOREPROCESSITEM 12 kind=1 {\"" + key + "\" \"str\" \"new " + run.App + "\" type=0 remove=0}");
  CHECK(events[1] == "EV_AFTERPROCESSITEM 13 kind=1 {\"" + key + "\" \"str\" \"new " + run.App + "\" type=0 remove=0}");
  CHECK(events[6] == "EV_BEFOREPROCESSITEM 12 kind=1 {\"" + key + "\" \"mstr\" \"one\\r\\ntwo\" type=3 remove=0}");
  CHECK(events[10] == "EV_BEFOREPROCESSITEM 12 kind=1 {\"" + key + "\" \"kept\" \"never written\" type=0 remove=0}");
  // Only the start of the removal's event is pinned.
  CHECK(events[11].rfind("EV_BEFOREPROCESSITEM 12 kind=1 {\"" + key + "\" \"gone\"", 0) == 0);
  // Removing a key reports an empty param and value, with remove=1.
  CHECK(events[14] == "EV_AFTERPROCESSITEM 13 kind=1 {\"" + key + "\\Tree\" \"\" \"\" type=0 remove=1}");

  // Rollback must leave no difference, the Tree key and its values included.
  InstallActions().RollbackAll();
  const std::vector<std::string> left = before.Differences(TakeSnapshot({}, {key}));
  INFO(Lines(left));
  CHECK(left.empty());
}

TEST_CASE("a vetoed item is skipped and leaves no trace in the action log")
{
  // The script answers the three before-events in turn with 1, 0 and 1; an answer of 1 vetoes, so
  // first and the ini item are skipped while second is written.
  TSettingsRun run(R"(<registry>
      <reg key="%Key%" param="first" value="1"/>
      <reg key="%Key%" param="second" value="2"/>
    </registry>
    <inifiles>
      <ini file="%App%\vetoed.ini" section="S" param="p" value="v"/>
    </inifiles>)",
                   "answer-once EV_BEFOREPROCESSITEM 1\nanswer-once EV_BEFOREPROCESSITEM 0\n"
                   "answer-once EV_BEFOREPROCESSITEM 1\n");
  REQUIRE(InstallRegistry(&run.Package(), &run.Component(), 0));
  REQUIRE(InstallIniFiles(&run.Package(), &run.Component(), 0));
  CHECK_FALSE(RegHasValue(TestKey, "first"));
  CHECK(Text(TestKey, "second") == "2");
  CHECK_FALSE(FileOrFolderExists(run.App + "\\vetoed.ini"));
  // The only action logged is the registry write of second; the vetoed ini item logs nothing.
  for (int i = 0; i < InstallActions().Count(); ++i) {
    const auto* reg = dynamic_cast<const TInstallReg*>(InstallActions().Items(i));
    if (reg) CHECK(reg->Param == "second");
    CHECK(dynamic_cast<const TInstallIni*>(InstallActions().Items(i)) == nullptr);
  }
  const std::vector<std::string> events = run.ItemEvents();
  INFO(Lines(events));
  CHECK(events.size() == 4);  // before first; before and after second; before the ini item
}

TEST_CASE("ini items write and remove parameters, back each file up once, and roll back")
{
  // empty exists with an empty value and dont_overwrite keeps it empty; install.log is named in
  // lower case, yet it is the install log passed below as INSTALL.LOG.
  TSettingsRun run(R"(<inifiles>
      <ini file="%App%\old.ini" section="S" param="changed" value="new"/>
      <ini file="%App%\old.ini" section="S" param="empty" value="not written" flags="dont_overwrite"/>
      <ini file="%App%\old.ini" section="S" param="gone" action="remove"/>
      <ini file="%App%\old.ini" section="Added" param="p" value="%App%"/>
      <ini file="%App%\created.ini" section="N" param="p" value="1"/>
      <ini file="%App%\install.log" section="Strings" param="AppID" value="x"/>
      <ini file="%App%\removal.ini" section="S" param="gone" action="remove"/>
    </inifiles>)",
                   "");
  const std::string oldIni = run.App + "\\old.ini";
  const std::string createdIni = run.App + "\\created.ini";
  const std::string installLog = run.App + "\\INSTALL.LOG";
  WriteTextFile(oldIni, "[S]\r\nchanged=old\r\nempty=\r\ngone=1\r\n");
  // Its first change in the run is a removal.
  WriteTextFile(run.App + "\\removal.ini", "[S]\r\ngone=1\r\n");
  // Only the app folder is snapshotted, so the backups in the test's folder don't count as
  // differences.
  const TMachineSnapshot before = TakeSnapshot({run.Folder + "\\app"}, {});

  // The install log's path goes through the integer argument as the address of installLog, which
  // must stay alive for the call.
  REQUIRE(InstallIniFiles(&run.Package(), &run.Component(), reinterpret_cast<intptr_t>(&installLog)));

  CHECK(IniText(oldIni, "S", "changed") == "new");
  CHECK(IniText(oldIni, "S", "empty").empty());
  CHECK(IniText(oldIni, "S", "gone") == "<missing>");
  CHECK(IniText(oldIni, "Added", "p") == run.App);
  CHECK(IniText(createdIni, "N", "p") == "1");
  CHECK(IniText(run.App + "\\removal.ini", "S", "gone") == "<missing>");
  // One before-event for each of the seven items and an after-event for six of them.
  CHECK(run.ItemEvents().size() == 13);  // the kept parameter has no after-event
  CHECK(run.ItemEvents()[0] ==
        "EV_BEFOREPROCESSITEM 12 kind=2 {\"" + oldIni + "\" \"S\" \"changed\" \"new\" remove=0}");

  // One backup per file; a file the installation made is the install log's to delete;
  // nothing written into the install log is logged.
  int oldFiles = 0;
  // old.ini gets one file backup though four items change it; created.ini and install.log did not
  // exist, so their file actions have Log set, and ini writes into the Strings section are not
  // logged.
  for (int i = 0; i < InstallActions().Count(); ++i) {
    const TInstallAction* action = InstallActions().Items(i);
    if (const auto* file = dynamic_cast<const TInstallFile*>(action)) {
      CAPTURE(file->FileName);
      if (file->FileName == oldIni) ++oldFiles;
      CHECK(file->Log == (file->FileName == createdIni || file->FileName == run.App + "\\install.log"));
    }
    if (const auto* ini = dynamic_cast<const TInstallIni*>(action)) {
      CAPTURE(ini->Param);
      CHECK(ini->Log == (ini->Section != "Strings"));
      // OldValue is what rollback restores: old for changed, empty for the parameter the Added
      // section never had.
      if (ini->Param == "changed") CHECK(ini->OldValue == "old");
      if (ini->Param == "p" && ini->Section == "Added") CHECK(ini->OldValue.empty());
    }
  }
  CHECK(oldFiles == 1);

  InstallActions().RollbackAll();
  const std::vector<std::string> left = before.Differences(TakeSnapshot({run.Folder + "\\app"}, {}));
  INFO(Lines(left));
  CHECK(left.empty());
}

TEST_CASE("NormalizePathList drops empty parts and repeats and keeps the first spelling")
{
  const std::string windows = GetWindowsDir();
  const struct {
    const char* Name;
    std::string List, Result;
  } cases[] = {
      {"empty", "", ""},
      {"only separators and blanks", " ; ;;", ""},
      {"trimmed parts", " C:\\a ;C:\\b  ", "C:\\a;C:\\b"},
      {"repeats ignore case", "C:\\a;c:\\A;C:\\b;C:\\a", "C:\\a;C:\\b"},
      {"no trailing separator", "C:\\a;", "C:\\a"},
      {"a short form repeats its long form", windows + ";" + ShortPathName(windows), windows},
  };
  // Both flag values must give the same result; in "repeats ignore case", c:\A and the second C:\a
  // are dropped as repeats of the first C:\a.
  for (const auto& c : cases) {
    CAPTURE(c.Name);
    CHECK(NormalizePathList(c.List, true) == c.Result);  // long names outside the 95 family
    CHECK(NormalizePathList(c.List, false) == c.Result);
  }
}

TEST_CASE("environment variables of the database and its packages are written and rolled back")
{
  const char* const userVar = "TARVEX_SETTINGS_USER";
  const char* const pathVar = "TARVEX_SETTINGS_PATH";
  const char* const keptVar = "TARVEX_SETTINGS_KEPT";
  const char* const systemVar = "TARVEX_SETTINGS_SYSTEM";
  // Builds a <var type="envvar"> element; `more` carries its flags or condition.
  const auto var = [](const std::string& name, const std::string& value, const std::string& more) {
    return "<var type=\"envvar\" name=\"" + name + "\" value=\"" + value + "\" " + more + "/>";
  };
  // userVar, keptVar and the never-written variable belong to the database, pathVar and systemVar
  // to the package, so InstallEnvVars is seen handling both levels.
  TSettingsRun run("", "",
                   var(userVar, "%App%", "") + var(keptVar, "new", "flags=\"dont_overwrite\"") +
                       var("TARVEX_SETTINGS_NEVER", "x", "condition=\"0\""),
                   var(pathVar, "C:\\new; C:\\old;;%App%", "flags=\"add_path\"") +
                       var(systemVar, "machine", "flags=\"sys_envvar\""));
  REQUIRE(RegWriteString(UserEnvKey, userVar, "before"));
  REQUIRE(RegWriteString(UserEnvKey, pathVar, "C:\\old;c:\\OLD;C:\\other"));
  REQUIRE(RegWriteString(UserEnvKey, keptVar, "kept"));
  // systemVar is removed from the machine key first so its writing can be seen.
  RegRemoveValue(SystemEnvKey, systemVar);
  const std::vector<std::string> keys = {UserEnvKey, SystemEnvKey};
  const TMachineSnapshot before = TakeSnapshot({}, keys);

  REQUIRE(InstallEnvVars(*run.Db));

  CHECK(ReadEnvVar(userVar, false) == run.App);
  // The old list C:\old;c:\OLD;C:\other is normalised, dropping c:\OLD as a repeat; of the added
  // C:\new, C:\old and App, only the two not yet present are appended, in their order.
  CHECK(ReadEnvVar(pathVar, false) == "C:\\old;C:\\other;C:\\new;" + run.App);
  CHECK(ReadEnvVar(keptVar, false) == "kept");
  CHECK(ReadEnvVar(systemVar, true) == "machine");
  CHECK(ReadEnvVar("TARVEX_SETTINGS_NEVER", false).empty());
  const TInstallEnvVar* path = nullptr;
  for (int i = 0; i < InstallActions().Count(); ++i)
    if (auto* env = dynamic_cast<const TInstallEnvVar*>(InstallActions().Items(i)); env && env->Name == pathVar)
      path = env;
  REQUIRE(path != nullptr);
  CHECK(path->AddPath);
  CHECK(path->Value == "C:\\new;C:\\old;" + run.App);  // what the installation adds, for the uninstaller
  // OldValue keeps the registry text exactly as it was, repeats included.
  CHECK(path->OldValue == "C:\\old;c:\\OLD;C:\\other");

  InstallActions().RollbackAll();
  const std::vector<std::string> left = before.Differences(TakeSnapshot({}, keys));
  INFO(Lines(left));
  CHECK(left.empty());
  // Rollback brought back the values this test wrote beforehand, so they are removed here.
  RegRemoveValue(UserEnvKey, userVar);
  RegRemoveValue(UserEnvKey, pathVar);
  RegRemoveValue(UserEnvKey, keptVar);
}

TEST_CASE("a dont_overwrite environment variable that exists with an empty value is overwritten, and comes back empty")
{
  const char* const emptyVar = "TARVEX_SETTINGS_EMPTY";
  // Unlike the ini item with dont_overwrite, an empty existing environment value is overwritten.
  TSettingsRun run("", "", "<var type=\"envvar\" name=\"" + std::string(emptyVar) +
                               "\" value=\"filled\" flags=\"dont_overwrite\"/>");
  REQUIRE(RegWriteString(UserEnvKey, emptyVar, ""));
  const TMachineSnapshot before = TakeSnapshot({}, {UserEnvKey});
  REQUIRE(InstallEnvVars(*run.Db));
  CHECK(ReadEnvVar(emptyVar, false) == "filled");
  InstallActions().RollbackAll();
  // Rollback must bring back the empty value, not delete it.
  CHECK(before.Differences(TakeSnapshot({}, {UserEnvKey})) == std::vector<std::string>{});
  RegRemoveValue(UserEnvKey, emptyVar);
}

TEST_CASE("an unwritable registry key or ini file fails its phase with its message, and rollback restores all")
{
  const std::string key = TestKey;
  // In each phase the first item can be written and the second is refused.
  TSettingsRun run(R"(<registry>
      <reg key="%Key%" param="before" value="written"/>
      <reg key="%Key%\Locked" param="v" value="refused"/>
    </registry>
    <inifiles>
      <ini file="%App%\first.ini" section="S" param="p" value="written"/>
      <ini file="%App%\locked.ini" section="S" param="p" value="refused"/>
    </inifiles>)",
                   "");
  const std::string lockedIni = run.App + "\\locked.ini";
  WriteTextFile(lockedIni, "[S]\r\np=old\r\n");
  // Another program holds it open for reading only.
  HANDLE holder = CreateFileA(lockedIni.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // Opened without FILE_SHARE_WRITE, so the ini phase can't write the file while the handle is
  // open.
  REQUIRE(holder != INVALID_HANDLE_VALUE);
  REQUIRE(RegWriteString(key + "\\Locked", "v", "old"));
  // The Locked key is made to refuse changes, so the second registry item fails.
  DenyKeyChanges(HKEY_CURRENT_USER, "Software\\TarvexTest\\Settings\\Locked");
  const TMachineSnapshot before = TakeSnapshot({run.App}, {key});

  // Records the message boxes shown until Stop, which comes before the records are read.
  TMsgBoxWatcher boxes;
  CHECK_FALSE(InstallRegistry(&run.Package(), &run.Component(), 0));
  CHECK_FALSE(InstallIniFiles(&run.Package(), &run.Component(), 0));
  boxes.Stop();
  // The handle is closed only after both phases, so the file stays locked throughout.
  CloseHandle(holder);
  const std::vector<TBoxRecord> records = boxes.Records();
  // One box for each failed phase, the registry phase first.
  REQUIRE(records.size() == 2);
  CHECK(records[0].Caption == "Error");
  CHECK(records[0].Text == "Error changing registry data.");
  CHECK(records[0].Icon == TBoxIcon::Error);
  CHECK(records[1].Text == "Error changing ini-file \"" + lockedIni + "\".");
  CHECK(Text(key, "before") == "written");  // the items before went through

  // Rollback must undo the items that went through as well, so neither the app folder nor the key
  // shows a difference.
  InstallActions().RollbackAll();
  const std::vector<std::string> left = before.Differences(TakeSnapshot({run.App}, {key}));
  INFO(Lines(left));
  CHECK(left.empty());
}
