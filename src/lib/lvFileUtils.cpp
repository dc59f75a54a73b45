/*
 * Wraps ANSI Windows file calls as path helpers, folder creation and recursive deletion,
 * raw-handle line reading and writing, block copying, and replacement at the next restart. Handles
 * opened here are owned by TFileHandle, so every early return closes them. ReplaceOnReboot uses
 * MoveFileExA on NT-family systems. On the Windows 95 family it rewrites wininit.ini and may add a
 * RunOnce rename. That rewrite reads the old file, builds the new text with WininitWithEntries,
 * moves the old file aside, and puts it back when the new one cannot be written.
 */
#include "lib/lvFileUtils.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "lib/lvHandles.h"
#include "lib/lvRegIni.h"
#include "lib/lvStrUtils.h"
#include "lib/lvUtils2.h"

std::string IncludeTrailingBackslash(const std::string& path)
{
  std::string result = path;
  // A quoted path is unquoted before the check, so "\"C:\\a b\"" becomes "C:\a b\". An empty path
  // stays empty rather than turning into a bare backslash.
  if (!result.empty() && result.front() == '"') result = Unquote(result, '"');
  if (!result.empty() && result.back() != '\\') result += '\\';
  return result;
}

std::string ExcludeTrailingBackslash(const std::string& path)
{
  if (!path.empty() && path.back() == '\\') return path.substr(0, path.size() - 1);
  return path;
}

std::string ExtractFilePath(const std::string& path)
{
  // A drive colon counts as a separator, so "C:file.txt" gives "C:".
  size_t separator = path.find_last_of("\\:");
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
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

int GetFileSizeByName(const std::string& path)
{
  char full[MAX_PATH];
  char* namePart = nullptr;
  DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, full, &namePart);
  // Zero means failure, and a value of MAX_PATH or more means the buffer was too small. Both give
  // -1.
  if (length == 0 || length >= MAX_PATH) return -1;
  WIN32_FIND_DATAA entry;
  // A path with wildcards gives the size of the first entry that matches it.
  HANDLE search = FindFirstFileA(full, &entry);
  if (search == INVALID_HANDLE_VALUE) return -1;
  FindClose(search);
  return static_cast<int>(entry.nFileSizeLow);
}

std::string ShortPathName(const std::string& path)
{
  char shortPath[MAX_PATH];
  DWORD length = GetShortPathNameA(path.c_str(), shortPath, MAX_PATH);
  // The same two failure cases apply here. Either way the path comes back unchanged.
  if (length == 0 || length >= MAX_PATH) return path;
  return std::string(shortPath, length);
}

void ForceFolders(const std::string& path)
{
  std::string folder = ExcludeTrailingBackslash(path);
  // Recursion stops at an existing folder or at two characters, a drive such as "C:". For
  // "C:\a\b", it descends to "C:\a" and then "C:". It then creates "C:\a" and "C:\a\b" on the way
  // back, ignoring CreateDirectoryA's result.
  if (folder.size() <= 2 || IsFolder(folder)) return;
  size_t slash = folder.find_last_of('\\');
  if (slash != std::string::npos) ForceFolders(folder.substr(0, slash));
  CreateDirectoryA(folder.c_str(), nullptr);
}

namespace {

// The day of the year counted from 1, with Gregorian leap years: the first day of the third month
// in a leap year gives 1 + 31 + 29 = 61.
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
  // A short name keeps at most four prefix characters.
  std::string head = shortName ? prefix.substr(0, 4) : prefix;
  SYSTEMTIME now;
  GetLocalTime(&now);
  // Only the last digit of the year is used, so the numbers repeat every ten years. decade / 4
  // adds the leap days: digit 7 gives 7 * 365 + 1 = 2556, plus the day of the year.
  int decade = now.wYear % 10;
  int dayNumber = decade * 365 + decade / 4 + DayOfYear(now);
  // Hundredths of a second since midnight. The largest value, 8,639,999, stays below the 32^5 =
  // 33,554,432 at which the loop wraps.
  int timeNumber = now.wHour * 360000 + now.wMinute * 6000 + now.wSecond * 100 + now.wMilliseconds / 10;
  // A name taken moves on to the next hundredth of a second rather than waiting for the
  // clock: backing up thousands of files would otherwise wait a timer tick for each.
  for (;; timeNumber = (timeNumber + 1) % (32 * 32 * 32 * 32 * 32)) {
    std::string core = IntToBase(dayNumber, 3, 32) + IntToBase(timeNumber, 5, 32);
    // Erasing from the front drops the day digits first and keeps the time digits, which change
    // fastest.
    if (shortName) core.erase(0, std::min(head.size(), core.size()));
    name = head + core + ext;
    // The loop only ends when the name is free, moving one hundredth ahead per taken name.
    if (!FileOrFolderExists(base + name)) return;
  }
}

