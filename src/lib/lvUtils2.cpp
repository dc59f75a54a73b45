#include "lib/lvUtils2.h"

#include <cstdio>

#include "lib/lvFileUtils.h"
#include "lib/lvStrUtils.h"

TMessageBoxSettings MessageBoxSettings;

TOSInfo DescribeOS(DWORD platformId, int major, int minor, int build, const std::string& servicePack)
{
  TOSInfo info;
  info.Major = major;
  info.Minor = minor;
  if (platformId == VER_PLATFORM_WIN32_WINDOWS) {
    info.Kind = TOSInfo::Win95;
    if (major == 4 && minor > 0) info.Kind = TOSInfo::Win98;
    if (major > 4 || (major == 4 && minor >= 90)) info.Kind = TOSInfo::WinMe;
    build &= 0xFFFF;
  } else if (platformId == VER_PLATFORM_WIN32_NT) {
    info.Kind = TOSInfo::WinNT;
    if (major > 4) info.Kind = TOSInfo::Win2000;
    if (major > 4 && minor > 0) info.Kind = TOSInfo::WinXP;
  }
  info.Build = build;
  info.ServicePack = servicePack;
  char text[64];
  std::snprintf(text, sizeof text, minor == 0 ? "%d.%d" : "%d.%.2d", major, minor);
  info.VersionText = text;
  static const char* const kindNames[] = {"32s", "95", "98", "NT", "2000", "Me", "XP"};
  char description[512];
  std::snprintf(description, sizeof description, "Windows %s %s.%.4d %s", kindNames[info.Kind],
                info.VersionText.c_str(), info.Build, servicePack.c_str());
  info.Description = description;
  while (!info.Description.empty() && info.Description.back() == ' ') info.Description.pop_back();
  return info;
}

const TOSInfo& OSInfo()
{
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

void CenterWindow(HWND window)
{
  RECT box;
  RECT work;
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

// One message box at a time per thread: the hook lives only while the box opens.
HHOOK centeringHook = nullptr;

LRESULT CALLBACK CenteringHookProc(int code, WPARAM wParam, LPARAM lParam)
{
  HHOOK hook = centeringHook;
  if (code == HCBT_ACTIVATE && hook) {
    CenterWindow(reinterpret_cast<HWND>(wParam));
    LRESULT result = CallNextHookEx(hook, code, wParam, lParam);
    UnhookWindowsHookEx(hook);
    centeringHook = nullptr;
    return result;
  }
  return CallNextHookEx(hook, code, wParam, lParam);
}

void ShowBox(const std::string& text, const char* defaultCaption, UINT icon)
{
  HWND owner = MessageBoxSettings.MainWindow ? GetLastActivePopup(MessageBoxSettings.MainWindow) : nullptr;
  const std::string& caption = MessageBoxSettings.AppName.empty() ? std::string(defaultCaption)
                                                                  : MessageBoxSettings.AppName;
  MessageBoxCentered(owner, caption, text, MB_OK | icon);
}

std::string UpperCaseByLocale(const std::string& text)
{
  std::string result = text;
  if (!result.empty()) CharUpperBuffA(result.data(), static_cast<DWORD>(result.size()));
  return result;
}

}  // namespace

int MessageBoxCentered(HWND owner, const std::string& caption, const std::string& text, UINT flags)
{
  centeringHook = SetWindowsHookExA(WH_CBT, CenteringHookProc, nullptr, GetCurrentThreadId());
  int button = MessageBoxA(owner, text.c_str(), caption.c_str(),
                           flags | MB_TASKMODAL | MessageBoxSettings.ExtraFlags);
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
  return ExcludeTrailingBackslash(std::string(buffer, length < MAX_PATH ? length : 0));
}

std::string GetTempDir()
{
  char buffer[MAX_PATH];
  DWORD length = GetTempPathA(MAX_PATH, buffer);
  std::string temp = IncludeTrailingBackslash(std::string(buffer, length < MAX_PATH ? length : 0));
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
  if (!result.empty()) CharToOemBuffA(text.c_str(), result.data(), static_cast<DWORD>(result.size()));
  return result;
}

void InstallPlatformHooks()
{
  SetLocaleUpperHook(UpperCaseByLocale);
}
