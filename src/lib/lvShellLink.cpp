/*
 * Writes a .lnk file through the shell's link object. Save strips double quotes from the link name
 * and the paths, keeping the results in the members. It then creates the object, sets every
 * property and saves through the object's IPersistFile interface, which takes a wide file name.
 * Any failing step returns false. After saving, it tells the shell that the link, and the icon
 * file if it exists, changed.
 */
#include "lib/lvShellLink.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include "lib/lvFileUtils.h"
#include "lib/lvStrUtils.h"

namespace {

// Releases a COM interface pointer at the end of its scope.
template <class T>
class TComPtr {
public:
  TComPtr() = default;
  ~TComPtr()
  {
    if (pointer_ != nullptr) pointer_->Release();
  }
  TComPtr(const TComPtr&) = delete;
  TComPtr& operator=(const TComPtr&) = delete;
  T* operator->() const { return pointer_; }
  // Hands CoCreateInstance or QueryInterface the address to fill. A pointer already held is not
  // released, so each TComPtr is filled once.
  void** Out() { return reinterpret_cast<void**>(&pointer_); }

private:
  T* pointer_ = nullptr;
};

std::string Unquoted(const std::string& text) { return Unquote(text, '"'); }

// Maps the stored 0, 1 and 2 to show commands; any other value shows normally.
int ShowCommand(uint8_t showCmd)
{
  switch (showCmd) {
  case 1:
    return SW_SHOWMINNOACTIVE;
  case 2:
    return SW_SHOWMAXIMIZED;
  default:
    return SW_SHOWNORMAL;
  }
}

std::wstring Wide(const std::string& text)
{
  // Length -1 makes the count include the terminator. A failed conversion gives a one-character
  // string that holds only the zero.
  const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length > 0 ? length : 1), L'\0');
  if (length > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], length);
  return wide;
}

}  // namespace

bool TlvShellLink::Save(const std::string& fileName)
{
  FileName = Unquoted(fileName);
  Path = Unquoted(Path);
  WorkingDirectory = Unquoted(WorkingDirectory);
  Description = Unquoted(Description);
  IconFile = Unquoted(IconFile);

  TComPtr<IShellLinkA> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, link.Out())))
    return false;
  if (FAILED(link->SetPath(Path.c_str())) || FAILED(link->SetArguments(Arguments.c_str())) ||
      FAILED(link->SetWorkingDirectory(WorkingDirectory.c_str())) || FAILED(link->SetShowCmd(ShowCommand(ShowCmd))) ||
      FAILED(link->SetHotkey(Hotkey)) || FAILED(link->SetDescription(Description.c_str())) ||
      FAILED(link->SetIconLocation(IconFile.c_str(), IconIndex)))
    return false;
  TComPtr<IPersistFile> file;
  if (FAILED(link->QueryInterface(IID_IPersistFile, file.Out()))) return false;
  if (FAILED(file->Save(Wide(FileName).c_str(), FALSE))) return false;

  SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_PATHA | SHCNF_FLUSH, FileName.c_str(), nullptr);
  if (!IconFile.empty() && FileOrFolderExists(IconFile))
    SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_PATHA | SHCNF_FLUSH, IconFile.c_str(), nullptr);
  return true;
}
