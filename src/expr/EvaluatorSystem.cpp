/*
 * Windows implementations of the installer functions and platform hooks that the evaluator cannot
 * provide portably. InstallSystemFunctions hands each function to TkvEvaluator::SetSystemFunction
 * under its language name and fills four members of the evaluator's Hooks. From then on, calls of
 * those built-ins reach the functions here. Each function reads its arguments by position and
 * answers with text, for example "1" or "0" for a test, or an empty string or "-1" when nothing is
 * found. SetInstallWorkerThread and SetActiveWindowHook store the thread and window source that
 * SuspendInstall, ResumeInstall and AskUser read at each call, not at installation.
 */
#include "expr/EvaluatorSystem.h"

#include <cstdio>
#include <string>
#include <vector>

#include "lib/lvFileFind.h"
#include "lib/lvFileUtils.h"
#include "lib/lvHandles.h"
#include "lib/lvNTSecurity.h"
#include "lib/lvRegIni.h"
#include "lib/lvStrUtils.h"
#include "lib/lvUtils.h"
#include "lib/lvUtils2.h"

namespace {

// Null until SetInstallWorkerThread stores a thread; SuspendInstall and ResumeInstall do nothing
// while it is null.
HANDLE gWorkerThread = nullptr;
// Read by ActiveWindow at each call; while it is null the message boxes get no owner window.
TActiveWindowHook gActiveWindowHook = nullptr;

using TArgs = std::vector<std::string>;

// The language's truth values: IsTrueValue reads "1" as true and "0" as false.
std::string Bool(bool value) { return value ? "1" : "0"; }

// The entry a path names, without wildcards (a pattern would answer for some other file).
bool FindEntry(const std::string& path, DWORD exclude, WIN32_FIND_DATAA& entry)
{
  if (path.empty() || HasWildcards(path)) return false;
  TSearchRec rec;
  // Any nonzero answer of FindFirstEntry counts as not found; attributes in `exclude` keep
  // matching entries out, as FileSize does with folders.
  if (FindFirstEntry(path, 0, exclude, rec) != 0) return false;
  entry = rec.FindData;
  FindCloseEntry(rec);
  return true;
}

std::string FileVersion(const TArgs& args)
{
  std::string text;
  FileVersionText(args[0], text);
  return text;
}

std::string FileDate(const TArgs& args)
{
  WIN32_FIND_DATAA entry;
  if (!FindEntry(args[0], 0, entry)) return {};
  FILETIME local;
  SYSTEMTIME time;
  // The stored write time is UTC and is shifted to the local time zone before being split into
  // fields; if either conversion fails the result is empty, as for a missing file.
  if (!FileTimeToLocalFileTime(&entry.ftLastWriteTime, &local) || !FileTimeToSystemTime(&local, &time)) return {};
  char text[32];
  // Month/day/year with two-digit fields and a four-digit year, then 24-hour time; the buffer
  // holds that with room to spare.
  std::snprintf(text, sizeof text, "%02u/%02u/%04u %02u:%02u:%02u", time.wMonth, time.wDay, time.wYear, time.wHour,
                time.wMinute, time.wSecond);
  return text;
}

std::string FileExists(const TArgs& args)
{
  // A folder also passes FileOrFolderExists, so it is excluded explicitly: "1" only for an
  // existing entry that is not a folder.
  return Bool(!args[0].empty() && FileOrFolderExists(args[0]) && !IsFolder(args[0]));
}

std::string FolderExists(const TArgs& args) { return Bool(!args[0].empty() && IsFolder(args[0])); }

// An empty key path would name the root of HKEY_CURRENT_USER.
std::string RegKeyExists(const TArgs& args) { return Bool(!args[0].empty() && RegHasKey(args[0])); }

std::string RegParamExists(const TArgs& args) { return Bool(!args[0].empty() && RegHasValue(args[0], args[1])); }

std::string RegParam(const TArgs& args)
{
  // Without a key path the default (third argument) comes back without touching the registry,
  // matching the empty-path guard of RegKeyExists.
  if (args[0].empty()) return args[2];
  std::string value;
  // The third argument is also the default that RegReadText falls back on.
  RegReadText(args[0], args[1], args[2], value);
  return value;
}

std::string FileSize(const TArgs& args)
{
  WIN32_FIND_DATAA entry;
  // A wildcard pattern, a missing entry and a folder all give "-1", which no real size can be.
  if (!FindEntry(args[0], FILE_ATTRIBUTE_DIRECTORY, entry)) return "-1";
  // The two 32-bit halves form the 64-bit size: a high part of 1 and a low part of 0 give
  // 4294967296.
  return std::to_string(static_cast<unsigned long long>(entry.nFileSizeHigh) << 32 | entry.nFileSizeLow);
}

std::string RenameFile(const TArgs& args)
{
  const std::string& from = args[0];
  const std::string& to = args[1];
  if (from.empty() || to.empty()) return "0";
  const bool overwrite = IsTrueValue(args[2]);
  // COPY_ALLOWED lets a move to another volume copy and delete; replacing an existing target needs
  // a true third argument.
  if (MoveFileExA(from.c_str(), to.c_str(), (overwrite ? MOVEFILE_REPLACE_EXISTING : 0) | MOVEFILE_COPY_ALLOWED))
    return "1";
  // Only an unsupported call falls through to the older MoveFile; any other failure is final.
  if (GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) return "0";
  // The Windows 95 family has no MoveFileEx: replace by deleting the old file first,
  // only once the source is known to be there.
  if (overwrite && FileOrFolderExists(from) && !IsFolder(to) && FileOrFolderExists(to)) DeleteFileA(to.c_str());
  return Bool(MoveFileA(from.c_str(), to.c_str()) != FALSE);
}

// An installed framework has an "Install" value of 1 under its version key (for 4.x under
// "Full" or "Client"); 1.0 registers only its policy key.
std::string DotNetInstalled(const TArgs&)
{
  const std::string setup = "HKLM\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP";
  std::vector<std::string> versions;
  RegEnumKeys(setup, versions);
  for (const std::string& version : versions) {
    // Only subkeys named like a version, with a leading v or V, are inspected.
    if (version.empty() || (version[0] != 'v' && version[0] != 'V')) continue;
    const std::string key = setup + "\\" + version;
    if (RegReadInteger(key, "Install", 0) == 1 || RegReadInteger(key + "\\Full", "Install", 0) == 1 ||
        RegReadInteger(key + "\\Client", "Install", 0) == 1)
      return "1";
  }
  // No version key is marked installed, so the answer rests on the policy key alone.
  return Bool(RegHasKey("HKLM\\SOFTWARE\\Microsoft\\.NETFramework\\Policy\\v1.0"));
}

// Suspensions nest: each needs one resumption. From the worker itself the call stops it
// until another thread resumes it.
std::string SuspendInstall(const TArgs&)
{
  if (gWorkerThread) SuspendThread(gWorkerThread);
  return {};
}

std::string ResumeInstall(const TArgs&)
{
  if (gWorkerThread) ResumeThread(gWorkerThread);
  return {};
}

std::string HasAdminRights(const TArgs&) { return Bool(IsUserAdmin()); }

std::string ShortFileName(const TArgs& args)
{
  if (args[0].empty() || !FileOrFolderExists(args[0])) return {};
  return ShortPathName(args[0]);
}

// FindWindow with two null arguments would find any window.
std::string WindowExists(const TArgs& args)
{
  const std::string& name = args[0];
  if (name.empty()) return "0";
  return Bool(FindWindowA(name.c_str(), nullptr) || FindWindowA(nullptr, name.c_str()));
}

std::string MutexExists(const TArgs& args)
{
  const std::string& name = args[0];
  if (name.empty()) return "0";
  // GetLastError has to be read right after OpenMutexA, before another call can replace it.
  TKernelHandle mutex(OpenMutexA(SYNCHRONIZE, FALSE, name.c_str()));
  // A mutex of another user that we may not open exists all the same.
  return Bool(mutex || GetLastError() == ERROR_ACCESS_DENIED);
}

char DecimalSeparator()
{
  char separator[8] = {};
  // The returned count includes the terminating null, so more than 1 means at least one character;
  // only the first one is used.
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator, sizeof separator) > 1) return separator[0];
  return '.';
}

