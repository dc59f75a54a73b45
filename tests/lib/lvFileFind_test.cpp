/*
 * Tests the directory search helpers against a folder built for each case. Search runs the usual
 * loop: FindFirstEntry, then FindNextEntry while the result is 0, then FindCloseEntry. The record
 * holds the current entry's name, full path, size, attributes and DOS time. A failed or exhausted
 * search leaves its Handle at INVALID_HANDLE_VALUE.
 */
#include <doctest/doctest.h>

#include <algorithm>
#include <vector>

#include "lib/lvFileFind.h"
#include "support/TestProcess.h"

namespace {

// Returns the sorted names the search yields, so comparisons do not depend on the order the file
// system lists entries in. The record is closed even when the first call fails.
std::vector<std::string> Search(const std::string& pattern, DWORD include, DWORD exclude)
{
  std::vector<std::string> names;
  TSearchRec rec;
  for (DWORD result = FindFirstEntry(pattern, include, exclude, rec); result == 0; result = FindNextEntry(rec))
    names.push_back(rec.Name);
  FindCloseEntry(rec);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST_CASE("a search filters entries by their attributes and never yields . or ..")
{
  std::string folder = MakeTestFolder("file-find");
  WriteTextFile(folder + "\\plain.txt", "p");
  WriteTextFile(folder + "\\readonly.txt", "r");
  SetFileAttributesA((folder + "\\readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  WriteTextFile(folder + "\\hidden.log", "h");
  SetFileAttributesA((folder + "\\hidden.log").c_str(), FILE_ATTRIBUTE_HIDDEN);
  CreateDirectoryA((folder + "\\sub").c_str(), nullptr);

  using TNames = std::vector<std::string>;
  // An Include mask keeps entries that have any one of its attributes, as the READONLY | HIDDEN
  // case shows by yielding both files. An Exclude mask drops entries with any of its attributes.
  // Zero in either disables that filter.
  struct {
    const char* Pattern;
    DWORD Include, Exclude;
    TNames Expected;
  } const cases[] = {
      {"*", 0, 0, {"hidden.log", "plain.txt", "readonly.txt", "sub"}},
      {"*.txt", 0, 0, {"plain.txt", "readonly.txt"}},
      {"*", FILE_ATTRIBUTE_DIRECTORY, 0, {"sub"}},
      {"*", 0, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY, {"plain.txt", "readonly.txt"}},
      {"*", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, 0, {"hidden.log", "readonly.txt"}},
      {"*.none", 0, 0, {}},
  };
  for (const auto& c : cases) {
    CAPTURE(c.Pattern);
    CAPTURE(c.Include);
    CHECK(Search(folder + "\\" + c.Pattern, c.Include, c.Exclude) == c.Expected);
  }
  SetFileAttributesA((folder + "\\readonly.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_CASE("the current entry carries size, attributes, full path and the local DOS time")
{
  std::string folder = MakeTestFolder("file-find-entry");
  std::string path = folder + "\\data.bin";
  WriteTextFile(path, std::string(70000, 'd'));
  // The fields are year, month, day of week (ignored by the conversion), day, hour, minute, second
  // and milliseconds. The local time goes through LocalFileTimeToFileTime so that the entry's
  // local time reads back as 10:20:30.
  SYSTEMTIME local = {2020, 5, 0, 17, 10, 20, 30, 0};
  FILETIME localFile, utc;
  SystemTimeToFileTime(&local, &localFile);
  LocalFileTimeToFileTime(&localFile, &utc);
  HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  SetFileTime(file, nullptr, nullptr, &utc);
  CloseHandle(file);

  TSearchRec rec;
  REQUIRE(FindFirstEntry(folder + "\\*.bin", 0, 0, rec) == 0);
  CHECK(rec.Name == "data.bin");
  CHECK(rec.FullPath == path);
  CHECK(rec.Size == 70000);
  CHECK((rec.Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0);
  // DOS dates count years from 1980 and DOS times store seconds halved. Here the date is 40 << 9 |
  // 5 << 5 | 17 = 20657 and the time is 10 << 11 | 20 << 5 | 15 = 21135, with the date in the high
  // word.
  const DWORD dosDate = (2020 - 1980) << 9 | 5 << 5 | 17;
  const DWORD dosTime = 10 << 11 | 20 << 5 | 30 / 2;
  CHECK(rec.Time == (dosDate << 16 | dosTime));
  CHECK(FindNextEntry(rec) == ERROR_NO_MORE_FILES);
  FindCloseEntry(rec);
  CHECK(rec.Handle == INVALID_HANDLE_VALUE);
}

TEST_CASE("a search that finds nothing reports the system's error and is closed")
{
  std::string folder = MakeTestFolder("file-find-none");
  TSearchRec rec;
  // A missing folder returns the system error unchanged and leaves no open handle.
  CHECK(FindFirstEntry(folder + "\\missing\\*", 0, 0, rec) == ERROR_PATH_NOT_FOUND);
  CHECK(rec.Handle == INVALID_HANDLE_VALUE);
  // Only "." and ".." in an empty folder: no entry, and the search is closed too.
  CHECK(FindFirstEntry(folder + "\\*", 0, 0, rec) == ERROR_NO_MORE_FILES);
  CHECK(rec.Handle == INVALID_HANDLE_VALUE);
  // A next call on a record that is already closed reports the end of the listing again.
  CHECK(FindNextEntry(rec) == ERROR_NO_MORE_FILES);
}
