/*
 * Runs the installation wizard: a frame dialog that holds one modeless page dialog at a time,
 * driven by its own message loop until the user decides. RunPagesBeforeInstall shows the pages
 * that PagesToShow picks and then leaves the progress page up. RunFinishPage shows the finish
 * page, and CloseWizard destroys everything and resets the single state object w. Engine events
 * reach the progress page through ShowItem, ShowProgress and similar calls, which store values
 * that a 100 ms timer paints. Every page's texts come from Text, and FillPage sets them again when
 * the language changes.
 */
#include "Wizard.h"

#include <commctrl.h>
#include <richedit.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <vector>

#include "Host.h"
#include "Resources.h"
#include "Texts.h"
#include "VisualStyles.h"

namespace wizard {

namespace {

// The order matters: ShowPage's templates, PageKey's keys and the test w.Current < TPage::Progress
// all follow it.
enum class TPage { Welcome, Licence, Folder, Features, Ready, Progress, Finish };

const UINT_PTR RefreshTimer = 1;

// All wizard state lives in the one instance w. CloseWizard frees its handles and replaces it with
// a fresh TWizard.
struct TWizard {
  HWND Frame = nullptr;
  HWND Page = nullptr;
  TPage Current = TPage::Welcome;
  std::vector<TPage> Shown;  // the pages before the installation, in order
  // Running while pages are shown. Install, Cancelled or Done ends RunUntilDecided.
  enum { Running, Install, Cancelled, Done } State = Running;
  bool Success = false;
  std::vector<TFeature> Features;
  // This runs parallel to Features: FeatureItems[i] is the tree item of Features[i].
  std::vector<HTREEITEM> FeatureItems;
  HIMAGELIST CheckImages = nullptr;
  HBITMAP Side = nullptr;    // the author's picture beside the welcome and finish pages
  HBITMAP Header = nullptr;  // and in the header band of the others
  // While this is set, PageProc and SelectionChanged ignore notifications caused by filling the
  // controls.
  bool Filling = false;  // the page is being filled, not changed by the user
  // Computed once each time the folder page is filled.
  long long Needed = -1;  // bytes the chosen features need, as the folder page shows them
  // What the progress page shows at its next refresh.
  std::string Item;
  int FilePercent = 0, TotalPercent = 0;
};
TWizard w;

void SetText(HWND window, int id, const std::string& text) { SetDlgItemTextA(window, id, text.c_str()); }

std::string GetText(HWND window, int id)
{
  // Texts longer than 1023 characters are cut.
  char text[1024] = "";
  GetDlgItemTextA(window, id, text, sizeof text);
  return text;
}

// "12 KB", "3.4 MB": what a person reads at a glance.
std::string SizeText(long long bytes)
{
  char text[32];
  // Sizes below 1 MB round up to whole KB: 1500 bytes gives (1500 + 1023) / 1024 = 2 KB.
  if (bytes < 1024 * 1024) {
    wsprintfA(text, "%d KB", static_cast<int>((bytes + 1023) / 1024));
  } else {
    // Larger sizes round up to tenths of a MB: 3,500,000 bytes gives (35,000,000 + 1,048,575) /
    // 1,048,576 = 34 tenths, shown as 3.4 MB.
    const long long tenths = (bytes * 10 + 1024 * 1024 - 1) / (1024 * 1024);
    wsprintfA(text, "%d.%d MB", static_cast<int>(tenths / 10), static_cast<int>(tenths % 10));
  }
  return text;
}

// Bytes the chosen features need: each selected feature's own files (its size without its
// sub-features'); -1 when the package has no features to tell. Each size costs a walk over
// the package's file records, so each feature is asked once.
long long NeededBytes()
{
  const std::vector<TFeature> features = Host.Features();
  if (features.empty()) return -1;
  std::vector<long long> sizes;
  // Sizes are gathered first, indexed like features, so the nested loop below reuses them instead
  // of asking again.
  for (const TFeature& feature : features) sizes.push_back(Host.FeatureSize(feature.ID));
  long long needed = 0;
  for (size_t i = 0; i < features.size(); ++i) {
    if (Host.FeatureState(features[i].ID) == TV_FEATURE_NOT_SELECTED) continue;
    // A feature's size includes its sub-features', so subtracting each direct child's size leaves
    // its own. For example, a 10 MB parent with 3 MB and 4 MB children owns 3 MB.
    long long own = sizes[i];
    for (size_t j = 0; j < features.size(); ++j)
      if (features[j].ParentID == features[i].ID) own -= sizes[j];
    // A remainder of zero or less, as from an unknown size of -1, adds nothing.
    if (own > 0) needed += own;
  }
  return needed;
}

// A file the package names: a name without a folder lies beside the wizard's DLL, packed
// with it.
std::string PackedFile(const std::string& name)
{
  // A name with a backslash or a colon already carries a folder or a drive and is kept. An empty
  // name stays empty.
  if (name.empty() || name.find('\\') != std::string::npos || name.find(':') != std::string::npos) return name;
  return PluginFolder() + name;
}

// A picture of the configuration group "Pictures", scaled to `height` pixels; a file name
// without a folder is looked for beside the wizard's DLL.
HBITMAP LoadPicture(const std::string& name, int height)
{
  // The configured name may hold %variables%, which are expanded before the folder test.
  const std::string file = PackedFile(Host.Parse(Host.ConfigParam("Pictures", name, "")));
  if (file.empty()) return nullptr;
  HBITMAP picture = static_cast<HBITMAP>(LoadImageA(nullptr, file.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
  BITMAP info = {};
  // A picture whose size cannot be read, or whose height is 0, is returned unscaled.
  if (picture == nullptr || GetObjectA(picture, sizeof info, &info) == 0 || info.bmHeight == 0) return picture;
  // The width keeps the aspect ratio: a 164 x 314 bitmap scaled to height 157 becomes 82 wide. The
  // 64-bit product keeps the multiplication from overflowing int.
  const int width = static_cast<int>(static_cast<long long>(info.bmWidth) * height / info.bmHeight);
  // LR_COPYDELETEORG frees the original bitmap, so only the scaled copy remains.
  return static_cast<HBITMAP>(CopyImage(picture, IMAGE_BITMAP, width, height, LR_COPYDELETEORG));
}

int PictureWidth(HBITMAP picture)
{
  BITMAP info = {};
  // Zero when there is no picture or its size cannot be read, which callers take as nothing to
  // place.
  return picture != nullptr && GetObjectA(picture, sizeof info, &info) != 0 ? info.bmWidth : 0;
}

// A static control showing `picture` at `x`, `y` of `parent`.
void ShowPicture(HWND parent, int id, HBITMAP picture, int x, int y)
{
  BITMAP info = {};
  GetObjectA(picture, sizeof info, &info);
  // The static control is sized to the bitmap itself.
  HWND control = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE | SS_BITMAP, x, y, info.bmWidth,
                                 info.bmHeight, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), Module,
                                 nullptr);
  SendMessageA(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture));
}

// The side picture at the page's left edge; the page's controls make room for it.
void PlaceSidePicture(HWND page)
{
  RECT area;
  GetClientRect(page, &area);
  // The picture is loaded once until CloseWizard, at the height of the first side page, and reused
  // for the finish page.
  if (w.Side == nullptr) w.Side = LoadPicture("Side", area.bottom);
  const int width = PictureWidth(w.Side);
  if (width == 0) return;
  // Every existing child moves right by the picture's width and narrows to keep its right edge,
  // though never below 20 pixels. The picture is added afterwards, so it is not moved itself.
  for (HWND child = GetWindow(page, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    RECT box;
    GetWindowRect(child, &box);
    // This converts both screen corners of the rectangle to page coordinates.
    MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&box), 2);
    const int left = box.left + width;
    SetWindowPos(child, nullptr, left, box.top, std::max<int>(box.right - left, 20), box.bottom - box.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ShowPicture(page, IDC_SIDE, w.Side, 0, 0);
}

// The header picture at the right end of the frame's header band; the titles end before it.
void PlaceHeaderPicture(HWND frame)
{
  RECT band;
  GetWindowRect(GetDlgItem(frame, IDC_HEADER), &band);
  MapWindowPoints(nullptr, frame, reinterpret_cast<POINT*>(&band), 2);
  // The picture is scaled to the band's height, so it fills the band vertically.
  w.Header = LoadPicture("Header", band.bottom - band.top);
  const int width = PictureWidth(w.Header);
  if (width == 0) return;
  const int left = band.right - width;
  for (int id : {IDC_TITLE, IDC_SUBTITLE}) {
    HWND title = GetDlgItem(frame, id);
    RECT box;
    GetWindowRect(title, &box);
    MapWindowPoints(nullptr, frame, reinterpret_cast<POINT*>(&box), 2);
    // Each title is narrowed to end 4 pixels before the picture, keeping at least 20 pixels, and
    // its position stays.
    SetWindowPos(title, nullptr, 0, 0, std::max<int>(left - 4 - box.left, 20), box.bottom - box.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ShowPicture(frame, IDC_HEADERPICTURE, w.Header, left, band.top);
}

std::string PageKey(TPage page)
{
  static const char* const keys[] = {"Welcome", "Licence", "Folder", "Features", "Ready", "Progress", "Finish"};
  return keys[static_cast<int>(page)];
}

// The licence file: the variable LicenseFile, plain text or RTF.
std::string LicenceText()
{
  // LicenseFile may hold %variables%, and a bare file name is looked for beside the DLL.
  const std::string file = PackedFile(Host.Parse(Host.Variable("LicenseFile")));
  if (file.empty()) return "";
  HANDLE handle = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return "";
  // The string is sized to the file, then trimmed to the bytes actually read, so a failed read
  // leaves it empty.
  std::string text(GetFileSize(handle, nullptr), '\0');
  DWORD read = 0;
  if (!text.empty()) ReadFile(handle, &text[0], static_cast<DWORD>(text.size()), &read, nullptr);
  CloseHandle(handle);
  text.resize(read);
  return text;
}

DWORD CALLBACK ReadRtf(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* done)
{
  auto* rest = reinterpret_cast<std::string*>(cookie);
  *done = std::min<LONG>(size, static_cast<LONG>(rest->size()));
  CopyMemory(buffer, rest->data(), static_cast<SIZE_T>(*done));
  rest->erase(0, static_cast<size_t>(*done));
  // Zero tells EM_STREAMIN there was no error.
  return 0;
}

// RTF goes into a rich edit control in the place of the plain one, where the system has
// one (Windows 95 may lack the newer kind); plain text stays in the plain control.
void ShowLicence()
{
  std::string text = LicenceText();
  HWND plain = GetDlgItem(w.Page, IDC_LICENCE);
  // Only text starting with {\rtf is treated as RTF.
  if (text.compare(0, 5, "{\\rtf") == 0) {
    // The newer rich edit library is preferred and the older one is the fallback. With neither,
    // the RTF is shown as plain text.
    const char* richClass = LoadLibraryA("riched20.dll") != nullptr   ? "RichEdit20A"
                            : LoadLibraryA("riched32.dll") != nullptr ? "RICHEDIT"
                                                                      : nullptr;
    RECT box;
    GetWindowRect(plain, &box);
    MapWindowPoints(nullptr, w.Page, reinterpret_cast<POINT*>(&box), 2);
    HWND rich = richClass == nullptr
                    ? nullptr
                    : CreateWindowExA(WS_EX_CLIENTEDGE, richClass, "",
                                      WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_READONLY,
                                      box.left, box.top, box.right - box.left, box.bottom - box.top, w.Page, nullptr,
                                      Module, nullptr);
    if (rich != nullptr) {
      // The rich control takes the plain control's place and id, so a later
      // GetDlgItem(IDC_LICENCE) finds it.
      DestroyWindow(plain);
      SetWindowLongPtrA(rich, GWLP_ID, IDC_LICENCE);
      // It takes the page's font so it matches the other controls.
      SendMessageA(rich, WM_SETFONT, SendMessageA(w.Page, WM_GETFONT, 0, 0), FALSE);
      // The stream reads from `text`, which ReadRtf consumes as it goes.
      EDITSTREAM stream = {reinterpret_cast<DWORD_PTR>(&text), 0, ReadRtf};
      SendMessageA(rich, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
      return;
    }
  }
  // The plain control breaks lines at CR LF only.
  std::string lines;
  for (size_t i = 0; i < text.size(); ++i) {
    // A bare LF gets a CR in front, and an existing CR LF is kept as it is.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) lines += '\r';
    lines += text[i];
  }
  SetText(w.Page, IDC_LICENCE, lines);
}

// A page is shown only when it has something to show.
std::vector<TPage> PagesToShow()
{
  std::vector<TPage> pages = {TPage::Welcome};
  // The optional pages depend on the host's variables and lists, read afresh on each run.
  if (!Host.Variable("LicenseFile").empty()) pages.push_back(TPage::Licence);
  if (Host.Variable("HideFolderPage") != "1") pages.push_back(TPage::Folder);
  // The features page also appears without features when there are at least two install types to
  // choose from.
  if (!Host.Features().empty() || Host.InstallTypes().size() > 1) pages.push_back(TPage::Features);
  pages.push_back(TPage::Ready);
  return pages;
}

// Three check states drawn by the system: clear, ticked, and ticked but dimmed (partly).
HIMAGELIST MakeCheckImages(HWND tree)
{
  const int size = 16;
  // The list has room for 4 images, matching the four drawn below.
  HIMAGELIST images = NewImageList(size, size, ILC_COLOR24 | ILC_MASK, 4);
  HDC screen = GetDC(tree);
  HDC dc = CreateCompatibleDC(screen);
  // The first entry is a filler at image index 0, since state image indices start at 1. Clear,
  // ticked and dimmed thus become 1, 2 and 3.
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
    // The list keeps its own copy, so the bitmap is deleted right after.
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
    // Any other state, including a value none of these names, shows the clear box.
    const int image = state == TV_FEATURE_SELECTED ? 2 : state == TV_FEATURE_PARTIAL ? 3 : 1;
    TVITEMA item = {};
    item.mask = TVIF_STATE;
    item.hItem = w.FeatureItems[i];
    item.stateMask = TVIS_STATEIMAGEMASK;
    item.state = INDEXTOSTATEIMAGEMASK(image);
    // Each tree item gets the state image for the host's current state of its feature.
    SendMessageA(tree, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&item));
  }
}

void ShowActiveInstallType()
{
  const std::vector<TInstallType> installTypes = Host.InstallTypes();
  const std::string active = Host.ActiveInstallType();
  // Install type ids are compared without case. With no match, the combo's selection is left
  // unchanged.
  for (size_t i = 0; i < installTypes.size(); ++i)
    if (lstrcmpiA(installTypes[i].ID.c_str(), active.c_str()) == 0)
      SendDlgItemMessageA(w.Page, IDC_INSTALLTYPE, CB_SETCURSEL, i, 0);
}

void FillFeatures()
{
  HWND tree = GetDlgItem(w.Page, IDC_FEATURES);
  w.Features = Host.Features();
  w.FeatureItems.clear();
  // The check images are made once per wizard and shared by every refill.
  if (w.CheckImages == nullptr) w.CheckImages = MakeCheckImages(tree);
  SendMessageA(tree, TVM_SETIMAGELIST, TVSIL_STATE, reinterpret_cast<LPARAM>(w.CheckImages));
  // Filled anew when the language changes.
  SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  for (const TFeature& feature : w.Features) {
    HTREEITEM parent = TVI_ROOT;
    // A parent is found only if it came earlier in the list, otherwise the feature goes to the
    // root. With duplicate ids, the last match wins.
    for (size_t i = 0; i < w.FeatureItems.size(); ++i)
      if (w.Features[i].ID == feature.ParentID) parent = w.FeatureItems[i];
    std::string name = feature.Name.empty() ? feature.ID : feature.Name;
    TVINSERTSTRUCTA insert = {};
    insert.hParent = parent;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT;
    // The tree copies the text during the insert, so the local string need not outlive this loop
    // step.
    insert.item.pszText = &name[0];
    w.FeatureItems.push_back(reinterpret_cast<HTREEITEM>(
        SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&insert))));
    // Each parent is expanded as it gets a child, so the whole tree is open.
    SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(parent));
  }
  ShowFeatureStates();

