/*
 * Exercises the path, naming, folder, text-line, copy, disk-space and reboot-replacement helpers
 * of lvFileUtils against the real file system under Wine. Each test builds its material in its own
 * folder from MakeTestFolder. Several tests reach outside the process: they start Unix programs
 * through Wine to make symbolic links, change and read keys under HKEY_LOCAL_MACHINE, restart the
 * Wine session with wineboot, and run a probe program that is shown an older Windows version. The
 * helpers in the anonymous namespaces decode base 32 digits, read last-write stamps, pending
 * renames and RunOnce values, and undo their own registry and link changes.
 */
#include <doctest/doctest.h>
#include <windows.h>
// after windows.h, which it needs
#include <sddl.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "lib/lvFileUtils.h"
#include "lib/lvHandles.h"
#include "support/TestProcess.h"

namespace {

// True only for a non-empty string of the digits 0-9 and the capitals A-V, the 32 symbols that
// unique names use.
bool IsBase32(const std::string& text)
{
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'V'))) return false;
  return !text.empty();
}

// Reads digits from the most significant end, so "1A" gives 1 * 32 + 10 = 42. Assumes IsBase32 has
// already accepted the text.
long FromBase32(const std::string& digits)
{
  long value = 0;
  for (char c : digits) value = value * 32 + (c <= '9' ? c - '0' : c - 'A' + 10);
  return value;
}

}  // namespace

// Adding a backslash to a quoted path also drops its quotes, while excluding one leaves the quotes
// in place. A lone backslash is kept when adding and removed when excluding.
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

