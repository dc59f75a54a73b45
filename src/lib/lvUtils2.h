// The desktop and the system as a whole: message boxes, the Windows version,
// the system's folders.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

struct TOSInfo {
  enum : unsigned char { Win32s, Win95, Win98, WinNT, Win2000, WinMe, WinXP };
  unsigned char Kind = Win32s;
  int Major = 0;
  int Minor = 0;
  std::string VersionText;
  int Build = 0;
  std::string ServicePack;
  std::string Description;

  bool IsWin9xFamily() const { return Kind == Win95 || Kind == Win98 || Kind == WinMe; }
};

// Filled once, on first use.
const TOSInfo& OSInfo();
// Decides the record from the system's version numbers (platform id as GetVersionEx).
TOSInfo DescribeOS(DWORD platformId, int major, int minor, int build, const std::string& servicePack);

// Shared by every message box of the program.
struct TMessageBoxSettings {
  std::string AppName;    // caption once a language is chosen
  HWND MainWindow = nullptr;
  UINT ExtraFlags = 0;    // the driver adds MB_SETFOREGROUND
};
extern TMessageBoxSettings MessageBoxSettings;

int MessageBoxCentered(HWND owner, const std::string& caption, const std::string& text, UINT flags);
void ShowError(const std::string& text);
void ShowWarning(const std::string& text);
void ShowInfo(const std::string& text);
void CenterWindow(HWND window);

std::string GetTempDir();
std::string GetWindowsDir();
std::string GetSystemDir();

// The program's own environment.
std::string GetEnvVar(const std::string& name);
// name=value lines.
void GetEnvironmentList(std::vector<std::string>& strings);
// The stored value of a variable: the user's or, with `system`, the machine's on the NT
// family, an expandable one with its references unexpanded; autoexec.bat (through the
// program's environment) on the Windows 95 family.
std::string ReadEnvVar(const std::string& name, bool system);
// Stores the variable, or removes it with an empty value. The Windows 95 family's
// autoexec.bat rewrite raises EInOutError when its files fail.
bool WriteEnvVar(const std::string& name, const std::string& value, bool system);
// Whether the variable is stored at all, also with an empty value (NT family; on the
// Windows 95 family a stored variable always has a value).
bool EnvVarExists(const std::string& name, bool system);
// Puts back a variable as it was: removed when it had no value and did not exist, stored
// when it had a value or existed empty.
bool RestoreEnvVar(const std::string& name, const std::string& value, bool existed, bool system);

// The common controls (progress bars and the like), with comctl32 bound at run time so
// that it is never loaded from the program's folder.
void InitCommonControlsAtRunTime();

// Where the system registers fonts: by display name, the file (bare in the Fonts folder).
std::string FontsKey();
// Tells every top-level window that the fonts changed.
void BroadcastFontChange();

// Dispatches every waiting message of this thread; a quit message ends it undispatched.
void ProcessMessages();
void RedrawNow(HWND window);
// Paints the bitmap at the window's top-left corner, for a WM_PAINT request.
void PaintBitmap(HWND window, HBITMAP bitmap);

// The text in the OEM code page (what console programs and batch files read).
std::string StrToOem(const std::string& text);

// Gives portable code the user's locale for case folding.
void InstallPlatformHooks();
