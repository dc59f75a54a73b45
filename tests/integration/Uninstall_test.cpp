// The standard uninstaller removing real installations that setup.exe made under Wine:
// silently and through its windows (driven by their controls, kept as screenshots in
// TARVEX_SCREENSHOTS), with a library two applications share, a file held open until the
// restart, a repair, and what it may not or cannot remove. Judged by snapshots of the
// machine taken before the installation. The programs it starts are the stand-in, which
// records how it was started (name|arguments|folder|show).
#include <doctest/doctest.h>

#include <windows.h>

#include <shlobj.h>
#include <tlhelp32.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "lib/lvFileUtils.h"
#include "lib/lvHandles.h"
#include "lib/lvRegIni.h"
#include "lib/lvStrUtils.h"
#include "support/DialogDriver.h"
#include "support/MachineSnapshot.h"
#include "support/MsgBoxWatcher.h"
#include "support/Screenshot.h"
#include "support/SetupRun.h"
#include "support/TestProcess.h"
#include "support/WizardWalker.h"
#include "uninstall/Resources.h"
#include "uninstall/Uninstall.h"
#include "wizard/Resources.h"

namespace {

// These keys are written as text with a root name, the form the Reg* helpers and snapshots take.
// DeleteRegistryTree in RemoveLeftovers takes a root handle and the path below it instead.
const char* const AppKey = "HKCU\\Software\\Tarvex Uninstall Check";
const char* const SystemEnvKey = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
const char* const FontsKeyNT = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
const char* const FontName = "Tarvun Sans (TrueType)";
const char* const TypeLibKey = "HKCR\\TypeLib\\{313F66E7-81B9-4459-90E2-EF5ED07A5397}";
const char* const ServerKey = "HKCU\\Software\\TarvexTests\\lib_utils\\Registered\\unin_server.dll";
// These are the environment variables the installation sets. RemoveLeftovers clears each one from
// both the user and the machine environment.
const char* const EnvNames[] = {"TARVEX_UNINSTALL_HOME", "TARVEX_UNINSTALL_PATH", "TARVEX_UNINSTALL_MACHINE"};
const char* const AppName = "Uninstall Check";
const char* const AppID = "TarvexUninstallCheck";
const char* const SecondID = "TarvexUninstallSecond";
const char* const HelloID = "TarvexHello";

std::string Packages() { return EnvOrFail("TARVEX_INTEGRATION_PACKAGES") + "\\"; }
std::string Bin() { return EnvOrFail("TARVEX_BIN") + "\\"; }
std::string Screenshots() { return EnvOrFail("TARVEX_SCREENSHOTS"); }
std::string ProgramFiles() { return EnvOrFail("ProgramFiles"); }
std::string VendorFolder() { return ProgramFiles() + "\\Tarvex Uninstall"; }
std::string InstallFolder() { return VendorFolder() + "\\Check"; }
std::string DataFolder() { return ProgramFiles() + "\\Tarvex Uninstall Data"; }
std::string SecondFolder() { return ProgramFiles() + "\\Tarvex Uninstall Second"; }
std::string HelloFolder() { return ProgramFiles() + "\\Tarvex Hello"; }
std::string FontsFolder() { return EnvOrFail("windir") + "\\Fonts"; }

std::string ProgramsMenu()
{
  char path[MAX_PATH] = "";
  // CSIDL_PROGRAMS is the current user's Start menu programs folder. FALSE means the folder is not
  // created when it is absent.
  REQUIRE(SHGetSpecialFolderPathA(nullptr, path, CSIDL_PROGRAMS, FALSE));
  return path;
}

std::string MenuFolder() { return ProgramsMenu() + "\\Tarvex Uninstall Check"; }

std::string SharedLibrary()
{
  char system[MAX_PATH] = "";
  GetSystemDirectoryA(system, MAX_PATH);
  return std::string(system) + "\\TarvexUninstallShared.dll";
}

std::string Quoted(const std::string& path) { return std::string("\"") + path + "\""; }

// The root name is joined straight to UninstallKeyPath. RemoveEntries drops that path's first
// character to pass the rest relative to a root handle.
std::string Entry(const char* root, const std::string& appId) { return root + (UninstallKeyPath + appId); }

std::string Text(const std::string& key, const std::string& name)
{
  std::string text;
  // The "(missing)" default lets a check tell an absent value from an empty one.
  RegReadText(key, name, "(missing)", text);
  return text;
}

// The command of the application's entry in the list of installed programs.
std::string Uninstaller(const std::string& appId)
{
  std::string command;
  // HKLM is tried first, and HKCU is read only while nothing has been found, so an entry under
  // HKLM wins. The case fails if neither root has one.
  for (const char* root : {"HKLM", "HKCU"})
    if (command.empty()) RegReadText(Entry(root, appId), "UninstallString", "", command);
  REQUIRE_MESSAGE(!command.empty(), "no uninstall entry for " << appId);
  return command;
}

// The installed uninstaller of the application whose folder is `folder`.
std::string InstalledUninstaller(const std::string& folder) { return folder + "\\Uninstall.exe"; }

// Whether `path` is gone within half a minute: the uninstaller's own file and the folders
// around it go once it has ended.
bool Gone(const std::string& path)
{
  // Polls at most 300 times, 100 ms apart, which is about 30 seconds. The path is tested again
  // after the loop, so one that went during the last wait counts as gone.
  for (int i = 0; i < 300 && PathExists(path); ++i) Sleep(100);
  return !PathExists(path);
}

void RemoveEntries(const std::string& appId)
{
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) DeleteRegistryTree(root, UninstallKeyPath + 1 + appId);
}