bool DeleteFileForce(const std::string& path)
{
  // The read-only attribute would make DeleteFileA fail, so every attribute is cleared first.
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  return DeleteFileA(path.c_str()) != 0;
}

namespace {

// A link or junction is removed itself: what it points to is not ours to delete, and a
// link's attributes are its target's.
bool RemoveLink(const std::string& path, DWORD attributes)
{
  // A link to a folder goes with RemoveDirectoryA, so its target's content is never listed.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return RemoveDirectoryA(path.c_str()) != 0;
  return DeleteFileA(path.c_str()) != 0;
}

}  // namespace

bool DeleteFolder(const std::string& path, bool removeFolder)
{
  // A missing path or a plain file gives false.
  if (!IsFolder(path)) return false;
  std::string bare = ExcludeTrailingBackslash(path);
  DWORD attributes = GetFileAttributesA(bare.c_str());
  // At the top level, a link is removed only with removeFolder. Otherwise nothing is touched and
  // the result is false.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return removeFolder && RemoveLink(bare, attributes);

  std::string folder = IncludeTrailingBackslash(path);
  bool ok = true;
  WIN32_FIND_DATAA entry;
  // A listing that cannot start leaves listedAll false, so the folder is kept and false returned.
  HANDLE search = FindFirstFileA((folder + "*.*").c_str(), &entry);
  bool listedAll = search != INVALID_HANDLE_VALUE;
  if (listedAll) {
    do {
      std::string entryName = entry.cFileName;
      if (entryName == "." || entryName == "..") continue;
      std::string full = folder + entryName;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // The call comes before "&& ok" so that every entry is still tried after an earlier
        // failure.
        ok = RemoveLink(full, entry.dwFileAttributes) && ok;
      } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        // removeFolder passes down, so without it the files go but every subfolder stays.
        ok = DeleteFolder(full, removeFolder) && ok;
      } else {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
          SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_ARCHIVE);
        ok = DeleteFileForce(full) && ok;
      }
    } while (FindNextFileA(search, &entry));
    // The loop ends on any FindNextFileA failure, and only ERROR_NO_MORE_FILES proves that every
    // entry was seen.
    listedAll = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(search);
  }
  // A drive root such as "C:\" trims to "C:". It is emptied but never removed.
  bool isDrive = bare.size() == 2 && bare[1] == ':';
  if (removeFolder && ok && listedAll && !isDrive)
    ok = RemoveDirectoryA(bare.c_str()) != 0;
  // Without removeFolder, true means that every entry was deleted and the listing was complete.
  return ok && listedAll;
}

HANDLE OpenFileHandle(const std::string& path, DWORD access, DWORD shareMode, DWORD attributes,
                      DWORD disposition)
{
  return CreateFileA(path.c_str(), access, shareMode, nullptr, disposition, attributes, nullptr);
}

void CloseFileHandle(HANDLE& handle)
{
  // Null and INVALID_HANDLE_VALUE both count as no handle. The handle is then set to null, so a
  // second call closes nothing.
  if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = nullptr;
}

DWORD FilePosition(HANDLE handle)
{
  // A move of zero from the current position returns that position, low 32 bits only.
  return SetFilePointer(handle, 0, nullptr, FILE_CURRENT);
}

bool EndOfFile(HANDLE handle)
{
  // True at or past the end, comparing the low 32 bits of position and size.
  return FilePosition(handle) >= GetFileSize(handle, nullptr);
}

