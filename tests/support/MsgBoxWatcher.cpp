/*
 * Runs a background thread that polls every 30 ms for visible message boxes of any process. It
 * records each box's caption, text, icon, owner and bounds, and answers it with the next button id
 * from a queue, or with IDOK once the queue is empty. A box is handled once while its handle stays
 * on screen; the list of handled handles is used by the thread alone. The records and the button
 * queue are shared with the caller under a critical section. An icon is recognised by handle when
 * it is a shared system icon, otherwise by comparing the control's pixels with each standard icon
 * drawn on the same background.
 */
#include "support/MsgBoxWatcher.h"

#include <algorithm>

namespace {

class TLock {
public:
  // Holds the critical section for the object's lifetime.
  explicit TLock(CRITICAL_SECTION& section) : section_(section) { EnterCriticalSection(&section_); }
  ~TLock() { LeaveCriticalSection(&section_); }

private:
  CRITICAL_SECTION& section_;
};

std::string ClassOf(HWND window)
{
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

// Works across processes: WM_GETTEXT is marshalled by the system.
std::string TextOf(HWND window)
{
  char text[2048] = {};
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                           SMTO_ABORTIFHUNG, 2000, &length))
    return {};
  return text;
}

struct TKnownIcon {
  LPCSTR Id;
  TBoxIcon Icon;
};
const TKnownIcon KnownIcons[] = {{IDI_HAND, TBoxIcon::Error},
                                 {IDI_EXCLAMATION, TBoxIcon::Warning},
                                 {IDI_ASTERISK, TBoxIcon::Information},
                                 {IDI_QUESTION, TBoxIcon::Question}};

std::vector<DWORD> PixelsOf(HDC dc, HBITMAP bitmap, int width, int height)
{
  BITMAPINFO info = {};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::vector<DWORD> pixels(static_cast<size_t>(width) * height);
  // A negative height gives top-down rows and 32 bits give one DWORD per pixel, so pixel i lies at
  // row i / width, column i % width.
  GetDIBits(dc, bitmap, 0, height, pixels.data(), &info, DIB_RGB_COLORS);
  return pixels;
}

// Icon handles of another process mean nothing here, so a box of another process is
// recognised by what its icon control shows: the standard icon drawn on the same ground.
TBoxIcon IconByPixels(HWND control)
{
  RECT client;
  GetClientRect(control, &client);
  // Client rectangles start at 0,0, so right and bottom are the size.
  int width = client.right;
  int height = client.bottom;
  if (width <= 0 || height <= 0) return TBoxIcon::Unknown;
  // Read from the screen: another process's window surface is not ours to read.
  POINT origin = {0, 0};
  ClientToScreen(control, &origin);
  HDC windowDc = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(windowDc);
  HBITMAP bitmap = CreateCompatibleBitmap(windowDc, width, height);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, windowDc, origin.x, origin.y, SRCCOPY);
  // The bitmap leaves the memory DC before each read, as GetDIBits expects a bitmap not selected
  // into a DC.
  SelectObject(memory, previous);
  std::vector<DWORD> shown = PixelsOf(memory, bitmap, width, height);

  TBoxIcon best = TBoxIcon::Unknown;
  // A standard icon wins only with fewer differing pixels than a tenth of the control; a 32x32
  // control allows at most 102. Of those under the bar, the fewest wins, and a tie keeps the icon
  // earlier in the table.
  size_t bestDifference = shown.size() / 10;  // more than this: none of ours
  for (const TKnownIcon& known : KnownIcons) {
    previous = SelectObject(memory, bitmap);
    // The shown pixel at the control's top-left corner is taken as the background colour.
    COLORREF ground = GetPixel(windowDc, origin.x, origin.y);
    HBRUSH brush = CreateSolidBrush(ground);
    FillRect(memory, &client, brush);
    DeleteObject(brush);
    DrawIconEx(memory, 0, 0, LoadIconA(nullptr, known.Id), 0, 0, 0, nullptr, DI_NORMAL | DI_DEFAULTSIZE);
    SelectObject(memory, previous);
    std::vector<DWORD> drawn = PixelsOf(memory, bitmap, width, height);
    size_t difference = 0;
    // Only the colour bytes count; the top byte of each pixel is masked off.
    for (size_t i = 0; i < shown.size(); ++i) difference += (shown[i] & 0xFFFFFF) != (drawn[i] & 0xFFFFFF);
    if (difference < bestDifference) {
      bestDifference = difference;
      best = known.Icon;
    }
  }
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, windowDc);
  return best;
}

TBoxIcon IconOf(HWND control, HICON icon)
{
  if (!icon) return TBoxIcon::None;
  for (const TKnownIcon& known : KnownIcons)
    if (LoadIconA(nullptr, known.Id) == icon) return known.Icon;
  return IconByPixels(control);
}

struct TChildScan {
  std::string Text;
  HWND IconControl = nullptr;
  HICON Icon = nullptr;
};

