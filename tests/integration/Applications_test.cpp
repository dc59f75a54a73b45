// Programs started by a real setup.exe built with kvpack, under Wine with the test plug-in
// as its user interface: the applications of every moment, the assembly tool, and a
// log-off while an application runs, resumed at the next logon. Every program is the
// stand-in that records how it was started (one line each: name|arguments|folder|show).
#include <doctest/doctest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/lvFileUtils.h"
#include "lib/lvRegIni.h"
#include "support/MachineSnapshot.h"
#include "support/MsgBoxWatcher.h"
#include "support/SetupRun.h"
#include "support/TestProcess.h"

namespace {

const DWORD Failed = static_cast<DWORD>(-1);
const char* const UninstallEntry = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TarvexAppsCheck";
const char* const Opaque = " OPAQUE \"TarvexAppsCheck\" \"Apps Check\"";

std::string Packages() { return EnvOrFail("TARVEX_INTEGRATION_PACKAGES") + "\\"; }
std::string InstallFolder() { return EnvOrFail("ProgramFiles") + "\\Tarvex Apps Check"; }
std::string Tool() { return InstallFolder() + "\\tool.exe"; }

struct TStart {
  std::string Program, Arguments, Folder, Show;
};

std::vector<TStart> Starts(const std::string& record)
{
  std::vector<TStart> starts;
  if (!PathExists(record)) return starts;
  const std::string text = ReadTextFile(record);
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    const std::string line = text.substr(at, end - at);
    at = end == std::string::npos ? text.size() : end + 2;
    std::vector<std::string> fields;
    for (size_t from = 0;;) {
      const size_t bar = line.find('|', from);
      fields.push_back(line.substr(from, bar - from));
      if (bar == std::string::npos) break;
      from = bar + 1;
    }
    REQUIRE_MESSAGE(fields.size() == 4, line);
    starts.push_back({fields[0], fields[1], fields[2], fields[3]});
  }
  return starts;
}

// "program arguments" of each start, the detached one (whose moment is its own) left out.
std::vector<std::string> Started(const std::vector<TStart>& starts)
{
  std::vector<std::string> lines;
  for (const TStart& start : starts)
    if (start.Arguments.rfind("detached", 0) != 0) lines.push_back(start.Program + " " + start.Arguments);
  return lines;
}

std::string IniText(const std::string& file, const std::string& section, const std::string& key)
{
  char value[1024] = "";
  GetPrivateProfileStringA(section.c_str(), key.c_str(), "(missing)", value, sizeof value, file.c_str());
  return value;
}

void RemoveInstallation()
{
  // A program started without waiting may still be ending and hold its file.
  for (int i = 0; i < 100 && PathExists(InstallFolder()); ++i) {
    DeleteFolder(InstallFolder(), true);
    if (PathExists(InstallFolder())) Sleep(100);
  }
  REQUIRE_FALSE(PathExists(InstallFolder()));
  DeleteRegistryTree(HKEY_LOCAL_MACHINE, UninstallEntry);
  DeleteRegistryTree(HKEY_CURRENT_USER, UninstallEntry);
}

TMachineSnapshot Machine()
{
  return TakeSnapshot({InstallFolder()},
                      {std::string("HKLM\\") + UninstallEntry, std::string("HKCU\\") + UninstallEntry});
}

// A medium with the setup program and the stand-in beside it, and the file the stand-ins
// record into.
struct TMedium {
  std::string Folder = MakeTestFolder("apps-medium");
  std::string Record = Folder + "\\record.txt";
  TEnvVar RecordVariable{"TARVEX_STANDIN_RECORD", Record};

  TMedium()
  {
    REQUIRE(CopyFileA((Packages() + "applications\\setup.exe").c_str(), (Folder + "\\setup.exe").c_str(), FALSE));
    REQUIRE(CopyFileA((EnvOrFail("TARVEX_BIN") + "\\standin.exe").c_str(), (Folder + "\\standin.exe").c_str(), FALSE));
  }

  TSetupRun Install(const std::string& script) const
  {
    TSetupRunOptions options;
    options.Plugins = {{"ui", {"UI", script}}};
    return RunScriptedSetup(Folder + "\\setup.exe", options);
  }
};

// The install-log records of the uninstall-time applications.
std::string PreRunRecord()
{
  std::string record(1, '\'');
  record += Tool();
  return record + "','pre','',2,'Preparing',1,0";
}
std::string PostRunRecord()
{
  std::string record(1, '\'');
  record += Tool();
  return record + "','post','" + InstallFolder() + "',0,'',0,1";
}