void ReadTextLine(HANDLE handle, std::string& line)
{
  line.clear();
  for (;;) {
    char chunk[100];
    DWORD read = 0;
    // At the end of the file or on a read error, the line read so far is kept. An empty line then
    // looks like the end, so EndOfFile tells them apart.
    if (!ReadFile(handle, chunk, sizeof chunk, &read, nullptr) || read == 0) return;
    DWORD end = 0;
    while (end < read && chunk[end] != '\r') ++end;
    for (DWORD i = 0; i < end; ++i)
      if (chunk[i] != '\n') line += chunk[i];
    if (end < read) {
      // Give back what follows the carriage return.
      SetFilePointer(handle, -static_cast<LONG>(read - end - 1), nullptr, FILE_CURRENT);
      return;
    }
  }
}

bool WriteTextLine(HANDLE handle, const std::string& text)
{
  std::string line = text + "\r\n";
  DWORD written = 0;
  // A partial write counts as failure.
  return WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
         written == line.size();
}

bool ReadToEnd(HANDLE handle, std::string& content)
{
  // The size is the whole file's, so reading from mid-file returns fewer bytes, and the resize
  // below trims the rest.
  DWORD size = GetFileSize(handle, nullptr);
  if (size == INVALID_FILE_SIZE) return false;
  content.assign(size, '\0');
  DWORD read = 0;
  if (!ReadFile(handle, content.data(), static_cast<DWORD>(content.size()), &read, nullptr)) return false;
  content.resize(read);
  return true;
}

std::string ReadFileToString(const std::string& path)
{
  // Others may read the file meanwhile, but not write it.
  TFileHandle file(OpenFileHandle(path, GENERIC_READ, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, OPEN_EXISTING));
  std::string content;
  // A missing or unreadable file gives an empty string, just like an empty file.
  if (!file || !ReadToEnd(file.Get(), content)) return {};
  return content;
}

bool WriteStringToFile(const std::string& path, const std::string& text)
{
  // Share mode 0 locks out every other opener while writing. CREATE_ALWAYS empties an existing
  // file.
  TFileHandle file(OpenFileHandle(path, GENERIC_WRITE, 0, FILE_ATTRIBUTE_NORMAL, CREATE_ALWAYS));
  DWORD count = 0;
  return file && WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &count, nullptr) &&
         count == text.size();
}

bool CopyFileBlocks(const std::string& source, const std::string& target, const TCopyProgress& progress,
                    bool append, const TCopyFilter& filter)
{
  if (!FileOrFolderExists(source)) return false;
  // The size is taken once, and the loop copies until that many bytes are written.
  DWORD sourceSize = static_cast<DWORD>(GetFileSizeByName(source));
  std::vector<char> buffer(131072);
  TFileHandle in(OpenFileHandle(source, GENERIC_READ, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, OPEN_EXISTING));
  if (!in) return false;
  TFileHandle out(OpenFileHandle(target, GENERIC_WRITE, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL,
                                 append ? OPEN_ALWAYS : CREATE_ALWAYS));
  if (!out) return false;
  // OPEN_ALWAYS creates a missing target. The pointer then moves to its end, so the copy follows
  // the existing bytes.
  if (append) SetFilePointer(out.Get(), 0, nullptr, FILE_END);

  DWORD copied = 0;
  // An empty source skips the loop but still gets its time and attributes copied.
  while (copied < sourceSize) {
    DWORD read = 0;
    DWORD written = 0;
    // A source that ends early (it shrank meanwhile) must not keep the loop going.
    if (!ReadFile(in.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr) || read == 0)
      return false;
    if (filter) filter(buffer.data(), read);
    if (!WriteFile(out.Get(), buffer.data(), read, &written, nullptr) || written < read) return false;
    copied += written;
    // A false answer stops the copy and leaves the partial target in place.
    if (progress && !progress(source, target, written, sourceSize, copied)) return false;
  }
  FILETIME lastWrite;
  // The write time needs both handles open, so it is copied before they close.
  if (GetFileTime(in.Get(), nullptr, nullptr, &lastWrite)) SetFileTime(out.Get(), nullptr, nullptr, &lastWrite);
  // Both handles close before the attributes are copied, so a read-only attribute lands on a file
  // no longer being written.
  out.Reset();
  in.Reset();
  DWORD attributes = GetFileAttributesA(source.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesA(target.c_str(), attributes);
  return true;
}

bool CopyFileTo(const std::string& source, const std::string& target, const TCopyProgress& progress)
{
  return CopyFileBlocks(source, target, progress, false, nullptr);
}

std::string ChangeFileExt(const std::string& path, const std::string& extension)
{
  // A dot before the last separator is not an extension: "C:\a.b\file" becomes "C:\a.b\file" plus
  // the new extension.
  const size_t dot = path.find_last_of('.');
  const size_t folder = path.find_last_of("\\:");
  if (dot == std::string::npos || (folder != std::string::npos && dot < folder)) return path + extension;
  return path.substr(0, dot) + extension;
}

std::string FullPathName(const std::string& path)
{
  char full[MAX_PATH];
  char* namePart = nullptr;
  DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, full, &namePart);
  return length == 0 || length >= MAX_PATH ? path : std::string(full, length);
}

