// A real installation by setup.exe built with kvpack, run under Wine with the scriptable
// test plug-in as its user interface: what lands on the machine, and that a failure at
// any phase leaves the machine as it was (judged by snapshots taken before and after).
#include <doctest/doctest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/lvFileUtils.h"
#include "lib/lvHandles.h"
#include "lib/lvRegIni.h"
#include "lib/lvStrUtils.h"
#include "support/MachineSnapshot.h"
#include "support/MsgBoxWatcher.h"
#include "support/SetupRun.h"
#include "support/TestProcess.h"

namespace {

// The exit code of a failed run; casting -1 to DWORD gives 0xFFFFFFFF.
const DWORD Failed = static_cast<DWORD>(-1);
// The application's key under HKCU; the earlier installation's Locked subkey also lives here.
const char* const AppKey = "Software\\Tarvex Install Check";
const char* const SystemEnvKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
// Checked in both HKLM and HKCU, since one test forces the entry into the user's hive.
const char* const UninstallEntry = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TarvexInstallCheck";
// Only the value for Uninstall.exe is removed from this key; the key itself stays.
const char* const SharedDlls = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
// Each of these is removed from both the user's and the machine's environment.
const char* const EnvNames[] = {"TARVEX_INSTALL_HOME", "TARVEX_INSTALL_PATH", "TARVEX_INSTALL_MACHINE"};


std::string Packages() { return EnvOrFail("TARVEX_INTEGRATION_PACKAGES") + "\\"; }
std::string Sources() { return Packages() + "sources\\"; }
// Where the package installs; every path check is built on it.
std::string InstallFolder() { return EnvOrFail("ProgramFiles") + "\\Tarvex Install Check"; }

// The whole file as a byte string, so that installed files are compared byte for byte with their
// sources.
std::string ReadBytes(const std::string& path) { return ReadFileToString(path); }

std::string Text(const std::string& key, const std::string& name)
{
  std::string text;
  // "(missing)" is the default that tests compare against for an absent value, for example
  // HelpLink.
  RegReadText(key, name, "(missing)", text);
  return text;
}

FILETIME LastWrite(const std::string& path)
{
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  // REQUIRE_MESSAGE names the path and ends the test when the file is absent, so no zeroed time is
  // compared.
  REQUIRE_MESSAGE(GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data), path);
  return data.ftLastWriteTime;
}

