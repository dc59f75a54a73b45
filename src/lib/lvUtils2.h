// The desktop and the system as a whole: message boxes, the Windows version,
// the system's folders.
#pragma once
#include <windows.h>

#include <string>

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

// The text in the OEM code page (what console programs and batch files read).
std::string StrToOem(const std::string& text);

// Gives portable code the user's locale for case folding.
void InstallPlatformHooks();
