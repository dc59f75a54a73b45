#include "Wizard.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <vector>

#include "Host.h"
#include "Resources.h"
#include "Texts.h"
#include "VisualStyles.h"

namespace wizard {

namespace {

enum class TPage { Welcome, Licence, Folder, Features, Ready, Progress, Finish };

struct TWizard {
  HWND Frame = nullptr;
  HWND Page = nullptr;
  TPage Current = TPage::Welcome;
  std::vector<TPage> Shown;  // the pages before the installation, in order
  enum { Running, Install, Cancelled, Done } State = Running;
  bool Success = false;
  std::vector<TFeature> Features;
  std::vector<HTREEITEM> FeatureItems;
  HIMAGELIST CheckImages = nullptr;
  bool Filling = false;  // the page is being filled, not changed by the user
};
TWizard w;

void SetText(HWND window, int id, const std::string& text) { SetDlgItemTextA(window, id, text.c_str()); }

std::string GetText(HWND window, int id)
{
  char text[1024] = "";
  GetDlgItemTextA(window, id, text, sizeof text);
  return text;
}

std::string PageKey(TPage page)
{
  static const char* const keys[] = {"Welcome", "Licence", "Folder", "Features", "Ready", "Progress", "Finish"};
  return keys[static_cast<int>(page)];
}

// The licence file: the variable LicenseFile, a plain text file.
std::string LicenceText()
{
  const std::string file = Host.Parse(Host.Variable("LicenseFile"));
  if (file.empty()) return "";
  HANDLE handle = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return "";
  std::string text(GetFileSize(handle, nullptr), '\0');
  DWORD read = 0;
  if (!text.empty()) ReadFile(handle, &text[0], static_cast<DWORD>(text.size()), &read, nullptr);
  CloseHandle(handle);
  text.resize(read);
  return text;
}

// A page is shown only when it has something to show.
std::vector<TPage> PagesToShow()
{
  std::vector<TPage> pages = {TPage::Welcome};
  if (!Host.Variable("LicenseFile").empty()) pages.push_back(TPage::Licence);
  if (Host.Variable("HideFolderPage") != "1") pages.push_back(TPage::Folder);
  if (!Host.Features().empty() || Host.InstallTypes().size() > 1) pages.push_back(TPage::Features);
  pages.push_back(TPage::Ready);
  return pages;
}

// Three check states drawn by the system: clear, ticked, and ticked but dimmed (partly).
HIMAGELIST MakeCheckImages(HWND tree)
{
  const int size = 16;
  HIMAGELIST images = NewImageList(size, size, ILC_COLOR24 | ILC_MASK, 4);
  HDC screen = GetDC(tree);
  HDC dc = CreateCompatibleDC(screen);
  const UINT states[] = {DFCS_BUTTONCHECK, DFCS_BUTTONCHECK, DFCS_BUTTONCHECK | DFCS_CHECKED,
                         DFCS_BUTTONCHECK | DFCS_CHECKED | DFCS_INACTIVE};
  for (UINT state : states) {
    HBITMAP bitmap = CreateCompatibleBitmap(screen, size, size);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT box = {0, 0, size, size};
    FillRect(dc, &box, GetSysColorBrush(COLOR_WINDOW));
    RECT check = {2, 2, size - 2, size - 2};
    DrawFrameControl(dc, &check, DFC_BUTTON, state | DFCS_FLAT);
    SelectObject(dc, old);
    AddMaskedImage(images, bitmap, RGB(255, 0, 255));
    DeleteObject(bitmap);
  }
  DeleteDC(dc);
  ReleaseDC(tree, screen);
  return images;
}

// State images: 1 clear, 2 ticked, 3 partly.
void ShowFeatureStates()
{
  HWND tree = GetDlgItem(w.Page, IDC_FEATURES);
  for (size_t i = 0; i < w.Features.size(); ++i) {
    const int state = Host.FeatureState(w.Features[i].ID);
    const int image = state == TV_FEATURE_SELECTED ? 2 : state == TV_FEATURE_PARTIAL ? 3 : 1;
    TVITEMA item = {};
    item.mask = TVIF_STATE;
    item.hItem = w.FeatureItems[i];
    item.stateMask = TVIS_STATEIMAGEMASK;
    item.state = INDEXTOSTATEIMAGEMASK(image);
    SendMessageA(tree, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&item));
  }
}

void FillFeatures()
{
  HWND tree = GetDlgItem(w.Page, IDC_FEATURES);
  w.Features = Host.Features();
  w.FeatureItems.clear();
  if (w.CheckImages == nullptr) w.CheckImages = MakeCheckImages(tree);
  SendMessageA(tree, TVM_SETIMAGELIST, TVSIL_STATE, reinterpret_cast<LPARAM>(w.CheckImages));
  // Filled anew when the language changes.
  SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  for (const TFeature& feature : w.Features) {
    HTREEITEM parent = TVI_ROOT;
    for (size_t i = 0; i < w.FeatureItems.size(); ++i)
      if (w.Features[i].ID == feature.ParentID) parent = w.FeatureItems[i];
    std::string name = feature.Name.empty() ? feature.ID : feature.Name;
    TVINSERTSTRUCTA insert = {};
    insert.hParent = parent;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT;
    insert.item.pszText = &name[0];
    w.FeatureItems.push_back(reinterpret_cast<HTREEITEM>(
        SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&insert))));
    SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(parent));
  }
  ShowFeatureStates();

  HWND types = GetDlgItem(w.Page, IDC_INSTALLTYPE);
  SendMessageA(types, CB_RESETCONTENT, 0, 0);
  const std::vector<TInstallType> installTypes = Host.InstallTypes();
  for (const TInstallType& type : installTypes) {
    SendMessageA(types, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>((type.Name.empty() ? type.ID : type.Name).c_str()));
  }
  ShowWindow(types, installTypes.size() > 1 ? SW_SHOW : SW_HIDE);
  ShowWindow(GetDlgItem(w.Page, IDC_TYPELABEL), installTypes.size() > 1 ? SW_SHOW : SW_HIDE);
}

