/*
 * Answers questions about the running Windows and the desktop for the installer. OSInfo builds the
 * version record once, from GetVersionExA through DescribeOS. Message boxes are centered by a
 * one-shot CBT hook on the calling thread. The file also gives the system's folders and reads and
 * writes environment variables. Stored variables go to the registry on the NT family and into a
 * rewritten autoexec.bat on the Windows 95 family, the branch chosen by OSInfo().IsWin9xFamily()
 * in each reader and writer. MessageBoxSettings is the shared state: ShowError, ShowWarning and
 * ShowInfo take caption and owner from it, and MessageBoxCentered adds its ExtraFlags to every
 * box.
 */
#include "lib/lvUtils2.h"

#include <commctrl.h>

#include <cstdio>

#include "lib/lvFileUtils.h"
#include "lib/lvHandles.h"
#include "lib/lvRegIni.h"
#include "lib/lvStrUtils.h"

// Read each time a box opens, so a changed caption, main window or flag set applies to the next
// box shown.
TMessageBoxSettings MessageBoxSettings;

// Kind stays Win32s for any platform other than the 95 and NT families. On the 95 family, 4.0 is
// Win95, 4.x with x above 0 is Win98, and 4.90 or any major above 4 is WinMe. On NT, major 4 or
// lower is WinNT; above 4 it is Win2000 with minor 0 and WinXP otherwise.
TOSInfo DescribeOS(DWORD platformId, int major, int minor, int build, const std::string& servicePack)
{
  TOSInfo info;
  info.Major = major;
  info.Minor = minor;
  if (platformId == VER_PLATFORM_WIN32_WINDOWS) {
    info.Kind = TOSInfo::Win95;
    if (major == 4 && minor > 0) info.Kind = TOSInfo::Win98;
    if (major > 4 || (major == 4 && minor >= 90)) info.Kind = TOSInfo::WinMe;
    // On the 95 family the high word of the build number repeats major and minor, so only the low
    // word is the build.
    build &= 0xFFFF;
  } else if (platformId == VER_PLATFORM_WIN32_NT) {
    info.Kind = TOSInfo::WinNT;
    if (major > 4) info.Kind = TOSInfo::Win2000;
    if (major > 4 && minor > 0) info.Kind = TOSInfo::WinXP;
  }
  info.Build = build;
  info.ServicePack = servicePack;
  char text[64];
  // A nonzero minor takes two digits: 4.10 gives "4.10" and 5.1 gives "5.01", while 4.0 stays
  // "4.0".
  std::snprintf(text, sizeof text, minor == 0 ? "%d.%d" : "%d.%.2d", major, minor);
  info.VersionText = text;
  // Indexed by Kind, so the names must keep the enum's order.
  static const char* const kindNames[] = {"32s", "95", "98", "NT", "2000", "Me", "XP"};
  char description[512];
  // The build is padded to four digits. An empty service pack leaves a trailing space that the
  // loop below removes: 4.0 build 950 without a pack gives "Windows 95 4.0.0950".
  std::snprintf(description, sizeof description, "Windows %s %s.%.4d %s", kindNames[info.Kind],
                info.VersionText.c_str(), info.Build, servicePack.c_str());
  info.Description = description;
  while (!info.Description.empty() && info.Description.back() == ' ') info.Description.pop_back();
  return info;
}

const TOSInfo& OSInfo()
{
  // Runs on the first call only, and later calls return the same record. Should GetVersionExA
  // fail, the zeroed structure gives platform 0, so Kind is Win32s and the version is "0.0".
  static const TOSInfo info = [] {
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExA(&version);
    return DescribeOS(version.dwPlatformId, static_cast<int>(version.dwMajorVersion),
                      static_cast<int>(version.dwMinorVersion),
                      static_cast<int>(version.dwBuildNumber), version.szCSDVersion);
  }();
  return info;
}

