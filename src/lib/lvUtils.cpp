#include "lib/lvUtils.h"

#include <ole2.h>
#include <oleauto.h>
#include <winver.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/lvFileFind.h"
#include "lib/lvFileUtils.h"
#include "lib/lvStrUtils.h"
#include "lib/lvUtils2.h"

namespace {

// Owners of what the COM and type-library calls hand out.
template <typename TInterface>
class TComPtr {
public:
  TComPtr() = default;
  TComPtr(const TComPtr&) = delete;
  TComPtr& operator=(const TComPtr&) = delete;
  ~TComPtr()
  {
    if (ptr_) ptr_->Release();
  }
  TInterface** Receive() { return &ptr_; }
  TInterface* operator->() const { return ptr_; }
  TInterface* Get() const { return ptr_; }

private:
  TInterface* ptr_ = nullptr;
};

class TBstr {
public:
  TBstr() = default;
  TBstr(const TBstr&) = delete;
  TBstr& operator=(const TBstr&) = delete;
  ~TBstr() { SysFreeString(text_); }
  BSTR* Receive() { return &text_; }
  std::wstring Text() const { return text_ ? std::wstring(text_, SysStringLen(text_)) : std::wstring(); }

private:
  BSTR text_ = nullptr;
};

class TLibAttr {
public:
  explicit TLibAttr(ITypeLib* lib) : lib_(lib) { ok_ = SUCCEEDED(lib->GetLibAttr(&attr_)); }
  TLibAttr(const TLibAttr&) = delete;
  TLibAttr& operator=(const TLibAttr&) = delete;
  ~TLibAttr()
  {
    if (ok_) lib_->ReleaseTLibAttr(attr_);
  }
  explicit operator bool() const { return ok_; }
  const TLIBATTR* operator->() const { return attr_; }

private:
  ITypeLib* lib_;
  TLIBATTR* attr_ = nullptr;
  bool ok_ = false;
};

class TErrorModeScope {
public:
  TErrorModeScope() : previous_(SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX)) {}
  TErrorModeScope(const TErrorModeScope&) = delete;
  TErrorModeScope& operator=(const TErrorModeScope&) = delete;
  ~TErrorModeScope() { SetErrorMode(previous_); }

private:
  UINT previous_;
};

std::wstring ToWide(const std::string& text)
{
  if (text.empty()) return {};
  int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string FullPath(const std::string& path)
{
  char buffer[MAX_PATH];
  char* namePart = nullptr;
  DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, buffer, &namePart);
  if (length == 0 || length >= MAX_PATH) return path;
  return std::string(buffer, length);
}

// The folder part with its trailing backslash (or drive colon), as a path's head.
std::string FilePathOf(const std::string& path)
{
  size_t slash = path.find_last_of("\\:");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool IsExeFile(const std::string& path)
{
  size_t dot = path.find_last_of(".\\:");
  return dot != std::string::npos && path[dot] == '.' && SameName(path.substr(dot), ".exe");
}

DWORD gServerProgramTimeoutMs = DefaultServerProgramTimeoutMs;

// How long a program that is being ended is given to go.
constexpr DWORD kTerminationWaitMs = 10000;

// Waits for the process while dispatching this thread's messages, so that its windows
// keep answering and a program that broadcasts while it registers cannot hang us. A quit
// message taken meanwhile is posted again for the caller's own loop.
bool WaitForProcess(HANDLE process, DWORD timeoutMs)
{
  DWORD start = GetTickCount();
  bool quit = false;
  int quitCode = 0;
  bool ended = false;
  for (;;) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        quit = true;
        quitCode = static_cast<int>(message.wParam);
        continue;
      }
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    DWORD elapsed = GetTickCount() - start;
    DWORD waited = elapsed >= timeoutMs
                       ? WAIT_TIMEOUT
                       : MsgWaitForMultipleObjects(1, &process, FALSE, timeoutMs - elapsed, QS_ALLINPUT);
    if (waited == WAIT_OBJECT_0 + 1) continue;
    ended = waited == WAIT_OBJECT_0 || WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    break;
  }
  if (quit) PostQuitMessage(quitCode);
  return ended;
}

