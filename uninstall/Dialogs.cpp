/*
 * Shows the uninstaller's windows from dialog resources. AskStart runs the start dialog modally:
 * it hands the texts and the repair flag to the dialog procedure through a pointer to a stack
 * structure, and turns the dialog's end value back into a choice. TProgressWindow keeps a modeless
 * dialog whose bar advances one unit per Step and which answers the system at most every
 * PaintInterval milliseconds. ShowFinish builds the closing message from a removal result. The
 * start and progress windows take the program's MAINICON and the application's name as caption.
 */
#include "Dialogs.h"

#include <commctrl.h>

#include "Resources.h"
#include "lib/lvUtils2.h"

namespace {

// Longer lists would make the box taller than the screen.
const size_t ListedItems = 20;
// The progress window answers the system at least this often, in milliseconds.
const DWORD PaintInterval = 50;

// Lives on AskStart's stack; DialogBoxParamA is modal, so the reference stays valid while the
// dialog runs.
struct TStartWindow {
  const TTexts& Texts;
  bool OfferRepair;
};

void SetIcon(HWND window)
{
  HICON icon = LoadIconA(GetModuleHandleA(nullptr), "MAINICON");
  SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

void InitStartWindow(HWND window, const TStartWindow& start)
{
  const TTexts& texts = start.Texts;
  SetWindowTextA(window, texts.AppName().c_str());
  SetIcon(window);
  SetDlgItemTextA(window, IDC_UNINSTALL_TEXT, texts(TText::StartText).c_str());
  SetDlgItemTextA(window, IDC_UNINSTALL_REMOVE, texts(TText::StartRemove).c_str());
  SetDlgItemTextA(window, IDCANCEL, texts(TText::StartCancel).c_str());
  if (start.OfferRepair) {
    SetDlgItemTextA(window, IDC_UNINSTALL_REPAIRTEXT, texts(TText::StartRepairText).c_str());
    SetDlgItemTextA(window, IDC_UNINSTALL_REPAIR, texts(TText::StartRepair).c_str());
    return;
  }
  // Remove takes Repair's place beside Cancel.
  HWND repair = GetDlgItem(window, IDC_UNINSTALL_REPAIR);
  RECT place;
  GetWindowRect(repair, &place);
  MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&place), 2);
  SetWindowPos(GetDlgItem(window, IDC_UNINSTALL_REMOVE), nullptr, place.left, place.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ShowWindow(repair, SW_HIDE);
  ShowWindow(GetDlgItem(window, IDC_UNINSTALL_REPAIRTEXT), SW_HIDE);
}

INT_PTR CALLBACK StartProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
  switch (message) {
  case WM_INITDIALOG:
    // lParam is the pointer that AskStart passed as the dialog's init parameter; it is read only
    // here.
    InitStartWindow(window, *reinterpret_cast<const TStartWindow*>(lParam));
    SetForegroundWindow(window);
    return TRUE;
  case WM_COMMAND:
    switch (LOWORD(wParam)) {
    case IDC_UNINSTALL_REMOVE:
      EndDialog(window, static_cast<INT_PTR>(TStartChoice::Remove));
      return TRUE;
    case IDC_UNINSTALL_REPAIR:
      EndDialog(window, static_cast<INT_PTR>(TStartChoice::Repair));
      return TRUE;
    case IDCANCEL:
      EndDialog(window, static_cast<INT_PTR>(TStartChoice::Cancel));
      return TRUE;
    }
    // Other commands return FALSE and are left to the default dialog handling.
    break;
  }
  return FALSE;
}

// Handles nothing and has no button to end the dialog; TRUE for WM_INITDIALOG lets the system set
// the default focus.
INT_PTR CALLBACK ProgressProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

}  // namespace

TStartChoice AskStart(const TTexts& texts, bool offerRepair)
{
  TStartWindow start = {texts, offerRepair};
  const INT_PTR choice = DialogBoxParamA(GetModuleHandleA(nullptr), "DLG_START", nullptr, StartProc,
                                         reinterpret_cast<LPARAM>(&start));
  // Any other end value, such as -1 when the dialog cannot be created, counts as Cancel.
  return choice == static_cast<INT_PTR>(TStartChoice::Remove)   ? TStartChoice::Remove
         : choice == static_cast<INT_PTR>(TStartChoice::Repair) ? TStartChoice::Repair
                                                                : TStartChoice::Cancel;
}

TProgressWindow::TProgressWindow(const TTexts& texts, int itemCount)
    : window_(CreateDialogParamA(GetModuleHandleA(nullptr), "DLG_PROGRESS", nullptr, ProgressProc, 0))
{
  HWND window = window_.Get();
  // When the dialog cannot be created, Step also does nothing, and the removal goes on without a
  // visible window.
  if (window == nullptr) return;
  SetWindowTextA(window, texts.AppName().c_str());
  SetIcon(window);
  SetDlgItemTextA(window, IDC_UNINSTALL_TEXT, texts(TText::ProgressText).c_str());
  // The range runs from 0 to itemCount, so each Step moves the bar by exactly one item.
  SendDlgItemMessageA(window, IDC_UNINSTALL_PROGRESS, PBM_SETRANGE32, 0, itemCount);
  ShowWindow(window, SW_SHOW);
  ProcessMessages();
}

void TProgressWindow::Step(const std::string& item)
{
  HWND window = window_.Get();
  if (window == nullptr) return;
  SetDlgItemTextA(window, IDC_UNINSTALL_ITEM, item.c_str());
  SendDlgItemMessageA(window, IDC_UNINSTALL_PROGRESS, PBM_SETPOS, ++done_, 0);
  // The unsigned subtraction stays right when the tick count wraps. Because lastPainted_ starts at
  // 0, the first Step always pumps. With steps 20 ms apart, pumping happens at 0, 60, 120 ms, so
  // on every third step.
  if (GetTickCount() - lastPainted_ < PaintInterval) return;
  ProcessMessages();
  lastPainted_ = GetTickCount();
}

void ShowFinish(const TTexts& texts, const TRemovalResult& result)
{
  std::string text = texts(result.NotRemoved.empty() ? TText::Removed : TText::Incomplete);
  // Items are joined with CR LF, and at most ListedItems are shown: with 25 items, the first 20
  // appear, followed by "...".
  for (size_t i = 0; i < result.NotRemoved.size() && i < ListedItems; ++i) text += "\r\n" + result.NotRemoved[i];
  if (result.NotRemoved.size() > ListedItems) text += "\r\n...";
  if (result.RestartNeeded) text += "\r\n\r\n" + texts(TText::Restart);
  // A removal that is complete but needs a restart still shows as information; only items left
  // behind make it a warning.
  if (result.NotRemoved.empty()) ShowInfo(text);
  else ShowWarning(text);
}
