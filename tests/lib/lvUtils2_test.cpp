/*
 * Exercises the Windows helpers with doctest against a live desktop and registry: version
 * description, message boxes and their centring (also with two threads at once), locale
 * upper-casing, window centring, OEM conversion, system folders, environment variables and the
 * message loop helpers. Cases that depend on the reported Windows version run helper programs from
 * the folder named by TARVEX_BIN, under a TReportedWindowsVersion held for the run. Tests that
 * touch shared state (MessageBoxSettings, registry values, c:\autoexec.bat) reset or restore it
 * before they end.
 */
#include <doctest/doctest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "lib/lvHandles.h"
#include "lib/lvStrUtils.h"
#include "lib/lvUtils2.h"
#include "support/MsgBoxWatcher.h"
#include "support/TestProcess.h"

TEST_CASE("the Windows version record follows platform and version numbers")
{
  // One row per platform; the expected strings show the formatting rules: a zero minor prints as
  // one digit, any other as two (5.1 gives "5.01"), the build is padded to four digits (950 gives
  // "0950"), and the service pack is appended after a space with trailing blanks dropped (" A "
  // gives "  A").
  struct {
    DWORD Platform;
    int Major, Minor, Build;
    const char* ServicePack;
    int Kind;
    const char* VersionText;
    const char* Description;
  } const cases[] = {
      {VER_PLATFORM_WIN32s, 3, 10, 0, "", TOSInfo::Win32s, "3.10", "Windows 32s 3.10.0000"},
      {VER_PLATFORM_WIN32_WINDOWS, 4, 0, 950, "", TOSInfo::Win95, "4.0", "Windows 95 4.0.0950"},
      {VER_PLATFORM_WIN32_WINDOWS, 4, 10, 0x040A08AE, " A ", TOSInfo::Win98, "4.10", "Windows 98 4.10.2222  A"},
      {VER_PLATFORM_WIN32_WINDOWS, 4, 90, 0x045A0BB8, "", TOSInfo::WinMe, "4.90", "Windows Me 4.90.3000"},
      {VER_PLATFORM_WIN32_NT, 4, 0, 1381, "Service Pack 6", TOSInfo::WinNT, "4.0", "Windows NT 4.0.1381 Service Pack 6"},
      {VER_PLATFORM_WIN32_NT, 5, 0, 2195, "Service Pack 4", TOSInfo::Win2000, "5.0", "Windows 2000 5.0.2195 Service Pack 4"},
      {VER_PLATFORM_WIN32_NT, 5, 1, 2600, "Service Pack 2", TOSInfo::WinXP, "5.01", "Windows XP 5.01.2600 Service Pack 2"},
      {VER_PLATFORM_WIN32_NT, 6, 0, 6000, "", TOSInfo::Win2000, "6.0", "Windows 2000 6.0.6000"},
  };
  for (const auto& c : cases) {
    CAPTURE(c.Description);
    TOSInfo info = DescribeOS(c.Platform, c.Major, c.Minor, c.Build, c.ServicePack);
    CHECK(info.Kind == c.Kind);
    CHECK(info.VersionText == c.VersionText);
    CHECK(info.Description == c.Description);
  }
}

TEST_CASE("programs see the Windows version that Wine reports to them")
{
  // Each case runs winver_probe.exe, which writes one line of three bar-separated fields (a
  // number, the version text and the temp folder), and compares it with the expectation.
  std::string bin = EnvOrFail("TARVEX_BIN");
  std::string folder = MakeTestFolder("winver");
  struct {
    const char* Version;
    const char* Expected;
  } const cases[] = {
      {"", "6|5.01"},  // the test prefix itself reports Windows XP
      {"win95", "1|4.0"}, {"win98", "2|4.10"}, {"winme", "5|4.90"},
      {"nt40", "3|4.0"},  {"win2k", "4|5.0"},  {"winxp", "6|5.01"},
  };
  for (const auto& c : cases) {
    CAPTURE(c.Version);
    std::optional<TReportedWindowsVersion> reported;
    // The optional is declared inside the loop, so the reported version lasts for that one case
    // only; the empty name runs the probe with the prefix's own setting.
    if (*c.Version) reported.emplace("winver_probe.exe", c.Version);
    std::string output = folder + "\\version-" + c.Version + ".txt";
    TRunOptions options;
    // TMP and TEMP are pointed at a known folder so that the third field can be predicted; the
    // expectation ends in a backslash.
    options.Environment = {{"TMP", folder + "\\tmp"}, {"TEMP", folder + "\\tmp"}};
    REQUIRE(RunProgram("\"" + bin + "\\winver_probe.exe\" " + output, options) == 0);
    std::string seen = ReadTextFile(output);
    CHECK(seen == std::string(c.Expected) + "|" + folder + "\\tmp\\");
  }
}