// The program registers itself when started with the switch. The path is quoted and
// named as the program to start, so a folder with spaces cannot start another file.
bool RunServerProgram(const std::string& path, const char* option)
{
  std::string commandLine = "\"" + path + "\" " + option;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessA(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info))
    return false;
  TKernelHandle process(info.hProcess);
  TKernelHandle thread(info.hThread);
  if (!WaitForProcess(process.Get(), gServerProgramTimeoutMs)) {
    TerminateProcess(process.Get(), WAIT_TIMEOUT);
    WaitForSingleObject(process.Get(), kTerminationWaitMs);
    return false;
  }
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(process.Get(), &exitCode)) return false;
  // Exit codes of self-registering programs are HRESULTs.
  return static_cast<LONG>(exitCode) >= 0;
}

bool CallServerEntry(const std::string& path, const char* entryName)
{
  TModule library = LoadLibrarySafe(path, true);
  if (!library) return false;
  using TServerEntry = HRESULT(STDAPICALLTYPE*)();
  auto entry = reinterpret_cast<TServerEntry>(reinterpret_cast<void*>(GetProcAddress(library.Get(), entryName)));
  if (!entry) return false;
  TComInit com;
  return SUCCEEDED(entry());
}

bool SelfRegister(const std::string& path, const char* entryName, const char* option)
{
  if (CallServerEntry(path, entryName)) return true;
  return IsExeFile(path) && RunServerProgram(path, option);
}

bool LoadTypeLibrary(const std::string& path, TComPtr<ITypeLib>& lib)
{
  std::wstring wide = ToWide(FullPath(path));
  return SUCCEEDED(LoadTypeLibEx(wide.c_str(), REGKIND_NONE, lib.Receive()));
}

bool RegisterStep(const std::string& path, bool (*server)(const std::string&),
                  bool (*typeLibrary)(const std::string&))
{
  bool isPE = false;
  if (!IsPEFile(path, isPE)) return false;
  bool serverDone = false;
  if (isPE) {
    bool has = false;
    // A program without relocations cannot be loaded beside our own image; as a
    // program it can still register itself.
    if (!HasRegisterEntry(path, has) && !IsExeFile(path)) return false;
    if (has || IsExeFile(path)) {
      if (!server(path)) return false;
      serverDone = true;
    }
  }
  bool typeLibDone = typeLibrary(path);
  return serverDone || typeLibDone;
}

// -1, 0 or 1 as the installed file is older than, as old as or newer than the new one;
// `known` is false when the comparison falls back to the file's date and that is
// missing (no such file).
int CompareInstalled(const std::string& versionText, const std::string& path, DWORD dosDateTime, bool& known)
{
  known = false;
  if (path.empty() || HasWildcards(path)) return 0;
  TSearchRec rec;
  if (FindFirstEntry(path, 0, FILE_ATTRIBUTE_DIRECTORY, rec) != 0) return 0;
  // Packages carry UTC times; the file's is taken the same way, whatever the time zone.
  WORD dosDate = 0;
  WORD dosTime = 0;
  FileTimeToDosDateTime(&rec.FindData.ftLastWriteTime, &dosDate, &dosTime);
  const DWORD fileTime = MAKELONG(dosTime, dosDate);
  FindCloseEntry(rec);
  known = true;

  DWORD fileMS = 0;
  DWORD fileLS = 0;
  if (!versionText.empty() && GetFileVersion(path, fileMS, fileLS)) {
    uint32_t ms = 0;
    uint32_t ls = 0;
    ParseVersionText(versionText, ms, ls);
    return CompareVersionNumbers(fileMS, fileLS, ms, ls);
  }
  if (fileTime != dosDateTime) return fileTime > dosDateTime ? 1 : -1;
  return 0;
}