std::string SetVariable(const std::string& name, const std::string& value)
{
  return "on EV_START call CM_SETVARIABLE \"" + name + "\" \"" + value + "\"\n";
}

}  // namespace

TEST_CASE("applications run at their moments in order, the assembly goes to the tool, uninstall-time ones are recorded")
{
  RemoveInstallation();
  const TMedium medium;
  const std::string release = medium.Folder + "\\release";
  const TSetupRun run = medium.Install(SetVariable("ReleaseFile", release));
  CHECK(run.ExitCode == 0);
  CHECK(run.Boxes.empty());

  // The program started without waiting is still waiting for its release: the run went on.
  // It may not have written its record yet when the setup program has ended.
  const auto isDetached = [](const TStart& start) { return start.Arguments.rfind("detached", 0) == 0; };
  std::vector<TStart> starts = Starts(medium.Record);
  for (int waited = 0; waited < 200 && std::none_of(starts.begin(), starts.end(), isDetached); ++waited) {
    Sleep(50);
    starts = Starts(medium.Record);
  }
  CHECK(std::any_of(starts.begin(), starts.end(), isDetached));
  WriteTextFile(release, "");

  const std::vector<std::string> expected = {
      "standin.exe dialogs", "standin.exe before", "gacutil.exe /ir", "tool.exe after-1", "tool.exe after-2 wait=",
      "tool.exe after-3 exit=3", "tool.exe checked exit=0", "tool.exe extra"};
  std::vector<std::string> started = Started(starts);
  // The assembly's temporary copy lies in a folder of the run's own.
  REQUIRE(started.size() == expected.size());
  const std::string assembly = started[2];
  started[2] = assembly.substr(0, assembly.find(" \""));
  CHECK(Listed(started) == Listed(expected));
  CHECK(assembly.rfind("gacutil.exe /ir \"", 0) == 0);
  CHECK(assembly.size() > 40);
  CHECK(assembly.substr(assembly.size() - 56) == "\\Tarvex.Check.dll\"" + std::string(Opaque));
  // Show commands: hidden, minimised without activation, normal; the folder asked for.
  CHECK(starts[1].Show == "0");
  CHECK(starts[1].Folder == medium.Folder);
  CHECK(starts[2].Show == "0");
  CHECK(starts[3].Show == "7");
  CHECK(starts[4].Show == "1");

  const std::string tool = Tool();
  for (const std::string& item :
       {"{\"" + medium.Folder + "\\standin.exe\" \"dialogs\" when=4}", "{\"" + medium.Folder +
                                                                          "\\standin.exe\" \"before\" when=0}",
        "{\"" + tool + "\" \"after-1\" when=1}", "{\"" + tool + "\" \"pre\" when=2}",
        "{\"" + tool + "\" \"post\" when=3}"}) {
    CAPTURE(item);
    CHECK(run.Received("UI", "EV_BEFOREPROCESSITEM 12 kind=6 " + item));
    CHECK(run.Received("UI", "EV_AFTERPROCESSITEM 13 kind=6 " + item));
  }

  const std::string log = InstallFolder() + "\\install.log";
  CHECK(IniText(log, "PreRunApp", "0") == PreRunRecord());
  CHECK(IniText(log, "RunApp", "1") == PostRunRecord());
  CHECK(IniText(log, "SharedAssemblies", "1") == "Tarvex.Check" + std::string(Opaque));
  // The package's tool stays for the uninstaller, which takes the reference away with it.
  CHECK(ReadFileToString(InstallFolder() + "\\gacutil.exe") == ReadFileToString(medium.Folder + "\\standin.exe"));
  RemoveInstallation();
}

TEST_CASE("a failing application whose exit code counts, or a failing assembly tool, rolls the installation back")
{
  struct TCase {
    const char* Name;
    std::string Script, ToolExit, Box;
  };
  const TCase cases[] = {
      {"the checked application ends with 5", SetVariable("ExitCode", "5"), "", ""},
      {"gacutil refuses the assembly", "", "1", "Cannot register assembly Tarvex.Check.dll"},
  };
  for (const TCase& c : cases) {
    CAPTURE(c.Name);
    RemoveInstallation();
    const TMedium medium;
    const TEnvVar toolExit("TARVEX_STANDIN_EXIT", c.ToolExit);
    const TMachineSnapshot before = Machine();
    const TSetupRun run = medium.Install(c.Script);
    CHECK(run.ExitCode == Failed);
    if (c.Box.empty()) {
      CHECK(run.Boxes.empty());
    } else {
      REQUIRE(run.Boxes.size() == 1);
      CHECK(run.Boxes[0].Text == c.Box);
    }
    CHECK(Listed(before.Differences(Machine())) == "");
    // Nothing after the failure was started.
    const std::vector<std::string> started = Started(Starts(medium.Record));
    CHECK(std::find(started.begin(), started.end(), "tool.exe extra") == started.end());
  }
  RemoveInstallation();
}