namespace {

// The rename section of wininit.ini gets `entries`: before the empty line or the next
// section that ends it, or as a new section at the end.
std::string WininitWithEntries(const std::string& old, const std::vector<std::string>& entries)
{
  // Lines are trimmed, and written ensures the entries go in once. For
  // "[Rename]\r\nA=B\r\n\r\n[X]", they land after "A=B", before the empty line.
  std::string text;
  bool inRename = false;
  bool written = false;
  auto writeEntries = [&] {
    for (const std::string& entry : entries) text += entry + "\r\n";
    written = true;
  };
  for (const std::string& raw : TextLines(old)) {
    std::string line = Trim(raw);
    bool isSection = !line.empty() && line.front() == '[';
    // The section also ends where the next one begins, not only at an empty line.
    if (inRename && !written && (line.empty() || isSection)) writeEntries();
    // The section name is compared case-insensitively. A second [Rename] section gets nothing,
    // since written is already set.
    if (isSection) inRename = lstrcmpiA(line.c_str(), "[Rename]") == 0;
    text += line + "\r\n";
  }
  if (inRename && !written) writeEntries();
  if (!written) {
    text += "[Rename]\r\n";
    writeEntries();
  }
  return text;
}

// The old wininit.ini is read before anything changes and comes back when the new one
// cannot be written, so a failure leaves its pending renames as they were.
bool AddWininitEntries(const std::vector<std::string>& entries)
{
  std::string windows = GetWindowsDir() + "\\";
  std::string wininit = windows + "wininit.ini";
  std::string backup = windows + "wininit.bak";
  bool hadOld = FileOrFolderExists(wininit);
  std::string old;
  if (hadOld) {
    TFileHandle file(OpenFileHandle(wininit, GENERIC_READ, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, OPEN_EXISTING));
    if (!file || !ReadToEnd(file.Get(), old)) return false;
  }
  std::string text = WininitWithEntries(old, entries);

  // A stale backup is removed because MoveFileA fails onto an existing name.
  DeleteFileForce(backup);
  // The old file is moved aside, not copied. If the move fails, nothing has changed.
  if (hadOld && !MoveFileA(wininit.c_str(), backup.c_str())) return false;
  if (!WriteStringToFile(wininit, text)) {
    // A partial new file is removed before the old one returns.
    DeleteFileForce(wininit);
    if (hadOld) MoveFileA(backup.c_str(), wininit.c_str());
    return false;
  }
  DeleteFileForce(backup);
  return true;
}

// wininit.ini, which the Windows 95 family reads at start-up, knows only 8.3 names.
bool ScheduleInWininit(const std::string& source, const std::string& target)
{
  std::string shortSource = ShortPathName(source);
  // The "NUL=" entry deletes the file at start-up.
  if (target.empty()) return AddWininitEntries({"NUL=" + shortSource});

  bool created = false;
  // ShortPathName needs an existing file. A placeholder is created briefly to learn the 8.3 name a
  // new target gets, and only one created here is deleted.
  if (!FileOrFolderExists(target)) {
    TFileHandle placeholder(OpenFileHandle(target, GENERIC_WRITE, 0, FILE_ATTRIBUTE_NORMAL, CREATE_NEW));
    created = static_cast<bool>(placeholder);
  }
  std::string shortTarget = ShortPathName(target);
  if (created) DeleteFileA(target.c_str());

  // Restores the long name at the next logon. Written first: the replacement must not
  // happen under the short name alone.
  const std::string runOnce = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
  const std::string renameName = "Rename " + shortTarget;
  // Differing names mean the target's long name would be lost when wininit.ini writes the short
  // one.
  bool longName = lstrcmpiA(shortTarget.c_str(), target.c_str()) != 0;
  if (longName) {
    std::string fileName = target.substr(target.find_last_of('\\') + 1);
    if (!RegWriteString(runOnce, renameName, "command.com /c ren " + shortTarget + " \"" + fileName + "\""))
      return false;
  }
  // Deleting the old target and moving the source in go into wininit.ini in one write, so neither
  // is scheduled without the other.
  if (AddWininitEntries({"NUL=" + shortTarget, shortTarget + "=" + shortSource})) return true;
  // Undoing the RunOnce rename leaves nothing scheduled when wininit.ini cannot be written.
  if (longName) RegRemoveValue(runOnce, renameName);
  return false;
}

}  // namespace

