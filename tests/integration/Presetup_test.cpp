// The windows a real setup.exe shows while its package unpacks, watched under the test
// display as a person sees them: found by their names, read by their pixels, and kept as
// screenshots (TARVEX_SCREENSHOTS) for a person to look at.
#include <doctest/doctest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/Screenshot.h"
#include "support/SetupRun.h"
#include "support/TestProcess.h"

namespace {

const COLORREF SplashColour = RGB(30, 160, 60);
const COLORREF BitmapColour = RGB(200, 120, 40);
const COLORREF BarColour = RGB(118, 200, 255);

std::string Packages() { return EnvOrFail("TARVEX_INTEGRATION_PACKAGES") + "\\"; }

RECT WorkArea()
{
  RECT work = {};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  return work;
}

std::string TextOf(HWND window)
{
  char text[512] = "";
  GetWindowTextA(window, text, sizeof text);
  return text;
}

std::string ClassOf(HWND window)
{
  char name[128] = "";
  GetClassNameA(window, name, sizeof name);
  return name;
}

// The pre-setup window: the package's bitmap window or the progress dialog.
BOOL CALLBACK FindPresetup(HWND window, LPARAM data)
{
  const std::string text = TextOf(window);
  if (IsWindowVisible(window) && (text == "KVPresetupWindow" || text.rfind("Preparing \"", 0) == 0)) {
    *reinterpret_cast<HWND*>(data) = window;
    return FALSE;
  }
  return TRUE;
}

struct TSeenWindow {
  bool Seen = false;
  DWORD FirstSeen = 0, LastSeen = 0;
  std::string Class, Title;
  RECT Bounds = {};
  RECT RegionBox = {};
  int RegionKind = ERROR;
  std::vector<RECT> RegionRects;
  LONG ExStyle = 0;
  BYTE Alpha = 0;
  bool AlphaRead = false;
  TScreenshot Shot;  // taken once it had time to paint
  std::set<int> Positions;  // of its progress bar
  TScreenshot ShotWithBar;  // with the bar half way or more
  bool SplashAlongside = false;
};

// Watches the display from its own thread while the setup program runs.
class TWindowWatch {
public:
  TWindowWatch() : stop_(CreateEventA(nullptr, TRUE, FALSE, nullptr))
  {
    thread_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
  }
  ~TWindowWatch() { Stop(); }
  void Stop()
  {
    if (thread_ == nullptr) return;
    SetEvent(stop_);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    CloseHandle(stop_);
    thread_ = nullptr;
  }
  TSeenWindow Splash, Presetup;

private:
  HANDLE stop_ = nullptr, thread_ = nullptr;

  static void Observe(HWND window, TSeenWindow& seen)
  {
    const DWORD now = GetTickCount();
    if (!seen.Seen) {
      seen.Seen = true;
      seen.FirstSeen = now;
      seen.Class = ClassOf(window);
    }
    seen.LastSeen = now;
    seen.Title = TextOf(window);
    GetWindowRect(window, &seen.Bounds);
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    seen.RegionKind = GetWindowRgn(window, region);
    GetRgnBox(region, &seen.RegionBox);
    std::vector<char> data(GetRegionData(region, 0, nullptr));
    if (!data.empty() && GetRegionData(region, static_cast<DWORD>(data.size()), reinterpret_cast<RGNDATA*>(data.data()))) {
      const auto* header = reinterpret_cast<const RGNDATA*>(data.data());
      const auto* rects = reinterpret_cast<const RECT*>(header->Buffer);
      seen.RegionRects.assign(rects, rects + header->rdh.nCount);
    }
    DeleteObject(region);
    seen.ExStyle = GetWindowLongA(window, GWL_EXSTYLE);
    COLORREF key = 0;
    DWORD flags = 0;
    seen.AlphaRead = GetLayeredWindowAttributes(window, &key, &seen.Alpha, &flags) != FALSE;
    if (now - seen.FirstSeen >= 300 && seen.Shot.Width() == 0) seen.Shot = TScreenshot::OfWindow(window);
  }