namespace {

// Plays Windows ending the session while the application "after-2" runs: asks the setup
// program's main window, then lets the application end.
struct TLogOff {
  std::string Record, WaitFile;
  LRESULT Answer = -1;

  static DWORD WINAPI Run(void* parameter)
  {
    TLogOff& self = *static_cast<TLogOff*>(parameter);
    for (int i = 0; i < 1200; ++i) {
      if (PathExists(self.Record) && ReadTextFile(self.Record).find("|after-2 ") != std::string::npos) break;
      Sleep(50);
    }
    if (HWND window = FindWindowA("KvtrMainWindow", nullptr)) {
      DWORD_PTR answer = 0;
      if (SendMessageTimeoutA(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000, &answer))
        self.Answer = static_cast<LRESULT>(answer);
    }
    WriteTextFile(self.WaitFile, "");
    return 0;
  }
};

}  // namespace

TEST_CASE("a log-off while an application runs suspends the run there; the next logon resumes it after that application")
{
  RemoveInstallation();
  const TMedium medium;
  TLogOff logOff{medium.Record, medium.Folder + "\\go", -1};
  const std::vector<std::string> runOnceBefore = RunOnceValues();
  HANDLE thread = CreateThread(nullptr, 0, TLogOff::Run, &logOff, 0, nullptr);
  REQUIRE(thread != nullptr);
  const TSetupRun first = medium.Install(SetVariable("WaitFile", logOff.WaitFile));
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CHECK(logOff.Answer == TRUE);
  CHECK(first.ExitCode == 0);
  CHECK(first.Boxes.empty());
  const std::vector<std::string> firstEvents = first.Events("UI");
  CHECK(std::find(firstEvents.begin(), firstEvents.end(), "EV_QUERYREBOOT p=0") == firstEvents.end());
  CHECK(std::none_of(firstEvents.begin(), firstEvents.end(),
                     [](const std::string& event) { return event.rfind("EV_FINISH", 0) == 0; }));
  CHECK(Listed(Started(Starts(medium.Record))) ==
        Listed({"standin.exe dialogs", "standin.exe before", Started(Starts(medium.Record))[2], "tool.exe after-1",
                "tool.exe after-2 wait=" + logOff.WaitFile}));

  // The state names the application that was running: component core, item 3.
  const TResumeCommand resume = TakeResumeCommand(runOnceBefore);
  const std::string& program = resume.Program;
  const std::string& stateFolder = resume.StateFolder;
  const std::string state = ReadTextFile(stateFolder + "\\MainDB");
  CHECK(state.find("installstate=\"isrunappafterinstall\"") != std::string::npos);
  CHECK(state.find("installstatedata=\"core,3\"") != std::string::npos);

  // The logon runs the command once.
  DeleteFileA(medium.Record.c_str());
  TSetupRunOptions options;
  options.Plugins = {{"ui", {"UI", ""}}};
  options.Arguments = resume.Arguments;
  const TSetupRun resumed = RunScriptedSetup(program, options);
  CHECK(resumed.ExitCode == 0);
  CHECK(resumed.Boxes.empty());
  CHECK(Listed(Started(Starts(medium.Record))) ==
        Listed({"tool.exe after-3 exit=3", "tool.exe checked exit=0", "tool.exe extra"}));
  const std::vector<std::string> events = resumed.Events("UI");
  CHECK(std::find(events.begin(), events.end(), "EV_FINISH p=1") != events.end());
  const std::string log = InstallFolder() + "\\install.log";
  CHECK(IniText(log, "RunApp", "1") == PostRunRecord());
  CHECK(IniText(log, "CopyFiles", Tool()) != "(missing)");
  CHECK((RegHasValue(std::string("HKLM\\") + UninstallEntry, "DisplayName") ||
         RegHasValue(std::string("HKCU\\") + UninstallEntry, "DisplayName")));
  CHECK_FALSE(PathExists(stateFolder));
  for (int i = 0; i < 50 && PathExists(program); ++i) Sleep(100);
  CHECK_FALSE(PathExists(program));
  RemoveInstallation();
}