// Whatever a case may have left, so that each one starts from the same machine.
void RemoveLeftovers()
{
  // The shared library and both installed uninstallers also have values in the shared-files list,
  // so those values are removed along with the files.
  for (const std::string& folder : {VendorFolder(), DataFolder(), SecondFolder(), MenuFolder()})
    DeleteFolder(folder, true);
  DeleteFileA(SharedLibrary().c_str());
  DeleteFileA((FontsFolder() + "\\TarvunSans.ttf").c_str());
  DeleteRegistryTree(HKEY_CURRENT_USER, "Software\\Tarvex Uninstall Check");
  DeleteRegistryTree(HKEY_CURRENT_USER, "Software\\TarvexTests\\lib_utils\\Registered\\unin_server.dll");
  DeleteRegistryTree(HKEY_CLASSES_ROOT, "TypeLib\\{313F66E7-81B9-4459-90E2-EF5ED07A5397}");
  RemoveEntries(AppID);
  RemoveEntries(SecondID);
  for (const std::string& value :
       {SharedLibrary(), InstalledUninstaller(InstallFolder()), InstalledUninstaller(SecondFolder())})
    RegRemoveValue(SharedDllsKey, value);
  RegRemoveValue(FontsKeyNT, FontName);
  for (const char* name : EnvNames) {
    RegRemoveValue("HKCU\\Environment", name);
    RegRemoveValue(SystemEnvKey, name);
  }
}

// What the installations of these cases may touch, apart from the shared library (in the
// system folder, looked at by itself).
TMachineSnapshot Machine()
{
  // The fonts folder is taken whole, so a font file left behind shows up as a difference.
  TMachineSnapshot machine = TakeSnapshot(
      {VendorFolder(), DataFolder(), SecondFolder(), MenuFolder(), FontsFolder()},
      {AppKey, "HKCU\\Environment", SystemEnvKey, Entry("HKLM", AppID), Entry("HKCU", AppID), Entry("HKLM", SecondID),
       Entry("HKCU", SecondID), SharedDllsKey, FontsKeyNT, TypeLibKey, ServerKey});
  // Rewritten by the installation and again by the removal: its content tells.
  machine.ForgetTimes({DataFolder() + "\\shared.ini"});
  return machine;
}

// The machine before the installation: an ini file of another program and a list of
// folders, which the installation adds to. Cleaned up again at the end.
class TCleanMachine {
public:
  TCleanMachine()
  {
    // The order matters: leftovers go first, then the seeds are written, and only then is Before
    // taken. The seeds are therefore part of the baseline, and removing them counts as a change.
    RemoveLeftovers();
    // Written by another program, in the form the ini engine writes.
    ForceFolders(DataFolder());
    WriteTextFile(DataFolder() + "\\shared.ini", "[Keep]\r\nOld=1\r\n\r\n");
    // A list of folders that the installation adds one to.
    REQUIRE(RegWriteExpandString("HKCU\\Environment", "TARVEX_UNINSTALL_PATH", "%SystemRoot%\\earlier"));
    // The system's count of shared files, which the prefix lacks until a first one is counted.
    TRegKey counts;
    HKEY created = nullptr;
    // The first five characters of SharedDllsKey are dropped to open the rest relative to
    // HKEY_LOCAL_MACHINE. Creating the key here means it already exists when Before is taken.
    // counts closes the handle when the constructor ends.
    REQUIRE(RegCreateKeyExA(HKEY_LOCAL_MACHINE, SharedDllsKey + 5, 0, nullptr, 0, KEY_READ, nullptr, &created,
                            nullptr) == ERROR_SUCCESS);
    counts.Reset(created);
    Before = Machine();
  }
  // The destructor also runs when a REQUIRE ends the case early, so even a failed case leaves the
  // machine ready for the next one.
  ~TCleanMachine() { RemoveLeftovers(); }
  TCleanMachine(const TCleanMachine&) = delete;
  TCleanMachine& operator=(const TCleanMachine&) = delete;