// A click on a feature's check box turns it on or off; the engine decides what follows.
void ToggleFeature(HTREEITEM clicked)
{
  for (size_t i = 0; i < w.FeatureItems.size(); ++i) {
    if (w.FeatureItems[i] != clicked) continue;
    const TFeature& feature = w.Features[i];
    if (!feature.Required) Host.SetFeatureState(feature.ID, Host.FeatureState(feature.ID) != TV_FEATURE_SELECTED);
    SetText(w.Page, IDC_DESCRIPTION, feature.Description);
  }
  ShowFeatureStates();
}

// Free space on the folder's drive, in megabytes; -1 when there is no such drive.
long long FreeMegabytes(const std::string& folder)
{
  if (folder.size() < 3) return -1;
  std::string root = folder.substr(0, 3);
  if (folder.compare(0, 2, "\\\\") == 0) {
    const size_t share = folder.find('\\', folder.find('\\', 2) + 1);
    root = folder.substr(0, share == std::string::npos ? folder.size() : share) + "\\";
  }
  ULARGE_INTEGER available = {}, total = {}, free = {};
  if (!GetDiskFreeSpaceExA(root.c_str(), &available, &total, &free)) return -1;
  return static_cast<long long>(available.QuadPart / (1024 * 1024));
}

// A folder a program can be installed to: absolute, on a drive that exists, without
// characters Windows forbids.
bool ValidFolder(const std::string& folder)
{
  const bool drive = folder.size() >= 3 && isalpha(static_cast<unsigned char>(folder[0])) && folder[1] == ':' &&
                     folder[2] == '\\';
  const bool share = folder.compare(0, 2, "\\\\") == 0 && folder.size() > 4;
  if (!drive && !share) return false;
  if (folder.find_first_of("<>\"|?*", 2) != std::string::npos || folder.find(':', 2) != std::string::npos) return false;
  return FreeMegabytes(folder) >= 0;
}

void ShowSpace()
{
  const long long free = FreeMegabytes(GetText(w.Page, IDC_FOLDER));
  SetText(w.Page, IDC_SPACE, free < 0 ? Text("Folder.NoDrive") : Text("Folder.Free") + " " + std::to_string(free) + " MB");
}