  static DWORD WINAPI Run(void* self)
  {
    auto& watch = *static_cast<TWindowWatch*>(self);
    do {
      HWND splash = FindWindowA(nullptr, "KVSplashWindow");
      if (splash != nullptr && IsWindowVisible(splash)) Observe(splash, watch.Splash);
      HWND presetup = nullptr;
      EnumWindows(FindPresetup, reinterpret_cast<LPARAM>(&presetup));
      if (presetup != nullptr) {
        Observe(presetup, watch.Presetup);
        watch.Presetup.SplashAlongside = watch.Presetup.SplashAlongside || splash != nullptr;
        if (HWND bar = FindWindowExA(presetup, nullptr, PROGRESS_CLASSA, nullptr)) {
          DWORD_PTR position = 0;
          if (SendMessageTimeoutA(bar, PBM_GETPOS, 0, 0, SMTO_NORMAL, 1000, &position)) {
            watch.Presetup.Positions.insert(static_cast<int>(position));
            if (position >= 50 && watch.Presetup.ShotWithBar.Width() == 0) {
              Sleep(50);  // the bar's own painting
              watch.Presetup.ShotWithBar = TScreenshot::OfWindow(presetup);
            }
          }
        }
      }
    } while (WaitForSingleObject(watch.stop_, 10) == WAIT_TIMEOUT);
    return 0;
  }
};

// Runs a copy of the package `name`, named setup.exe, until its wizard would start (the
// plug-in cancels it), and watches its windows.
void Watch(const std::string& name, TWindowWatch& watch, const std::string& arguments = "")
{
  const std::string medium = MakeTestFolder("presetup-" + name) + "\\";
  REQUIRE(CopyFileA((Packages() + name + "\\setup.exe").c_str(), (medium + "setup.exe").c_str(), FALSE));
  TSetupRunOptions options;
  options.Plugins = {{"ui", {"UI", "answer EV_SHOWDIALOGS 1\n"}}};
  options.Arguments = arguments;
  const TSetupRun run = RunScriptedSetup(medium + "setup.exe", options);
  watch.Stop();
  CHECK(run.Boxes.empty());
}

// The rectangles of a region file, as "left,top,right,bottom" each.
std::string Rectangles(const RECT* rects, size_t count)
{
  std::string text;
  for (size_t i = 0; i < count; ++i)
    text += std::to_string(rects[i].left) + "," + std::to_string(rects[i].top) + "," +
            std::to_string(rects[i].right) + "," + std::to_string(rects[i].bottom) + " ";
  return text;
}

// Where the screenshots are kept: TARVEX_SCREENSHOTS (a folder in the build tree).
std::string ScreenshotPath(const std::string& name)
{
  const std::string folder = EnvOrFail("TARVEX_SCREENSHOTS");
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder + "\\" + name + ".png";
}

void Keep(const TScreenshot& shot, const std::string& name)
{
  REQUIRE(shot.Width() > 0);
  CHECK(shot.SavePng(ScreenshotPath(name)));
}

}  // namespace

