/*
 * Starts child programs for tests with a chosen environment, folder, token and time limit, and
 * provides the fixtures around them: a token without administrator rights, Wine's per-program
 * Windows version, fresh folders, file, registry and file-time helpers, and a scoped environment
 * variable. Helpers that hold a REQUIRE end the test case when it fails instead of returning an
 * error. RunProgram gets its environment block from EnvironmentBlock, while
 * TReportedWindowsVersion and TEnvVar undo their change in their destructors.
 */
#include "support/TestProcess.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "lib/lvFileUtils.h"
#include "lib/lvHandles.h"

namespace {

struct TNoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const { return lstrcmpiA(a.c_str(), b.c_str()) < 0; }
};

std::string EnvironmentBlock(const std::vector<std::pair<std::string, std::string>>& changes)
{
  // A case-insensitive sorted map, because CreateProcess wants the block sorted by name without
  // regard to case. Names that differ only in case merge into one entry.
  std::map<std::string, std::string, TNoCaseLess> variables;
  char* block = GetEnvironmentStringsA();
  for (const char* entry = block; *entry; entry += strlen(entry) + 1) {
    std::string line = entry;
    size_t equals = line.find('=', 1);  // names like "=C:" begin with '='
    // Entries with no later '=' are dropped. For "=C:=C:\x" the search from index 1 finds the
    // second '=', so the name is "=C:".
    if (equals != std::string::npos) variables[line.substr(0, equals)] = line.substr(equals + 1);
  }
  FreeEnvironmentStringsA(block);
  for (const auto& [name, value] : changes) {
    // An empty value removes the variable, and a later change to the same name overrides an
    // earlier one.
    if (value.empty()) variables.erase(name);
    else variables[name] = value;
  }
  std::string result;
  for (const auto& [name, value] : variables) result += name + "=" + value + '\0';
  // Each entry ends in its own NUL and the added one closes the block, giving the double NUL an
  // ANSI environment block needs.
  return result + '\0';
}

}  // namespace

// The command line is copied because CreateProcess may write into its buffer. Without environment
// changes the child inherits this process's environment. On timeout the child is killed with exit
// code 99, and both handles are closed before the REQUIRE ends the test.
DWORD RunProgram(const std::string& commandLine, const TRunOptions& options)
{
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  std::string command = commandLine;
  std::string environment = EnvironmentBlock(options.Environment);
  void* environmentBlock = options.Environment.empty() ? nullptr : environment.data();
  const char* directory = options.CurrentDirectory.empty() ? nullptr : options.CurrentDirectory.c_str();
  BOOL started = options.Token ? CreateProcessAsUserA(options.Token, nullptr, command.data(), nullptr, nullptr, FALSE,
                                                      0, environmentBlock, directory, &startup, &process)
                               : CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0,
                                                environmentBlock, directory, &startup, &process);
  REQUIRE_MESSAGE(started, "cannot start: " << commandLine);
  DWORD waited = WaitForSingleObject(process.hProcess, options.TimeoutMs);
  DWORD exitCode = 0;
  if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  REQUIRE_MESSAGE(waited == WAIT_OBJECT_0, "did not end in time: " << commandLine);
  return exitCode;
}

// Makes a restricted copy of this process's token in which the BUILTIN Administrators SID is
// deny-only: it no longer matches allow entries but still matches deny entries. The SID is freed
// before the result is checked, and the caller owns the returned handle.
TKernelHandle LimitedUserToken()
{
  HANDLE own = nullptr;
  REQUIRE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY, &own));
  TKernelHandle ownToken(own);
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  REQUIRE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                   0, &administrators));
  SID_AND_ATTRIBUTES denied = {administrators, 0};
  HANDLE limited = nullptr;
  BOOL made = CreateRestrictedToken(ownToken.Get(), 0, 1, &denied, 0, nullptr, 0, nullptr, &limited);
  FreeSid(administrators);
  REQUIRE(made);
  return TKernelHandle(limited);
}

// Stores Wine's per-executable "Version" value. The size counts the terminating NUL, as REG_SZ
// data needs, and the key is closed before the write is checked.
TReportedWindowsVersion::TReportedWindowsVersion(const std::string& exeFileName, const std::string& version)
    : keyPath_("Software\\Wine\\AppDefaults\\" + exeFileName)
{
  HKEY key;
  REQUIRE(RegCreateKeyExA(HKEY_CURRENT_USER, keyPath_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                          &key, nullptr) == ERROR_SUCCESS);
  LONG status = RegSetValueExA(key, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version.c_str()),
                               static_cast<DWORD>(version.size() + 1));
  RegCloseKey(key);
  REQUIRE(status == ERROR_SUCCESS);
}

// Deletes only the per-executable key and ignores failure, so the AppDefaults parent keys stay.
TReportedWindowsVersion::~TReportedWindowsVersion()
{
  RegDeleteKeyA(HKEY_CURRENT_USER, keyPath_.c_str());
}

std::string EnvOrFail(const char* name)
{
  const char* value = std::getenv(name);
  REQUIRE_MESSAGE(value, "environment variable " << name << " is not set");
  return value;
}

