#include "support/MsgBoxWatcher.h"

#include <algorithm>

namespace {

class TLock {
public:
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

TBoxIcon IconOf(HICON icon)
{
  if (!icon) return TBoxIcon::None;
  struct {
    LPCSTR Id;
    TBoxIcon Icon;
  } const known[] = {{IDI_HAND, TBoxIcon::Error},
                     {IDI_EXCLAMATION, TBoxIcon::Warning},
                     {IDI_ASTERISK, TBoxIcon::Information},
                     {IDI_QUESTION, TBoxIcon::Question}};
  for (const auto& entry : known)
    if (LoadIconA(nullptr, entry.Id) == icon) return entry.Icon;
  return TBoxIcon::Unknown;
}

struct TChildScan {
  std::string Text;
  HICON Icon = nullptr;
};

BOOL CALLBACK ScanChild(HWND child, LPARAM data)
{
  auto* scan = reinterpret_cast<TChildScan*>(data);
  if (ClassOf(child) != "Static") return TRUE;
  LONG style = GetWindowLongA(child, GWL_STYLE);
  if ((style & SS_TYPEMASK) == SS_ICON) {
    scan->Icon = reinterpret_cast<HICON>(SendMessageA(child, STM_GETICON, 0, 0));
  } else if (scan->Text.empty()) {
    scan->Text = TextOf(child);
  }
  return TRUE;
}

BOOL CALLBACK CollectBox(HWND window, LPARAM data)
{
  if (IsWindowVisible(window) && ClassOf(window) == "#32770")
    reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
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
  return "unknown";
}

TMsgBoxWatcher::TMsgBoxWatcher(std::deque<int> buttons, std::function<void(const TBoxRecord&)> onBox)
    : buttons_(std::move(buttons)), onBox_(std::move(onBox))
{
  InitializeCriticalSection(&lock_);
  stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  thread_ = CreateThread(nullptr, 0, ThreadMain, this, 0, nullptr);
}

TMsgBoxWatcher::~TMsgBoxWatcher()
{
  Stop();
  CloseHandle(stop_);
  DeleteCriticalSection(&lock_);
}

void TMsgBoxWatcher::Stop()
{
  if (!thread_) return;
  SetEvent(stop_);
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  thread_ = nullptr;
}

std::vector<TBoxRecord> TMsgBoxWatcher::Records()
{
  TLock hold(lock_);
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
  if (!IsWindow(box)) return;
  handled_.push_back(box);
  TBoxRecord record;
  record.Caption = TextOf(box);
  TChildScan scan;
  EnumChildWindows(box, ScanChild, reinterpret_cast<LPARAM>(&scan));
  record.Text = scan.Text;
  record.Icon = IconOf(scan.Icon);
  record.Owner = GetWindow(box, GW_OWNER);
  GetWindowRect(box, &record.Bounds);
  if (onBox_) onBox_(record);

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
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(control));
}