std::string Summary()
{
  std::string summary = Text("Ready.Folder") + "\r\n    " + Host.Parse("%InstallPath%") + "\r\n";
  const std::vector<TFeature> features = Host.Features();
  if (!features.empty()) {
    summary += "\r\n" + Text("Ready.Features") + "\r\n";
    for (const TFeature& feature : features)
      if (Host.FeatureState(feature.ID) != TV_FEATURE_NOT_SELECTED)
        summary += "    " + (feature.Name.empty() ? feature.ID : feature.Name) + "\r\n";
  }
  return summary;
}

void FillPage()
{
  w.Filling = true;
  const std::string key = PageKey(w.Current);
  SetText(w.Frame, IDC_TITLE, Text(key + ".Title"));
  SetText(w.Frame, IDC_SUBTITLE, Text(key + ".Subtitle"));
  SetWindowTextA(w.Frame, Text("Window.Caption").c_str());
  switch (w.Current) {
  case TPage::Welcome: {
    SetText(w.Page, IDC_TEXT, Text("Welcome.Text"));
    SetText(w.Page, IDC_LANGLABEL, Text("Welcome.Language"));
    HWND combo = GetDlgItem(w.Page, IDC_LANGUAGE);
    SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    const std::vector<TLanguage> languages = Host.Languages();
    const std::string current = Host.Language();
    for (size_t i = 0; i < languages.size(); ++i) {
      SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(languages[i].Name.c_str()));
      if (languages[i].Code == current) SendMessageA(combo, CB_SETCURSEL, i, 0);
    }
    ShowWindow(combo, languages.size() > 1 ? SW_SHOW : SW_HIDE);
    ShowWindow(GetDlgItem(w.Page, IDC_LANGLABEL), languages.size() > 1 ? SW_SHOW : SW_HIDE);
    break;
  }
  case TPage::Licence:
    SetText(w.Page, IDC_LICENCE, LicenceText());
    SetText(w.Page, IDC_ACCEPT, Text("Licence.Accept"));
    break;
  case TPage::Folder:
    SetText(w.Page, IDC_TEXT, Text("Folder.Text"));
    SetText(w.Page, IDC_BROWSE, Text("Button.Browse"));
    if (GetText(w.Page, IDC_FOLDER).empty()) SetText(w.Page, IDC_FOLDER, Host.Parse("%InstallPath%"));
    ShowSpace();
    break;
  case TPage::Features:
    SetText(w.Page, IDC_TYPELABEL, Text("Features.Type"));
    FillFeatures();
    break;
  case TPage::Ready:
    SetText(w.Page, IDC_TEXT, Text("Ready.Text"));
    SetText(w.Page, IDC_SUMMARY, Summary());
    break;
  case TPage::Progress:
    SetText(w.Page, IDC_STATUS, Text("Progress.Preparing"));
    SendDlgItemMessageA(w.Page, IDC_FILEBAR, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    SendDlgItemMessageA(w.Page, IDC_TOTALBAR, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    break;
  case TPage::Finish:
    SetText(w.Page, IDC_TEXT, Text(w.Success ? "Finish.Success" : "Finish.Failure"));
    SetText(w.Page, IDC_LAUNCH, Text("Finish.Launch"));
    ShowWindow(GetDlgItem(w.Page, IDC_LAUNCH),
               w.Success && !Host.Variable("LaunchApp").empty() ? SW_SHOW : SW_HIDE);
    break;
  }
  const bool before = w.Current < TPage::Progress;
  SetText(w.Frame, IDC_BACK, Text("Button.Back"));
  SetText(w.Frame, IDC_NEXT, Text(w.Current == TPage::Ready    ? "Button.Install"
                                  : w.Current == TPage::Finish ? "Button.Finish"
                                                               : "Button.Next"));
  SetText(w.Frame, IDCANCEL, Text("Button.Cancel"));
  EnableWindow(GetDlgItem(w.Frame, IDC_BACK), before && w.Current != w.Shown.front());
  EnableWindow(GetDlgItem(w.Frame, IDC_NEXT),
               w.Current != TPage::Progress &&
                   (w.Current != TPage::Licence || IsDlgButtonChecked(w.Page, IDC_ACCEPT) == BST_CHECKED));
  EnableWindow(GetDlgItem(w.Frame, IDCANCEL), w.Current != TPage::Finish);
  w.Filling = false;
}

INT_PTR CALLBACK PageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
  if (message == WM_INITDIALOG) return TRUE;
  if (w.Filling || page != w.Page) return FALSE;
  if (message == WM_COMMAND) {
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    if (id == IDC_LANGUAGE && code == CBN_SELCHANGE) {
      const std::vector<TLanguage> languages = Host.Languages();
      const LRESULT index = SendMessageA(reinterpret_cast<HWND>(lParam), CB_GETCURSEL, 0, 0);
      if (index >= 0 && static_cast<size_t>(index) < languages.size()) Host.SetLanguage(languages[index].Code);
    } else if (id == IDC_ACCEPT) {
      EnableWindow(GetDlgItem(w.Frame, IDC_NEXT), IsDlgButtonChecked(page, IDC_ACCEPT) == BST_CHECKED);
    } else if (id == IDC_FOLDER && code == EN_CHANGE) {
      ShowSpace();
    } else if (id == IDC_BROWSE) {
      const std::string folder = AskPackageFolder("");
      if (!folder.empty()) SetText(page, IDC_FOLDER, folder);
    } else if (id == IDC_INSTALLTYPE && code == CBN_SELCHANGE) {
      const std::vector<TInstallType> types = Host.InstallTypes();
      const LRESULT index = SendMessageA(reinterpret_cast<HWND>(lParam), CB_GETCURSEL, 0, 0);
      if (index >= 0 && static_cast<size_t>(index) < types.size()) Host.SetInstallType(types[index].ID);
      ShowFeatureStates();
    }
    return TRUE;
  }
  if (message == WM_NOTIFY) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header->idFrom == IDC_FEATURES && (header->code == NM_CLICK || header->code == TVN_KEYDOWN)) {
      if (header->code == TVN_KEYDOWN && reinterpret_cast<const NMTVKEYDOWN*>(lParam)->wVKey != VK_SPACE) return FALSE;
      TVHITTESTINFO hit = {};
      GetCursorPos(&hit.pt);
      ScreenToClient(header->hwndFrom, &hit.pt);
      HTREEITEM item = reinterpret_cast<HTREEITEM>(SendMessageA(header->hwndFrom, TVM_HITTEST, 0,
                                                                reinterpret_cast<LPARAM>(&hit)));
      if (header->code == TVN_KEYDOWN)
        item = reinterpret_cast<HTREEITEM>(SendMessageA(header->hwndFrom, TVM_GETNEXTITEM, TVGN_CARET, 0));
      if (item != nullptr && (header->code == TVN_KEYDOWN || (hit.flags & TVHT_ONITEMSTATEICON) != 0))
        ToggleFeature(item);
      else if (item != nullptr)
        for (size_t i = 0; i < w.FeatureItems.size(); ++i)
          if (w.FeatureItems[i] == item) SetText(page, IDC_DESCRIPTION, w.Features[i].Description);
    }
  }
  return FALSE;
}