// SetErrorMode returns the previous mode, which the evaluator later passes back to
// RestoreErrorMode.
uint32_t SuppressCriticalErrors() { return SetErrorMode(SEM_FAILCRITICALERRORS); }

void RestoreErrorMode(uint32_t previous) { SetErrorMode(previous); }

std::string AskUser(const std::string& caption, const std::string& text, TkvAskButtons buttons, TkvAskIcon icon)
{
  // Indexed by the enums' underlying values, so both tables follow the declaration order of
  // TkvAskButtons and TkvAskIcon; aiNone maps to no icon flag.
  static const UINT kButtonFlags[] = {MB_OK, MB_OKCANCEL, MB_YESNO, MB_YESNOCANCEL, MB_RETRYCANCEL,
                                      MB_ABORTRETRYIGNORE};
  static const UINT kIconFlags[] = {0, MB_ICONINFORMATION, MB_ICONWARNING, MB_ICONERROR, MB_ICONQUESTION};
  // ActiveWindow is null without a hook, which gives a box with no owner.
  const int answer = MessageBoxCentered(ActiveWindow(), caption, text,
                                        kButtonFlags[static_cast<int>(buttons)] | kIconFlags[static_cast<int>(icon)]);
  switch (answer) {
    case IDOK: return "ok";
    case IDCANCEL: return "cancel";
    case IDYES: return "yes";
    case IDNO: return "no";
    case IDRETRY: return "retry";
    case IDABORT: return "abort";
    case IDIGNORE: return "ignore";
    // Any other result, such as a box that could not be shown, gives an empty answer.
    default: return {};
  }
}

}  // namespace