TEST_CASE("a package's splash and shaped pre-setup window, as the display shows them")
{
  TWindowWatch watch;
  Watch("presetup", watch);
  const RECT work = WorkArea();

  const TSeenWindow& splash = watch.Splash;
  REQUIRE(splash.Seen);
  Keep(splash.Shot, "splash");
  // Its bitmap's size, centred in the work area; half transparent; its corners cut away.
  CHECK(splash.Bounds.right - splash.Bounds.left == 200);
  CHECK(splash.Bounds.bottom - splash.Bounds.top == 100);
  CHECK(splash.Bounds.left == work.left + (work.right - work.left - 200) / 2);
  CHECK(splash.Bounds.top == work.top + (work.bottom - work.top - 100) / 2);
  CHECK((splash.ExStyle & WS_EX_LAYERED) != 0);
  CHECK(splash.AlphaRead);
  CHECK(splash.Alpha == 128);
  // kvpack made the shape from the bitmap's magenta corners: the one worked out by hand.
  CHECK(splash.RegionKind == COMPLEXREGION);
  const std::string handMade = ReadTextFile(Packages() + "sources\\splash.rgn");
  REQUIRE(handMade.size() > 32);
  CHECK(Rectangles(splash.RegionRects.data(), splash.RegionRects.size()) ==
        Rectangles(reinterpret_cast<const RECT*>(handMade.data() + 32), (handMade.size() - 32) / sizeof(RECT)));
  CHECK(splash.Shot.Pixel(100, 50) == SplashColour);
  CHECK(splash.Shot.Pixel(2, 2) != SplashColour);
  // Up for its three seconds, although the package unpacks faster.
  CHECK(splash.LastSeen - splash.FirstSeen >= 2500);

  const TSeenWindow& presetup = watch.Presetup;
  REQUIRE(presetup.Seen);
  Keep(presetup.Shot, "presetup-shaped");
  CHECK(presetup.Class == "KvtrMainWindow");
  CHECK(presetup.Bounds.right - presetup.Bounds.left == 300);
  CHECK(presetup.Bounds.bottom - presetup.Bounds.top == 220);
  // Out of the splash's way, 20 pixels from the work area's bottom-right corner.
  CHECK(presetup.SplashAlongside);
  CHECK(presetup.Bounds.right == work.right - 20);
  CHECK(presetup.Bounds.bottom == work.bottom - 20);
  CHECK(presetup.RegionKind == COMPLEXREGION);
  CHECK(presetup.Shot.Pixel(150, 100) == BitmapColour);
  CHECK(presetup.Shot.Pixel(5, 5) != BitmapColour);
  CHECK(presetup.Shot.Pixel(295, 215) != BitmapColour);
  // The bar moves, in its colours.
  CHECK(presetup.Positions.size() >= 2);
  Keep(presetup.ShotWithBar, "presetup-shaped-progress");
  CHECK(presetup.ShotWithBar.Count(BarColour) > 0);
}

TEST_CASE("a package without pictures shows the progress dialog, centred and titled with the package")
{
  TWindowWatch watch;
  Watch("presetup-dialog", watch);
  CHECK_FALSE(watch.Splash.Seen);
  const TSeenWindow& dialog = watch.Presetup;
  REQUIRE(dialog.Seen);
  Keep(dialog.Shot, "presetup-dialog");
  CHECK(dialog.Class == "#32770");
  CHECK(dialog.Title == "Preparing \"setup\" package...");
  const RECT work = WorkArea();
  const int width = dialog.Bounds.right - dialog.Bounds.left;
  const int height = dialog.Bounds.bottom - dialog.Bounds.top;
  CHECK(std::abs(dialog.Bounds.left - (work.left + (work.right - work.left - width) / 2)) <= 1);
  CHECK(std::abs(dialog.Bounds.top - (work.top + (work.bottom - work.top - height) / 2)) <= 1);
  CHECK(dialog.Positions.size() >= 2);
  Keep(dialog.ShotWithBar, "presetup-dialog-progress");
}

TEST_CASE("flag 2 unpacks with the splash only; flag 4 and silent mode show no window at all")
{
  struct TCase {
    const char* Package;
    const char* Arguments;
    bool Splash;
  };
  const TCase cases[] = {
      {"presetup-splashonly", "", true},
      {"presetup-nodisplay", "", false},
      {"presetup", "/S", false},
  };
  for (const TCase& c : cases) {
    CAPTURE(c.Package);
    CAPTURE(c.Arguments);
    TWindowWatch watch;
    Watch(c.Package, watch, c.Arguments);
    CHECK(watch.Splash.Seen == c.Splash);
    CHECK_FALSE(watch.Presetup.Seen);
  }
}