bool IsDriveOrShareRoot(const std::string& folder)
{
  if (folder.empty()) return true;
  if (folder.size() == 2 && folder[1] == ':') return true;
  if (folder.rfind("\\\\", 0) == 0) {
    // \\server\share is the root of a share.
    size_t server = folder.find('\\', 2);
    return server == std::string::npos || folder.find('\\', server + 1) == std::string::npos;
  }
  return false;
}

std::string BatchQuoted(const std::string& path)
{
  std::string quoted(1, '"');
  quoted += ReplaceAll(path, "%", "%%");
  quoted += '"';
  return quoted;
}

}  // namespace

TModule LoadLibrarySafe(const std::string& path, bool alteredSearchPath)
{
  TErrorModeScope errorMode;
  return TModule(LoadLibraryExA(path.c_str(), nullptr, alteredSearchPath ? LOAD_WITH_ALTERED_SEARCH_PATH : 0));
}

bool IsPEFile(const std::string& path, bool& isPE)
{
  isPE = false;
  TFileHandle file(
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  unsigned char header[64];
  DWORD read = 0;
  if (!ReadFile(file.Get(), header, sizeof header, &read, nullptr) || read < sizeof header) return true;
  if (header[0] != 'M' || header[1] != 'Z') return true;
  DWORD offset = 0;
  std::memcpy(&offset, header + 60, sizeof offset);
  DWORD sizeHigh = 0;
  DWORD size = GetFileSize(file.Get(), &sizeHigh);
  if (offset == 0 || (sizeHigh == 0 && offset >= size)) return true;
  if (SetFilePointer(file.Get(), static_cast<LONG>(offset), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
    return true;
  unsigned char signature[4];
  // A signature cut short by the end of the file is no signature.
  if (!ReadFile(file.Get(), signature, sizeof signature, &read, nullptr) || read < sizeof signature) return true;
  isPE = std::memcmp(signature, "PE\0\0", 4) == 0;
  return true;
}

bool HasRegisterEntry(const std::string& path, bool& has)
{
  has = false;
  TModule library = LoadLibrarySafe(path, true);
  if (!library) return false;
  has = GetProcAddress(library.Get(), "DllRegisterServer") != nullptr;
  return true;
}

void SetServerProgramTimeoutMs(DWORD timeoutMs)
{
  gServerProgramTimeoutMs = timeoutMs;
}

bool RegisterServer(const std::string& path)
{
  return SelfRegister(path, "DllRegisterServer", "/REGSERVER");
}

bool UnregisterServer(const std::string& path)
{
  return SelfRegister(path, "DllUnregisterServer", "/UNREGSERVER");
}

bool RegisterTypeLibrary(const std::string& path)
{
  TComPtr<ITypeLib> lib;
  if (!LoadTypeLibrary(path, lib)) return false;
  TBstr helpFile;
  if (FAILED(lib->GetDocumentation(-1, nullptr, nullptr, nullptr, helpFile.Receive()))) return false;
  std::wstring help = helpFile.Text();
  size_t slash = help.find_last_of(L"\\:");
  std::wstring helpFolder = slash == std::wstring::npos ? std::wstring() : help.substr(0, slash + 1);
  // "C:\Help\" is written as "C:\Help"; a drive's root keeps its backslash.
  if (helpFolder.size() > 3 && helpFolder.back() == L'\\') helpFolder.pop_back();
  std::wstring fullPath = ToWide(FullPath(path));
  return SUCCEEDED(RegisterTypeLib(lib.Get(), const_cast<OLECHAR*>(fullPath.c_str()),
                                   helpFolder.empty() ? nullptr : const_cast<OLECHAR*>(helpFolder.c_str())));
}

bool UnregisterTypeLibrary(const std::string& path)
{
  HMODULE oleaut = GetModuleHandleA("OLEAUT32.DLL");
  if (!oleaut) return false;
  using TUnRegisterTypeLib = HRESULT(WINAPI*)(REFGUID, WORD, WORD, LCID, SYSKIND);
  auto unregister = reinterpret_cast<TUnRegisterTypeLib>(
      reinterpret_cast<void*>(GetProcAddress(oleaut, "UnRegisterTypeLib")));
  if (!unregister) return false;
  TComPtr<ITypeLib> lib;
  if (!LoadTypeLibrary(path, lib)) return false;
  TLibAttr attr(lib.Get());
  if (!attr) return false;
  return SUCCEEDED(unregister(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind));
}

bool RegisterFile(const std::string& path)
{
  return RegisterStep(path, RegisterServer, RegisterTypeLibrary);
}

bool UnregisterFile(const std::string& path)
{
  return RegisterStep(path, UnregisterServer, UnregisterTypeLibrary);
}

namespace {

// version.dll is not one of the system's known libraries: imported statically it would be
// loaded from the folder of setup.exe, where anyone may have put one. Bound on first use,
// after the program has restricted the library search to the system folder.
struct TVersionFunctions {
  using TSize = DWORD(WINAPI*)(LPCSTR, LPDWORD);
  using TInfo = BOOL(WINAPI*)(LPCSTR, DWORD, DWORD, LPVOID);
  using TQuery = BOOL(WINAPI*)(LPCVOID, LPCSTR, LPVOID*, PUINT);
  TModule Module{LoadLibraryA("version.dll")};
  TSize InfoSize = Bind<TSize>("GetFileVersionInfoSizeA");
  TInfo Info = Bind<TInfo>("GetFileVersionInfoA");
  TQuery Query = Bind<TQuery>("VerQueryValueA");

  template <typename T>
  T Bind(const char* name) const
  {
    return Module ? reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(Module.Get(), name))) : nullptr;
  }
  bool Loaded() const { return InfoSize && Info && Query; }
};

const TVersionFunctions& VersionFunctions()
{
  static const TVersionFunctions functions;
  return functions;
}

}  // namespace

bool GetFileVersion(const std::string& path, DWORD& ms, DWORD& ls)
{
  ms = 0;
  ls = 0;
  const TVersionFunctions& version = VersionFunctions();
  if (!version.Loaded()) return false;
  DWORD ignored = 0;
  DWORD size = version.InfoSize(path.c_str(), &ignored);
  if (size == 0) return false;
  std::vector<char> data(size);
  if (!version.Info(path.c_str(), 0, size, data.data())) return false;
  void* block = nullptr;
  UINT length = 0;
  if (!version.Query(data.data(), "\\", &block, &length) || !block || length < sizeof(VS_FIXEDFILEINFO))
    return false;
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(block);
  if (fixed->dwSignature != 0xFEEF04BD) return false;
  ms = fixed->dwFileVersionMS;
  ls = fixed->dwFileVersionLS;
  return true;
}

bool FileVersionText(const std::string& path, std::string& text)
{
  text.clear();
  DWORD ms = 0;
  DWORD ls = 0;
  if (!GetFileVersion(path, ms, ls)) return false;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%d.%d.%d.%d", static_cast<int>(HIWORD(ms)), static_cast<int>(LOWORD(ms)),
                static_cast<int>(HIWORD(ls)), static_cast<int>(LOWORD(ls)));
  text = buffer;
  return true;
}