  // What differs from the machine before the installation.
  std::string Changes() const { return Listed(Before.Differences(Machine())); }

  TMachineSnapshot Before;
};

// The installation medium: the setup program and, beside it, the program run after the removal.
std::string Medium(const std::string& package, const std::string& name)
{
  const std::string folder = MakeTestFolder(name) + "\\";
  REQUIRE(CopyFileA((Packages() + package + "\\setup.exe").c_str(), (folder + "setup.exe").c_str(), FALSE));
  REQUIRE(CopyFileA((Bin() + "standin.exe").c_str(), (folder + "standin.exe").c_str(), FALSE));
  return folder;
}

void Install(const std::string& medium, const std::string& script = "")
{
  TSetupRunOptions options;
  options.Plugins = {{"ui", {"UI", script}}};
  const TSetupRun run = RunScriptedSetup(medium + "setup.exe", options);
  // REQUIRE stops any case whose installation failed or showed a box, since every later check
  // assumes a complete installation.
  REQUIRE(run.ExitCode == 0);
  REQUIRE(run.Boxes.empty());
}

std::string SetVariable(const std::string& name, const std::string& value)
{
  // One line of plug-in script. For example, ("PreExit", "5") gives on EV_START call
  // CM_SETVARIABLE "PreExit" "5" followed by a newline.
  return "on EV_START call CM_SETVARIABLE \"" + name + "\" \"" + value + "\"\n";
}

// The uninstaller run without windows; `record` names the stand-in's record file.
DWORD UninstallSilently(const std::string& appId, const std::string& record = "", HANDLE token = nullptr)
{
  TRunOptions options;
  if (!record.empty()) options.Environment = {{"TARVEX_STANDIN_RECORD", record}};
  options.Token = token;
  // The command is used as the list of installed programs holds it, with /S added after it.
  return RunProgram(Uninstaller(appId) + " /S", options);
}

// A program started as a person starts it (the uninstaller from the list of installed
// programs), not waited for.
class TProgramRun {
public:
  explicit TProgramRun(const std::string& commandLine)
  {
    // A writable copy is passed, since CreateProcessA may write into the command-line buffer.
    std::string line = commandLine;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    REQUIRE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    // Only the process handle is kept; the thread handle is closed at once.
    CloseHandle(process.hThread);
    process_.Reset(process.hProcess);
  }
  ~TProgramRun()
  {
    // A run still going when the object ends, for example after a failed check, is ended with code
    // 99, so no window stays open for the next case.
    if (WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT) TerminateProcess(process_.Get(), 99);
  }
  TProgramRun(const TProgramRun&) = delete;
  TProgramRun& operator=(const TProgramRun&) = delete;

