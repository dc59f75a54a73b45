/*
 * Unpacks the pre-setup files of every package not yet prepared into that package's temp folder. A
 * single file-scope TPresetup holds the totals, folder and windows that the unpacker's callbacks
 * share. OnBeforeFile picks each file's destination and may show the progress window; OnAfterFile
 * shows and shapes the splash; OnProgress advances the bar and pumps messages. PreparePackages
 * wraps the whole pass and then always destroys the windows and resets the state, so each call
 * starts fresh.
 */
#include "engine/Presetup.h"

#include <windows.h>
#include <commctrl.h>

#include <cmath>

#include "database/KVServices.h"
#include "engine/Main.h"
#include "engine/MainWnd.h"
#include "engine/Package.h"
#include "engine/PackageTrailer.h"
#include "engine/RgnCompiler.h"
#include "engine/Splash.h"
#include "install/KVUnpacker.h"
#include "lib/lvFileUtils.h"
#include "lib/lvStrUtils.h"
#include "lib/lvUtils2.h"

namespace {

const std::string DataFolder = "data\\";
const int PresetupDialogProgress = 101;

// What one PreparePackages call shows and counts.
struct TPresetup {
  uint64_t Total = 0, Done = 0;
  std::string Folder, FileName;
  HWND Window = nullptr;
  HBITMAP Bitmap = nullptr;
  HWND ProgressBar = nullptr;
  bool NoDisplay = false, NoPresetupWindow = false;
};
TPresetup presetup;

std::string WindowTitle() { return "Preparing \"" + presetup.FileName + "\" package..."; }

LRESULT CALLBACK PresetupBitmapProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
  // The bitmap covers the whole window, so the background is not erased before painting.
  if (message == WM_ERASEBKGND) return 1;
  if (message == WM_PAINT) {
    PaintBitmap(window, presetup.Bitmap);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// Visual styles exist from Windows XP on: bound at run time.
void UnthemeWindow(HWND window)
{
  using TSetWindowTheme = HRESULT(WINAPI*)(HWND, LPCWSTR, LPCWSTR);
  // Loaded once per process from the system folder; without uxtheme.dll or its export, nothing is
  // done.
  static HMODULE uxtheme = LoadLibraryA((IncludeTrailingBackslash(GetSystemDir()) + "uxtheme.dll").c_str());
  static const auto setTheme =
      uxtheme ? reinterpret_cast<TSetWindowTheme>(reinterpret_cast<void*>(GetProcAddress(uxtheme, "SetWindowTheme")))
              : nullptr;
  // A class list that names no class: no theme (an empty one may fall back to the default).
  if (setTheme != nullptr) setTheme(window, L" ", L" ");
}

// The package's own bitmap window, shaped by its region file, with a progress bar drawn in
// its colours.
HWND CreateBitmapWindow()
{
  BITMAP info = {};
  GetObjectA(presetup.Bitmap, sizeof info, &info);
  HWND window = CreateWindowExA(0, MainWindowClassName, "KVPresetupWindow", WS_POPUP, 0, 0, info.bmWidth,
                                info.bmHeight, Setup.MainWindow, nullptr, GetModuleHandleA(nullptr), nullptr);
  if (window == nullptr) return nullptr;
  // Reuses the main window class, then swaps in its own procedure to paint the bitmap.
  SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PresetupBitmapProc));
  // The bar has a fixed position and size within the bitmap.
  presetup.ProgressBar = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE, 82, 185, 173, 16, window,
                                         nullptr, GetModuleHandleA(nullptr), nullptr);
  // A themed bar would ignore the package's colours.
  UnthemeWindow(presetup.ProgressBar);
  SendMessageA(presetup.ProgressBar, PBM_SETBARCOLOR, 0, RGB(118, 200, 255));
  SendMessageA(presetup.ProgressBar, PBM_SETBKCOLOR, 0, RGB(235, 255, 255));
  const std::string regionFile = presetup.Folder + "presetup.rgn";
  // The region file is optional; without it the window stays rectangular.
  if (FileOrFolderExists(regionFile)) {
    // The window owns the region from here on.
    if (HRGN region = LoadRegionFile(regionFile, 0, static_cast<DWORD>(GetFileSizeByName(regionFile))))
      SetWindowRgn(window, region, TRUE);
  }
  return window;
}