  HWND types = GetDlgItem(w.Page, IDC_INSTALLTYPE);
  SendMessageA(types, CB_RESETCONTENT, 0, 0);
  const std::vector<TInstallType> installTypes = Host.InstallTypes();
  for (const TInstallType& type : installTypes)
    SendMessageA(types, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>((type.Name.empty() ? type.ID : type.Name).c_str()));
  ShowActiveInstallType();
  // A single install type needs no choice, so its combo and label are hidden.
  ShowWindow(types, installTypes.size() > 1 ? SW_SHOW : SW_HIDE);
  ShowWindow(GetDlgItem(w.Page, IDC_TYPELABEL), installTypes.size() > 1 ? SW_SHOW : SW_HIDE);
}

// Its description and the space it needs.
void ShowFeature(const TFeature& feature)
{
  std::string text = feature.Description;
  const long long size = Host.FeatureSize(feature.ID);
  // The size line is added only when the size is known, separated from a description by a blank
  // line.
  if (size >= 0) text += (text.empty() ? "" : "\r\n\r\n") + Text("Features.Size") + " " + SizeText(size);
  SetText(w.Page, IDC_DESCRIPTION, text);
}

// A click on a feature's check box turns it on or off; the engine decides what follows.
void ToggleFeature(HTREEITEM clicked)
{
  for (size_t i = 0; i < w.FeatureItems.size(); ++i) {
    if (w.FeatureItems[i] != clicked) continue;
    const TFeature& feature = w.Features[i];
    // A required feature is not toggled, and only its description is refreshed. The new state is
    // the opposite of fully selected, so a partly selected feature becomes selected.
    if (!feature.Required) Host.SetFeatureState(feature.ID, Host.FeatureState(feature.ID) != TV_FEATURE_SELECTED);
    ShowFeature(feature);
  }
  // All items are redrawn, not only the clicked one, so anything else the host changed shows too.
  ShowFeatureStates();
}