  DWORD ExitCode()
  {
    // Waits up to one minute; a run that has not ended by then fails the case.
    REQUIRE(WaitForSingleObject(process_.Get(), 60000) == WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(process_.Get(), &code);
    return code;
  }

private:
  TKernelHandle process_;
};

// The start window of the uninstaller, read as a person reads it.
struct TStartWindow {
  std::string Caption, Question, RepairNote, Remove, Repair, Cancel;
  bool RepairOffered = false;
};

TStartWindow ReadStartWindow(TDialogDriver& start, const std::string& screenshot)
{
  // The Remove button appearing marks the window as ready before anything is read or pictured.
  REQUIRE(start.WaitFor(IDC_UNINSTALL_REMOVE, 30000));
  CHECK(start.Screenshot(Screenshots(), screenshot));
  TStartWindow window;
  window.Caption = start.Caption();
  window.Question = start.Text(IDC_UNINSTALL_TEXT);
  // Repair counts as offered only when both the button and its note are visible. The texts are
  // read whether or not they are visible.
  window.RepairOffered = start.Visible(IDC_UNINSTALL_REPAIR) && start.Visible(IDC_UNINSTALL_REPAIRTEXT);
  window.RepairNote = start.Text(IDC_UNINSTALL_REPAIRTEXT);
  window.Remove = start.Text(IDC_UNINSTALL_REMOVE);
  window.Repair = start.Text(IDC_UNINSTALL_REPAIR);
  window.Cancel = start.Text(IDCANCEL);
  return window;
}

// Keeps the box a person sees as a picture, while it is open.
std::function<void(const TBoxRecord&)> KeepBox(const std::string& name)
{
  return [name](const TBoxRecord& box) {
    // The folder is created on each call because it may not exist yet. The failure when it already
    // exists is ignored.
    CreateDirectoryA(Screenshots().c_str(), nullptr);
    // Only the box's area of the screen is saved, one file per name, so a later box with the same
    // name replaces the picture.
    TScreenshot::OfScreen(box.Bounds).SavePng(Screenshots() + "\\" + name + ".png");
  };
}

// Chooses Remove in the start window; the boxes that follow are answered with OK.
std::vector<TBoxRecord> Remove(TProgramRun& run, DWORD expectedExit, const std::string& finishShot)
{
  TDialogDriver start;
  REQUIRE(start.WaitFor(IDC_UNINSTALL_REMOVE, 30000));
  start.Press(IDC_UNINSTALL_REMOVE);
  REQUIRE(start.WaitGone(10000));
  // The watcher starts only after the start window has gone, so it records just the boxes that
  // follow. The exit is waited for before Stop, so the finish box is caught.
  TMsgBoxWatcher watcher({}, KeepBox(finishShot));
  CHECK(run.ExitCode() == expectedExit);
  watcher.Stop();
  return watcher.Records();
}

// The one box a run showed.
void CheckOneBox(const std::vector<TBoxRecord>& boxes, const std::string& caption, const std::string& text,
                 TBoxIcon icon)
{
  REQUIRE(boxes.size() == 1);
  CHECK(boxes[0].Caption == caption);
  CHECK(boxes[0].Text == text);
  CHECK(boxes[0].Icon == icon);
}

std::vector<std::string> Lines(const std::string& path) { return PathExists(path) ? TextLines(ReadTextFile(path)) : std::vector<std::string>{}; }

// rfind from position zero can only match at the start.
bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }
bool EndsWith(const std::string& text, const std::string& end)
{
  // The size check keeps the subtraction from wrapping when end is longer than text.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Waits for every running setup.exe: the repair that the uninstaller started and left.
void WaitForSetupPrograms()
{
  TKernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  REQUIRE(snapshot.Get() != INVALID_HANDLE_VALUE);
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot.Get(), &entry); more; more = Process32Next(snapshot.Get(), &entry)) {
    const std::string exe = entry.szExeFile;
    // Only the file-name part is compared, ignoring ASCII case, whether szExeFile holds a full
    // path or just a name.
    if (!SameTextAscii(exe.substr(ExtractFilePath(exe).size()), "setup.exe")) continue;
    TKernelHandle process(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, entry.th32ProcessID));
    // A process that cannot be opened, for example one that ended meanwhile, is skipped.
    if (!process) continue;
    const DWORD waited = WaitForSingleObject(process.Get(), 120000);
    CHECK(waited == WAIT_OBJECT_0);
    // One that hangs must not hold the medium for the cases after this one.
    if (waited != WAIT_OBJECT_0) TerminateProcess(process.Get(), 99);
  }
}

}  // namespace

TEST_CASE("removed silently, an installation of every kind of item leaves the machine as it was")
{
  TCleanMachine machine;
  Install(Medium("uninstall", "uninstall-medium"));
  // Installed: the items the removal must take away again.
  CHECK(Text(ServerKey, "Path") == InstallFolder() + "\\bin\\unin_server.dll");
  CHECK(Text(FontsKeyNT, FontName) == "TarvunSans.ttf");
  CHECK(Text(SharedDllsKey, SharedLibrary()) == "1");
  // The value is read as bytes to see its stored text unexpanded, up to its first zero. The
  // earlier entry must stay first, with the bin folder joined after a semicolon.
  std::vector<BYTE> path;
  DWORD pathSize = 0;
  CHECK(RegReadBinary("HKCU\\Environment", "TARVEX_UNINSTALL_PATH", path, pathSize));
  CHECK(std::string(path.begin(), std::find(path.begin(), path.end(), 0)) ==
        "%SystemRoot%\\earlier;" + InstallFolder() + "\\bin");
  CHECK(Text(SystemEnvKey, "TARVEX_UNINSTALL_MACHINE") == "for everyone");
  CHECK(PathExists(MenuFolder() + "\\Tool.lnk"));
  CHECK(PathExists(InstalledUninstaller(InstallFolder())));

  const std::string record = MakeTestFolder("uninstall-record") + "\\starts.txt";
  CHECK(UninstallSilently(AppID, record) == ueRemoved);
  CHECK(Gone(InstalledUninstaller(InstallFolder())));
  CHECK(Gone(VendorFolder()));
  CHECK(machine.Changes() == "");
  CHECK_FALSE(PathExists(SharedLibrary()));
  CHECK_FALSE(RegHasValue(SharedDllsKey, SharedLibrary()));

  // The program that prepares first (minimised, as logged), the assembly's reference with
  // the package's tool, hidden, the program that follows last (hidden).
  const std::vector<std::string> starts = Lines(record);
  REQUIRE(starts.size() == 3);
  CHECK(StartsWith(starts[0], "tool.exe|pre wait= exit=0|"));
  CHECK(EndsWith(starts[0], "|7"));  // shown minimised, not activated
  CHECK(StartsWith(starts[1], "gacutil.exe|/ur Tarvex.Uninstall OPAQUE \"TarvexUninstallCheck\" \"Uninstall Check\"|"));
  CHECK(EndsWith(starts[1], "|0"));
  CHECK(StartsWith(starts[2], "standin.exe|post|"));
  CHECK(EndsWith(starts[2], "|0"));
}