TEST_CASE("message boxes carry their caption, text and icon and come out centred")
{
  // Cleared first and again at the end, so neither an earlier test's settings nor this test's
  // owner window carry over.
  MessageBoxSettings = {};
  struct {
    void (*Show)(const std::string&);
    const char* Caption;
    TBoxIcon Icon;
  } const cases[] = {
      {ShowError, "Error", TBoxIcon::Error},
      {ShowWarning, "Warning", TBoxIcon::Warning},
      {ShowInfo, "Information", TBoxIcon::Information},
  };
  // An owner in a corner: a box that were not centred would sit near it.
  HWND owner = CreateWindowExA(0, "STATIC", "owner", WS_POPUP | WS_VISIBLE, 0, 0, 120, 80, nullptr, nullptr, nullptr, nullptr);
  REQUIRE(owner);
  // Without a name, each kind's own caption and no owner are expected; with one, AppName replaces
  // every caption and MainWindow becomes the owner.
  for (bool named : {false, true}) {
    MessageBoxSettings.AppName = named ? "My Product" : "";
    MessageBoxSettings.MainWindow = named ? owner : nullptr;
    for (const auto& c : cases) {
      CAPTURE(c.Caption);
      CAPTURE(named);
      TMsgBoxWatcher watcher;
      // The "\r" is passed through unchanged, so the text recorded from the box must match byte
      // for byte.
      c.Show("Line one\rLine two");
      watcher.Stop();
      std::vector<TBoxRecord> boxes = watcher.Records();
      REQUIRE(boxes.size() == 1);
      CHECK(boxes[0].Caption == (named ? "My Product" : c.Caption));
      CHECK(boxes[0].Text == "Line one\rLine two");
      CHECK(boxes[0].Icon == c.Icon);
      CHECK(boxes[0].Owner == (named ? owner : nullptr));

      RECT work;
      SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
      const RECT& box = boxes[0].Bounds;
      // Sums of opposite edges are compared, which is twice the centre, so a tolerance of 2 allows
      // one pixel: for a work area 0..1024, a box at 412..612 sums to 1024 and passes.
      CHECK(std::abs((box.left + box.right) - (work.left + work.right)) <= 2);
      CHECK(std::abs((box.top + box.bottom) - (work.top + work.bottom)) <= 2);
    }
  }
  DestroyWindow(owner);
  MessageBoxSettings = {};
}