// Free space on the folder's drive, in megabytes; -1 when there is no such drive.
long long FreeMegabytes(const std::string& folder)
{
  // Anything shorter than "C:\" cannot name a root.
  if (folder.size() < 3) return -1;
  std::string root = folder.substr(0, 3);
  // A UNC root is \\server\share\. The search for the share's end starts after the server name, so
  // \\srv\pub\app gives \\srv\pub\.
  if (folder.compare(0, 2, "\\\\") == 0) {
    const size_t share = folder.find('\\', folder.find('\\', 2) + 1);
    root = folder.substr(0, share == std::string::npos ? folder.size() : share) + "\\";
  }
  ULARGE_INTEGER available = {}, total = {}, free = {};
  if (!GetDiskFreeSpaceExA(root.c_str(), &available, &total, &free)) return -1;
  // The space available to the calling user, in whole megabytes, rounded down.
  return static_cast<long long>(available.QuadPart / (1024 * 1024));
}

// A folder a program can be installed to: absolute, on a drive that exists, without
// characters Windows forbids.
bool ValidFolder(const std::string& folder)
{
  // The folder is either a drive path like C:\... or a UNC path with at least three characters
  // after the leading backslashes.
  const bool drive = folder.size() >= 3 && isalpha(static_cast<unsigned char>(folder[0])) && folder[1] == ':' &&
                     folder[2] == '\\';
  const bool share = folder.compare(0, 2, "\\\\") == 0 && folder.size() > 4;
  if (!drive && !share) return false;
  // The search starts after the first two characters, so a drive's colon passes and only a later
  // colon is rejected.
  if (folder.find_first_of("<>\"|?*", 2) != std::string::npos || folder.find(':', 2) != std::string::npos) return false;
  // The drive or share must also answer a free-space query.
  return FreeMegabytes(folder) >= 0;
}