bool IsInstalledNewer(const std::string& versionText, const std::string& path, DWORD dosDateTime)
{
  bool known = false;
  int order = CompareInstalled(versionText, path, dosDateTime, known);
  return known && order > 0;
}

bool IsInstalledSame(const std::string& versionText, const std::string& path, DWORD dosDateTime)
{
  bool known = false;
  int order = CompareInstalled(versionText, path, dosDateTime, known);
  return known && order == 0;
}

bool EnableShutdownPrivilege()
{
  HANDLE rawToken = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &rawToken)) return true;
  TKernelHandle token(rawToken);
  TOKEN_PRIVILEGES privileges = {};
  if (!LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &privileges.Privileges[0].Luid)) return true;
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  SetLastError(ERROR_SUCCESS);
  if (!AdjustTokenPrivileges(token.Get(), FALSE, &privileges, 0, nullptr, nullptr)) return false;
  // Success with ERROR_NOT_ALL_ASSIGNED means the token does not hold the privilege.
  return GetLastError() == ERROR_SUCCESS;
}

bool ExitWindowsWith(UINT flags)
{
  bool ntFamily = (GetVersion() & 0x80000000) == 0;
  if (ntFamily && (flags & (EWX_SHUTDOWN | EWX_REBOOT | EWX_POWEROFF)) != 0 && !EnableShutdownPrivilege())
    return false;
  // The reason is recorded by Windows XP and later; older systems ignore it.
  return ExitWindowsEx(flags, SHTDN_REASON_MAJOR_APPLICATION | SHTDN_REASON_MINOR_INSTALLATION |
                                  SHTDN_REASON_FLAG_PLANNED) != 0;
}