// Centers the window's current size in the work area, or in the whole primary screen when the work
// area is unknown. It then pulls the window back onto the primary screen, and the top-left corner
// wins when the window is larger. Example: a 300x200 window in an 800x600 work area at 0,0 lands
// at 250,200. A 900-pixel-wide window on an 800-pixel screen gets -50, then -100, then 0.
void CenterWindow(HWND window)
{
  RECT box;
  RECT work;
  // A window whose rectangle cannot be read is left where it is.
  if (!GetWindowRect(window, &box)) return;
  if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0))
    SetRect(&work, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  int width = box.right - box.left;
  int height = box.bottom - box.top;
  int left = work.left + (work.right - work.left - width) / 2;
  int top = work.top + (work.bottom - work.top - height) / 2;
  int screenWidth = GetSystemMetrics(SM_CXSCREEN);
  int screenHeight = GetSystemMetrics(SM_CYSCREEN);
  if (left + width > screenWidth) left = screenWidth - width;
  if (top + height > screenHeight) top = screenHeight - height;
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {

// One per thread, as the hook is: boxes may open on several threads at once. The hook
// lives only while the box opens. A plain handle, so the compiler's own thread-local
// storage serves.
thread_local HHOOK centeringHook = nullptr;

// Set just before MessageBoxA on the same thread, so the first window activated on this thread
// afterwards is taken for the box. That window is centered, the chain is called, and the hook
// removes itself, so later activations are not moved.
LRESULT CALLBACK CenteringHookProc(int code, WPARAM wParam, LPARAM lParam)
{
  HHOOK hook = centeringHook;
  if (code == HCBT_ACTIVATE && hook) {
    CenterWindow(reinterpret_cast<HWND>(wParam));
    // The next hook is called before unhooking, while the handle is still valid.
    LRESULT result = CallNextHookEx(hook, code, wParam, lParam);
    UnhookWindowsHookEx(hook);
    centeringHook = nullptr;
    return result;
  }
  return CallNextHookEx(hook, code, wParam, lParam);
}

void ShowBox(const std::string& text, const char* defaultCaption, UINT icon)
{
  // The main window's last active popup owns the box, so the box stays above a dialog open over
  // the main window. Without a main window the box has no owner.
  HWND owner = MessageBoxSettings.MainWindow ? GetLastActivePopup(MessageBoxSettings.MainWindow) : nullptr;
  const std::string& caption = MessageBoxSettings.AppName.empty() ? std::string(defaultCaption)
                                                                  : MessageBoxSettings.AppName;
  MessageBoxCentered(owner, caption, text, MB_OK | icon);
}

// Converts in place with the user's locale; the text keeps its length.
std::string UpperCaseByLocale(const std::string& text)
{
  std::string result = text;
  if (!result.empty()) CharUpperBuffA(result.data(), static_cast<DWORD>(result.size()));
  return result;
}

}  // namespace

// Returns the button MessageBoxA reports. MB_TASKMODAL disables the thread's top-level windows
// while the box is up, also when it has no owner.
int MessageBoxCentered(HWND owner, const std::string& caption, const std::string& text, UINT flags)
{
  // If the hook cannot be set, centeringHook stays null and the box opens where the system puts
  // it.
  centeringHook = SetWindowsHookExA(WH_CBT, CenteringHookProc, nullptr, GetCurrentThreadId());
  int button = MessageBoxA(owner, text.c_str(), caption.c_str(),
                           flags | MB_TASKMODAL | MessageBoxSettings.ExtraFlags);
  // A box that never activated leaves the hook set, and it must not outlive the call.
  if (centeringHook) {
    UnhookWindowsHookEx(centeringHook);
    centeringHook = nullptr;
  }
  return button;
}

void ShowError(const std::string& text) { ShowBox(text, "Error", MB_ICONERROR); }
void ShowWarning(const std::string& text) { ShowBox(text, "Warning", MB_ICONWARNING); }
void ShowInfo(const std::string& text) { ShowBox(text, "Information", MB_ICONINFORMATION); }

std::string GetWindowsDir()
{
  char buffer[MAX_PATH];
  UINT length = GetWindowsDirectoryA(buffer, MAX_PATH);
  // A length of MAX_PATH or more means the buffer was too small, and 0 means failure; both give an
  // empty text rather than a truncated one.
  return ExcludeTrailingBackslash(std::string(buffer, length < MAX_PATH ? length : 0));
}

std::string GetSystemDir()
{
  char buffer[MAX_PATH];
  UINT length = GetSystemDirectoryA(buffer, MAX_PATH);
  return ExcludeTrailingBackslash(std::string(buffer, length < MAX_PATH ? length : 0));
}

std::string GetTempDir()
{
  char buffer[MAX_PATH];
  DWORD length = GetTempPathA(MAX_PATH, buffer);
  std::string temp = IncludeTrailingBackslash(std::string(buffer, length < MAX_PATH ? length : 0));
  // The current folder is read to tell the system's fallback from a real temporary folder. When
  // the fallback is detected, "Temp" under the Windows folder is returned on the 95 family and
  // "C:\Temp\" on NT; neither folder is created here.
  char current[MAX_PATH];
  DWORD currentLength = GetCurrentDirectoryA(MAX_PATH, current);
  std::string currentDir = IncludeTrailingBackslash(std::string(current, currentLength < MAX_PATH ? currentLength : 0));
  // The system falls back on the current folder when no temporary folder is set.
  if (temp.empty() || lstrcmpiA(temp.c_str(), currentDir.c_str()) == 0)
    temp = OSInfo().IsWin9xFamily() ? GetWindowsDir() + "\\Temp\\" : "C:\\Temp\\";
  return temp;
}

std::string StrToOem(const std::string& text)
{
  std::string result = text;
  // The OEM text has the same byte length, so it is converted straight into the copy.
  if (!result.empty()) CharToOemBuffA(text.c_str(), result.data(), static_cast<DWORD>(result.size()));
  return result;
}

void InstallPlatformHooks()
{
  // Call once at start-up, before portable code upper-cases or compares text.
  SetLocaleUpperHook(UpperCaseByLocale);
}

std::string GetEnvVar(const std::string& name)
{
  // The first call returns the size including the terminating null, or 0 for a missing variable.
  // An empty variable gives size 1 and ends as an empty text.
  DWORD size = GetEnvironmentVariableA(name.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::string value(size, '\0');
  DWORD length = GetEnvironmentVariableA(name.c_str(), value.data(), size);
  // The second call returns the length without the null. A value that grew between the calls gives
  // a length of at least size, which yields an empty text.
  value.resize(length < size ? length : 0);
  return value;
}

void GetEnvironmentList(std::vector<std::string>& strings)
{
  strings.clear();
  char* block = GetEnvironmentStringsA();
  if (!block) return;
  // The block holds null-terminated entries followed by one extra null. Each entry is copied
  // before the block is freed.
  for (const char* entry = block; *entry; entry += lstrlenA(entry) + 1) strings.push_back(entry);
  FreeEnvironmentStringsA(block);
}

namespace {

std::string EnvironmentKey(bool system)
{
  return system ? "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment" : "HKCU\\Environment";
}

// autoexec.bat is rewritten into a new file beside it, which then takes its name.
bool WriteAutoexecVar(const std::string& name, const std::string& value)
{
  // The path is fixed to the root of drive C:.
  const std::string folder = "c:\\";
  const std::string autoexec = folder + "autoexec.bat";
  std::string newName;
  UniqueFileName(folder, "", ".bat", newName, true);
  // The new text is written beside autoexec.bat, so the renames below stay within one folder.
  const std::string newFile = folder + newName;

  std::string text;
  bool matched = false;
  if (FileOrFolderExists(autoexec)) {
    // The old file is read whole and closed by Reset before any rename; while open, a handle
    // shared only for reading would block moving the file.
    TFileHandle old(OpenFileHandle(autoexec, GENERIC_READ, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, OPEN_EXISTING));
    if (!old) throw EInOutError("Cannot open file " + autoexec);
    std::string content;
    if (!ReadToEnd(old.Get(), content)) throw EInOutError("Cannot read file " + autoexec);
    old.Reset();
    const std::string wanted = LocaleUpperCase(name);
    // Each SET line for the variable is replaced by the new assignment, or dropped when the value
    // is empty. Lines are trimmed and compared in the locale's upper case. All other lines are
    // copied unchanged with CRLF endings. Every matching line is replaced, so two SET lines for
    // one name give two new ones.
    for (const std::string& line : TextLines(content)) {
      std::string trimmed = Trim(line);
      // A lower-case "set " counts too, while "SETUP=1" or a bare "SET" does not.
      bool isSet = trimmed.size() >= 4 && LocaleUpperCase(trimmed.substr(0, 4)) == "SET ";
      std::string assignment = isSet ? Trim(trimmed.substr(4)) : std::string();
      // A SET line without "=" assigns nothing, so it is kept as it is.
      if (isSet && assignment.find('=') != std::string::npos &&
          LocaleUpperCase(Trim(NamePart(assignment))) == wanted) {
        matched = true;
        if (!value.empty()) text += "SET " + name + "=" + value + "\r\n";
        continue;
      }
      text += line + "\r\n";
    }
  }
  // A variable not yet in the file is appended at its end. An empty value for such a variable only
  // rewrites the file unchanged.
  if (!matched && !value.empty()) text += "SET " + name + "=" + value + "\r\n";

  // A failed write removes the partial file before raising.
  if (!WriteStringToFile(newFile, text)) {
    DeleteFileA(newFile.c_str());
    throw EInOutError("Cannot write file " + newFile);
  }
  // Without an old file, the new one simply takes the name.
  if (!FileOrFolderExists(autoexec)) return MoveFileA(newFile.c_str(), autoexec.c_str()) != 0;
  // The old file is set aside, not deleted, until the new one has its name: a deletion
  // that another program's open handle defers keeps the name taken, and the old file
  // would go once that program lets go of it.
  std::string backupName;
  UniqueFileName(folder, "", ".bak", backupName, true);
  const std::string backup = folder + backupName;
  // If the old file cannot be set aside, nothing has changed yet apart from the new file, which is
  // removed.
  if (!MoveFileA(autoexec.c_str(), backup.c_str())) {
    DeleteFileA(newFile.c_str());
    return false;
  }
  if (!MoveFileA(newFile.c_str(), autoexec.c_str())) {
    // Tries to put the old file back under its name before giving up.
    MoveFileA(backup.c_str(), autoexec.c_str());
    DeleteFileA(newFile.c_str());
    return false;
  }
  // The old copy is removed only once the new file holds the name.
  DeleteFileForce(backup);
  return true;
}

}  // namespace

std::string ReadEnvVar(const std::string& name, bool system)
{
  if (name.empty()) return {};
  // Reads the environment the program started with: a value written to autoexec.bat during this
  // run is not read back.
  if (OSInfo().IsWin9xFamily()) return GetEnvVar(name);
  const std::string key = EnvironmentKey(system);
  // As stored: a value written back must keep its %references% unexpanded.
  if (RegValueType(key, name) == REG_EXPAND_SZ) {
    std::vector<BYTE> data;
    DWORD size = 0;
    // The bytes up to the first null form the value; data without a null is taken whole.
    RegReadBinary(key, name, data, size);
    return std::string(data.begin(), std::find(data.begin(), data.end(), 0));
  }
  std::string value;
  RegReadText(key, name, "", value);
  return value;
}

bool WriteEnvVar(const std::string& name, const std::string& value, bool system)
{
  if (name.empty()) return false;
  if (OSInfo().IsWin9xFamily()) return WriteAutoexecVar(name, value);
  std::string key = EnvironmentKey(system);
  // An empty value removes the variable rather than storing it empty; RestoreEnvVar is the one
  // path that stores an empty value.
  if (value.empty()) return RegRemoveValue(key, name);
  // An existing expandable value stays expandable so its %references% keep working. A new variable
  // is stored as a plain string.
  if (RegValueType(key, name) == REG_EXPAND_SZ) return RegWriteExpandString(key, name, value);
  return RegWriteString(key, name, value);
}

bool EnvVarExists(const std::string& name, bool system)
{
  if (name.empty()) return false;
  // On the 95 family, a variable with an empty value counts as missing.
  if (OSInfo().IsWin9xFamily()) return !GetEnvVar(name).empty();
  return RegHasValue(EnvironmentKey(system), name);
}

bool RestoreEnvVar(const std::string& name, const std::string& value, bool existed, bool system)
{
  // On the NT family this stores an empty value, which WriteEnvVar would remove instead. On the 95
  // family an empty value always removes the SET line.
  if (existed && value.empty() && !name.empty() && !OSInfo().IsWin9xFamily())
    return RegWriteString(EnvironmentKey(system), name, "");
  return WriteEnvVar(name, value, system);
}

void InitCommonControlsAtRunTime()
{
  // Loaded on the first call and kept for the program's lifetime, so later calls only look up the
  // function again.
  static TModule comctl(LoadLibraryA("comctl32.dll"));
  using TInitCommonControlsEx = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
  auto init = comctl ? reinterpret_cast<TInitCommonControlsEx>(reinterpret_cast<void*>(
                           GetProcAddress(comctl.Get(), "InitCommonControlsEx")))
                     : nullptr;
  // Without the DLL or its InitCommonControlsEx export, nothing is registered and the call returns
  // quietly.
  if (!init) return;
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_WIN95_CLASSES};
  init(&controls);
}

std::string FontsKey()
{
  return OSInfo().IsWin9xFamily() ? "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Fonts\\"
                                  : "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts\\";
}

void BroadcastFontChange()
{
  DWORD_PTR answer = 0;
  // Waits at most 5 seconds per window and skips hung windows, so a frozen program does not stall
  // the installer. The answers are ignored.
  SendMessageTimeoutA(HWND_BROADCAST, WM_FONTCHANGE, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer);
}

void ProcessMessages()
{
  MSG message;
  // A WM_QUIT is taken from the queue and ends the loop, with no dispatch and no pause.
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) return;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  // Gives up the rest of the time slice once the queue is empty, so a waiting loop that calls this
  // does not spin at full load.
  Sleep(1);
}

void PaintBitmap(HWND window, HBITMAP bitmap)
{
  PAINTSTRUCT paint;
  // Call only while handling WM_PAINT, since BeginPaint validates the update region.
  HDC dc = BeginPaint(window, &paint);
  HDC memory = CreateCompatibleDC(dc);
  // The previous object goes back into the memory DC before the DC is deleted, so the bitmap is
  // not left selected and stays usable.
  HGDIOBJ old = SelectObject(memory, bitmap);
  BITMAP info = {};
  GetObjectA(bitmap, sizeof info, &info);
  // The bitmap is copied at its own size; the rest of the window keeps what erasing left there.
  BitBlt(dc, 0, 0, info.bmWidth, info.bmHeight, memory, 0, 0, SRCCOPY);
  SelectObject(memory, old);
  DeleteDC(memory);
  EndPaint(window, &paint);
}

void RedrawNow(HWND window)
{
  // Invalidates the whole client area with erasing; UpdateWindow then paints it at once rather
  // than when the queue is next idle.
  InvalidateRect(window, nullptr, TRUE);
  UpdateWindow(window);
}