void ShowSpace()
{
  const long long free = FreeMegabytes(GetText(w.Page, IDC_FOLDER));
  const long long needed = w.Needed;
  // The needed line is left out when the size is unknown (-1).
  std::string text = needed >= 0 ? Text("Folder.Needed") + " " + SizeText(needed) + "\r\n" : "";
  text += free < 0 ? Text("Folder.NoDrive") : Text("Folder.Free") + " " + std::to_string(free) + " MB";
  SetText(w.Page, IDC_SPACE, text);
}

std::string Summary()
{
  // %InstallPath% holds the folder LeavePage stored, so the summary shows the folder the user
  // accepted.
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

// The progress page's timer: the latest item and percentages, where they changed.
void RefreshProgress()
{
  if (w.Current != TPage::Progress || w.Page == nullptr) return;
  // Only changed values are set, so a tick without news costs no repaint.
  if (GetText(w.Page, IDC_ITEM) != w.Item) SetText(w.Page, IDC_ITEM, w.Item);
  for (const auto& [bar, percent] : {std::pair{IDC_FILEBAR, w.FilePercent}, std::pair{IDC_TOTALBAR, w.TotalPercent}})
    if (SendDlgItemMessageA(w.Page, bar, PBM_GETPOS, 0, 0) != percent)
      SendDlgItemMessageA(w.Page, bar, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
}

void FillPage()
{
  // This is set first, so PageProc ignores the notifications the text changes below cause.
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
      // The current language is matched by code, while the list shows the names.
      if (languages[i].Code == current) SendMessageA(combo, CB_SETCURSEL, i, 0);
    }
    // The chooser is shown only when there is more than one language.
    ShowWindow(combo, languages.size() > 1 ? SW_SHOW : SW_HIDE);
    ShowWindow(GetDlgItem(w.Page, IDC_LANGLABEL), languages.size() > 1 ? SW_SHOW : SW_HIDE);
    break;
  }
  case TPage::Licence:
    ShowLicence();
    SetText(w.Page, IDC_ACCEPT, Text("Licence.Accept"));
    break;
  case TPage::Folder:
    SetText(w.Page, IDC_TEXT, Text("Folder.Text"));
    SetText(w.Page, IDC_BROWSE, Text("Button.Browse"));
    // The features cannot change on this page; the folder's text changes with every key.
    w.Needed = NeededBytes();
    // A text already in the box is kept when FillPage runs again for a language change.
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
    // The timer drives RefreshProgress every 100 ms. It belongs to the page and ends when the page
    // is destroyed.
    SetTimer(w.Page, RefreshTimer, 100, nullptr);
    break;
  case TPage::Finish:
    SetText(w.Page, IDC_TEXT, Text(w.Success ? "Finish.Success" : "Finish.Failure"));
    SetText(w.Page, IDC_LAUNCH, Text("Finish.Launch"));
    // The launch box appears only after success and when the package names an application.
    ShowWindow(GetDlgItem(w.Page, IDC_LAUNCH),
               w.Success && !Host.Variable("LaunchApp").empty() ? SW_SHOW : SW_HIDE);
    break;
  }
  // True for every page before the progress page, by the enum's order.
  const bool before = w.Current < TPage::Progress;
  SetText(w.Frame, IDC_BACK, Text("Button.Back"));
  SetText(w.Frame, IDC_NEXT, Text(w.Current == TPage::Ready    ? "Button.Install"
                                  : w.Current == TPage::Finish ? "Button.Finish"
                                                               : "Button.Next"));
  SetText(w.Frame, IDCANCEL, Text("Button.Cancel"));
  // Back is disabled on the first shown page and from the progress page on.
  EnableWindow(GetDlgItem(w.Frame, IDC_BACK), before && w.Current != w.Shown.front());
  // On the licence page Next waits for the accept box, and on the progress page it stays disabled.
  EnableWindow(GetDlgItem(w.Frame, IDC_NEXT),
               w.Current != TPage::Progress &&
                   (w.Current != TPage::Licence || IsDlgButtonChecked(w.Page, IDC_ACCEPT) == BST_CHECKED));
  // The finish page cannot be cancelled, only finished or closed.
  EnableWindow(GetDlgItem(w.Frame, IDCANCEL), w.Current != TPage::Finish);
  w.Filling = false;
}