namespace {

// One of two threads that show a box each at the same time, owned by a window of their
// own in a corner of the screen.
struct TBoxThread {
  // Each thread keeps one of these in a local array of the test and reaches it from its hooks
  // through currentBoxThread.
  std::string Text;
  int OwnerLeft = 0;
  int OwnerTop = 0;
  // Manual-reset events, so a signal stays set even if the other thread waits for it later.
  HANDLE Creating = nullptr;       // set when this thread's box is being created
  HANDLE OtherCreating = nullptr;  // the other thread's
  // Installed at the box's creation, after the hooks already present, so it is first in the chain
  // and runs before them.
  HHOOK Mover = nullptr;
  // False if the wait for the other thread timed out; the thread still goes on, and the test fails
  // on this flag.
  bool MetTheOther = false;
  // Guards the mover so that only the first activation is handled; later activations pass straight
  // down the chain.
  bool Activated = false;
  RECT AtActivation = {};  // where the box stood once the hooks had its activation
  HWND Owner = nullptr;
  int Answer = 0;
};

// Hook procedures get no user pointer, and each hook is installed for one thread only, so a
// thread-local pointer tells each hook which record it works on.
thread_local TBoxThread* currentBoxThread = nullptr;

bool IsCentredOnWorkArea(const RECT& box)
{
  RECT work;
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  return std::abs((box.left + box.right) - (work.left + work.right)) <= 2 &&
         std::abs((box.top + box.bottom) - (work.top + work.bottom)) <= 2;
}

// Wine centres a message box by itself once it has been activated, so what the centring
// hook did is seen at the activation: the box is first moved onto its owner, then the
// hooks installed before this one (the centring hook among them) have their turn.
LRESULT CALLBACK MoveOntoOwnerAtActivation(int code, WPARAM wParam, LPARAM lParam)
{
  TBoxThread* self = currentBoxThread;
  // Every other CBT code, and any activation after the first, goes down the chain untouched.
  if (code != HCBT_ACTIVATE || self->Activated) return CallNextHookEx(nullptr, code, wParam, lParam);
  self->Activated = true;
  auto box = reinterpret_cast<HWND>(wParam);
  SetWindowPos(box, nullptr, self->OwnerLeft, self->OwnerTop, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  LRESULT result = CallNextHookEx(nullptr, code, wParam, lParam);
  // Read after the rest of the chain has run, so the rectangle shows what the earlier hooks left,
  // not the move above.
  GetWindowRect(box, &self->AtActivation);
  return result;
}

// Holds the box at its creation until the other thread's box is being created too, so
// that both threads' centring hooks are in place before either box opens.
LRESULT CALLBACK HoldAtCreation(int code, WPARAM wParam, LPARAM lParam)
{
  TBoxThread* self = currentBoxThread;
  // The owner window exists before this hook is installed, so the first creation seen here is the
  // box's; the Mover check keeps it to one hold per thread.
  if (code == HCBT_CREATEWND && !self->Mover) {
    self->Mover = SetWindowsHookExA(WH_CBT, MoveOntoOwnerAtActivation, nullptr, GetCurrentThreadId());
    SetEvent(self->Creating);
    // Waits up to 30 s inside the creation notification; both threads stop here until both boxes
    // are being created.
    self->MetTheOther = WaitForSingleObject(self->OtherCreating, 30000) == WAIT_OBJECT_0;
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

DWORD WINAPI ShowBoxOnThread(void* data)
{
  auto* self = static_cast<TBoxThread*>(data);
  currentBoxThread = self;
  // Created before the holding hook so that its own creation does not trigger the hold.
  self->Owner = CreateWindowExA(WS_EX_TOOLWINDOW, "STATIC", "owner", WS_POPUP | WS_VISIBLE, self->OwnerLeft,
                                self->OwnerTop, 120, 80, nullptr, nullptr, nullptr, nullptr);
  HHOOK hold = SetWindowsHookExA(WH_CBT, HoldAtCreation, nullptr, GetCurrentThreadId());
  self->Answer = MessageBoxCentered(self->Owner, "Two at once", self->Text, MB_OK);
  // Hooks are removed after the box has closed, newest first, and the owner goes only once nothing
  // refers to it.
  if (self->Mover) UnhookWindowsHookEx(self->Mover);
  UnhookWindowsHookEx(hold);
  DestroyWindow(self->Owner);
  return 0;
}

}  // namespace

TEST_CASE("two threads each show a centred box at the same time")
{
  MessageBoxSettings = {};
  TKernelHandle creatingA(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  // Each thread signals its own event and waits on the other's, so the two handles are crossed
  // between the records.
  TKernelHandle creatingB(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  // Owners in opposite corners.
  TBoxThread threads[2];
  threads[0].Text = "from the first thread";
  threads[0].Creating = creatingA.Get();
  threads[0].OtherCreating = creatingB.Get();
  threads[1].Text = "from the second thread";
  // Thread 0's owner keeps the default top-left corner; thread 1's is placed so that its 120x80
  // window just fits in the bottom-right corner.
  threads[1].OwnerLeft = GetSystemMetrics(SM_CXSCREEN) - 120;
  threads[1].OwnerTop = GetSystemMetrics(SM_CYSCREEN) - 80;
  threads[1].Creating = creatingB.Get();
  threads[1].OtherCreating = creatingA.Get();

  // Started before the threads so that both boxes are seen and their buttons pressed.
  TMsgBoxWatcher watcher;
  TKernelHandle first(CreateThread(nullptr, 0, ShowBoxOnThread, &threads[0], 0, nullptr));
  TKernelHandle second(CreateThread(nullptr, 0, ShowBoxOnThread, &threads[1], 0, nullptr));
  REQUIRE(first);
  REQUIRE(second);
  HANDLE both[] = {first.Get(), second.Get()};
  // Both calls return once the watcher has pressed their buttons.
  REQUIRE(WaitForMultipleObjects(2, both, TRUE, 60000) == WAIT_OBJECT_0);
  watcher.Stop();

  std::vector<TBoxRecord> boxes = watcher.Records();
  CHECK(boxes.size() == 2);
  // Each box is checked twice: at activation, through the thread's hooks, and as the watcher
  // recorded it, matched back to its thread by text.
  for (const TBoxThread& thread : threads) {
    CAPTURE(thread.Text);
    CHECK(thread.MetTheOther);
    CHECK(thread.Answer == IDOK);
    REQUIRE(thread.Activated);
    CHECK(IsCentredOnWorkArea(thread.AtActivation));
    auto box = std::find_if(boxes.begin(), boxes.end(), [&](const TBoxRecord& b) { return b.Text == thread.Text; });
    REQUIRE(box != boxes.end());
    CHECK(box->Owner == thread.Owner);
    CHECK(IsCentredOnWorkArea(box->Bounds));
  }
}

TEST_CASE("MessageBoxCentered answers the button pressed")
{
  for (int button : {IDYES, IDNO}) {
    // The watcher is given the button to press, and MessageBoxCentered must hand back that same
    // ID.
    TMsgBoxWatcher watcher({button});
    int answer = MessageBoxCentered(nullptr, "Question", "Go on?", MB_YESNO | MB_ICONQUESTION);
    watcher.Stop();
    CHECK(answer == button);
    REQUIRE(watcher.Records().size() == 1);
    CHECK(watcher.Records()[0].Icon == TBoxIcon::Question);
  }
}

TEST_CASE("the platform hook gives portable code the user's locale")
{
  std::string all;
  // Every byte value but zero, which would end a C string, so the whole single-byte range is
  // compared.
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  std::string system = all;
  // The system's own conversion of the same bytes is the expectation for the portable function
  // once the hooks are installed.
  CharUpperBuffA(system.data(), static_cast<DWORD>(system.size()));
  InstallPlatformHooks();
  CHECK(LocaleUpperCase(all) == system);
  CHECK(LocaleUpperCase("setup.exe") == "SETUP.EXE");
}

TEST_CASE("CenterWindow centres on the work area and keeps the window on the screen")
{
  RECT work;
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  int screenWidth = GetSystemMetrics(SM_CXSCREEN);
  int screenHeight = GetSystemMetrics(SM_CYSCREEN);
  struct {
    int Width, Height;
    int Left, Top;
  } const cases[] = {
      {200, 100, work.left + (work.right - work.left - 200) / 2, work.top + (work.bottom - work.top - 100) / 2},
      {screenWidth + 300, screenHeight + 200, 0, 0},
  };
  for (const auto& c : cases) {
    CAPTURE(c.Width);
    // Created at 5,7 so that a call that does not move the window fails the position checks.
    HWND window = CreateWindowExA(WS_EX_TOOLWINDOW, "STATIC", "w", WS_POPUP | WS_VISIBLE, 5, 7, c.Width, c.Height,
                                  nullptr, nullptr, nullptr, nullptr);
    REQUIRE(window);
    HWND active = GetActiveWindow();
    CenterWindow(window);
    RECT box;
    GetWindowRect(window, &box);
    CHECK(box.left == c.Left);
    CHECK(box.top == c.Top);
    CHECK(box.right - box.left == c.Width);
    CHECK(box.bottom - box.top == c.Height);
    // CenterWindow must not activate the window it moves.
    CHECK(GetActiveWindow() == active);
    DestroyWindow(window);
  }
}

TEST_CASE("StrToOem converts to the OEM code page")
{
  CHECK(StrToOem("") == "");
  CHECK(StrToOem("SET PATH=C:\\DOS") == "SET PATH=C:\\DOS");
  // e acute: 0xE9 in the Western ANSI code page, 0x82 in the Western OEM ones.
  REQUIRE(GetACP() == 1252);
  REQUIRE((GetOEMCP() == 437 || GetOEMCP() == 850));
  CHECK(StrToOem("caf\xE9") == "caf\x82");
}

TEST_CASE("the system's folders come without a trailing backslash")
{
  for (const std::string& folder : {GetWindowsDir(), GetSystemDir()}) {
    CAPTURE(folder);
    // Longer than three characters, so a root such as "C:\" cannot pass.
    REQUIRE(folder.size() > 3);
    CHECK(folder.back() != '\\');
    CHECK((GetFileAttributesA(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0);
  }
  // rfind with position 0 only matches at the start, so this checks that the system folder lies
  // under the Windows folder.
  CHECK(GetSystemDir().rfind(GetWindowsDir() + "\\", 0) == 0);
}

TEST_CASE("the program's own environment")
{
  SetEnvironmentVariableA("TARVEX_OWN", "own value");
  CHECK(GetEnvVar("TARVEX_OWN") == "own value");
  CHECK(GetEnvVar("TARVEX_NOT_THERE").empty());
  // Starts non-empty to show that GetEnvironmentList clears the list before filling it.
  std::vector<std::string> lines = {"stale"};
  GetEnvironmentList(lines);
  CHECK(std::find(lines.begin(), lines.end(), "TARVEX_OWN=own value") != lines.end());
  CHECK(std::find(lines.begin(), lines.end(), "stale") == lines.end());
  // A null value removes the variable again so later tests start without it.
  SetEnvironmentVariableA("TARVEX_OWN", nullptr);
}

namespace {

const char* const UserEnvironment = "Environment";

struct TEnvValue {
  DWORD Type = 0;
  std::string Data;
};

// Returns Type 0 and empty Data when the key or value cannot be read, so a missing value is told
// by Type alone.
TEnvValue StoredUserVar(const char* name)
{
  TEnvValue value;
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, UserEnvironment, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return value;
  char data[512] = {};
  // One byte short of the buffer, so the zeroed last byte always ends the string even if the value
  // fills the space.
  DWORD size = sizeof data - 1;
  if (RegQueryValueExA(key, name, nullptr, &value.Type, reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS)
    value.Data = data;
  RegCloseKey(key);
  return value;
}

// Failures are ignored: removing a value that is already absent is fine for the tests.
void RemoveUserVar(const char* name)
{
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, UserEnvironment, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  RegDeleteValueA(key, name);
  RegCloseKey(key);
}

}  // namespace

TEST_CASE("on the NT family variables live in the registry and keep an expandable type")
{
  // Removed first so the types checked below come from this test's writes, not from an earlier
  // run.
  RemoveUserVar("TARVEX_PLAIN");
  RemoveUserVar("TARVEX_EXPAND");

  CHECK(WriteEnvVar("TARVEX_PLAIN", "C:\\Tools", false));
  CHECK(StoredUserVar("TARVEX_PLAIN").Type == REG_SZ);
  CHECK(ReadEnvVar("TARVEX_PLAIN", false) == "C:\\Tools");

  HKEY key;
  REQUIRE(RegOpenKeyExA(HKEY_CURRENT_USER, UserEnvironment, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS);
  const char expandable[] = "%SystemRoot%\\old";
  // Written directly as REG_EXPAND_SZ, including the terminating zero, to see whether WriteEnvVar
  // keeps that type when it replaces the value.
  RegSetValueExA(key, "TARVEX_EXPAND", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expandable), sizeof expandable);
  RegCloseKey(key);
  // As stored, so that a value written back keeps its references.
  CHECK(ReadEnvVar("TARVEX_EXPAND", false) == "%SystemRoot%\\old");
  CHECK(WriteEnvVar("TARVEX_EXPAND", "%SystemRoot%\\new", false));
  TEnvValue stored = StoredUserVar("TARVEX_EXPAND");
  CHECK(stored.Type == REG_EXPAND_SZ);
  CHECK(stored.Data == "%SystemRoot%\\new");

  // Writing an empty value deletes it, which StoredUserVar reports as Type 0.
  CHECK(WriteEnvVar("TARVEX_PLAIN", "", false));
  CHECK(StoredUserVar("TARVEX_PLAIN").Type == 0);
  CHECK_FALSE(WriteEnvVar("", "x", false));
  CHECK(ReadEnvVar("", false).empty());
  RemoveUserVar("TARVEX_EXPAND");
}

TEST_CASE("on the Windows 95 family autoexec.bat is rewritten line by line")
{
  std::string autoexec = "c:\\autoexec.bat";
  std::string saved = PathExists(autoexec) ? ReadTextFile(autoexec) : std::string();
  bool hadOne = PathExists(autoexec);
  std::string probe = EnvOrFail("TARVEX_BIN") + "\\family_probe.exe";
  // The third line has lower-case "set" and spaces around the name and "=", so matching must
  // ignore case and blanks.
  const std::string original = "echo off\r\nSET PATH=c:\\dos\r\n  set temp = c:\\tmp\r\nREM end\r\n";

  struct {
    const char* Name;
    const char* Before;  // no file when null
    const char* Arguments;
    const char* After;
  } const cases[] = {
      {"replace", original.c_str(), "TEMP c:\\t", "echo off\r\nSET PATH=c:\\dos\r\nSET TEMP=c:\\t\r\nREM end\r\n"},
      {"remove", original.c_str(), "TEMP", "echo off\r\nSET PATH=c:\\dos\r\nREM end\r\n"},
      {"append", original.c_str(), "Lib c:\\lib", "echo off\r\nSET PATH=c:\\dos\r\n  set temp = c:\\tmp\r\nREM end\r\nSET Lib=c:\\lib\r\n"},
      {"new file", nullptr, "TEMP c:\\t", "SET TEMP=c:\\t\r\n"},
      {"a name that only begins alike", "SET TEMPDIR=x\r\n", "TEMP y", "SET TEMPDIR=x\r\nSET TEMP=y\r\n"},
  };
  // Held across every case, so each run of the probe sees the 98 family and takes the autoexec.bat
  // path.
  TReportedWindowsVersion reported("family_probe.exe", "win98");
  for (const auto& c : cases) {
    CAPTURE(c.Name);
    // Deleted first so that each case starts from its own Before, or from no file at all.
    DeleteFileA(autoexec.c_str());
    if (c.Before) WriteTextFile(autoexec, c.Before);
    CHECK(RunProgram("\"" + probe + "\" setenv " + c.Arguments) == 0);
    CHECK(ReadTextFile(autoexec) == c.After);
  }
  std::vector<std::string> batches;
  for (const std::string& name : FolderEntries("c:\\"))
    if (name.size() == 12 && name.substr(8) == ".bat" && name != "autoexec.bat") batches.push_back(name);
  CHECK(batches.empty());  // no rewrite left its new file behind

  DeleteFileA(autoexec.c_str());
  // The user's file, if any, is put back as it was before the test.
  if (hadOne) WriteTextFile(autoexec, saved);
}

TEST_CASE("on the Windows 95 family autoexec.bat held open by another program is never lost")
{
  std::string autoexec = "c:\\autoexec.bat";
  std::string saved = PathExists(autoexec) ? ReadTextFile(autoexec) : std::string();
  bool hadOne = PathExists(autoexec);
  std::string probe = EnvOrFail("TARVEX_BIN") + "\\family_probe.exe";
  const std::string original = "echo off\r\nSET TEMP=c:\\tmp\r\n";
  const std::string changed = "echo off\r\nSET TEMP=c:\\t\r\n";

  struct {
    std::string Name;
    DWORD Share;  // of the other program, which reads it
    DWORD ExitCode;
    // A reference to original or changed, both of which outlive the array.
    const std::string& After;
  } const cases[] = {
      // Its deletion would wait for the other program while the name stays taken.
      {"it may be renamed and deleted", FILE_SHARE_READ | FILE_SHARE_DELETE, 0, changed},
      {"it cannot be read: the input/output error", FILE_SHARE_DELETE, 1, original},
      {"it cannot be renamed or deleted", FILE_SHARE_READ, 3, original},
  };
  TReportedWindowsVersion reported("family_probe.exe", "win98");
  for (const auto& c : cases) {
    INFO(c.Name);
    WriteTextFile(autoexec, original);
    {
      // Opened with the given sharing and closed at the end of the block, before the file is read
      // back.
      TFileHandle holder(CreateFileA(autoexec.c_str(), GENERIC_READ, c.Share, nullptr, OPEN_EXISTING, 0, nullptr));
      REQUIRE(holder);
      // Each sharing mode maps to its own exit code: 0 when the rewrite can go ahead, 1 when the
      // file cannot be read, 3 when it can be neither renamed nor deleted.
      CHECK(RunProgram("\"" + probe + "\" setenv TEMP c:\\t") == c.ExitCode);
    }
    std::vector<std::string> strays;
    for (const std::string& name : FolderEntries("c:\\"))
      if (name.size() == 12 && name != "autoexec.bat" && (name.substr(8) == ".bat" || name.substr(8) == ".bak"))
        strays.push_back(name);
    // Leftovers are deleted before the checks so that a failing case does not spill into the next
    // one.
    for (const std::string& name : strays) DeleteFileA(("c:\\" + name).c_str());
    CHECK(strays.empty());
    // Whatever the probe returned, the file must hold either the new content or the old one in
    // full.
    CHECK(ReadTextFile(autoexec) == c.After);
  }

  DeleteFileA(autoexec.c_str());
  if (hadOne) WriteTextFile(autoexec, saved);
}

namespace {

int dispatched = 0;
int painted = 0;

LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
  if (message == WM_APP) ++dispatched;
  if (message == WM_PAINT) {
    ++painted;
    PAINTSTRUCT paint;
    // BeginPaint and EndPaint validate the window, so one update brings one paint and not a
    // repeated one.
    BeginPaint(window, &paint);
    EndPaint(window, &paint);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

HWND CountingWindow(DWORD style)
{
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = CountingProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "TarvexCountingWindow";
  // On later calls the registration fails because the class already exists; the result is ignored
  // and the class from the first call is used.
  RegisterClassA(&windowClass);
  return CreateWindowExA(0, "TarvexCountingWindow", "", style, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

TEST_CASE("ProcessMessages stops at a quit message and takes it from the queue")
{
  HWND window = CountingWindow(WS_POPUP);
  REQUIRE(window);
  MSG drain;
  // Emptied first so that only the three messages posted below are in the queue.
  while (PeekMessageA(&drain, nullptr, 0, 0, PM_REMOVE)) {}
  dispatched = 0;
  PostMessageA(window, WM_APP, 0, 0);
  // Posted between two WM_APP messages: the first must be dispatched and the second left waiting.
  PostMessageA(window, WM_QUIT, 0, 0);
  PostMessageA(window, WM_APP, 0, 0);
  ProcessMessages();
  CHECK(dispatched == 1);
  MSG left;
  // The quit message must be taken from the queue, not just seen.
  CHECK_FALSE(PeekMessageA(&left, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
  REQUIRE(PeekMessageA(&left, nullptr, 0, 0, PM_REMOVE));
  CHECK(left.message == WM_APP);

  ProcessMessages();  // an empty queue: returns
  DestroyWindow(window);
}

TEST_CASE("RedrawNow paints at once")
{
  HWND window = CountingWindow(WS_POPUP | WS_VISIBLE);
  REQUIRE(window);
  // Flushes the paint pending since creation so that the count below holds only RedrawNow's paint.
  UpdateWindow(window);
  painted = 0;
  RedrawNow(window);
  // Counted without any message loop, so the paint must happen during the call itself.
  CHECK(painted == 1);
  DestroyWindow(window);
}