bool ReplaceOnReboot(const std::string& source, const std::string& target)
{
  // Full paths are used because the entries are carried out at restart, when this process's
  // current directory no longer applies.
  std::string fullSource = FullPathName(source);
  std::string fullTarget = target.empty() ? std::string() : FullPathName(target);
  if (!FileOrFolderExists(fullSource)) return false;
  if (OSInfo().IsWin9xFamily()) return ScheduleInWininit(fullSource, fullTarget);
  // A null new name schedules a deletion.
  if (fullTarget.empty()) return MoveFileExA(fullSource.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
  // One entry that replaces the target: a separate deletion could be scheduled alone.
  return MoveFileExA(fullSource.c_str(), fullTarget.c_str(),
                     MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING) != 0;
}

bool DeleteOnReboot(const std::string& path)
{
  return ReplaceOnReboot(path, "");
}

DWORD DiskFreeKB(const std::string& path)
{
  if (!IsFolder(path)) return 0;
  const TOSInfo& os = OSInfo();
  std::string where = IncludeTrailingBackslash(path);
  // On the Windows 95 family, a drive path is cut to its root, "C:\".
  if (os.IsWin9xFamily() && where.size() >= 3 && where[1] == ':') where = where.substr(0, 3);

  // The first Windows 95 releases lack the extended query.
  if (os.Kind > TOSInfo::Win95 || os.Build > 1110) {
    using TGetDiskFreeSpaceExA = BOOL(WINAPI*)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
    // The function is looked up at run time. If the lookup finds nothing, the code falls through
    // to GetDiskFreeSpaceA.
    auto query = reinterpret_cast<TGetDiskFreeSpaceExA>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetDiskFreeSpaceExA")));
    if (query) {
      ULARGE_INTEGER available, total, free;
      if (!query(where.c_str(), &available, &total, &free)) return 0;
      // The bytes available to the caller, shifted right by 10 to give KB.
      return static_cast<DWORD>(available.QuadPart >> 10);
    }
  }
  DWORD sectorsPerCluster, bytesPerSector, freeClusters, clusters;
  if (!GetDiskFreeSpaceA(where.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) return 0;
  // The product is taken in 64 bits: 512 * 8 * 1,000,000 = 4,096,000,000 bytes, or 4,000,000 KB.
  // Larger results are capped at the DWORD maximum.
  unsigned long long bytes = 1ULL * bytesPerSector * sectorsPerCluster * freeClusters;
  return static_cast<DWORD>(std::min<unsigned long long>(bytes / 1024, 0xFFFFFFFFULL));
}