// The folder keeps its trailing separator. A drive without a backslash gives just "C:", a bare
// name gives an empty string, and a path ending in a backslash comes back whole.
TEST_CASE("the folder part of a file path")
{
  struct {
    const char* Path;
    const char* Folder;
  } const cases[] = {
      {"C:\\Setup Folder\\setup.exe", "C:\\Setup Folder\\"},
      {"C:\\setup.exe", "C:\\"},
      {"C:setup.exe", "C:"},
      {"\\\\server\\share\\setup.exe", "\\\\server\\share\\"},
      {"setup.exe", ""},
      {"C:\\folder\\", "C:\\folder\\"},
  };
  for (const auto& c : cases) {
    CAPTURE(c.Path);
    CHECK(ExtractFilePath(c.Path) == c.Folder);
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
    // Each name is the prefix cut to four characters, then base 32 digits up to eight characters,
    // then the extension. For example "ABCDEFG" with ".tmp" gives "ABCD", four digits and ".tmp",
    // twelve characters in all.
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
    // "setup-" is 6 characters, the core is 8 digits and ".log" is 4, so the name has 18.
    REQUIRE(name.size() == 6 + 8 + 4);
    CHECK(name.substr(0, 6) == "setup-");
    CHECK(name.substr(14) == ".log");
    std::string core = name.substr(6, 8);
    REQUIRE(IsBase32(core));

    // Day number: (year mod 10) * 365 + (year mod 10) div 4 + day of the year.
    SYSTEMTIME start = {before.wYear, 1, 0, 1, 0, 0, 0, 0};
    // FILETIME counts 100-nanosecond steps, so dividing the gap since 1 January by 10,000,000 *
    // 86400 gives whole days. Adding one makes 1 January day 1.
    FILETIME startFile, nowFile;
    SystemTimeToFileTime(&start, &startFile);
    SystemTimeToFileTime(&before, &nowFile);
    ULARGE_INTEGER a{{startFile.dwLowDateTime, startFile.dwHighDateTime}};
    ULARGE_INTEGER b{{nowFile.dwLowDateTime, nowFile.dwHighDateTime}};
    long dayOfYear = static_cast<long>((b.QuadPart - a.QuadPart) / (10000000ULL * 86400)) + 1;
    long decade = before.wYear % 10;
    // On 2 February (day 33) of a year ending in 3, the first three digits read 3 * 365 + 0 + 33 =
    // 1128. The largest value is 9 * 365 + 2 + 366 = 3653, which fits below 32^3 = 32768.
    CHECK(FromBase32(core.substr(0, 3)) == decade * 365 + decade / 4 + dayOfYear);
    // This is the time of day in hundredths of a second. It is at most 8,640,000, which the five
    // remaining base 32 digits hold (up to 33,554,431).
    long hundredths = before.wHour * 360000L + before.wMinute * 6000L + before.wSecond * 100L + before.wMilliseconds / 10;
    long encoded = FromBase32(core.substr(3));
    // The clock is read before the call, so the encoded time may not be earlier. It may be later
    // by under 300 hundredths, three seconds.
    CHECK(encoded >= hundredths);
    CHECK(encoded - hundredths < 300);
  }
  SUBCASE("a name never names an existing file or folder")
  {
    std::vector<std::string> seen;
    // Odd rounds make a folder and even rounds a file, so each new name must avoid both kinds of
    // entry and repeat none given before.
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
  // A trailing backslash is accepted, and all three missing levels are made in one call.
  ForceFolders(folder + "\\a\\b\\c\\");
  CHECK(IsFolder(folder + "\\a\\b\\c"));
  ForceFolders(folder + "\\a\\b\\c");  // existing: nothing to do
  CHECK(IsFolder(folder + "\\a\\b\\c"));

  WriteTextFile(folder + "\\file", "x");
  // A file in the way stops the chain. The call returns nothing, so only the absent folder and the
  // untouched file can be checked.
  ForceFolders(folder + "\\file\\below");
  CHECK_FALSE(IsFolder(folder + "\\file\\below"));
  CHECK(ReadTextFile(folder + "\\file") == "x");
  ForceFolders("C:");  // a bare drive is left alone
}

TEST_CASE("DeleteFolder removes read-only, hidden and dot files at every depth")
{
  // Builds three levels holding a dot file, read-only files and a hidden system file.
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
    // With false, the given folder and every subfolder stay and only the files go, as the three
    // listings show. A trailing backslash on the path is accepted.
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
    // Share mode 0 keeps anyone else from deleting the file while this handle is open.
    HANDLE open = CreateFileA((folder + "\\locked.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    REQUIRE(open != INVALID_HANDLE_VALUE);
    // The sweep goes past the locked file and still deletes free.txt, but it reports false and
    // keeps the folder. Once the handle is closed, a second call succeeds.
    CHECK_FALSE(DeleteFolder(folder, true));
    CloseHandle(open);
    CHECK(PathExists(folder + "\\locked.txt"));
    CHECK_FALSE(PathExists(folder + "\\free.txt"));
    CHECK(DeleteFolder(folder, true));
  }
}

namespace {

// Looks up Wine's kernel32 export, which turns a Windows path into a Unix one, and fails the test
// where it is absent. The path is widened with the ANSI code page into at most MAX_PATH
// characters. The result is copied before its buffer is freed on the process heap.
std::string UnixPath(const std::string& path)
{
  using TUnixFileName = char*(CDECL*)(LPCWSTR);
  void* proc = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name"));
  REQUIRE_MESSAGE(proc, "not running under Wine");
  auto unixFileName = reinterpret_cast<TUnixFileName>(proc);
  wchar_t wide[MAX_PATH];
  REQUIRE(MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH) > 0);
  char* name = unixFileName(wide);
  REQUIRE(name);
  std::string result = name;
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

// Wine starts a Unix program but hands back no process to wait for: wait for its effect.
void RunUnixProgram(const std::string& commandLine, const std::function<bool()>& done)
{
  // CreateProcessA takes a modifiable command line, so the text is copied into a local string
  // whose data() is writable.
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  std::string command = commandLine;
  REQUIRE_MESSAGE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                 &process),
                  "cannot start: " << commandLine);
  // Nothing waits on the handles, so they are closed at once. done is then polled every 20 ms up
  // to 500 times, about ten seconds, and checked one last time.
  if (process.hThread) CloseHandle(process.hThread);
  if (process.hProcess) CloseHandle(process.hProcess);
  for (int i = 0; i < 500 && !done(); ++i) Sleep(20);
  REQUIRE_MESSAGE(done(), "no effect: " << commandLine);
}

// A Unix symbolic link to a folder, which Wine shows as a directory reparse point.
void MakeFolderLink(const std::string& link, const std::string& target)
{
  // ln -sfn replaces a link already at that name instead of placing a new one inside the folder it
  // points to. Both Unix paths are quoted for spaces.
  RunUnixProgram("Z:\\bin\\ln -sfn \"" + UnixPath(target) + "\" \"" + UnixPath(link) + "\"",
                 [&] { return PathExists(link); });
  // Both bits must be set, so a link that shows as a plain folder fails here.
  REQUIRE((GetFileAttributesA(link.c_str()) & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

void RemoveFolderLink(const std::string& link)
{
  // Acts only when the link is there, then waits until it is gone.
  if (PathExists(link))
    RunUnixProgram("Z:\\bin\\rm -f \"" + UnixPath(link) + "\"", [&] { return !PathExists(link); });
}

}  // namespace

TEST_CASE("DeleteFolder removes links to folders, never what they point to")
{
  // Wine can remove no link to a folder as such (it removes the target when that is empty),
  // so under Wine the link stays, keeping its folders, and the result says so.
  std::string root = MakeTestFolder("delete-links");
  // The target sits under root, beside the folder being deleted, so its files survive unless
  // DeleteFolder follows a link.
  std::string target = root + "\\documents";
  ForceFolders(target + "\\inner");
  WriteTextFile(target + "\\letter.txt", "dear");
  WriteTextFile(target + "\\inner\\notes.txt", "notes");
  auto targetIntact = [&] {
    CHECK(ReadTextFile(target + "\\letter.txt") == "dear");
    CHECK(ReadTextFile(target + "\\inner\\notes.txt") == "notes");
  };

  std::string folder = root + "\\temp";
  // Runs once with the link directly in the deleted folder and once a level deeper. The folders
  // and files are made again each round, since the first round may have removed them.
  for (const std::string& link : {folder + "\\link", folder + "\\sub\\link"}) {
    CAPTURE(link);
    ForceFolders(folder + "\\sub");
    WriteTextFile(folder + "\\own.txt", "own");
    WriteTextFile(folder + "\\sub\\own.txt", "own");
    MakeFolderLink(link, target);
    bool deleted = DeleteFolder(folder, true);
    targetIntact();
    CHECK_FALSE(PathExists(folder + "\\own.txt"));
    CHECK_FALSE(PathExists(folder + "\\sub\\own.txt"));
    // The result must match the outcome: true only if the folder is gone. When it is false, the
    // link must still be a reparse point.
    CHECK(deleted == !PathExists(folder));
    if (!deleted) CHECK((GetFileAttributesA(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT));
    RemoveFolderLink(link);
  }

  {
    INFO("the folder named is itself a link");
    std::string link = root + "\\named";
    MakeFolderLink(link, target);
    bool deleted = DeleteFolder(link, true);
    targetIntact();
    CHECK(deleted == !PathExists(link));
    RemoveFolderLink(link);
  }
  // With the links removed, root and the target below it must delete fully.
  CHECK(DeleteFolder(root, true));
}

TEST_CASE("text lines end at a carriage return, line feeds are dropped")
{
  std::string folder = MakeTestFolder("text-lines");
  std::string path = folder + "\\lines.txt";
  std::string longLine(250, 'x');
  // Covers CR LF, a lone LF, an empty line, a line of 250 characters and a last line with no
  // terminator.
  WriteTextFile(path, "a\r\nb\nc\r\n\r\n" + longLine + "\r\nlast");
  HANDLE file = OpenFileHandle(path, GENERIC_READ, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, OPEN_EXISTING);
  REQUIRE(file != INVALID_HANDLE_VALUE);
  std::string line;
  ReadTextLine(file, line);
  CHECK(line == "a");
  CHECK(FilePosition(file) == 2);  // just after the carriage return: the line feed is dropped next time
  // "bc" shows that a lone line feed is dropped rather than ending a line.
  const char* const expected[] = {"bc", "", longLine.c_str(), "last"};
  for (const char* text : expected) {
    CHECK_FALSE(EndOfFile(file));
    ReadTextLine(file, line);
    CHECK(line == text);
  }
  CHECK(EndOfFile(file));
  // Reading at end of file gives an empty line.
  ReadTextLine(file, line);
  CHECK(line.empty());
  CloseFileHandle(file);
  // CloseFileHandle takes the handle by reference and sets it to nullptr.
  CHECK(file == nullptr);

  HANDLE out = OpenFileHandle(path, GENERIC_WRITE, 0, FILE_ATTRIBUTE_NORMAL, CREATE_ALWAYS);
  CHECK(WriteTextLine(out, "one"));
  CHECK(WriteTextLine(out, ""));
  CloseFileHandle(out);
  // Each WriteTextLine adds CR LF, so an empty line writes only the pair. A missing file reads as
  // an empty string.
  CHECK(ReadFileToString(path) == "one\r\n\r\n");
  CHECK(ReadFileToString(folder + "\\missing.txt").empty());
}

TEST_CASE("sizes and short names of files")
{
  std::string folder = MakeTestFolder("size-short");
  ForceFolders(folder + "\\Long Folder Name");
  std::string path = folder + "\\Long Folder Name\\file with spaces.txt";
  WriteTextFile(path, std::string(12345, 'z'));
  CHECK(GetFileSizeByName(path) == 12345);
  // A missing file reports its size as -1.
  CHECK(GetFileSizeByName(folder + "\\nothing.bin") == -1);

  // The short form of a path with spaces has none and opens the same file. For a missing file, the
  // path comes back as given.
  std::string shortPath = ShortPathName(path);
  CHECK(shortPath != path);
  CHECK(shortPath.find(' ') == std::string::npos);
  CHECK(ReadTextFile(shortPath) == ReadTextFile(path));
  CHECK(ShortPathName(folder + "\\no such file.txt") == folder + "\\no such file.txt");
}

namespace {

// One progress call: the bytes in that block, the whole file size and the running total copied.
struct TProgressCall {
  DWORD Block, Size, Copied;
};

// Joins the two halves of the last-write FILETIME into one count. A failed query leaves the zeroed
// data, giving 0.
ULONGLONG LastWriteOf(const std::string& path)
{
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data);
  return static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
}

// Stamps 10:20:30 on the given date. The FILETIME goes straight to SetFileTime, so these values
// are taken as UTC.
void SetLastWrite(const std::string& path, WORD year, WORD month, WORD day)
{
  SYSTEMTIME time = {year, month, 0, day, 10, 20, 30, 0};
  FILETIME stamp;
  SystemTimeToFileTime(&time, &stamp);
  HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  SetFileTime(file, nullptr, nullptr, &stamp);
  CloseHandle(file);
}

}  // namespace

TEST_CASE("block copies keep time and attributes and report every block")
{
  std::string folder = MakeTestFolder("copy-blocks");
  std::string source = folder + "\\source.bin";
  std::string content;
  // 300,000 bytes of repeating a-z, more than two 128 KB blocks.
  for (int i = 0; i < 300000; ++i) content += static_cast<char>('a' + i % 26);
  WriteTextFile(source, content);
  SetLastWrite(source, 2019, 3, 4);

  SUBCASE("a whole copy in 128 KB blocks")
  {
    SetFileAttributesA(source.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    std::vector<TProgressCall> calls;
    std::string target = folder + "\\target.bin";
    CHECK(CopyFileTo(source, target, [&](const std::string& from, const std::string& to, DWORD block, DWORD size, DWORD copied) {
      CHECK(from == source);
      CHECK(to == target);
      calls.push_back({block, size, copied});
      return true;
    }));
    CHECK(ReadTextFile(target) == content);
    // Blocks of 131,072 bytes give 131,072, 131,072 and 300,000 - 262,144 = 37,856, so three
    // calls, the second with 262,144 copied so far.
    REQUIRE(calls.size() == 3);
    CHECK(calls[0].Block == 131072);
    CHECK(calls[1].Copied == 262144);
    CHECK(calls[2].Block == 300000 - 262144);
    CHECK(calls[2].Size == 300000);
    CHECK(calls[2].Copied == 300000);
    CHECK(LastWriteOf(target) == LastWriteOf(source));
    CHECK((GetFileAttributesA(target.c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN)) ==
          (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    // Doctest runs the case again from the top for each subcase and rewrites source each time, so
    // the read-only attribute must not stay.
    SetFileAttributesA(source.c_str(), FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  SUBCASE("an empty file")
  {
    std::string empty = folder + "\\empty.txt";
    WriteTextFile(empty, "");
    SetLastWrite(empty, 2001, 9, 9);
    int calls = 0;
    // The callback would return true, but an empty file has no block, so it is never called. The
    // last-write time is still copied.
    CHECK(CopyFileTo(empty, folder + "\\empty-copy.txt", [&](auto&&...) { return ++calls > 0; }));
    CHECK(calls == 0);
    CHECK(ReadTextFile(folder + "\\empty-copy.txt").empty());
    CHECK(LastWriteOf(folder + "\\empty-copy.txt") == LastWriteOf(empty));
  }
  SUBCASE("appending keeps the old content in front; a filter changes each block")
  {
    std::string target = folder + "\\appended.bin";
    WriteTextFile(target, "HEAD");
    // nullptr means no progress callback, and true appends after the existing content. The filter
    // changes each block before it is written: subtracting 'a' and adding 'A' turns every letter
    // into a capital.
    CHECK(CopyFileBlocks(source, target, nullptr, true, [](char* buffer, DWORD count) {
      for (DWORD i = 0; i < count; ++i) buffer[i] = static_cast<char>(buffer[i] - 'a' + 'A');
    }));
    std::string upper = content;
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    CHECK(ReadTextFile(target) == "HEAD" + upper);
  }
  SUBCASE("a progress answer of false stops after that block and leaves the part")
  {
    std::string target = folder + "\\partial.bin";
    // Returning false on the first call makes the copy fail and leaves the first 131,072 bytes in
    // the target.
    CHECK_FALSE(CopyFileTo(source, target, [](auto&&...) { return false; }));
    CHECK(GetFileSizeByName(target) == 131072);
  }
  SUBCASE("a missing source or an unwritable target fails")
  {
    CHECK_FALSE(CopyFileTo(folder + "\\missing.bin", folder + "\\x.bin", nullptr));
    // A missing source leaves no empty target behind.
    CHECK_FALSE(PathExists(folder + "\\x.bin"));
    CHECK_FALSE(CopyFileTo(source, folder + "\\no\\such\\folder\\x.bin", nullptr));
  }
}

TEST_CASE("free disk space is the caller's, in KB, and only for folders")
{
  std::string folder = MakeTestFolder("disk-free");
  ULARGE_INTEGER available, total, free;
  REQUIRE(GetDiskFreeSpaceExA((folder + "\\").c_str(), &available, &total, &free));
  // available is the space open to the calling user, not the drive's total free space. Shifting
  // right by 10 divides the bytes by 1024.
  DWORD expected = static_cast<DWORD>(available.QuadPart >> 10);
  DWORD measured = DiskFreeKB(folder);
  CHECK(measured > 0);
  // Other programs write meanwhile: allow 64 MB of drift.
  CHECK(std::abs(static_cast<long long>(measured) - static_cast<long long>(expected)) < 65536);
  WriteTextFile(folder + "\\file", "x");
  // A file or a missing path gives 0.
  CHECK(DiskFreeKB(folder + "\\file") == 0);
  CHECK(DiskFreeKB(folder + "\\missing") == 0);
}

namespace {

const char* const SessionManagerKey = "System\\CurrentControlSet\\Control\\Session Manager";

// Reads the pending rename value raw, up to 64 KB. The string keeps its embedded null bytes, so
// find searches every entry. An unreadable key or value gives an empty string.
std::string PendingRenames()
{
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SessionManagerKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
  std::vector<char> data(65536);
  DWORD size = static_cast<DWORD>(data.size());
  LONG status = RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, nullptr,
                                 reinterpret_cast<BYTE*>(data.data()), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? std::string(data.data(), size) : std::string();
}

void Restart()
{
  // wineboot -r restarts the Wine session. The following checks see the scheduled operations
  // carried out, and the exit code must be 0.
  REQUIRE(RunProgram("wineboot.exe -r") == 0);
}

}  // namespace

TEST_CASE("on the NT family a restart carries out the scheduled replacement")
{
  std::string folder = MakeTestFolder("reboot-nt");
  WriteTextFile(folder + "\\new.dll", "new");
  WriteTextFile(folder + "\\old.dll", "old");
  WriteTextFile(folder + "\\obsolete.dll", "obsolete");

  std::string before = PendingRenames();
  CHECK_FALSE(ReplaceOnReboot(folder + "\\missing.dll", folder + "\\old.dll"));
  CHECK(PendingRenames() == before);  // nothing to schedule for a missing source

  CHECK(ReplaceOnReboot(folder + "\\new.dll", folder + "\\old.dll"));
  CHECK(DeleteOnReboot(folder + "\\obsolete.dll"));
  // Only the file names of both scheduled sources are looked for in the list.
  std::string pending = PendingRenames();
  CHECK(pending.find("new.dll") != std::string::npos);
  CHECK(pending.find("obsolete.dll") != std::string::npos);
  CHECK(ReadTextFile(folder + "\\old.dll") == "old");  // nothing happens before the restart

  Restart();
  // After the restart, old.dll holds the new content and both scheduled files are gone.
  CHECK(ReadTextFile(folder + "\\old.dll") == "new");
  CHECK_FALSE(PathExists(folder + "\\new.dll"));
  CHECK_FALSE(PathExists(folder + "\\obsolete.dll"));
}

namespace {

// While alive nobody may set values of the key, as for a user without administrative rights.
class TKeyWritesDenied {
public:
  // Opens the key with rights to read and write its DACL. The first RegGetKeySecurity call, with a
  // null buffer, only reports the size needed; the second fills saved_. The restricting descriptor
  // is built from an SDDL string and applied, then freed with LocalFree before the status is
  // checked.
  explicit TKeyWritesDenied(const char* subKey)
  {
    HKEY key = nullptr;
    REQUIRE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, READ_CONTROL | WRITE_DAC, &key) == ERROR_SUCCESS);
    key_.Reset(key);
    DWORD size = 0;
    RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size);
    saved_.resize(size);
    REQUIRE(RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, saved_.data(), &size) == ERROR_SUCCESS);
    PSECURITY_DESCRIPTOR denied = nullptr;
    REQUIRE(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(D;;0x2;;;WD)(A;;KA;;;WD)", SDDL_REVISION_1,
                                                                 &denied, nullptr));
    LONG status = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, denied);
    LocalFree(denied);
    REQUIRE(status == ERROR_SUCCESS);
  }
  // Puts the saved DACL back when the scope ends, an exception included, so later tests can write
  // the key again.
  ~TKeyWritesDenied() { RegSetKeySecurity(key_.Get(), DACL_SECURITY_INFORMATION, saved_.data()); }
  TKeyWritesDenied(const TKeyWritesDenied&) = delete;
  TKeyWritesDenied& operator=(const TKeyWritesDenied&) = delete;

private:
  // key_ owns the open key handle, and saved_ holds the key's original DACL bytes.
  TRegKey key_;
  std::vector<char> saved_;
};

}  // namespace

TEST_CASE("on the NT family a replacement that cannot be scheduled reports false and changes nothing")
{
  std::string folder = MakeTestFolder("reboot-nt-denied");
  WriteTextFile(folder + "\\new.dll", "new");
  WriteTextFile(folder + "\\old.dll", "old");
  std::string before = PendingRenames();
  {
    TKeyWritesDenied denied(SessionManagerKey);
    // Both calls must fail while values of the Session Manager key cannot be set. The braces end
    // the denial before the checks that follow.
    CHECK_FALSE(ReplaceOnReboot(folder + "\\new.dll", folder + "\\old.dll"));
    CHECK_FALSE(DeleteOnReboot(folder + "\\new.dll"));
  }
  CHECK(PendingRenames() == before);
  Restart();
  CHECK(ReadTextFile(folder + "\\old.dll") == "old");
  CHECK(ReadTextFile(folder + "\\new.dll") == "new");
}

namespace {

// Builds a name inside the Windows folder, where wininit.ini is kept.
std::string WindowsFile(const char* name)
{
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, MAX_PATH);
  return std::string(windows) + "\\" + name;
}

// Runs the replacement as a Windows 98 program would; the probe's exit code.
DWORD ReplaceOnWindows98(const std::string& source, const std::string& target)
{
  // The reported object stays alive until the probe from the TARVEX_BIN folder has run the
  // replacement. The probe's exit code is returned.
  TReportedWindowsVersion reported("family_probe.exe", "win98");
  std::string probe = EnvOrFail("TARVEX_BIN") + "\\family_probe.exe";
  return RunProgram("\"" + probe + "\" replace \"" + source + "\" \"" + target + "\"");
}

// Reads one RunOnce value and then deletes it, so each test leaves the key as it was. The size
// leaves one zero byte after the data, so the text ends even without a stored terminator. A
// missing key or value gives "".
std::string RunOnceValue(const std::string& name)
{
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0,
                    KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS)
    return {};
  char data[1024] = {};
  DWORD size = sizeof data - 1;
  LONG status = RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
  RegDeleteValueA(key, name.c_str());
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? data : "";
}

}  // namespace