// Functions are matched by their language name; the false that SetSystemFunction returns for an
// unknown name is ignored.
void InstallSystemFunctions(TkvEvaluator& evaluator)
{
  struct {
    const char* Name;
    TkvSystemFunction Function;
  } const functions[] = {
      {"FileVersion", FileVersion},       {"FileDate", FileDate},
      {"FileExists", FileExists},         {"FolderExists", FolderExists},
      {"RegKeyExists", RegKeyExists},     {"RegParamExists", RegParamExists},
      {"RegParam", RegParam},             {"FileSize", FileSize},
      {"RenameFile", RenameFile},         {"DotNetInstalled", DotNetInstalled},
      {"SuspendInstall", SuspendInstall}, {"ResumeInstall", ResumeInstall},
      {"HasAdminRights", HasAdminRights}, {"ShortFileName", ShortFileName},
      {"WindowExists", WindowExists},     {"MutexExists", MutexExists},
  };
  for (const auto& f : functions) evaluator.SetSystemFunction(f.Name, f.Function);
  evaluator.Hooks.DecimalSeparator = DecimalSeparator;
  evaluator.Hooks.SuppressCriticalErrors = SuppressCriticalErrors;
  evaluator.Hooks.RestoreErrorMode = RestoreErrorMode;
  evaluator.Hooks.AskUser = AskUser;
}

void SetInstallWorkerThread(HANDLE thread) { gWorkerThread = thread; }

void SetActiveWindowHook(TActiveWindowHook hook) { gActiveWindowHook = hook; }

// Asked at each call, so the owner follows the interface's current active window.
HWND ActiveWindow() { return gActiveWindowHook ? gActiveWindowHook() : nullptr; }