std::string MakeTestFolder(const std::string& name)
{
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  std::string folder = IncludeTrailingBackslash(temp) + "tarvex-tests\\" + name;
  // Any earlier folder of that name is removed first, so each call starts from an empty folder.
  DeleteFolder(folder, true);
  ForceFolders(folder);
  REQUIRE_MESSAGE(IsFolder(folder), "cannot create " << folder);
  return folder;
}

void WriteTextFile(const std::string& path, const std::string& text)
{
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  REQUIRE_MESSAGE(file != INVALID_HANDLE_VALUE, "cannot write " << path);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  // CREATE_ALWAYS truncates the file, and the bytes go out as given with no newline translation. A
  // short write fails the test only after the handle is closed.
  REQUIRE(written == text.size());
}

std::string ReadTextFile(const std::string& path)
{
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  REQUIRE_MESSAGE(file != INVALID_HANDLE_VALUE, "cannot read " << path);
  // GetFileSize gives the low 32 bits only, and the text is then trimmed to the bytes actually
  // read.
  std::string text(GetFileSize(file, nullptr), '\0');
  DWORD read = 0;
  ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr);
  CloseHandle(file);
  text.resize(read);
  return text;
}

std::vector<std::string> FolderEntries(const std::string& folder)
{
  std::vector<std::string> names;
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA((IncludeTrailingBackslash(folder) + "*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = entry.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(search, &entry));
  FindClose(search);
  // A missing folder has already returned an empty list. Names are sorted byte-wise, so upper-case
  // names come before lower-case ones.
  std::sort(names.begin(), names.end());
  return names;
}

bool PathExists(const std::string& path)
{
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void DeleteRegistryTree(HKEY root, const std::string& subKey)
{
  HKEY key;
  if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    std::vector<std::string> children;
    char name[512];
    for (DWORD i = 0;; ++i) {
      DWORD length = sizeof name;
      if (RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      children.emplace_back(name, length);
    }
    RegCloseKey(key);
    // All child names are gathered and the key is closed before anything is deleted, since
    // deleting while enumerating by index would shift the indices. Children go depth-first, then
    // the key itself, and a missing key or a failed delete is not reported.
    for (const std::string& child : children) DeleteRegistryTree(root, subKey + "\\" + child);
  }
  RegDeleteKeyA(root, subKey.c_str());
}

namespace {

void SetLastWrite(const std::string& path, const FILETIME& utc)
{
  TFileHandle file(CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr));
  REQUIRE(file);
  // Null creation and access times leave those unchanged, so only the last-write time moves.
  // FILE_WRITE_ATTRIBUTES is all the access SetFileTime needs.
  REQUIRE(SetFileTime(file.Get(), nullptr, nullptr, &utc));
}

}  // namespace

void SetLastWriteUtc(const std::string& path, WORD year, WORD month, WORD day, WORD hour, WORD minute,
                     WORD second, WORD milliseconds)
{
  const SYSTEMTIME time = {year, month, 0, day, hour, minute, second, milliseconds};  // day of week ignored
  FILETIME utc;
  REQUIRE(SystemTimeToFileTime(&time, &utc));
  SetLastWrite(path, utc);
}

void SetLastWriteLocal(const std::string& path, WORD year, WORD month, WORD day, WORD hour, WORD minute,
                       WORD second, WORD milliseconds)
{
  const SYSTEMTIME local = {year, month, 0, day, hour, minute, second, milliseconds};
  FILETIME localTime;
  FILETIME utc;
  REQUIRE(SystemTimeToFileTime(&local, &localTime));
  // Uses the time zone's current bias, not the one in effect on the given date.
  REQUIRE(LocalFileTimeToFileTime(&localTime, &utc));
  SetLastWrite(path, utc);
}

TEnvVar::TEnvVar(const char* name, const std::string& value) : name_(name)
{
  REQUIRE(SetEnvironmentVariableA(name, value.c_str()));
}

TEnvVar::~TEnvVar()
{
  // Removes the variable instead of restoring an earlier value. name_ points to the caller's
  // string, which must outlive the object.
  SetEnvironmentVariableA(name_, nullptr);
}

void DenyKeyChanges(HKEY root, const std::string& subKey)
{
  HKEY key = nullptr;
  REQUIRE(RegOpenKeyExA(root, subKey.c_str(), 0, WRITE_DAC, &key) == ERROR_SUCCESS);
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  REQUIRE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
  char aclBuffer[256];
  auto* acl = reinterpret_cast<PACL>(aclBuffer);
  REQUIRE(InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION));
  // The new DACL's only entry grants Everyone KEY_READ and WRITE_DAC. Setting values or creating
  // subkeys is therefore denied, while a test can still put back a permissive ACL.
  REQUIRE(AddAccessAllowedAce(acl, ACL_REVISION, KEY_READ | WRITE_DAC, everyone));
  SECURITY_DESCRIPTOR descriptor;
  REQUIRE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  REQUIRE(SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE));
  // CHECK rather than REQUIRE, so the SID and the key below are still released when this fails.
  CHECK(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor) == ERROR_SUCCESS);
  FreeSid(everyone);
  RegCloseKey(key);
}