TEST_CASE("on the Windows 95 family wininit.ini gets the renames in short names")
{
  std::string folder = MakeTestFolder("reboot-9x");
  std::string source = folder + "\\new.dll";
  std::string target = folder + "\\old.dll";
  WriteTextFile(source, "new");
  WriteTextFile(target, "old");
  std::string wininit = WindowsFile("wininit.ini");
  DeleteFileA(wininit.c_str());
  // The expected lines are a NUL line for the target, then target=source, both in short names and
  // each ending in CR LF.
  std::string entries = "NUL=" + ShortPathName(target) + "\r\n" + ShortPathName(target) + "=" + ShortPathName(source) + "\r\n";

  struct {
    const char* Name;
    const char* Before;  // absent file when null
    std::string After;
  } const cases[] = {
      {"no file yet", nullptr, "[Rename]\r\n" + entries},
      {"section with an empty line after it", "[Settings]\r\n  x=1  \r\n\r\n[rename]\r\nNUL=C:\\A.TMP\r\n\r\n[Other]\r\ny=2\r\n",
       "[Settings]\r\nx=1\r\n\r\n[rename]\r\nNUL=C:\\A.TMP\r\n" + entries + "\r\n[Other]\r\ny=2\r\n"},
      {"section running to the end", "[Rename]\r\nNUL=C:\\A.TMP", "[Rename]\r\nNUL=C:\\A.TMP\r\n" + entries},
      {"section followed directly by another", "[Rename]\r\n[Other]\r\ny=2\r\n", "[Rename]\r\n" + entries + "[Other]\r\ny=2\r\n"},
      {"no rename section", "[Other]\r\ny=2\r\n", "[Other]\r\ny=2\r\n[Rename]\r\n" + entries},
  };
  for (const auto& c : cases) {
    CAPTURE(c.Name);
    // When Before is null, the file stays deleted from the previous round.
    if (c.Before) WriteTextFile(wininit, c.Before);
    REQUIRE(ReplaceOnWindows98(source, target) == 0);
    CHECK(ReadTextFile(wininit) == c.After);
    // No wininit.bak remains, and the target is unchanged until a restart.
    CHECK_FALSE(PathExists(WindowsFile("wininit.bak")));
    CHECK(ReadTextFile(target) == "old");
    DeleteFileA(wininit.c_str());
  }
}