INT_PTR CALLBACK PageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
  if (message == WM_INITDIALOG) return TRUE;
  // This is handled before the Filling test, so every tick refreshes.
  if (message == WM_TIMER && wParam == RefreshTimer) {
    RefreshProgress();
    return TRUE;
  }
  // Messages of a page still being created, before w.Page holds it, and those caused by FillPage
  // are ignored.
  if (w.Filling || page != w.Page) return FALSE;
  if (message == WM_COMMAND) {
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    if (id == IDC_LANGUAGE && code == CBN_SELCHANGE) {
      const std::vector<TLanguage> languages = Host.Languages();
      const LRESULT index = SendMessageA(reinterpret_cast<HWND>(lParam), CB_GETCURSEL, 0, 0);
      // Only the host is told here. The texts are reloaded when EV_LANGUAGECHANGED arrives.
      if (index >= 0 && static_cast<size_t>(index) < languages.size()) Host.SetLanguage(languages[index].Code);
    } else if (id == IDC_ACCEPT) {
      EnableWindow(GetDlgItem(w.Frame, IDC_NEXT), IsDlgButtonChecked(page, IDC_ACCEPT) == BST_CHECKED);
    } else if (id == IDC_FOLDER && code == EN_CHANGE) {
      ShowSpace();
    } else if (id == IDC_BROWSE) {
      // An empty package name makes AskPackageFolder a folder browser that starts at the current
      // text.
      const std::string folder = AskPackageFolder("");
      if (!folder.empty()) SetText(page, IDC_FOLDER, folder);
    } else if (id == IDC_INSTALLTYPE && code == CBN_SELCHANGE) {
      const std::vector<TInstallType> types = Host.InstallTypes();
      const LRESULT index = SendMessageA(reinterpret_cast<HWND>(lParam), CB_GETCURSEL, 0, 0);
      if (index >= 0 && static_cast<size_t>(index) < types.size()) Host.SetInstallType(types[index].ID);
      // The tree is redrawn to show the feature states after the switch.
      ShowFeatureStates();
    }
    return TRUE;
  }
  if (message == WM_NOTIFY) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header->idFrom == IDC_FEATURES && (header->code == NM_CLICK || header->code == TVN_KEYDOWN)) {
      // Only the space bar toggles from the keyboard, and other keys are left to the tree.
      if (header->code == TVN_KEYDOWN && reinterpret_cast<const NMTVKEYDOWN*>(lParam)->wVKey != VK_SPACE) return FALSE;
      TVHITTESTINFO hit = {};
      // NM_CLICK carries no position, so the cursor's current position is hit-tested instead.
      GetCursorPos(&hit.pt);
      ScreenToClient(header->hwndFrom, &hit.pt);
      HTREEITEM item = reinterpret_cast<HTREEITEM>(SendMessageA(header->hwndFrom, TVM_HITTEST, 0,
                                                                reinterpret_cast<LPARAM>(&hit)));
      if (header->code == TVN_KEYDOWN)
        item = reinterpret_cast<HTREEITEM>(SendMessageA(header->hwndFrom, TVM_GETNEXTITEM, TVGN_CARET, 0));
      // A click toggles only on the check box itself. A click elsewhere on an item shows its
      // description.
      if (item != nullptr && (header->code == TVN_KEYDOWN || (hit.flags & TVHT_ONITEMSTATEICON) != 0))
        ToggleFeature(item);
      else if (item != nullptr)
        for (size_t i = 0; i < w.FeatureItems.size(); ++i)
          if (w.FeatureItems[i] == item) ShowFeature(w.Features[i]);
    }
  }
  return FALSE;
}

