/*
 * Shows a package's bitmap file in a centred popup window, which may be shaped by a region file
 * and faded by constant alpha, and keeps it up until its display time has passed. All state lives
 * in one file-level record. ShowSplash fills it, ShapeSplash reads its window, and CloseSplash
 * empties it, so a shape only takes effect after ShowSplash has made a window. CloseSplash frees
 * both the window and the bitmap it paints.
 */
#include "engine/Splash.h"

#include <windows.h>

#include "engine/Main.h"
#include "engine/MainWnd.h"
#include "engine/RgnCompiler.h"
#include "lib/lvFileUtils.h"
#include "lib/lvHandles.h"
#include "lib/lvUtils2.h"

namespace {

// Window is null whenever no splash is up, which ShapeSplash, CloseSplash and SplashVisible test.
struct TSplash {
  HWND Window = nullptr;
  HBITMAP Bitmap = nullptr;
  DWORD DisplayMs = 0;
  DWORD ShownAt = 0;
};
TSplash splash;

LRESULT CALLBACK SplashProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
  if (message == WM_PAINT) {
    PaintBitmap(window, splash.Bitmap);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// Display seconds and opacity from the file's last 8 bytes.
void ReadTail(const std::string& path, DWORD& seconds, DWORD& opacity)
{
  // These defaults stand whenever the tail cannot be read: no minimum display time, fully opaque.
  seconds = 0;
  opacity = 100;
  TFileHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return;
  DWORD tail[2] = {};
  DWORD read = 0;
  // Any failed seek or short read leaves the defaults. The two values are read as raw DWORDs in
  // the machine's byte order.
  if (SetFilePointer(file.Get(), -8, nullptr, FILE_END) == INVALID_SET_FILE_POINTER ||
      !ReadFile(file.Get(), tail, sizeof tail, &read, nullptr) || read != sizeof tail)
    return;
  seconds = tail[0];
  opacity = tail[1];
}

// Constant alpha through the system's layered windows, which Windows 2000 and later
// offer; bound at run time so that the program still starts on older systems.
void SetOpacity(HWND window, DWORD percent)
{
  using TSetLayeredWindowAttributes = BOOL(WINAPI*)(HWND, COLORREF, BYTE, DWORD);
  // The lookup runs once per process and the static keeps it; it is null where user32 has no such
  // function.
  static const auto setAttributes = reinterpret_cast<TSetLayeredWindowAttributes>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "SetLayeredWindowAttributes")));
  if (setAttributes == nullptr) return;
  // The layered style has to be on the window before the alpha attribute takes effect.
  SetWindowLongA(window, GWL_EXSTYLE, GetWindowLongA(window, GWL_EXSTYLE) | WS_EX_LAYERED);
  // percent × 2.55 to the nearest integer, a half to the even one, in whole numbers.
  const DWORD scaled = percent * 255;
  DWORD alpha = scaled / 100;
  const DWORD rest = scaled % 100;
  // Example with 50 percent: 12750 gives 127, rest 50, and 127 is odd, so alpha becomes 128. With
  // 30: 7650 gives 76, rest 50, 76 is even and stays.
  if (rest > 50 || (rest == 50 && alpha % 2 == 1)) ++alpha;
  setAttributes(window, 0, static_cast<BYTE>(alpha), LWA_ALPHA);
}

}  // namespace

void ShowSplash(const std::string& path)
{
  if (!FileOrFolderExists(path)) return;
  DWORD seconds = 0, opacity = 100;
  ReadTail(path, seconds, opacity);
  HBITMAP bitmap = static_cast<HBITMAP>(LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
  if (bitmap == nullptr) return;
  BITMAP info = {};
  GetObjectA(bitmap, sizeof info, &info);
  RECT work;
  if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0))
    SetRect(&work, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  // The bitmap is centred on the size of the work area. A bitmap larger than that area gives a
  // negative offset.
  const int left = (work.right - work.left - info.bmWidth) / 2;
  const int top = (work.bottom - work.top - info.bmHeight) / 2;
  HWND window = CreateWindowExA(0, MainWindowClassName, "KVSplashWindow", WS_POPUP, left, top, info.bmWidth,
                                info.bmHeight, Setup.MainWindow, nullptr, GetModuleHandleA(nullptr), nullptr);
  if (window == nullptr) {
    DeleteObject(bitmap);
    return;
  }
  splash.Bitmap = bitmap;
  splash.Window = window;
  splash.DisplayMs = seconds * 1000;
  // The window is subclassed after creation, so WM_PAINT draws the bitmap. Messages sent during
  // CreateWindowExA still go to the main window class's procedure.
  SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SplashProc));
  ShapeSplash(ChangeFileExt(path, ".rgn"));
  // An opacity of 100 or more skips layering altogether.
  if (opacity < 100) SetOpacity(window, opacity);
  ShowWindow(window, SW_SHOW);
  RedrawNow(window);
  // CloseSplash measures the display time from here, after the first paint.
  splash.ShownAt = GetTickCount();
}

void ShapeSplash(const std::string& regionFile)
{
  if (splash.Window == nullptr || !FileOrFolderExists(regionFile)) return;
  // The window owns the region from here on.
  if (HRGN region = LoadRegionFile(regionFile, 0, static_cast<DWORD>(GetFileSizeByName(regionFile))))
    SetWindowRgn(splash.Window, region, TRUE);
}

void CloseSplash()
{
  if (splash.Window != nullptr) {
    // The package asked for its splash to be seen this long, however fast the unpacking.
    for (;;) {
      const DWORD now = GetTickCount();
      // If the tick count is below the start, the counter has wrapped, and the wait ends at once.
      if (now < splash.ShownAt || now - splash.ShownAt >= splash.DisplayMs) break;
      // Messages keep being dispatched, so the splash and other windows still paint while the wait
      // lasts.
      ProcessMessages();
      Sleep(10);
    }
    DestroyWindow(splash.Window);
    splash.Window = nullptr;
  }
  // The bitmap is freed only after the window that paints it is gone.
  if (splash.Bitmap != nullptr) DeleteObject(splash.Bitmap);
  splash.Bitmap = nullptr;
}

// False after CloseSplash, and also while the window exists but is hidden.
bool SplashVisible() { return splash.Window != nullptr && IsWindowVisible(splash.Window) != FALSE; }
