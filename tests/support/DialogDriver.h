// Plays the person in front of a dialog window of another program (such as the
// uninstaller's): finds it on the display by a control it holds, reads what its controls
// show, presses its buttons and keeps a screenshot of it.
#pragma once
#include <windows.h>

#include <string>

class TDialogDriver {
public:
  // Waits up to `timeoutMs` for a visible dialog window that holds the control `id`;
  // false when none came.
  bool WaitFor(int id, DWORD timeoutMs);
  // Waits up to `timeoutMs` for the dialog to close; false when it stayed.
  bool WaitGone(DWORD timeoutMs) const;

  std::string Caption() const;
  std::string Text(int id) const;
  bool Visible(int id) const;
  // As a click would.
  void Press(int id) const;
  // Keeps the window as `name`.png in `folder`.
  bool Screenshot(const std::string& folder, const std::string& name) const;

private:
  HWND window_ = nullptr;
};