BOOL CALLBACK ScanChild(HWND child, LPARAM data)
{
  auto* scan = reinterpret_cast<TChildScan*>(data);
  if (ClassOf(child) != "Static") return TRUE;
  LONG style = GetWindowLongA(child, GWL_STYLE);
  // Of several icon controls the last one seen is kept; text is read from statics until one gives
  // non-empty text.
  if ((style & SS_TYPEMASK) == SS_ICON) {
    scan->IconControl = child;
    scan->Icon = reinterpret_cast<HICON>(SendMessageA(child, STM_GETICON, 0, 0));
  } else if (scan->Text.empty()) {
    scan->Text = TextOf(child);
  }
  return TRUE;
}

BOOL CALLBACK FindButton(HWND child, LPARAM data)
{
  if (ClassOf(child) != "Button") return TRUE;
  *reinterpret_cast<bool*>(data) = true;
  return FALSE;
}

// A message box is a dialog with buttons; the setup program's progress dialog has none.
BOOL CALLBACK CollectBox(HWND window, LPARAM data)
{
  if (!IsWindowVisible(window) || ClassOf(window) != "#32770") return TRUE;
  bool hasButton = false;
  EnumChildWindows(window, FindButton, reinterpret_cast<LPARAM>(&hasButton));
  if (hasButton) reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
  return TRUE;
}

}  // namespace

const char* BoxIconName(TBoxIcon icon)
{
  switch (icon) {
    case TBoxIcon::None: return "none";
    case TBoxIcon::Error: return "error";
    case TBoxIcon::Warning: return "warning";
    case TBoxIcon::Information: return "information";
    case TBoxIcon::Question: return "question";
    case TBoxIcon::Unknown: break;
  }
  // Unknown, like any value outside the enumeration, reads "unknown".
  return "unknown";
}

TMsgBoxWatcher::TMsgBoxWatcher(std::deque<int> buttons, std::function<void(const TBoxRecord&)> onBox)
    : buttons_(std::move(buttons)), onBox_(std::move(onBox))
{
  // The section and event must exist before the thread starts, because it begins polling at once.
  // The event is manual-reset, so once set it stays set.
  InitializeCriticalSection(&lock_);
  stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  thread_ = CreateThread(nullptr, 0, ThreadMain, this, 0, nullptr);
}

TMsgBoxWatcher::~TMsgBoxWatcher()
{
  // The thread is stopped before the event and section it uses are released.
  Stop();
  CloseHandle(stop_);
  DeleteCriticalSection(&lock_);
}

void TMsgBoxWatcher::Stop()
{
  // A second call, or the destructor after Stop, does nothing.
  if (!thread_) return;
  SetEvent(stop_);
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  thread_ = nullptr;
}

std::vector<TBoxRecord> TMsgBoxWatcher::Records()
{
  TLock hold(lock_);
  // Returns a copy taken under the lock, so the caller can read it while the thread keeps adding.
  return records_;
}

DWORD WINAPI TMsgBoxWatcher::ThreadMain(void* self)
{
  auto* watcher = static_cast<TMsgBoxWatcher*>(self);
  do {
    watcher->Poll();
  } while (WaitForSingleObject(watcher->stop_, 30) == WAIT_TIMEOUT);
  watcher->Poll();  // a box that opened just before the stop
  return 0;
}

void TMsgBoxWatcher::Poll()
{
  std::vector<HWND> boxes;
  EnumWindows(CollectBox, reinterpret_cast<LPARAM>(&boxes));
  // A closed box's handle may come back for a new one.
  std::erase_if(handled_, [&](HWND seen) { return std::find(boxes.begin(), boxes.end(), seen) == boxes.end(); });
  for (HWND box : boxes)
    if (std::find(handled_.begin(), handled_.end(), box) == handled_.end()) Handle(box);
}

void TMsgBoxWatcher::Handle(HWND box)
{
  // Let the box finish opening (text set, centred) before reading it.
  Sleep(100);
  // A box that closed during the pause is neither recorded nor added to handled_.
  if (!IsWindow(box)) return;
  handled_.push_back(box);
  TBoxRecord record;
  record.Caption = TextOf(box);
  TChildScan scan;
  EnumChildWindows(box, ScanChild, reinterpret_cast<LPARAM>(&scan));
  record.Text = scan.Text;
  record.Icon = IconOf(scan.IconControl, scan.Icon);
  record.Owner = GetWindow(box, GW_OWNER);
  GetWindowRect(box, &record.Bounds);
  // The callback runs on the watcher thread, outside the lock and before the box is answered.
  if (onBox_) onBox_(record);

  // IDOK is the answer once the queue given to the constructor is used up.
  int button = IDOK;
  {
    TLock hold(lock_);
    records_.push_back(record);
    if (!buttons_.empty()) {
      button = buttons_.front();
      buttons_.pop_front();
    }
  }
  HWND control = GetDlgItem(box, button);
  // Posted so the thread does not wait on the other process; the box acts as if that button were
  // clicked.
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(control));
}