HWND CreatePresetupDialog()
{
  HWND dialog = CreateDialogParamA(GetModuleHandleA(nullptr), "DLG_PRESETUP", Setup.MainWindow, nullptr, 0);
  if (dialog == nullptr) return nullptr;
  SetWindowTextA(dialog, WindowTitle().c_str());
  presetup.ProgressBar = GetDlgItem(dialog, PresetupDialogProgress);
  return dialog;
}

void ShowPresetupWindow()
{
  // Created once per PreparePackages call and reused for later packages; only the bar position and
  // placement are reset each time.
  if (presetup.Window == nullptr) {
    if (presetup.Bitmap == nullptr)
      presetup.Bitmap = static_cast<HBITMAP>(
          LoadImageA(nullptr, (presetup.Folder + "presetup.bmp").c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    // Without presetup.bmp in the package folder, the DLG_PRESETUP dialog resource is used
    // instead.
    presetup.Window = presetup.Bitmap != nullptr ? CreateBitmapWindow() : CreatePresetupDialog();
    if (presetup.Window == nullptr) return;
    // The bar counts in percent; OnProgress moves it.
    SendMessageA(presetup.ProgressBar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    SendMessageA(presetup.ProgressBar, PBM_SETSTEP, 1, 0);
  }
  SendMessageA(presetup.ProgressBar, PBM_SETPOS, 0, 0);
  if (SplashVisible()) {
    // Out of the splash's way: the bottom-right corner of the work area.
    RECT work, box;
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    GetWindowRect(presetup.Window, &box);
    // Example: a work area whose right edge is 1920 and a 400-pixel-wide window give x = 1500.
    SetWindowPos(presetup.Window, nullptr, work.right - (box.right - box.left) - 20,
                 work.bottom - (box.bottom - box.top) - 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    CenterWindow(presetup.Window);
  }
  ShowWindow(presetup.Window, SW_SHOW);
  RedrawNow(presetup.Window);
}

bool PresetupWindowVisible() { return presetup.Window != nullptr && IsWindowVisible(presetup.Window) != FALSE; }

std::string BaseName(const std::string& name)
{
  // Example: "sub\Presetup.bmp" gives "Presetup"; with no backslash, npos + 1 wraps to 0 and the
  // whole name is kept.
  const std::string file = name.substr(name.find_last_of('\\') + 1);
  return file.substr(0, file.find_last_of('.'));
}

int OnBeforeFile(const std::string& name, std::string& destination)
{
  // Shown only when not silent, when the package's flags allow it, when there are bytes to count,
  // and when it is not already up.
  if (!presetup.NoDisplay && !presetup.NoPresetupWindow && presetup.Total > 0 && !PresetupWindowVisible()) {
    // The window waits for its own bitmap and region, which a package lists first.
    const std::string base = BaseName(name);
    if (!SameTextAscii(base, "splash") && !SameTextAscii(base, "presetup")) ShowPresetupWindow();
  }
  // The application's files come last in a package; they wait for the installation.
  if (SameTextAscii(name.substr(0, DataFolder.size()), DataFolder)) return uaStop;
  destination = presetup.Folder + name;
  // Creates any subfolders named in the entry's path.
  ForceFolders(ExtractFilePath(destination));
  return uaExtract;
}

int OnAfterFile(const std::string& name, const std::string& destination)
{
  // The splash appears as soon as its bitmap is out, unless display is suppressed or a splash is
  // already shown.
  if (!presetup.NoDisplay && !SplashVisible() && SameTextAscii(name, "splash.bmp")) ShowSplash(destination);
  // Packages list the splash's region after its bitmap.
  if (SplashVisible() && SameTextAscii(name, "splash.rgn")) ShapeSplash(destination);
  return 1;
}

int OnProgress(DWORD blockBytes)
{
  presetup.Done += blockBytes;
  // Example: Total 2,000,000 and Done 500,000 set 25 percent; both sums cover every package of the
  // call.
  if (presetup.Total > 0 && presetup.ProgressBar != nullptr)
    SendMessageA(presetup.ProgressBar, PBM_SETPOS,
                 static_cast<WPARAM>(std::lrint(static_cast<double>(presetup.Done) / presetup.Total * 100)), 0);
  // The windows are painted, and answer the system, while a large package unpacks.
  if (presetup.Window != nullptr || SplashVisible()) ProcessMessages();
  return 1;
}

bool PreparePackage(TkvPackage& package, std::string& failure)
{
  presetup.Folder = IncludeTrailingBackslash(package.TempPath);
  ForceFolders(presetup.Folder);
  presetup.FileName = package.FileName;
  if (presetup.Window != nullptr) SetWindowTextA(presetup.Window, WindowTitle().c_str());
  // The unpacker library is expected in the run's temp folder, and the scrambled flag comes from
  // the trailer.
  TkvUnpacker unpacker(Setup.TempFolder + "unpack.dll", package.FullFileName, (package.Flags & pfScrambled) != 0);
  const bool unpacked = unpacker.Enumerate(
      [](const std::string& name, DWORD, DWORD, const FILETIME&, std::string& destination) {
        return OnBeforeFile(name, destination);
      },
      [](const std::string& name, DWORD, DWORD, const FILETIME&, const std::string& destination) {
        return OnAfterFile(name, destination);
      },
      nullptr,
      [](const std::string&, const std::string&, DWORD, DWORD blockBytes, DWORD) { return OnProgress(blockBytes); });
  // The failure text is taken whether or not unpacking succeeded.
  failure = unpacker.FailureText();
  return unpacked;
}

bool PrepareAll(std::string& failure)
{
  const TkvPackages& packages = *Setup.MainDatabase->Packages;
  presetup.Total = 0;
  // Total counts only packages still to prepare, using their trailers' PresetupSize.
  for (int i = 0; i < packages.Count(); ++i)
    if (!packages.Items(i)->Prepared) presetup.Total += static_cast<uint32_t>(packages.Items(i)->PresetupSize);
  // Kilobytes to the nearest whole one, a half to the even neighbour.
  if (DiskFreeKB(Setup.TempFolder) < static_cast<DWORD>(std::lrint(presetup.Total / 1024.0))) {
    // The limit is rounded: 1536 bytes (1.5 KB) asks for 2 KB free, and 2560 bytes (2.5 KB) also
    // asks for only 2.
    ShowError("Insufficient free disk space.");
    return false;
  }
  presetup.Done = 0;
  for (int i = 0; i < packages.Count(); ++i) {
    TkvPackage& package = *packages.Items(i);
    // Set before the Prepared check, so these follow every package in turn, prepared or not; the
    // pause below uses the last package's flags.
    presetup.NoDisplay = GetVariableInt(Setup.MainDatabase.get(), "SilentMode", 0) != 0 ||
                         (package.Flags & pfNoPresetupDisplay) != 0;
    presetup.NoPresetupWindow = (package.Flags & pfNoPresetupWindow) != 0;
    if (package.Prepared) continue;
    if (!PreparePackage(package, failure)) return false;
    package.Prepared = true;
  }
  // A 100 ms pause after unpacking, unless the last package in the list suppresses display.
  if (!presetup.NoDisplay) Sleep(100);
  return true;
}

}  // namespace

bool PreparePackages(std::string* failure)
{
  std::string why;
  const bool prepared = PrepareAll(why);
  if (failure != nullptr) *failure = why;
  // Runs whether or not preparing succeeded; the window is destroyed before the bitmap it paints.
  if (presetup.Window != nullptr) DestroyWindow(presetup.Window);
  if (presetup.Bitmap != nullptr) DeleteObject(presetup.Bitmap);
  // A fresh TPresetup clears the window and bitmap handles, so the next call creates its windows
  // anew.
  presetup = TPresetup();
  CloseSplash();
  return prepared;
}