void ShowPage(TPage page)
{
  static const int templates[] = {IDD_WELCOME, IDD_LICENCE, IDD_FOLDER, IDD_FEATURES,
                                  IDD_READY,   IDD_PROGRESS, IDD_FINISH};
  if (w.Page != nullptr) DestroyWindow(w.Page);
  w.Current = page;
  TVisualStyles styles;
  w.Page = CreateDialogParamA(Module, MAKEINTRESOURCEA(templates[static_cast<int>(page)]), w.Frame, PageProc, 0);
  RECT area;
  GetWindowRect(GetDlgItem(w.Frame, IDC_PAGE), &area);
  MapWindowPoints(nullptr, w.Frame, reinterpret_cast<POINT*>(&area), 2);
  SetWindowPos(w.Page, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top, SWP_SHOWWINDOW);
  FillPage();
}

// Leaves a page forwards; false keeps the user on it.
bool LeavePage()
{
  if (w.Current == TPage::Folder) {
    const std::string folder = GetText(w.Page, IDC_FOLDER);
    if (!ValidFolder(folder)) {
      MessageBoxA(w.Frame, Text("Folder.Invalid").c_str(), Text("Window.Caption").c_str(), MB_OK | MB_ICONWARNING);
      return false;
    }
    Host.SetVariable("InstallPath", folder);
  }
  return true;
}

