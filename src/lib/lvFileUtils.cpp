#include "lib/lvFileUtils.h"

#include <windows.h>

#include <algorithm>

#include "lib/lvStrUtils.h"

std::string IncludeTrailingBackslash(const std::string& path)
{
  std::string result = path;
  if (!result.empty() && result.front() == '"') result = Unquote(result, '"');
  if (!result.empty() && result.back() != '\\') result += '\\';
  return result;
}

std::string ExcludeTrailingBackslash(const std::string& path)
{
  if (!path.empty() && path.back() == '\\') return path.substr(0, path.size() - 1);
  return path;
}

bool IsFolder(const std::string& path)
{
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FileOrFolderExists(const std::string& path)
{
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void ForceFolders(const std::string& path)
{
  std::string folder = ExcludeTrailingBackslash(path);
  if (folder.size() <= 2 || IsFolder(folder)) return;
  size_t slash = folder.find_last_of('\\');
  if (slash != std::string::npos) ForceFolders(folder.substr(0, slash));
  CreateDirectoryA(folder.c_str(), nullptr);
}

namespace {

int DayOfYear(const SYSTEMTIME& time)
{
  static const int monthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int year = time.wYear;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int day = time.wDay;
  for (int month = 1; month < time.wMonth; ++month)
    day += monthDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day;
}

}  // namespace

void UniqueFileName(const std::string& folder, const std::string& prefix,
                    const std::string& ext, std::string& name, bool shortName)
{
  std::string base = IncludeTrailingBackslash(folder);
  std::string head = shortName ? prefix.substr(0, 4) : prefix;
  for (;;) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    int decade = now.wYear % 10;
    int dayNumber = decade * 365 + decade / 4 + DayOfYear(now);
    int timeNumber = now.wHour * 360000 + now.wMinute * 6000 + now.wSecond * 100 +
                     now.wMilliseconds / 10;
    std::string core = IntToBase(dayNumber, 3, 32) + IntToBase(timeNumber, 5, 32);
    if (shortName) core.erase(0, std::min(head.size(), core.size()));
    name = head + core + ext;
    if (!FileOrFolderExists(base + name)) return;
    // The next candidate needs the clock to move on by a hundredth of a second.
    Sleep(1);
  }
}

bool DeleteFileForce(const std::string& path)
{
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  return DeleteFileA(path.c_str()) != 0;
}

bool DeleteFolder(const std::string& path, bool removeFolder)
{
  if (!IsFolder(path)) return false;
  std::string folder = IncludeTrailingBackslash(path);
  bool ok = true;
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA((folder + "*.*").c_str(), &entry);
  bool listedAll = search != INVALID_HANDLE_VALUE;
  if (listedAll) {
    do {
      std::string entryName = entry.cFileName;
      if (entryName == "." || entryName == "..") continue;
      std::string full = folder + entryName;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        ok = DeleteFolder(full, removeFolder) && ok;
      } else {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
          SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_ARCHIVE);
        ok = DeleteFileForce(full) && ok;
      }
    } while (FindNextFileA(search, &entry));
    listedAll = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(search);
  }
  std::string bare = ExcludeTrailingBackslash(path);
  bool isDrive = bare.size() == 2 && bare[1] == ':';
  if (removeFolder && ok && listedAll && !isDrive)
    ok = RemoveDirectoryA(bare.c_str()) != 0;
  return ok && listedAll;
}
