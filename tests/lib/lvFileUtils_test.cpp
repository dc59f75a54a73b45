#include <doctest/doctest.h>

#include <algorithm>
#include <vector>

#include "lib/lvFileUtils.h"
#include "support/TestProcess.h"

namespace {

bool IsBase32(const std::string& text)
{
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'V'))) return false;
  return !text.empty();
}

long FromBase32(const std::string& digits)
{
  long value = 0;
  for (char c : digits) value = value * 32 + (c <= '9' ? c - '0' : c - 'A' + 10);
  return value;
}

}  // namespace

TEST_CASE("trailing backslashes")
{
  struct {
    const char* Path;
    const char* Included;
    const char* Excluded;
  } const cases[] = {
      {"", "", ""},
      {"C:\\x", "C:\\x\\", "C:\\x"},
      {"C:\\x\\", "C:\\x\\", "C:\\x"},
      {"\"C:\\a b\"", "C:\\a b\\", "\"C:\\a b\""},
      {"\\", "\\", ""},
  };
  for (const auto& c : cases) {
    CAPTURE(c.Path);
    CHECK(IncludeTrailingBackslash(c.Path) == c.Included);
    CHECK(ExcludeTrailingBackslash(c.Path) == c.Excluded);
  }
}

TEST_CASE("unique names encode the date and time in base 32")
{
  std::string folder = MakeTestFolder("unique-names");
  SUBCASE("short names are eight characters, the prefix cut to four")
  {
    struct {
      const char* Prefix;
      const char* Ext;
      const char* Head;
    } const cases[] = {{"", ".bat", ""}, {"AB", "", "AB"}, {"ABCDEFG", ".tmp", "ABCD"}};
    for (const auto& c : cases) {
      CAPTURE(c.Prefix);
      std::string name;
      UniqueFileName(folder, c.Prefix, c.Ext, name, true);
      std::string head = c.Head;
      std::string ext = c.Ext;
      REQUIRE(name.size() == 8 + ext.size());
      CHECK(name.substr(0, head.size()) == head);
      CHECK(IsBase32(name.substr(head.size(), 8 - head.size())));
      CHECK(name.substr(8) == ext);
    }
  }
  SUBCASE("the long form keeps the whole prefix and a core of day and time")
  {
    std::string name;
    SYSTEMTIME before;
    GetLocalTime(&before);
    UniqueFileName(folder, "setup-", ".log", name, false);
    REQUIRE(name.size() == 6 + 8 + 4);
    CHECK(name.substr(0, 6) == "setup-");
    CHECK(name.substr(14) == ".log");
    std::string core = name.substr(6, 8);
    REQUIRE(IsBase32(core));

    // Day number: (year mod 10) * 365 + (year mod 10) div 4 + day of the year.
    SYSTEMTIME start = {before.wYear, 1, 0, 1, 0, 0, 0, 0};
    FILETIME startFile, nowFile;
    SystemTimeToFileTime(&start, &startFile);
    SystemTimeToFileTime(&before, &nowFile);
    ULARGE_INTEGER a{{startFile.dwLowDateTime, startFile.dwHighDateTime}};
    ULARGE_INTEGER b{{nowFile.dwLowDateTime, nowFile.dwHighDateTime}};
    long dayOfYear = static_cast<long>((b.QuadPart - a.QuadPart) / (10000000ULL * 86400)) + 1;
    long decade = before.wYear % 10;
    CHECK(FromBase32(core.substr(0, 3)) == decade * 365 + decade / 4 + dayOfYear);
    long hundredths = before.wHour * 360000L + before.wMinute * 6000L + before.wSecond * 100L + before.wMilliseconds / 10;
    long encoded = FromBase32(core.substr(3));
    CHECK(encoded >= hundredths);
    CHECK(encoded - hundredths < 300);
  }
  SUBCASE("a name never names an existing file or folder")
  {
    std::vector<std::string> seen;
    for (int i = 0; i < 15; ++i) {
      std::string name;
      UniqueFileName(folder, "", "", name, true);
      CHECK_FALSE(PathExists(folder + "\\" + name));
      CHECK(std::find(seen.begin(), seen.end(), name) == seen.end());
      seen.push_back(name);
      if (i % 2) CreateDirectoryA((folder + "\\" + name).c_str(), nullptr);
      else WriteTextFile(folder + "\\" + name, "x");
    }
  }
}

TEST_CASE("ForceFolders creates every missing parent and fails silently")
{
  std::string folder = MakeTestFolder("force-folders");
  ForceFolders(folder + "\\a\\b\\c\\");
  CHECK(IsFolder(folder + "\\a\\b\\c"));
  ForceFolders(folder + "\\a\\b\\c");  // existing: nothing to do
  CHECK(IsFolder(folder + "\\a\\b\\c"));

  WriteTextFile(folder + "\\file", "x");
  ForceFolders(folder + "\\file\\below");
  CHECK_FALSE(IsFolder(folder + "\\file\\below"));
  CHECK(ReadTextFile(folder + "\\file") == "x");
  ForceFolders("C:");  // a bare drive is left alone
}

TEST_CASE("DeleteFolder removes read-only, hidden and dot files at every depth")
{
  auto fill = [](const std::string& folder) {
    ForceFolders(folder + "\\sub\\deeper");
    WriteTextFile(folder + "\\.profile", "p");
    WriteTextFile(folder + "\\readonly.txt", "r");
    SetFileAttributesA((folder + "\\readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    WriteTextFile(folder + "\\sub\\hidden.txt", "h");
    SetFileAttributesA((folder + "\\sub\\hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    WriteTextFile(folder + "\\sub\\deeper\\ro.dll", "d");
    SetFileAttributesA((folder + "\\sub\\deeper\\ro.dll").c_str(), FILE_ATTRIBUTE_READONLY);
  };

  SUBCASE("with the folder itself")
  {
    std::string folder = MakeTestFolder("delete-all");
    fill(folder);
    CHECK(DeleteFolder(folder, true));
    CHECK_FALSE(PathExists(folder));
  }
  SUBCASE("content only: the folders stay, emptied")
  {
    std::string folder = MakeTestFolder("delete-content");
    fill(folder);
    CHECK(DeleteFolder(folder + "\\", false));
    CHECK(FolderEntries(folder) == std::vector<std::string>{"sub"});
    CHECK(FolderEntries(folder + "\\sub") == std::vector<std::string>{"deeper"});
    CHECK(FolderEntries(folder + "\\sub\\deeper").empty());
  }
  SUBCASE("a file or a missing path is no folder")
  {
    std::string folder = MakeTestFolder("delete-nonfolder");
    WriteTextFile(folder + "\\file", "keep");
    CHECK_FALSE(DeleteFolder(folder + "\\file", true));
    CHECK(ReadTextFile(folder + "\\file") == "keep");
    CHECK_FALSE(DeleteFolder(folder + "\\missing", true));
  }
  SUBCASE("a file that cannot be deleted keeps its folder and reports false")
  {
    std::string folder = MakeTestFolder("delete-locked");
    WriteTextFile(folder + "\\locked.txt", "x");
    WriteTextFile(folder + "\\free.txt", "y");
    HANDLE open = CreateFileA((folder + "\\locked.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    REQUIRE(open != INVALID_HANDLE_VALUE);
    CHECK_FALSE(DeleteFolder(folder, true));
    CloseHandle(open);
    CHECK(PathExists(folder + "\\locked.txt"));
    CHECK_FALSE(PathExists(folder + "\\free.txt"));
    CHECK(DeleteFolder(folder, true));
  }
}