void ShowPage(TPage page)
{
  static const int templates[] = {IDD_WELCOME, IDD_LICENCE, IDD_FOLDER, IDD_FEATURES,
                                  IDD_READY,   IDD_PROGRESS, IDD_FINISH};
  // Only one page exists at a time, and the old one is destroyed before the new one is made.
  if (w.Page != nullptr) DestroyWindow(w.Page);
  w.Current = page;
  // The context is active while the page is created, so its controls get the manifest's version.
  TVisualStyles styles;
  w.Page = CreateDialogParamA(Module, MAKEINTRESOURCEA(templates[static_cast<int>(page)]), w.Frame, PageProc, 0);
  RECT area;
  GetWindowRect(GetDlgItem(w.Frame, IDC_PAGE), &area);
  MapWindowPoints(nullptr, w.Frame, reinterpret_cast<POINT*>(&area), 2);
  // The page is laid over the hidden IDC_PAGE placeholder, whose rectangle is converted to frame
  // coordinates.
  SetWindowPos(w.Page, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top, SWP_SHOWWINDOW);
  // The side picture goes only on these two pages, placed before FillPage sets their texts.
  if (page == TPage::Welcome || page == TPage::Finish) PlaceSidePicture(w.Page);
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
    // The check compares bytes with free megabytes times 1024 * 1024. With an unknown need of -1
    // it always passes.
    if (w.Needed > FreeMegabytes(folder) * 1024 * 1024) {
      MessageBoxA(w.Frame, Text("Folder.TooSmall").c_str(), Text("Window.Caption").c_str(), MB_OK | MB_ICONWARNING);
      return false;
    }
    // The host learns the folder only when the page is left forwards and the checks pass.
    Host.SetVariable("InstallPath", folder);
  }
  return true;
}