TEST_CASE("through its windows: the question, the progress and the finish, read and kept as pictures")
{
  TCleanMachine machine;
  // The release file does not exist yet. The preparing program waits on it, which keeps the
  // progress window up to be read until the file is written below.
  const std::string release = MakeTestFolder("uninstall-release") + "\\go";
  Install(Medium("uninstall", "uninstall-medium"), SetVariable("PreWait", release));

  TProgramRun run(Uninstaller(AppID));
  TDialogDriver start;
  const TStartWindow window = ReadStartWindow(start, "uninstall-1-start");
  CHECK(window.Caption == AppName);
  CHECK(window.Question == "Do you want to remove Uninstall Check and all of its components from your computer?");
  CHECK(window.RepairOffered);
  CHECK(window.RepairNote == "Repair installs Uninstall Check again, with the choices made when it was installed.");
  CHECK(window.Remove == "&Remove");
  CHECK(window.Repair == "Re&pair");
  CHECK(window.Cancel == "Cancel");
  start.Press(IDC_UNINSTALL_REMOVE);
  REQUIRE(start.WaitGone(10000));

  // The program that prepares the removal waits: the progress names it, nothing is removed yet.
  TDialogDriver progress;
  REQUIRE(progress.WaitFor(IDC_UNINSTALL_PROGRESS, 30000));
  CHECK(progress.Screenshot(Screenshots(), "uninstall-2-progress"));
  CHECK(progress.Caption() == AppName);
  CHECK(progress.Text(IDC_UNINSTALL_TEXT) == "Removing Uninstall Check from your computer. Please wait.");
  CHECK(progress.Text(IDC_UNINSTALL_ITEM) == "Closing the tool");
  CHECK(PathExists(InstallFolder() + "\\bin\\tool.exe"));

  // The watcher starts before the release file is written, so the finish box shown once the
  // removal ends is recorded and pictured.
  TMsgBoxWatcher watcher({}, KeepBox("uninstall-3-finish"));
  WriteTextFile(release, "go");
  CHECK(run.ExitCode() == ueRemoved);
  watcher.Stop();
  CheckOneBox(watcher.Records(), AppName, "Uninstall Check has been removed from your computer.",
              TBoxIcon::Information);
  CHECK(Gone(VendorFolder()));
  CHECK(machine.Changes() == "");
}

TEST_CASE("Cancel in the start window changes nothing")
{
  TCleanMachine machine;
  Install(Medium("uninstall", "uninstall-medium"));
  // Compared with the installed state rather than Before, since Cancel must leave the installation
  // complete. TCleanMachine still removes it at the end.
  const TMachineSnapshot installed = Machine();
  TProgramRun run(Uninstaller(AppID));
  TDialogDriver start;
  REQUIRE(start.WaitFor(IDC_UNINSTALL_REMOVE, 30000));
  start.Press(IDCANCEL);
  CHECK(run.ExitCode() == ueCancelled);
  CHECK(Listed(installed.Differences(Machine())) == "");
  // The shared library lies outside the snapshot, so its presence is checked separately.
  CHECK(PathExists(SharedLibrary()));
}

TEST_CASE("a file the user added keeps its folder; everything else goes")
{
  TCleanMachine machine;
  Install(Medium("uninstall", "uninstall-medium"));
  WriteTextFile(InstallFolder() + "\\notes.txt", "mine");
  CHECK(UninstallSilently(AppID) == ueRemoved);
  CHECK(Gone(InstalledUninstaller(InstallFolder())));
  const std::vector<std::string> changes = machine.Before.Differences(Machine());
  INFO(Listed(changes));
  // Exactly three differences, in this order: the added file and the two folders that hold it, all
  // new against Before. The trailing space in each prefix makes the path match exactly, not as the
  // start of a longer one.
  REQUIRE(changes.size() == 3);
  CHECK(StartsWith(changes[0], "new: file " + InstallFolder() + "\\notes.txt "));
  CHECK(StartsWith(changes[1], "new: folder " + VendorFolder() + " "));
  CHECK(StartsWith(changes[2], "new: folder " + InstallFolder() + " "));
}

