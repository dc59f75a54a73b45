// Watches the desktop for real message boxes (of any process), records each one and
// presses a scripted button.
#pragma once
#include <windows.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

enum class TBoxIcon { None, Error, Warning, Information, Question, Unknown };

struct TBoxRecord {
  std::string Caption;
  std::string Text;
  TBoxIcon Icon = TBoxIcon::None;
  HWND Owner = nullptr;
  RECT Bounds = {};
};

class TMsgBoxWatcher {
public:
  // `buttons`: the button ids to press, one per box in order; IDOK once they run out.
  // `onBox` runs on the watcher thread while the box is still open.
  explicit TMsgBoxWatcher(std::deque<int> buttons = {},
                          std::function<void(const TBoxRecord&)> onBox = {});
  ~TMsgBoxWatcher();
  TMsgBoxWatcher(const TMsgBoxWatcher&) = delete;
  TMsgBoxWatcher& operator=(const TMsgBoxWatcher&) = delete;

  // Everything seen so far; after Stop(), everything seen at all.
  std::vector<TBoxRecord> Records();
  void Stop();

private:
  static DWORD WINAPI ThreadMain(void* self);
  void Poll();
  void Handle(HWND box);

  std::deque<int> buttons_;
  std::function<void(const TBoxRecord&)> onBox_;
  std::vector<TBoxRecord> records_;
  std::vector<HWND> handled_;
  CRITICAL_SECTION lock_;
  HANDLE stop_ = nullptr;
  HANDLE thread_ = nullptr;
};

const char* BoxIconName(TBoxIcon icon);