TEST_CASE("on the Windows 95 family a long target name is restored at the next logon")
{
  std::string folder = MakeTestFolder("reboot-9x-long");
  std::string source = folder + "\\new.dll";
  std::string target = folder + "\\Long Name.dll";  // absent: only named for the restart
  WriteTextFile(source, "new");
  std::string wininit = WindowsFile("wininit.ini");
  DeleteFileA(wininit.c_str());

  REQUIRE(ReplaceOnWindows98(source, target) == 0);
  CHECK_FALSE(PathExists(target));  // its short name was taken from a file made for a moment
  std::string text = ReadTextFile(wininit);
  DeleteFileA(wininit.c_str());
  // Skips the section header line. The 4 is the length of "NUL=".
  std::string lines = text.substr(text.find("\r\n") + 2);
  std::string shortTarget = lines.substr(4, lines.find("\r\n") - 4);  // after "NUL="
  CHECK(shortTarget.find(' ') == std::string::npos);
  CHECK(lines == "NUL=" + shortTarget + "\r\n" + shortTarget + "=" + ShortPathName(source) + "\r\n");
  // RunOnceValue also removes the entry it reads.
  CHECK(RunOnceValue("Rename " + shortTarget) == "command.com /c ren " + shortTarget + " \"Long Name.dll\"");
}

