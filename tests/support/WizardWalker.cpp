/*
 * Drives another process's wizard through window messages. WaitForWizard finds the visible
 * top-level dialog that holds IDC_TITLE and IDC_NEXT and keeps it in frame_, which every other
 * method reads, so it must succeed first. The current page is the frame's visible child dialog,
 * looked up afresh on each call. Clicks, the space key and the selection notice are posted rather
 * than sent, so the caller does not block while the wizard handles them.
 */
#include "support/WizardWalker.h"

#include <commctrl.h>

#include "wizard/Resources.h"
#include "support/Screenshot.h"

namespace {

std::string ClassName(HWND window)
{
  char name[64] = "";
  GetClassNameA(window, name, sizeof name);
  return name;
}

// Asked of the control itself: another process's edit control keeps its text to itself.
std::string WindowText(HWND window)
{
  // A five-second timeout keeps a hung wizard from stalling the test, and a null window or a
  // timeout gives an empty string.
  char text[4096] = "";
  DWORD_PTR length = 0;
  if (window != nullptr)
    SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, 5000, &length);
  return text;
}

BOOL CALLBACK FindWizard(HWND window, LPARAM data)
{
  if (IsWindowVisible(window) && ClassName(window) == "#32770" && GetDlgItem(window, IDC_TITLE) != nullptr &&
      GetDlgItem(window, IDC_NEXT) != nullptr) {
    *reinterpret_cast<HWND*>(data) = window;
    return FALSE;
  }
  return TRUE;
}

struct TBoxSearch {
  HWND Wizard;
  HWND Found;
};

BOOL CALLBACK FindBox(HWND window, LPARAM data)
{
  auto* search = reinterpret_cast<TBoxSearch*>(data);
  // Any other visible top-level dialog without a title control matches, whether or not the wizard
  // owns it.
  if (window != search->Wizard && IsWindowVisible(window) && ClassName(window) == "#32770" &&
      GetDlgItem(window, IDC_TITLE) == nullptr) {
    search->Found = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK CollectText(HWND child, LPARAM data)
{
  // Static children without text, such as an icon, are passed over, and the first one with text is
  // taken.
  if (ClassName(child) == "Static" && !WindowText(child).empty()) {
    *reinterpret_cast<std::string*>(data) = WindowText(child);
    return FALSE;
  }
  return TRUE;
}

void PostClick(HWND parent, int id)
{
  // Mimics the BN_CLICKED notification a button sends its parent, with the button's handle as
  // lParam.
  PostMessageA(parent, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(parent, id)));
}

}  // namespace

bool TWizardWalker::WaitForWizard(DWORD timeoutMs)
{
  // Counts 50 ms per poll and ignores the time the enumeration itself takes. frame_ is cleared
  // each round and stays null after a timeout.
  for (DWORD waited = 0; waited < timeoutMs; waited += 50) {
    frame_ = nullptr;
    EnumWindows(FindWizard, reinterpret_cast<LPARAM>(&frame_));
    if (frame_ != nullptr) return true;
    Sleep(50);
  }
  return false;
}

HWND TWizardWalker::CurrentPage() const
{
  for (HWND child = GetWindow(frame_, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
    if (ClassName(child) == "#32770" && IsWindowVisible(child)) return child;
  return nullptr;
}

bool TWizardWalker::WaitForPage(const std::string& title, DWORD timeoutMs)
{
  for (DWORD waited = 0; waited < timeoutMs; waited += 50) {
    // Relies on the frame_ that WaitForWizard found, since it is not searched for again here.
    if (frame_ != nullptr && Title() == title && CurrentPage() != nullptr) {
      Sleep(150);  // its painting
      return true;
    }
    Sleep(50);
  }
  return false;
}

std::string TWizardWalker::Title() const { return FrameText(IDC_TITLE); }
std::string TWizardWalker::FrameText(int id) const { return WindowText(GetDlgItem(frame_, id)); }
std::string TWizardWalker::PageText(int id) const { return WindowText(GetDlgItem(CurrentPage(), id)); }

bool TWizardWalker::PageControlVisible(int id) const
{
  HWND control = GetDlgItem(CurrentPage(), id);
  return control != nullptr && IsWindowVisible(control);
}

bool TWizardWalker::FrameControlVisible(int id) const
{
  HWND control = GetDlgItem(frame_, id);
  return control != nullptr && IsWindowVisible(control);
}

void TWizardWalker::ToggleFeature(int index) const
{
  HWND tree = GetDlgItem(CurrentPage(), IDC_FEATURES);
  LRESULT item = SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0);
  // Steps in visible order, so children of collapsed items are skipped. With the first root item
  // expanded over two children, index 2 picks its second child.
  for (int i = 0; i < index && item != 0; ++i) item = SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXTVISIBLE, item);
  SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, item);
  PostMessageA(tree, WM_KEYDOWN, VK_SPACE, 0);
}

void TWizardWalker::PressFrameButton(int id) const { PostClick(frame_, id); }
void TWizardWalker::PressPageButton(int id) const { PostMessageA(GetDlgItem(CurrentPage(), id), BM_CLICK, 0, 0); }

bool TWizardWalker::FrameControlEnabled(int id) const { return IsWindowEnabled(GetDlgItem(frame_, id)) != FALSE; }

void TWizardWalker::Choose(int comboId, int index) const
{
  HWND page = CurrentPage();
  HWND combo = GetDlgItem(page, comboId);
  SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  // CB_SETCURSEL raises no CBN_SELCHANGE, so the notice is posted to the page for its handler to
  // run.
  PostMessageA(page, WM_COMMAND, MAKEWPARAM(comboId, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
}

void TWizardWalker::SetPageText(int id, const std::string& text) const
{
  SendMessageA(GetDlgItem(CurrentPage(), id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

std::string TWizardWalker::AnswerBox(int button, DWORD timeoutMs) const
{
  for (DWORD waited = 0; waited < timeoutMs; waited += 50) {
    TBoxSearch search = {frame_, nullptr};
    EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
    std::string text;
    // Answered once it has its text: a dialog may show before its owner has filled it.
    if (search.Found != nullptr) EnumChildWindows(search.Found, CollectText, reinterpret_cast<LPARAM>(&text));
    if (!text.empty()) {
      // A brief pause before clicking. An empty string comes back only after the whole timeout has
      // passed.
      Sleep(100);
      PostMessageA(GetDlgItem(search.Found, button), BM_CLICK, 0, 0);
      return text;
    }
    Sleep(50);
  }
  return "";
}

bool TWizardWalker::Screenshot(const std::string& folder, const std::string& name) const
{
  CreateDirectoryA(folder.c_str(), nullptr);
  return TScreenshot::OfWindow(frame_).SavePng(folder + "\\" + name + ".png");
}