bool ConfirmCancel()
{
  return MessageBoxA(w.Frame, Text("Cancel.Question").c_str(), Text("Window.Caption").c_str(),
                     MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

void Step(int direction)
{
  for (size_t i = 0; i < w.Shown.size(); ++i) {
    if (w.Shown[i] != w.Current) continue;
    if (direction > 0 && i + 1 == w.Shown.size()) {
      w.State = TWizard::Install;
    } else if (direction > 0) {
      ShowPage(w.Shown[i + 1]);
    } else if (i > 0) {
      ShowPage(w.Shown[i - 1]);
    }
    return;
  }
}

INT_PTR CALLBACK FrameProc(HWND frame, UINT message, WPARAM wParam, LPARAM /*lParam*/)
{
  if (message == WM_INITDIALOG) {
    // Only a placeholder for the pages' place.
    ShowWindow(GetDlgItem(frame, IDC_PAGE), SW_HIDE);
    SendMessageA(frame, WM_SETICON, ICON_BIG, Host.Command(CM_GETINSTALLICON, 0));
    SendMessageA(frame, WM_SETICON, ICON_SMALL, Host.Command(CM_GETINSTALLICON, 1));
    return TRUE;
  }
  if (message == WM_CLOSE) {
    if (w.Current != TPage::Finish) SendMessageA(frame, WM_COMMAND, IDCANCEL, 0);
    else w.State = TWizard::Done;
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  switch (LOWORD(wParam)) {
  case IDC_NEXT:
    if (w.Current == TPage::Finish) {
      if (IsWindowVisible(GetDlgItem(w.Page, IDC_LAUNCH)) && IsDlgButtonChecked(w.Page, IDC_LAUNCH) == BST_CHECKED)
        ShellExecuteA(frame, nullptr, Host.Parse(Host.Variable("LaunchApp")).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
      w.State = TWizard::Done;
    } else if (LeavePage()) {
      Step(1);
    }
    return TRUE;
  case IDC_BACK:
    Step(-1);
    return TRUE;
  case IDCANCEL:
    if (w.Current == TPage::Finish) return TRUE;
    if (!ConfirmCancel()) return TRUE;
    if (w.Current == TPage::Progress) {
      EnableWindow(GetDlgItem(frame, IDCANCEL), FALSE);
      Host.Abort();
    } else {
      w.State = TWizard::Cancelled;
    }
    return TRUE;
  }
  return FALSE;
}

void OpenFrame()
{
  if (w.Frame != nullptr) return;
  TVisualStyles styles;
  InitVisualStylesControls();
  w.Frame = CreateDialogParamA(Module, MAKEINTRESOURCEA(IDD_FRAME), nullptr, FrameProc, 0);
  ShowWindow(w.Frame, SW_SHOW);
  SetForegroundWindow(w.Frame);
}

// Until the user has decided (`State` left Running).
void RunUntilDecided()
{
  MSG message;
  while (w.State == TWizard::Running && GetMessageA(&message, nullptr, 0, 0) > 0) {
    if (w.Frame != nullptr && IsDialogMessageA(w.Frame, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

}  // namespace

bool RunPagesBeforeInstall()
{
  OpenFrame();
  w.Shown = PagesToShow();
  w.State = TWizard::Running;
  ShowPage(w.Shown.front());
  RunUntilDecided();
  if (w.State != TWizard::Install) {
    // The user left before anything was installed: nothing more to show.
    CloseWizard();
    return false;
  }
  ShowPage(TPage::Progress);
  return true;
}

void RunFinishPage(bool success)
{
  OpenFrame();
  w.Success = success;
  w.State = TWizard::Running;
  ShowPage(TPage::Finish);
  RunUntilDecided();
}

void CloseWizard()
{
  if (w.Frame != nullptr) DestroyWindow(w.Frame);
  if (w.CheckImages != nullptr) DeleteImageList(w.CheckImages);
  w = TWizard();
}

HWND WizardWindow() { return w.Frame; }

void ShowPhase(int kind)
{
  if (w.Current == TPage::Progress && w.Page != nullptr) SetText(w.Page, IDC_STATUS, Text("Progress.Kind" + std::to_string(kind)));
}

void ShowItem(const std::string& item)
{
  if (w.Current == TPage::Progress && w.Page != nullptr) SetText(w.Page, IDC_ITEM, item);
}

void ShowProgress(int filePercent, int totalPercent)
{
  if (w.Current != TPage::Progress || w.Page == nullptr) return;
  SendDlgItemMessageA(w.Page, IDC_FILEBAR, PBM_SETPOS, static_cast<WPARAM>(filePercent), 0);
  SendDlgItemMessageA(w.Page, IDC_TOTALBAR, PBM_SETPOS, static_cast<WPARAM>(totalPercent), 0);
}

void ShowStatus(const std::string& status)
{
  if (w.Current == TPage::Progress && w.Page != nullptr) SetText(w.Page, IDC_STATUS, status);
}

void HideStatus() { ShowItem(""); }

void ShowRollback()
{
  if (w.Current != TPage::Progress || w.Page == nullptr) return;
  SetText(w.Page, IDC_STATUS, Text("Progress.Rollback"));
  SetText(w.Page, IDC_ITEM, "");
}

namespace {

struct TConflict {
  std::string Target;
};

INT_PTR CALLBACK ConflictProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
  if (message == WM_INITDIALOG) {
    const auto* conflict = reinterpret_cast<const TConflict*>(lParam);
    SetWindowTextA(dialog, Text("Window.Caption").c_str());
    SetText(dialog, IDC_TEXT, Text("Conflict.Text") + "\r\n\r\n" + conflict->Target);
    SetText(dialog, IDC_OVERWRITE, Text("Conflict.Overwrite"));
    SetText(dialog, IDC_KEEP, Text("Conflict.Keep"));
    SetText(dialog, IDC_OVERWRITEALL, Text("Conflict.OverwriteAll"));
    SetText(dialog, IDC_KEEPALL, Text("Conflict.KeepAll"));
    return TRUE;
  }
  if (message == WM_COMMAND) {
    switch (LOWORD(wParam)) {
    case IDC_OVERWRITE: EndDialog(dialog, TV_CONFLICT_YES); return TRUE;
    case IDC_KEEP:
    case IDCANCEL: EndDialog(dialog, TV_CONFLICT_NO); return TRUE;
    case IDC_OVERWRITEALL: EndDialog(dialog, TV_CONFLICT_YES_TO_ALL); return TRUE;
    case IDC_KEEPALL: EndDialog(dialog, TV_CONFLICT_NO_TO_ALL); return TRUE;
    }
  }
  return FALSE;
}

int CALLBACK BrowseProc(HWND window, UINT message, LPARAM /*lParam*/, LPARAM data)
{
  if (message == BFFM_INITIALIZED && data != 0) SendMessageA(window, BFFM_SETSELECTIONA, TRUE, data);
  return 0;
}

}  // namespace

int AskVersionConflict(const std::string& target)
{
  TConflict conflict{target};
  TVisualStyles styles;
  return static_cast<int>(DialogBoxParamA(Module, MAKEINTRESOURCEA(IDD_CONFLICT), w.Frame, ConflictProc,
                                          reinterpret_cast<LPARAM>(&conflict)));
}

std::string AskPackageFolder(const std::string& packageFile)
{
  const std::string title = packageFile.empty() ? Text("Folder.Browse") : Text("Package.Text") + " " + packageFile;
  BROWSEINFOA browse = {};
  browse.hwndOwner = w.Frame;
  browse.lpszTitle = title.c_str();
  browse.ulFlags = BIF_RETURNONLYFSDIRS;
  browse.lpfn = BrowseProc;
  const std::string start = packageFile.empty() && w.Page != nullptr ? GetText(w.Page, IDC_FOLDER) : "";
  browse.lParam = start.empty() ? 0 : reinterpret_cast<LPARAM>(start.c_str());
  LPITEMIDLIST chosen = SHBrowseForFolderA(&browse);
  if (chosen == nullptr) return "";
  char path[MAX_PATH] = "";
  SHGetPathFromIDListA(chosen, path);
  CoTaskMemFree(chosen);
  return path;
}

bool AskRestart()
{
  return MessageBoxA(w.Frame, Text("Restart.Question").c_str(), Text("Window.Caption").c_str(),
                     MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void LanguageChanged()
{
  if (w.Frame != nullptr && w.Page != nullptr) FillPage();
}

}  // namespace wizard