TEST_CASE("on the Windows 95 family a wininit.ini that cannot be rewritten is left as it was")
{
  std::string folder = MakeTestFolder("reboot-9x-held");
  std::string source = folder + "\\new.dll";
  std::string target = folder + "\\Long Name.dll";
  WriteTextFile(source, "new");
  WriteTextFile(target, "old");
  std::string wininit = WindowsFile("wininit.ini");
  const std::string original = "[Rename]\r\nNUL=C:\\A.TMP\r\n";

  struct {
    std::string Name;
    DWORD Share;  // of another program that holds wininit.ini open
  } const cases[] = {
      {"unreadable, though it may be renamed", FILE_SHARE_DELETE},
      {"not to be renamed", FILE_SHARE_READ},
  };
  // FILE_SHARE_DELETE lets wininit.ini be renamed but not read, while FILE_SHARE_READ lets it be
  // read but not renamed. In both cases the file must stay as it was, with no backup left and no
  // RunOnce entry written.
  for (const auto& c : cases) {
    INFO(c.Name);
    WriteTextFile(wininit, original);
    {
      // holder closes the file at the end of this block, before the file is read back.
      TFileHandle holder(CreateFileA(wininit.c_str(), GENERIC_READ, c.Share, nullptr, OPEN_EXISTING, 0, nullptr));
      REQUIRE(holder);
      CHECK(ReplaceOnWindows98(source, target) == 3);  // reported as failure
    }
    CHECK(ReadTextFile(wininit) == original);
    CHECK_FALSE(PathExists(WindowsFile("wininit.bak")));
    CHECK(RunOnceValue("Rename " + ShortPathName(target)).empty());
    DeleteFileA(wininit.c_str());
  }
}