bool ConfirmCancel()
{
  // MB_DEFBUTTON2 makes No the default, so Enter keeps the wizard going.
  return MessageBoxA(w.Frame, Text("Cancel.Question").c_str(), Text("Window.Caption").c_str(),
                     MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

void Step(int direction)
{
  // The current page is looked up in w.Shown. A page not in it, such as progress or finish, makes
  // this do nothing.
  for (size_t i = 0; i < w.Shown.size(); ++i) {
    if (w.Shown[i] != w.Current) continue;
    // Next on the last shown page ends the loop with Install instead of showing another page.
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

INT_PTR CALLBACK FrameProc(HWND frame, UINT message, WPARAM wParam, LPARAM lParam)
{
  if (message == WM_INITDIALOG) {
    // Only a placeholder for the pages' place.
    ShowWindow(GetDlgItem(frame, IDC_PAGE), SW_HIDE);
    // The host supplies both icons, the second argument being 0 for the big one and 1 for the
    // small one.
    SendMessageA(frame, WM_SETICON, ICON_BIG, Host.Command(CM_GETINSTALLICON, 0));
    SendMessageA(frame, WM_SETICON, ICON_SMALL, Host.Command(CM_GETINSTALLICON, 1));
    return TRUE;
  }
  if (message == WM_CTLCOLORSTATIC) {
    // The titles stand on the white header band.
    const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
    if (id != IDC_TITLE && id != IDC_SUBTITLE) return FALSE;
    // Returning the window-colour brush paints the titles' background to match the band.
    SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
    return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_WINDOW));
  }
  if (message == WM_CLOSE) {
    // Closing before the finish page goes through Cancel and its confirmation. On the finish page
    // it ends the wizard.
    if (w.Current != TPage::Finish) SendMessageA(frame, WM_COMMAND, IDCANCEL, 0);
    else w.State = TWizard::Done;
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  switch (LOWORD(wParam)) {
  case IDC_NEXT:
    if (w.Current == TPage::Finish) {
      // The application is started only if the box is shown and checked. LaunchApp may hold
      // %variables%.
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
    // During installation, Cancel asks the host to abort and is disabled, so the question comes
    // only once.
    if (w.Current == TPage::Progress) {
      EnableWindow(GetDlgItem(frame, IDCANCEL), FALSE);
      Host.Abort();
    } else {
      // Before installation the loop ends here, and RunPagesBeforeInstall returns false.
      w.State = TWizard::Cancelled;
    }
    return TRUE;
  }
  return FALSE;
}

void OpenFrame()
{
  // The frame is opened once and kept from the pages before installation to the finish page.
  if (w.Frame != nullptr) return;
  TVisualStyles styles;
  InitVisualStylesControls();
  w.Frame = CreateDialogParamA(Module, MAKEINTRESOURCEA(IDD_FRAME), nullptr, FrameProc, 0);
  // The header picture is placed once, when the frame is made.
  PlaceHeaderPicture(w.Frame);
  ShowWindow(w.Frame, SW_SHOW);
  SetForegroundWindow(w.Frame);
}

// Until the user has decided (`State` left Running).
void RunUntilDecided()
{
  MSG message;
  // The loop stops as soon as a handler changes State, or when WM_QUIT arrives or GetMessageA
  // fails.
  while (w.State == TWizard::Running && GetMessageA(&message, nullptr, 0, 0) > 0) {
    // IsDialogMessageA gives the modeless frame and its pages their Tab and Enter handling.
    if (w.Frame != nullptr && IsDialogMessageA(w.Frame, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

}  // namespace

bool RunPagesBeforeInstall()
{
  OpenFrame();
  // The page list is fixed at the start of each run.
  w.Shown = PagesToShow();
  w.State = TWizard::Running;
  ShowPage(w.Shown.front());
  RunUntilDecided();
  if (w.State != TWizard::Install) {
    // The user left before anything was installed: nothing more to show.
    CloseWizard();
    return false;
  }
  // The frame stays open on the progress page while the host installs.
  ShowPage(TPage::Progress);
  return true;
}

void RunFinishPage(bool success)
{
  OpenFrame();
  w.Success = success;
  // State is reset so the loop runs until Finish or closing sets Done.
  w.State = TWizard::Running;
  ShowPage(TPage::Finish);
  RunUntilDecided();
}

void CloseWizard()
{
  if (w.Frame != nullptr) DestroyWindow(w.Frame);
  if (w.CheckImages != nullptr) DeleteImageList(w.CheckImages);
  for (HBITMAP picture : {w.Side, w.Header})
    if (picture != nullptr) DeleteObject(picture);
  // Destroying the frame also destroys its page, a child window. The reset clears Frame and Page,
  // so a later run opens a fresh frame.
  w = TWizard();
}

HWND WizardWindow() { return w.Frame; }

void ShowPhase(int kind)
{
  // Each phase kind has its own status text, such as Progress.Kind2 for kind 2. The call is
  // ignored outside the progress page.
  if (w.Current == TPage::Progress && w.Page != nullptr) SetText(w.Page, IDC_STATUS, Text("Progress.Kind" + std::to_string(kind)));
}

// A package of many small files reports thousands of items and percentages a second, and
// every repaint costs: the page keeps the latest and shows them at a pace a person can read.
void ShowItem(const std::string& item) { w.Item = item; }

// The values are only stored, and RefreshProgress shows them at the next tick.
void ShowProgress(int filePercent, int totalPercent)
{
  w.FilePercent = filePercent;
  w.TotalPercent = totalPercent;
}

void ShowStatus(const std::string& status)
{
  if (w.Current == TPage::Progress && w.Page != nullptr) SetText(w.Page, IDC_STATUS, status);
}

// This clears the item line, while the status text stays.
void HideStatus() { ShowItem(""); }

void ShowRollback()
{
  if (w.Current != TPage::Progress || w.Page == nullptr) return;
  SetText(w.Page, IDC_STATUS, Text("Progress.Rollback"));
  w.Item.clear();
  // The page is refreshed at once, so the cleared item shows without waiting for the timer.
  RefreshProgress();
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
    // The safe answer is the one Enter gives.
    SetFocus(GetDlgItem(dialog, IDC_KEEP));
    // FALSE keeps the focus set here instead of letting the dialog pick its first control.
    return FALSE;
  }
  if (message == WM_COMMAND) {
    switch (LOWORD(wParam)) {
    // The question is "keep the installed file?": yes keeps, no overwrites.
    case IDC_OVERWRITE: EndDialog(dialog, TV_CONFLICT_NO); return TRUE;
    case IDC_KEEP:
    // Closing the dialog answers like Keep.
    case IDCANCEL: EndDialog(dialog, TV_CONFLICT_YES); return TRUE;
    case IDC_OVERWRITEALL: EndDialog(dialog, TV_CONFLICT_NO_TO_ALL); return TRUE;
    case IDC_KEEPALL: EndDialog(dialog, TV_CONFLICT_YES_TO_ALL); return TRUE;
    }
  }
  return FALSE;
}

int CALLBACK BrowseProc(HWND window, UINT message, LPARAM /*lParam*/, LPARAM data)
{
  // Once the browser is ready, it selects the starting path passed in `data`.
  if (message == BFFM_INITIALIZED && data != 0) SendMessageA(window, BFFM_SETSELECTIONA, TRUE, data);
  return 0;
}

}  // namespace

int AskVersionConflict(const std::string& target)
{
  TConflict conflict{target};
  TVisualStyles styles;
  // The dialog is modal over the frame, and the result is the TV_CONFLICT value of the chosen
  // button.
  return static_cast<int>(DialogBoxParamA(Module, MAKEINTRESOURCEA(IDD_CONFLICT), w.Frame, ConflictProc,
                                          reinterpret_cast<LPARAM>(&conflict)));
}

std::string AskPackageFolder(const std::string& packageFile)
{
  // An empty package name means a browse for the install folder. Otherwise the title asks for the
  // folder holding that package.
  const std::string title = packageFile.empty() ? Text("Folder.Browse") : Text("Package.Text") + " " + packageFile;
  BROWSEINFOA browse = {};
  browse.hwndOwner = w.Frame;
  browse.lpszTitle = title.c_str();
  browse.ulFlags = BIF_RETURNONLYFSDIRS;
  browse.lpfn = BrowseProc;
  // The browser starts at the folder page's text only for that browse.
  const std::string start = packageFile.empty() && w.Page != nullptr ? GetText(w.Page, IDC_FOLDER) : "";
  browse.lParam = start.empty() ? 0 : reinterpret_cast<LPARAM>(start.c_str());
  LPITEMIDLIST chosen = SHBrowseForFolderA(&browse);
  if (chosen == nullptr) return "";
  char path[MAX_PATH] = "";
  SHGetPathFromIDListA(chosen, path);
  // The item list is freed once its path has been copied.
  CoTaskMemFree(chosen);
  return path;
}

bool AskRestart()
{
  return MessageBoxA(w.Frame, Text("Restart.Question").c_str(), Text("Window.Caption").c_str(),
                     MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void SelectionChanged()
{
  // Only the visible features page follows. Changes during FillPage are skipped, since FillPage
  // draws the states itself.
  if (w.Page == nullptr || w.Filling || w.Current != TPage::Features) return;
  ShowFeatureStates();
  ShowActiveInstallType();
}

void LanguageChanged()
{
  // The current page is refilled in the new language. With no wizard open, there is nothing to
  // refill.
  if (w.Frame != nullptr && w.Page != nullptr) FillPage();
}

}  // namespace wizard
