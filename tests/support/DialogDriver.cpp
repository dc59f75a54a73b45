/*
 * Finds another program's dialog by polling the top-level windows for a visible standard dialog
 * that holds a given control. Once found, it keeps that window for the reading, clicking and
 * screenshot calls. WaitFor must succeed first: until then the handle is null and every other call
 * acts on no window.
 */
#include "support/DialogDriver.h"

#include "support/Screenshot.h"

namespace {

struct TSearch {
  int Id;
  HWND Found;
};

// Returning FALSE stops EnumWindows at the first visible "#32770" window holding the control, so
// of several matching dialogs the first in enumeration order is taken.
BOOL CALLBACK FindDialog(HWND window, LPARAM data)
{
  auto* search = reinterpret_cast<TSearch*>(data);
  char className[16] = "";
  GetClassNameA(window, className, sizeof className);
  if (!IsWindowVisible(window) || std::string(className) != "#32770" || GetDlgItem(window, search->Id) == nullptr)
    return TRUE;
  search->Found = window;
  return FALSE;
}

// Asked through the window's own message: another process keeps an edit control's text.
std::string TextOf(HWND window)
{
  char text[4096] = "";
  DWORD_PTR copied = 0;
  if (window == nullptr ||
      !SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000,
                           &copied))
    return "";
  // `copied` is the message's result: the characters placed, without the terminator. Text longer
  // than 4095 characters comes back cut.
  return std::string(text, copied);
}

}  // namespace

bool TDialogDriver::WaitFor(int id, DWORD timeoutMs)
{
  const DWORD start = GetTickCount();
  // Being a do-while, a timeout of 0 still makes one search, and the unsigned tick subtraction
  // stays right across the counter's wrap.
  do {
    TSearch search = {id, nullptr};
    EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&search));
    if (search.Found != nullptr) {
      window_ = search.Found;
      Sleep(200);  // its painting
      return true;
    }
    Sleep(50);
  } while (GetTickCount() - start < timeoutMs);
  return false;
}

bool TDialogDriver::WaitGone(DWORD timeoutMs) const
{
  const DWORD start = GetTickCount();
  // With no window found yet, IsWindow fails at once and this reports the dialog gone.
  while (IsWindow(window_) && IsWindowVisible(window_)) {
    if (GetTickCount() - start >= timeoutMs) return false;
    Sleep(50);
  }
  return true;
}

std::string TDialogDriver::Caption() const { return TextOf(window_); }
std::string TDialogDriver::Text(int id) const { return TextOf(GetDlgItem(window_, id)); }

bool TDialogDriver::Visible(int id) const
{
  HWND control = GetDlgItem(window_, id);
  return control != nullptr && IsWindowVisible(control);
}

void TDialogDriver::Press(int id) const
{
  // Posted, not sent, so this returns before the dialog has acted on the click.
  PostMessageA(window_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window_, id)));
}

bool TDialogDriver::Screenshot(const std::string& folder, const std::string& name) const
{
  // Fails harmlessly when the folder exists; only the last level of the path is created.
  CreateDirectoryA(folder.c_str(), nullptr);
  return TScreenshot::OfWindow(window_).SavePng(folder + "\\" + name + ".png");
}