// Cabinets keep times to two seconds.
bool SameTime(const FILETIME& a, const FILETIME& b)
{
  // Joins the two halves into one 64-bit count of 100-ns units.
  auto ticks = [](const FILETIME& t) { return (static_cast<int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  // 20,000,000 units make two seconds; for example, times 1.5 s apart differ by 15,000,000 and
  // pass, while 2 s apart does not, since the test is strict.
  return std::llabs(ticks(a) - ticks(b)) < 20000000;
}

void RemoveInstallation()
{
  // Called at the start and end of tests, so that each begins without an earlier test's leftovers.
  DeleteFolder(InstallFolder(), true);
  DeleteRegistryTree(HKEY_CURRENT_USER, AppKey);
  // The entry is deleted from both hives, since the installation may have written it to either
  // one.
  DeleteRegistryTree(HKEY_LOCAL_MACHINE, UninstallEntry);
  DeleteRegistryTree(HKEY_CURRENT_USER, UninstallEntry);
  // The value's name is the uninstaller's full path.
  RegRemoveValue(std::string("HKLM\\") + SharedDlls, InstallFolder() + "\\Uninstall.exe");
  for (const char* name : EnvNames) {
    RegRemoveValue("HKCU\\Environment", name);
    RegRemoveValue(std::string("HKLM\\") + SystemEnvKey, name);
  }
}

// What an installation may touch, for the rollback comparisons.
TMachineSnapshot Machine()
{
  // The folder and every key the package writes, including both hives' uninstall entries and
  // SharedDLLs, so that a rollback that misses any of them shows up.
  return TakeSnapshot({InstallFolder()},
                      {std::string("HKCU\\") + AppKey, "HKCU\\Environment", std::string("HKLM\\") + SystemEnvKey,
                       std::string("HKLM\\") + UninstallEntry, std::string("HKCU\\") + UninstallEntry,
                       std::string("HKLM\\") + SharedDlls});
}

// The machine after an installation, for comparing two of them: the files the run writes
// anew carry the time of the run.
TMachineSnapshot FinalMachine()
{
  // Drops the times of files every run writes anew, so that two complete installations from the
  // same medium compare equal.
  TMachineSnapshot machine = Machine();
  const std::string home = InstallFolder() + "\\";
  machine.ForgetTimes({home + "install.log", home + "install.sss", home + "settings.ini", home + "conf\\other.ini",
                       home + "Uninstall.exe"});
  return machine;
}

// The installation medium: setup.exe and the external files beside it. `extern\skip.txt`
// does not match the item's pattern; `more.dat` is a subfolder that does.
std::string Medium()
{
  const std::string folder = MakeTestFolder("install-medium") + "\\";
  REQUIRE(CopyFileA((Packages() + "install\\setup.exe").c_str(), (folder + "setup.exe").c_str(), FALSE));
  // Creates extern\more.dat as a folder, so that the external item's pattern also matches a
  // subfolder and its file is taken along.
  ForceFolders(folder + "extern\\more.dat");
  WriteTextFile(folder + "extern\\one.dat", "first external file\r\n");
  WriteTextFile(folder + "extern\\two.dat", "second external file\r\n");
  // Does not match the pattern, so it must stay behind.
  WriteTextFile(folder + "extern\\skip.txt", "not taken\r\n");
  WriteTextFile(folder + "extern\\more.dat\\three.dat", "third, in a subfolder\r\n");
  return folder;
}

TSetupRun Install(const std::string& medium, const std::string& script, std::deque<int> buttons = {},
                  std::function<void(const TBoxRecord&)> onBox = {})
{
  TSetupRunOptions options;
  // Only the UI plug-in is scripted; the other arguments are moved on, as in the flow tests.
  options.Plugins = {{"ui", {"UI", script}}};
  options.Buttons = std::move(buttons);
  options.OnBox = std::move(onBox);
  return RunScriptedSetup(medium + "setup.exe", options);
}

// A UI script that makes the item named `item` fail (see the project).
std::string Inject(const std::string& item) { return "on EV_START call CM_SETVARIABLE \"Inject\" \"" + item + "\"\n"; }

bool Has(const std::vector<std::string>& events, const std::string& event)
{
  // An exact match against the whole event line, arguments included.
  return std::find(events.begin(), events.end(), event) != events.end();
}

// What was on the machine before: an older installation whose files, values and ini
// parameters the new one overwrites, so that rollback must bring them back.
void PlaceEarlierInstallation()
{
  // Items that fail when the test asks: a key nobody may change, an ini file held open.
  REQUIRE(RegWriteString(std::string("HKCU\\") + AppKey + "\\Locked", "v", "old"));
  // From here on the key refuses changes, which is what makes Inject("registry") fail.
  DenyKeyChanges(HKEY_CURRENT_USER, std::string(AppKey) + "\\Locked");
  ForceFolders(InstallFolder() + "\\bin");
  WriteTextFile(InstallFolder() + "\\readme.txt", "the old readme\r\n");
  WriteTextFile(InstallFolder() + "\\bin\\app.bin", "the old application\r\n");
  // Older than the package's files, so that the installation replaces them.
  SetLastWriteUtc(InstallFolder() + "\\readme.txt", 2001, 2, 3, 4, 5, 6);
  SetLastWriteUtc(InstallFolder() + "\\bin\\app.bin", 2001, 2, 3, 4, 5, 6);
  // Home is replaced by the installation; Kept is not the package's, and rollback must also leave
  // it in place.
  WriteTextFile(InstallFolder() + "\\settings.ini", "[Main]\r\nHome=C:\\old\r\nKept=yes\r\n");
  REQUIRE(RegWriteString(std::string("HKCU\\") + AppKey, "Replaced", "old"));
  // An expandable value with a reference, which installing must extend and rollback must restore.
  REQUIRE(RegWriteExpandString("HKCU\\Environment", "TARVEX_INSTALL_PATH", "%SystemRoot%\\earlier"));
}

}  // namespace

TEST_CASE("a real installation puts every file, value, parameter and variable in place")
{
  // Starts clean, so that only this run's results are found.
  RemoveInstallation();
  // A list that refers to other variables keeps its references when a folder is added.
  REQUIRE(RegWriteExpandString("HKCU\\Environment", "TARVEX_INSTALL_PATH", "%SystemRoot%\\earlier"));
  const std::string medium = Medium();
  // An empty script: the UI answers nothing and the run goes straight through.
  const TSetupRun run = Install(medium, "");
  CHECK(run.ExitCode == 0);
  CHECK(run.Boxes.empty());
  const std::string home = InstallFolder() + "\\";

  // Packed files, byte for byte, with their sources' times.
  struct TFile {
    // A null Source means the readme from the fixtures folder (see below).
    const char* Installed;
    const char* Source;
  };
  const TFile packed[] = {
      {"readme.txt", nullptr},
      {"bin\\app.bin", "app.bin"},
      {"docs\\deep\\guide.txt", "guide.txt"},
      {"assets\\logo.txt", "assets\\logo.txt"},
      {"assets\\sounds\\start.wav", "assets\\sounds\\start.wav"},
      {"assets\\sounds\\deep\\README", "assets\\sounds\\deep\\README"},
  };
  for (const TFile& file : packed) {
    CAPTURE(file.Installed);
    const std::string source = file.Source ? Sources() + file.Source
                                           : EnvOrFail("TARVEX_INTEGRATION_FIXTURES") + "\\readme.txt";
    REQUIRE(PathExists(home + file.Installed));
    CHECK(ReadBytes(home + file.Installed) == ReadBytes(source));
    // The installed file keeps its source's write time, within the two seconds a cabinet keeps.
    CHECK(SameTime(LastWrite(home + file.Installed), LastWrite(source)));
  }
  // External files by their pattern, into matching subfolders too; the rest stays behind.
  for (const char* name : {"one.dat", "two.dat", "more.dat\\three.dat"}) {
    CAPTURE(name);
    // Each external file arrives byte for byte under extern, the subfolder one included.
    CHECK(ReadBytes(home + "extern\\" + name) == ReadBytes(medium + "extern\\" + name));
    CHECK(SameTime(LastWrite(home + "extern\\" + name), LastWrite(medium + "extern\\" + name)));
  }
  CHECK_FALSE(PathExists(home + "extern\\skip.txt"));

  // Registry values of every type, and the key's default value.
  const std::string key = std::string("HKCU\\") + AppKey;
  // The empty name reads the key's default value.
  CHECK(Text(key, "") == "the default");
  CHECK(Text(key, "Path") == InstallFolder());
  // "new" over the earlier installation's "old": the value was overwritten.
  CHECK(Text(key, "Replaced") == "new");
  struct TValue {
    const char* Name;
    int Type;
    std::vector<BYTE> Data;
  };
  // Raw bytes as stored, so that each value's type and its data are both checked.
  const TValue values[] = {{"Count", REG_DWORD, {0x00, 0x28, 0x6b, 0xee}},
                           {"Bytes", REG_BINARY, {0x00, 0xaa, 0xff}},
                           {"Lines", REG_MULTI_SZ, {'o', 'n', 'e', 0, 0}}};
  for (const TValue& value : values) {
    CAPTURE(value.Name);
    CHECK(RegValueType(key, value.Name) == value.Type);
    std::vector<BYTE> data;
    DWORD size = 0;
    // The bytes are read back regardless of type, so that the stored data is compared exactly.
    CHECK(RegReadBinary(key, value.Name, data, size));
    CHECK(data == value.Data);
  }

  // Ini parameters, and environment variables for the user and the machine.
  CHECK(ReadTextFile(home + "settings.ini").rfind("[Main]\r\nHome=" + InstallFolder() + "\r\n", 0) == 0);
  // Compares only the start of the file, so that anything after the parameter does not matter.
  CHECK(ReadTextFile(home + "conf\\other.ini").rfind("[Check]\r\nInstalled=1\r\n", 0) == 0);
  CHECK(Text("HKCU\\Environment", "TARVEX_INSTALL_HOME") == InstallFolder());
  // Still expandable, so the reference keeps working.
  CHECK(RegValueType("HKCU\\Environment", "TARVEX_INSTALL_PATH") == REG_EXPAND_SZ);
  std::vector<BYTE> path;
  DWORD pathSize = 0;
  CHECK(RegReadBinary("HKCU\\Environment", "TARVEX_INSTALL_PATH", path, pathSize));
  // The bytes up to the first NUL are the string; the folder is appended after ";" and
  // %SystemRoot% stays unexpanded.
  CHECK(std::string(path.begin(), std::find(path.begin(), path.end(), 0)) ==
        "%SystemRoot%\\earlier;" + InstallFolder() + "\\bin");
  // The machine-wide variable is written under the Session Manager key.
  CHECK(Text(std::string("HKLM\\") + SystemEnvKey, "TARVEX_INSTALL_MACHINE") == "for everyone");

  // The uninstaller with its texts and the install log's records.
  CHECK(ReadBytes(home + "Uninstall.exe") == ReadBytes(Sources() + "noise-uninstall.exe"));
  const std::string log = home + "install.log";
  struct TRecord {
    const char* Section;
    std::string Key, Value;
  };
  // Each section and key in the log, with its expected value; an empty expected value means the
  // key is present with nothing after "=".
  const TRecord records[] = {
      {"Strings", "AppID", "TarvexInstallCheck"},
      {"Strings", "1", "Uninstall Install Check"},
      {"Strings", "2", "gone||next line"},
      {"Display", "Title", "Install Check 2.5"},
      {"CopyFiles", home + "bin\\app.bin", ""},
      {"CopyFiles", home + "extern\\more.dat\\three.dat", ""},
      {"AddReg", key + "\\'Count'", ""},
      {"AddIni", "'" + home + "settings.ini','Main','Home'", ""},
      {"CreateDirs", home + "docs\\deep", ""},
      {"CreateKeys", std::string("HKLM\\") + UninstallEntry, ""},
      {"EnvVars", "TARVEX_INSTALL_PATH", "0," + InstallFolder() + "\\bin"},
      {"EnvVars", "TARVEX_INSTALL_MACHINE", "1,"},
  };
  for (const TRecord& record : records) {
    CAPTURE(record.Section);
    CAPTURE(record.Key);
    char value[1024] = "(missing)";
    // The "(missing)" default tells an absent key apart from one present with an empty value.
    GetPrivateProfileStringA(record.Section, record.Key.c_str(), "(missing)", value, sizeof value, log.c_str());
    CHECK(std::string(value) == record.Value);
  }
  char noCopy[64] = "";
  // The uninstaller is absent from CopyFiles even though it is installed.
  GetPrivateProfileStringA("CopyFiles", (home + "Uninstall.exe").c_str(), "(missing)", noCopy, sizeof noCopy,
                           log.c_str());
  CHECK(std::string(noCopy) == "(missing)");  // the uninstaller removes itself its own way

  // The entry in the list of installed programs, and the settings a repair run takes.
  const std::string entry = std::string("HKLM\\") + UninstallEntry;
  const std::string settings = home + "install.sss";
  // HelpLink expects "(missing)": the entry must not have that value.
  const std::pair<const char*, std::string> entryValues[] = {
      {"DisplayName", "Install Check"},
      {"UninstallString", "\"" + home + "Uninstall.exe\" \"" + log + "\""},
      {"InstallLocation", InstallFolder()},
      {"InstallSourceFile", medium + "setup.exe"},
      {"DisplayVersion", "2.5"},
      {"Publisher", "Tarvex Test"},
      {"SilentSettings", settings},
      {"HelpLink", "(missing)"},
  };
  for (const auto& [name, text] : entryValues) {
    CAPTURE(name);
    CHECK(Text(entry, name) == text);
  }
  // The uninstaller's SharedDLLs count, read as text.
  CHECK(Text(std::string("HKLM\\") + SharedDlls, home + "Uninstall.exe") == "1");
  const std::string saved = ReadTextFile(settings);
  // The saved settings keep InstallPath but not AppName.
  CHECK(saved.rfind("<silentsettings", 0) == 0);
  CHECK(saved.find("name=\"InstallPath\"") != std::string::npos);
  CHECK(saved.find("name=\"AppName\"") == std::string::npos);
  RemoveInstallation();
}

TEST_CASE("a failure at any phase rolls the machine back to what it was")
{
  struct TCase {
    const char* Name;
    std::string Script;
  };
  // The number after @ matches the item kind in the event lines (0 files, 1 registry, 2 ini, by
  // the case names); the dialogs case accepts the first dialogs once and refuses the closing ones.
  const TCase cases[] = {
      {"the user interface aborts during the files", "on EV_AFTERPROCESSITEM@0 call CM_ABORTINSTALL 0 0\n"},
      {"the user interface aborts in the registry phase", "on EV_AFTERPROCESSITEM@1 call CM_ABORTINSTALL 0 0\n"},
      {"the user interface aborts in the ini phase", "on EV_AFTERPROCESSITEMS@2 call CM_ABORTINSTALL 0 0\n"},
      {"the user interface aborts after the installation", "on EV_AFTERINSTALL call CM_ABORTINSTALL 0 0\n"},
      {"the closing dialogs are cancelled", "answer-once EV_SHOWDIALOGS 0\nanswer EV_SHOWDIALOGS 1\n"},
      {"a registry key refuses the change", Inject("registry")},
      {"an ini file refuses the change", Inject("ini")},
      {"an external file is missing", Inject("external")},
  };
  for (const TCase& c : cases) {
    CAPTURE(c.Name);
    // Each case starts from the same earlier installation, so each rollback has the same
    // overwritten files, values and parameters to restore.
    RemoveInstallation();
    PlaceEarlierInstallation();
    const std::string lockedIni = InstallFolder() + "\\locked.ini";
    WriteTextFile(lockedIni, "[S]\r\np=old\r\n");
    // Opened with FILE_SHARE_READ only, so no one else can open the file for writing while
    // `holder` lives; this is what the ini case fails on.
    TFileHandle holder(
        CreateFileA(lockedIni.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    REQUIRE(holder);
    // Taken after the earlier installation and the held file are in place, so that this state is
    // what rollback must restore.
    const TMachineSnapshot before = Machine();
    const TSetupRun run = Install(Medium(), c.Script);
    CHECK(run.ExitCode == Failed);
    CHECK(Has(run.Events("UI"), "EV_FINISH p=0"));
    // Comparing the listed differences with "" prints them on failure.
    CHECK(Listed(before.Differences(Machine())) == "");
    // Releases the file before the next case removes the install folder.
    holder.Reset();
  }
  RemoveInstallation();
}

TEST_CASE("a file in use: the run suspends after the files, the restart replaces it and the resumed run finishes")
{
  // What an uninterrupted installation of the same package from the same medium leaves.
  const std::string medium = Medium();
  RemoveInstallation();
  PlaceEarlierInstallation();
  // A run that is not interrupted gives the state that the suspended and resumed pair must reach.
  REQUIRE(Install(medium, "").ExitCode == 0);
  const TMachineSnapshot uninterrupted = FinalMachine();
  RemoveInstallation();
  PlaceEarlierInstallation();
  const std::string app = InstallFolder() + "\\bin\\app.bin";
  // app.bin is held with read sharing only, so the installation cannot replace it and must put the
  // change off until the restart.
  TFileHandle holder(CreateFileA(app.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  REQUIRE(holder);
  // RunOnce as it was, so the one value the run adds can be picked out.
  const std::vector<std::string> runOnceBefore = RunOnceValues();

  // The test's user answers the restart question by taking it back: this Wine stays up.
  const TSetupRun first = Install(medium, "on EV_QUERYREBOOT call CM_SETVARIABLE \"Reboot\" \"0\"\n");
  CHECK(first.ExitCode == 0);
  CHECK(first.Boxes.empty());
  const std::vector<std::string> firstEvents = first.Events("UI");
  CHECK(Has(firstEvents, "EV_AFTERPROCESSITEMS kind=0"));
  CHECK(Has(firstEvents, "EV_QUERYREBOOT p=0"));
  // The run stopped after the files (kind 0): neither the servers phase (kind 4) nor the end of
  // the installation came.
  CHECK_FALSE(Has(firstEvents, "EV_BEFOREPROCESSITEMS kind=4"));
  CHECK_FALSE(Has(firstEvents, "EV_AFTERINSTALL p=0"));
  CHECK(std::none_of(firstEvents.begin(), firstEvents.end(),
                     [](const std::string& event) { return event.rfind("EV_FINISH", 0) == 0; }));
  // Still the old content, since the replacement waits for the restart.
  CHECK(ReadBytes(app) == "the old application\r\n");
  CHECK(Text(std::string("HKCU\\") + AppKey, "Path") == "(missing)");  // the registry comes after the restart

  // One new RunOnce value resumes the run: the copied program, the saved state, the medium.
  const TResumeCommand resume = TakeResumeCommand(runOnceBefore);
  // The value's name starts with "kv".
  CHECK(resume.ValueName.rfind("kv", 0) == 0);
  const std::string& program = resume.Program;
  const std::string& stateFolder = resume.StateFolder;
  CHECK(resume.ExeName == medium + "setup.exe");
  CHECK(PathExists(program));
  // The saved state names the servers as the next step.
  CHECK(ReadTextFile(stateFolder + "\\MainDB").find("installstate=\"isregservers\"") != std::string::npos);

  // The restart puts the new file in place, then the logon resumes the installation.
  holder.Reset();
  REQUIRE(RunProgram("wineboot.exe -r") == 0);
  // After the restart app.bin holds the package's version.
  CHECK(ReadBytes(app) == ReadBytes(Sources() + "app.bin"));
  TSetupRunOptions options;
  options.Plugins = {{"ui", {"UI", ""}}};
  options.Arguments = resume.Arguments;
  // The copied program runs with the RunOnce arguments, as the logon would run it.
  const TSetupRun resumed = RunScriptedSetup(program, options);
  CHECK(resumed.ExitCode == 0);
  CHECK(resumed.Boxes.empty());
  const std::vector<std::string> events = resumed.Events("UI");
  // From the servers on; no dialogs before it, no files again.
  CHECK_FALSE(Has(events, "EV_SHOWDIALOGS p=0"));
  CHECK_FALSE(Has(events, "EV_BEFOREPROCESSITEMS kind=0"));
  const auto servers = std::find(events.begin(), events.end(), "EV_BEFOREPROCESSITEMS kind=4");
  REQUIRE(servers != events.end());
  // The registry (kind 1) comes after the servers (kind 4).
  CHECK(std::find(servers, events.end(), "EV_BEFOREPROCESSITEMS kind=1") != events.end());
  CHECK(Has(events, "EV_FINISH p=1"));
  CHECK(Text(std::string("HKCU\\") + AppKey, "Path") == InstallFolder());
  // The state folder is gone once the resumed run succeeds.
  CHECK_FALSE(PathExists(stateFolder));
  // The copy made for the resume goes once it has ended.
  for (int i = 0; i < 50 && PathExists(program); ++i) Sleep(100);
  CHECK_FALSE(PathExists(program));
  // The suspended and resumed pair leaves the same machine as the uninterrupted run, apart from
  // the forgotten times.
  CHECK(Listed(uninterrupted.Differences(FinalMachine())) == "");
  RemoveInstallation();
}

TEST_CASE("a plug-in that takes over a phase, and an installation without an uninstaller")
{
  SUBCASE("the registry phase vetoed: no value is written, the ini files still are")
  {
    RemoveInstallation();
    // Answering 1 to EV_BEFOREPROCESSITEMS for kind 1 vetoes the whole registry phase; its closing
    // frame is still sent.
    const TSetupRun run = Install(Medium(), "answer EV_BEFOREPROCESSITEMS@1 1\n");
    CHECK(run.ExitCode == 0);
    const std::vector<std::string> events = run.Events("UI");
    CHECK(Has(events, "EV_AFTERPROCESSITEMS kind=1"));
    // No single registry item was processed.
    CHECK(std::none_of(events.begin(), events.end(),
                       [](const std::string& event) { return event.rfind("EV_BEFOREPROCESSITEM kind=1", 0) == 0; }));
    // The key is absent altogether, since RemoveInstallation deleted it and no earlier
    // installation was placed.
    CHECK_FALSE(RegHasKey(std::string("HKCU\\") + AppKey));
    CHECK(PathExists(InstallFolder() + "\\settings.ini"));
    CHECK(Has(events, "EV_FINISH p=1"));
  }
  SUBCASE("Uninstall off: everything is installed, no install log is written")
  {
    RemoveInstallation();
    // With Uninstall set to 0 the items are still installed; only the log is not written.
    const TSetupRun run = Install(Medium(), "on EV_START call CM_SETVARIABLE \"Uninstall\" \"0\"\n");
    CHECK(run.ExitCode == 0);
    CHECK(PathExists(InstallFolder() + "\\bin\\app.bin"));
    CHECK(Text(std::string("HKCU\\") + AppKey, "Path") == InstallFolder());
    CHECK_FALSE(PathExists(InstallFolder() + "\\install.log"));
  }
  RemoveInstallation();
}

TEST_CASE("the uninstall entry: the user's hive without the machine's rights, no repair settings when disabled")
{
  const std::string settings = InstallFolder() + "\\install.sss";
  SUBCASE("a machine-wide entry that cannot be written")
  {
    RemoveInstallation();
    // The value makes the key exist before it is locked, so that writing the machine-wide entry
    // fails.
    REQUIRE(RegWriteString(std::string("HKLM\\") + UninstallEntry, "Marker", "locked"));
    DenyKeyChanges(HKEY_LOCAL_MACHINE, UninstallEntry);
    const TSetupRun run = Install(Medium(), "");
    CHECK(run.ExitCode == 0);
    // The entry went to the user's hive instead, with the repair settings path.
    CHECK(Text(std::string("HKCU\\") + UninstallEntry, "DisplayName") == "Install Check");
    CHECK(Text(std::string("HKCU\\") + UninstallEntry, "SilentSettings") == settings);
    CHECK(Text(std::string("HKLM\\") + UninstallEntry, "DisplayName") == "(missing)");
    char value[512] = "";
    // The user's hive key is recorded in CreateKeys, present with an empty value.
    GetPrivateProfileStringA("CreateKeys", (std::string("HKCU\\") + UninstallEntry).c_str(), "(missing)", value,
                             sizeof value, (InstallFolder() + "\\install.log").c_str());
    CHECK(std::string(value).empty());
  }
  SUBCASE("DisableRepair")
  {
    RemoveInstallation();
    // DisableRepair keeps the entry but leaves out SilentSettings and the settings file.
    const TSetupRun run = Install(Medium(), "on EV_START call CM_SETVARIABLE \"DisableRepair\" \"1\"\n");
    CHECK(run.ExitCode == 0);
    CHECK(Text(std::string("HKLM\\") + UninstallEntry, "DisplayName") == "Install Check");
    CHECK(Text(std::string("HKLM\\") + UninstallEntry, "SilentSettings") == "(missing)");
    CHECK_FALSE(PathExists(settings));
  }
  RemoveInstallation();
}

TEST_CASE("a repair run takes the saved choices and asks nothing")
{
  RemoveInstallation();
  const std::string medium = Medium();
  // The first run sets a variable, Choice, that the repair run must get back from the saved
  // settings.
  const TSetupRun first = Install(medium, "on EV_START call CM_SETVARIABLE \"Choice\" \"picked\"\n");
  REQUIRE(first.ExitCode == 0);
  // Damaged in place: same size and time, so that only a repair copies it again.
  const std::string readme = InstallFolder() + "\\readme.txt";
  const FILETIME installed = LastWrite(readme);
  // Overwrites the readme with '?' at the same length, so only its content differs.
  WriteTextFile(readme, std::string(ReadBytes(readme).size(), '?'));
  // FILE_WRITE_ATTRIBUTES is enough to set the time; the handle puts back the installed write
  // time.
  TFileHandle touched(CreateFileA(readme.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  REQUIRE(touched);
  // Only the last write time is set; the other two are left as they are.
  SetFileTime(touched.Get(), nullptr, nullptr, &installed);
  touched.Reset();

  TSetupRunOptions options;
  options.Plugins = {{"ui", {"UI", "on EV_START call CM_GETVARIABLE \"Choice\" buf\n"
                                   "on EV_START call CM_GETVARIABLE \"SilentMode\" buf\n"}}};
  options.Arguments = "/repair TarvexInstallCheck";
  const TSetupRun repair = RunScriptedSetup(medium + "setup.exe", options);
  CHECK(repair.ExitCode == 0);
  CHECK(repair.Boxes.empty());
  // The UI reads Choice as "picked", taken from the saved settings without asking.
  CHECK(repair.Logged("UI call CM_GETVARIABLE answer=7 then=0 text=\"picked\" terminated=1 guard=1"));
  // SilentMode is "2" in a repair run, as in the flow tests.
  CHECK(repair.Logged("UI call CM_GETVARIABLE answer=2 then=0 text=\"2\" terminated=1 guard=1"));
  // The repair copied the readme again, even though its size and time were unchanged.
  CHECK(ReadBytes(readme) == ReadBytes(EnvOrFail("TARVEX_INTEGRATION_FIXTURES") + "\\readme.txt"));
  RemoveInstallation();
}

TEST_CASE("an earlier installation's references go, and come back when the new one fails")
{
  RemoveInstallation();
  const std::string home = InstallFolder() + "\\";
  const std::string oldEntry = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TarvexOldCheck";
  ForceFolders(home + "old\\empty");
  WriteTextFile(home + "old\\app.lnk", "an old link");
  REQUIRE(RegWriteString("HKCU\\" + oldEntry, "DisplayName", "Old Check"));
  // A log left by an earlier installation naming a shortcut, folders, its own uninstall key and
  // the key of the installed programs list itself.
  WriteTextFile(home + "install.log", "[Shortcuts]\r\n" + home + "old\\app.lnk=\r\n[CreateDirs]\r\n" + home +
                                          "old\r\n" + home + "old\\empty=\r\n[CreateKeys]\r\nHKCU\\" + oldEntry +
                                          "=\r\nHKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall=\r\n");
  // With RemoveOldReferences set, the items the old log names are removed.
  const std::string remove = "on EV_START call CM_SETVARIABLE \"RemoveOldReferences\" \"1\"\n";
  const TMachineSnapshot before =
      TakeSnapshot({InstallFolder()}, {"HKCU\\" + oldEntry, "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"});

  SUBCASE("installed")
  {
    const TSetupRun run = Install(Medium(), remove);
    CHECK(run.ExitCode == 0);
    CHECK_FALSE(PathExists(home + "old\\app.lnk"));
    CHECK_FALSE(PathExists(home + "old\\empty"));
    CHECK_FALSE(RegHasKey("HKCU\\" + oldEntry));
    // The list of installed programs itself stays.
    CHECK(RegHasKey("HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"));
    CHECK(Has(run.Events("UI"), "EV_FINISH p=1"));
  }
  SUBCASE("rolled back")
  {
    // Aborting after the installation rolls back the removal as well.
    const TSetupRun run = Install(Medium(), remove + "on EV_AFTERINSTALL call CM_ABORTINSTALL 0 0\n");
    CHECK(run.ExitCode == Failed);
    // The old shortcut and the old entry are back.
    CHECK(PathExists(home + "old\\app.lnk"));
    CHECK(Text("HKCU\\" + oldEntry, "DisplayName") == "Old Check");
  }
  // The old entry is deleted separately, since RemoveInstallation does not know it.
  DeleteRegistryTree(HKEY_CURRENT_USER, oldEntry);
  RemoveInstallation();
}