bool RestartWindows(bool force)
{
  return ExitWindowsWith(EWX_REBOOT | (force ? EWX_FORCE : 0));
}

std::string ModuleFileName()
{
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    DWORD length = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return std::string(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

std::string SelfDeleteScript(const std::string& program, const std::string& batchPath,
                             const std::vector<std::string>& folders)
{
  // The loop ends once the program has exited and its file can go.
  std::string script = ":try\r\n";
  script += "del " + BatchQuoted(program) + "\r\n";
  script += "if exist " + BatchQuoted(program) + " goto try\r\n";
  // rd without /s: a folder goes only when nothing else is left in it.
  for (const std::string& folder : folders) script += "rd " + BatchQuoted(ExcludeTrailingBackslash(folder)) + "\r\n";
  script += "del " + BatchQuoted(batchPath) + "\r\n";
  return script;
}

void DeleteSelf(bool removeFolder)
{
  const std::string folder = ExcludeTrailingBackslash(FilePathOf(ModuleFileName()));
  DeleteSelf(removeFolder && !IsDriveOrShareRoot(folder) ? std::vector<std::string>{folder}
                                                         : std::vector<std::string>{});
}

void DeleteSelf(const std::vector<std::string>& folders)
{
  std::string program = ModuleFileName();
  // The batch file must not lie in a folder it removes.
  std::string outer = ExcludeTrailingBackslash(folders.empty() ? FilePathOf(program) : folders.back());
  std::string parent = IsDriveOrShareRoot(outer) ? outer : ExcludeTrailingBackslash(FilePathOf(outer));
  // del leaves read-only, hidden and system files alone, and the loop would never end.
  DWORD attributes = GetFileAttributesA(program.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0)
    SetFileAttributesA(program.c_str(),
                       attributes & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));

  std::string name;
  UniqueFileName(parent, "", ".bat", name, true);
  std::string batchPath = IncludeTrailingBackslash(parent) + name;
  std::string script = StrToOem(SelfDeleteScript(program, batchPath, folders));
  {
    TFileHandle batch(CreateFileA(batchPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
    if (!batch) throw EInOutError("Cannot create file " + batchPath);
    DWORD written = 0;
    if (!WriteFile(batch.Get(), script.data(), static_cast<DWORD>(script.size()), &written, nullptr) ||
        written != script.size()) {
      batch.Reset();
      DeleteFileA(batchPath.c_str());
      throw EInOutError("Cannot write file " + batchPath);
    }
  }

  std::string commandLine = "\"" + batchPath + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, IDLE_PRIORITY_CLASS, nullptr,
                      IncludeTrailingBackslash(parent).c_str(), &startup, &info)) {
    // Nothing will run it: do not leave it behind.
    DeleteFileA(batchPath.c_str());
    return;
  }
  // Not waited for: it runs on after we have gone.
  TKernelHandle process(info.hProcess);
  TKernelHandle thread(info.hThread);
}