TEST_CASE("a library two applications share stays until the second is removed")
{
  TCleanMachine machine;
  Install(Medium("uninstall", "uninstall-medium"));
  Install(Medium("uninstall-second", "uninstall-second-medium"));
  // Each installation adds one to the library's count, so it reads 2 after both.
  CHECK(Text(SharedDllsKey, SharedLibrary()) == "2");

  // Removing the first lowers the count to 1 and keeps the file. Removing the second takes away
  // both the file and the value.
  CHECK(UninstallSilently(AppID) == ueRemoved);
  CHECK(PathExists(SharedLibrary()));
  CHECK(Text(SharedDllsKey, SharedLibrary()) == "1");
  CHECK(Gone(VendorFolder()));

  CHECK(UninstallSilently(SecondID) == ueRemoved);
  CHECK(Gone(SecondFolder()));
  CHECK_FALSE(PathExists(SharedLibrary()));
  CHECK_FALSE(RegHasValue(SharedDllsKey, SharedLibrary()));
  CHECK(machine.Changes() == "");
}

TEST_CASE("a file held open during the removal goes at the restart, and its folders with it")
{
  TCleanMachine machine;
  Install(Medium("uninstall", "uninstall-medium"));
  const std::string guide = InstallFolder() + "\\docs\\deep\\guide.txt";
  // The file is opened with read sharing only, so the uninstaller cannot delete it while it is
  // held, and the run reports ueRestart.
  TFileHandle holder(CreateFileA(guide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  REQUIRE(holder);

  CHECK(UninstallSilently(AppID) == ueRestart);
  CHECK(Gone(InstalledUninstaller(InstallFolder())));
  // The held file stays, while the rest, such as the bin folder and the application key, is
  // already gone.
  CHECK(PathExists(guide));
  CHECK_FALSE(PathExists(InstallFolder() + "\\bin"));
  CHECK_FALSE(RegHasKey(AppKey));

  // The handle is closed before wineboot -r runs Wine's restart, so the file and its folders can
  // go then.
  holder.Reset();
  REQUIRE(RunProgram("wineboot.exe -r") == 0);
  CHECK_FALSE(PathExists(guide));
  CHECK(machine.Changes() == "");
}

TEST_CASE("Repair installs a deleted program file and registry value again")
{
  TCleanMachine machine;
  Install(Medium("uninstall", "uninstall-medium"));
  const std::string tool = InstallFolder() + "\\bin\\tool.exe";
  REQUIRE(DeleteFileA(tool.c_str()));
  // Both a file and a registry value of the installation are taken away, so Repair must restore
  // both.
  REQUIRE(RegRemoveValue(AppKey, "Path"));

  // The setup program that Repair starts loads the package's test plug-in as "UI", which
  // tells its events into the log.
  const std::string scripts = MakeTestFolder("uninstall-repair");
  WriteTextFile(scripts + "\\ui.script", "id UI\n");
  const std::string log = scripts + "\\events.log";
  {
    // TEnvVar sets these variables for this block only. The uninstaller inherits them and so does
    // the setup it starts, which is why the wait for that setup stays inside the block.
    TEnvVar pluginScripts("TARVEX_TEST_PLUGIN_SCRIPTS", scripts);
    TEnvVar pluginLog("TARVEX_TEST_PLUGIN_LOG", log);
    TProgramRun run(Uninstaller(AppID));
    TDialogDriver start;
    REQUIRE(start.WaitFor(IDC_UNINSTALL_REPAIR, 30000));
    CHECK(start.Screenshot(Screenshots(), "uninstall-repair"));
    start.Press(IDC_UNINSTALL_REPAIR);
    // The uninstaller ends once it has started setup, without waiting for it; WaitForSetupPrograms
    // waits instead.
    CHECK(run.ExitCode() == ueRepairStarted);
    WaitForSetupPrograms();
  }
  // This TSetupRun holds only the plug-in's log lines, so its events can be read through Events.
  TSetupRun repair;
  repair.Log = Lines(log);
  const std::vector<std::string> events = repair.Events("UI");
  INFO(Listed(events));
  CHECK(std::find(events.begin(), events.end(), "EV_FINISH p=1") != events.end());
  CHECK(ReadFileToString(tool) == ReadFileToString(Bin() + "standin.exe"));
  CHECK(Text(AppKey, "Path") == InstallFolder());

  // The repaired installation is removed as completely.
  CHECK(UninstallSilently(AppID) == ueRemoved);
  CHECK(Gone(VendorFolder()));
  CHECK(machine.Changes() == "");
}

TEST_CASE("an installation that needs administrative rights is not touched without them")
{
  TCleanMachine machine;
  Install(Medium("uninstall", "uninstall-medium"), SetVariable("AdminRights", "1"));
  const TMachineSnapshot installed = Machine();
  TKernelHandle limited = LimitedUserToken();

  // The silent run with the limited token reports ueNoRights. The windowed run below must show
  // exactly one warning box.
  CHECK(UninstallSilently(AppID, "", limited.Get()) == ueNoRights);
  TMsgBoxWatcher watcher({}, KeepBox("uninstall-no-rights"));
  TRunOptions options;
  options.Token = limited.Get();
  // RunProgram waits for the end, so the box is answered by the watcher started before it.
  CHECK(RunProgram(Uninstaller(AppID), options) == ueNoRights);
  watcher.Stop();
  CheckOneBox(watcher.Records(), AppName, "You need administrative rights on this computer to remove Uninstall Check.",
              TBoxIcon::Warning);
  CHECK(Listed(installed.Differences(Machine())) == "");

  // An administrator removes it.
  CHECK(UninstallSilently(AppID) == ueRemoved);
  CHECK(Gone(VendorFolder()));
  CHECK(machine.Changes() == "");
}

TEST_CASE("what cannot be removed is listed in the finish box, and the exit code says so")
{
  struct TCase {
    const char* Name;
    bool Silent;
  };
  // Each pass builds its own TCleanMachine, so the windowed pass is cleaned up before the silent
  // pass installs again.
  for (const TCase& c : {TCase{"through its windows", false}, TCase{"silently", true}}) {
    CAPTURE(c.Name);
    TCleanMachine machine;
    Install(Medium("uninstall", "uninstall-medium"));
    // Denying changes to the application key leaves its values unremovable while the rest of the
    // removal goes on.
    DenyKeyChanges(HKEY_CURRENT_USER, "Software\\Tarvex Uninstall Check");
    if (c.Silent) {
      CHECK(UninstallSilently(AppID) == ueIncomplete);
    } else {
      TProgramRun run(Uninstaller(AppID));
      const std::vector<TBoxRecord> boxes = Remove(run, ueIncomplete, "uninstall-incomplete");
      REQUIRE(boxes.size() == 1);
      CHECK(boxes[0].Caption == AppName);
      CHECK(boxes[0].Icon == TBoxIcon::Warning);
      const std::vector<std::string> lines = TextLines(boxes[0].Text);
      INFO(boxes[0].Text);
      // The heading line, plus room for at least the three items checked below.
      REQUIRE(lines.size() >= 4);
      CHECK(lines[0] == "Uninstall Check has been removed, but these items could not be removed:");
      // Each item is the key path, a backslash, and a name in single quotes.
      for (const char* value : {"''", "'Path'", "'Lines'"})
        CHECK(std::find(lines.begin(), lines.end(), std::string(AppKey) + "\\" + value) != lines.end());
    }
    // Path is still readable because the denied key kept its values, yet the uninstaller and the
    // tool went anyway.
    CHECK(Text(AppKey, "Path") == InstallFolder());
    CHECK(Gone(InstalledUninstaller(InstallFolder())));
    CHECK_FALSE(PathExists(InstallFolder() + "\\bin\\tool.exe"));
  }
}

TEST_CASE("a program that prepares the removal and fails stops it before anything is removed")
{
  TCleanMachine machine;
  // The preparing program ends with code 5, which the expected box text below shows as exit=5.
  Install(Medium("uninstall", "uninstall-medium"), SetVariable("PreExit", "5"));
  const TMachineSnapshot installed = Machine();
  // The silent run comes first, then the windowed run on the same installation, since neither may
  // change anything.
  CHECK(UninstallSilently(AppID) == ueNotPrepared);
  CHECK(Listed(installed.Differences(Machine())) == "");

  TProgramRun run(Uninstaller(AppID));
  CheckOneBox(Remove(run, ueNotPrepared, "uninstall-not-prepared"), AppName,
              "Uninstall Check has not been removed: a program that prepares its removal did not succeed:\r\n" +
                  InstallFolder() + "\\bin\\tool.exe pre wait= exit=5",
              TBoxIcon::Error);
  CHECK(Listed(installed.Differences(Machine())) == "");
}

TEST_CASE("without its install log the uninstaller says so and changes nothing")
{
  // The folder is new, so the log named inside it does not exist.
  const std::string log = MakeTestFolder("uninstall-nolog") + "\\install.log";
  // The built Uninstall.exe is run with the log path as its argument, rather than an installed
  // copy.
  const std::string command = Quoted(Bin() + "Uninstall.exe") + " " + Quoted(log);
  CHECK(RunProgram(command + " /S") == ueNoLog);
  TMsgBoxWatcher watcher({}, KeepBox("uninstall-no-log"));
  CHECK(RunProgram(command) == ueNoLog);
  watcher.Stop();
  // No application known yet to name the box after.
  CheckOneBox(watcher.Records(), "Error", "The install log cannot be read:\r\n" + log, TBoxIcon::Error);
  CHECK(PathExists(Bin() + "Uninstall.exe"));  // not the installation's: it stays
}

namespace {

const char* const HelloKey = "HKCU\\Software\\Tarvex Example";

void RemoveHello()
{
  DeleteFolder(HelloFolder(), true);
  DeleteFolder(ProgramsMenu() + "\\Tarvex Hello", true);
  DeleteRegistryTree(HKEY_CURRENT_USER, "Software\\Tarvex Example");
  RemoveEntries(HelloID);
  // Hello's shared-file values are named by the full paths of its files, so they are removed by
  // those names.
  for (const char* file : {"Greeting.dll", "Uninstall.exe"}) RegRemoveValue(SharedDllsKey, HelloFolder() + "\\" + file);
}

TMachineSnapshot HelloMachine()
{
  return TakeSnapshot({HelloFolder(), ProgramsMenu() + "\\Tarvex Hello"},
                      {HelloKey, Entry("HKLM", HelloID), Entry("HKCU", HelloID), SharedDllsKey});
}

}  // namespace

TEST_CASE("the example: installed and removed silently, it leaves nothing behind")
{
  RemoveHello();
  const TMachineSnapshot before = HelloMachine();
  const std::string medium = MakeTestFolder("uninstall-hello") + "\\";
  REQUIRE(CopyFileA((Packages() + "hello\\setup.exe").c_str(), (medium + "setup.exe").c_str(), FALSE));
  // /S installs without windows, and RunProgram waits for the setup to end.
  REQUIRE(RunProgram(Quoted(medium + "setup.exe") + " /S") == 0);
  REQUIRE(PathExists(HelloFolder() + "\\Hello.exe"));
  CHECK(UninstallSilently(HelloID) == ueRemoved);
  CHECK(Gone(HelloFolder()));
  CHECK(Listed(before.Differences(HelloMachine())) == "");
  RemoveHello();
}

TEST_CASE("the example installed in German is removed in German")
{
  RemoveHello();
  const TMachineSnapshot before = HelloMachine();
  const std::string medium = MakeTestFolder("uninstall-hello") + "\\";
  REQUIRE(CopyFileA((Packages() + "hello\\setup.exe").c_str(), (medium + "setup.exe").c_str(), FALSE));
  {
    // The setup runs inside a block, so its TProgramRun is finished before the uninstaller starts.
    TProgramRun setup(Quoted(medium + "setup.exe"));
    TWizardWalker wizard;
    REQUIRE(wizard.WaitForWizard(30000));
    REQUIRE(wizard.WaitForPage("Welcome", 30000));
    wizard.Choose(IDC_LANGUAGE, 1);  // the package lists ENU, then DEU
    for (const std::string page :
         {"Willkommen", "Lizenzvertrag", "Zielordner", "Komponenten", "Bereit zur Installation", "Abgeschlossen"}) {
      REQUIRE_MESSAGE(wizard.WaitForPage(page, 60000), "still on: " << wizard.Title());
      if (page == "Lizenzvertrag") {
        wizard.PressPageButton(IDC_ACCEPT);
        // After accepting, Next is awaited for up to 100 × 50 ms, or 5 seconds, since it may
        // become enabled a moment later.
        for (int waited = 0; waited < 100 && !wizard.FrameControlEnabled(IDC_NEXT); ++waited) Sleep(50);
      }
      wizard.PressFrameButton(IDC_NEXT);
    }
    REQUIRE(setup.ExitCode() == 0);
  }

  TProgramRun run(Uninstaller(HelloID));
  TDialogDriver start;
  const TStartWindow window = ReadStartWindow(start, "uninstall-hello-german");
  CHECK(window.Caption == "Hello");
  // The literal is split right after \xF6 so that the following "c", a hex digit, is not read into
  // the escape.
  CHECK(window.Question == "M\xF6" "chten Sie Hello 1.4 mit allen Komponenten von Ihrem Computer entfernen?");
  CHECK(window.RepairOffered);
  CHECK(window.RepairNote == "Reparieren installiert Hello erneut, mit den Einstellungen der Installation.");
  CHECK(window.Remove == "&Entfernen");
  CHECK(window.Repair == "&Reparieren");
  CHECK(window.Cancel == "Abbrechen");
  // Remove chooses Remove in the start window and returns the boxes; exactly one finish box, in
  // German, must follow.
  CheckOneBox(Remove(run, ueRemoved, "uninstall-hello-german-finish"), "Hello",
              "Hello wurde von Ihrem Computer entfernt.", TBoxIcon::Information);
  CHECK(Gone(HelloFolder()));
  CHECK(Listed(before.Differences(HelloMachine())) == "");
  RemoveHello();
}
