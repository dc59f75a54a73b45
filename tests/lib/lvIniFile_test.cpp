/*
 * Doctest cases pin down how TlvIniFile parses, searches, edits and writes INI files, and how the
 * per-file cache built on it shares, replaces and releases objects. MakeIni turns option bits into
 * the constructor's flags, and Dump and Joined flatten sections and line lists into "|"-joined
 * strings so each expectation is one comparison. TScratch supplies a folder per test and, when it
 * goes, releases the whole cache before deleting the folder, because cached writable objects keep
 * their files open and flush pending changes on release. Cross-process checks start this same
 * program again through RunProbe, selecting one skipped probe case by name and passing paths
 * through the environment. The cache and the quote switch are shared by every test, so tests
 * restore or release them.
 */
#include <doctest/doctest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/lvFileUtils.h"
#include "lib/lvIniFile.h"
#include "lib/lvUtils2.h"
#include "support/TestProcess.h"

namespace {

// Loading options by bit.
enum : unsigned { kSkip = 1, kKeyOnly = 2, kTrim = 4, kStrip = 8, kCacheOptions = kSkip | kKeyOnly | kTrim };

// Each bit maps to one constructor flag in order: skip comments, key-value only, trim, strip
// quotes. For example kTrim | kStrip (12) gives false, false, true, true; kCacheOptions (7) sets
// the first three and leaves quote stripping off.
std::unique_ptr<TlvIniFile> MakeIni(const std::string& path, bool readOnly, unsigned options)
{
  return std::make_unique<TlvIniFile>(path, readOnly, (options & kSkip) != 0, (options & kKeyOnly) != 0,
                                      (options & kTrim) != 0, (options & kStrip) != 0);
}

// Sections and lines in memory, empty sections included: "[A]|x=1|[B]".
std::string Dump(const TlvIniFile& ini)
{
  std::string text;
  const TSectionList& sections = ini.Sections();
  for (int i = 0; i < sections.Count(); ++i) {
    // A separator goes in only once text is non-empty, so an empty list dumps as "". A section
    // with an empty name still adds "[]", so empty sections stay visible.
    if (!text.empty()) text += '|';
    text += "[" + sections.Name(i) + "]";
    for (const std::string& line : sections.Lines(i)) text += "|" + line;
  }
  return text;
}

std::string Joined(const TIniLines& lines)
{
  std::string text;
  // No separator before the first item: {} gives "", {"a"} gives "a", and {"", ""} gives "|", so
  // empty lines still show.
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "|" : "") + lines[i];
  return text;
}

// A scratch folder that goes away with everything in it, after the cache lets go.
struct TScratch {
  std::string Path;
  explicit TScratch(const std::string& name) : Path(MakeTestFolder("inifile-" + name)) {}
  ~TScratch()
  {
    // Releasing comes before deleting: writable cached objects hold their files and write pending
    // changes on release, so the writes land and the handles close before the folder goes.
    ReleaseAllIniFiles();
    DeleteFolder(Path, true);
  }
  // Joined with a backslash; a name may itself hold subfolders, such as "sub\\deeper\\new.ini".
  std::string File(const std::string& name) const { return Path + "\\" + name; }
};

// 0 when the file opens with this access and sharing, otherwise the system's error.
DWORD OpenError(const std::string& path, DWORD access, DWORD share)
{
  // OPEN_EXISTING makes a missing file an error instead of creating it. GetLastError is read right
  // after the failed open, before any other call can overwrite it.
  TFileHandle file(CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file ? 0 : GetLastError();
}

// Reads a file that someone else may hold open for writing.
std::string ReadShared(const std::string& path)
{
  // Sharing both read and write is needed: a writable object holds the file with write access, so
  // an open that refuses to share writing would fail.
  TFileHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // Returns a marked text instead of failing, so the CHECK comparing contents shows the error
  // code.
  if (!file) return "<cannot read: " + std::to_string(GetLastError()) + ">";
  // Sized to the file's length at open; the resize after ReadFile keeps only the bytes actually
  // read.
  std::string text(GetFileSize(file.Get(), nullptr), '\0');
  DWORD read = 0;
  ReadFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr);
  text.resize(read);
  return text;
}

// Holds a file so that nobody else may open it at all.
TFileHandle HoldExclusively(const std::string& path, DWORD disposition)
{
  // Share mode 0 makes every other open fail. OPEN_EXISTING blocks a file that is already there;
  // CREATE_NEW creates the file and blocks the library from creating or opening it.
  TFileHandle file(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  REQUIRE_MESSAGE(file, "cannot hold " << path);
  return file;
}

std::string ThisProgram()
{
  char path[MAX_PATH];
  // A result of 0 means failure, and MAX_PATH means the path was cut short, so only lengths
  // between them are accepted.
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  REQUIRE((length > 0 && length < MAX_PATH));
  return std::string(path, length);
}

// Runs one of the probe cases below in a process of its own.
DWORD RunProbe(const std::string& testCase, const std::string& file, const std::string& report)
{
  TRunOptions options;
  // The probe case reads these two variables with EnvOrFail; an empty report path is passed where
  // the probe writes no report.
  options.Environment = {{"TARVEX_INI_PROBE_FILE", file}, {"TARVEX_INI_PROBE_REPORT", report}};
  std::string command(1, '"');
  // The program path is quoted for spaces. --no-skip lets the probe run despite doctest::skip, and
  // --test-case limits the run to that one case. The tests require an exit status of 0.
  command.append(ThisProgram()).append("\" --minimal --no-skip --test-case=\"").append(testCase).append("\"");
  return RunProgram(command, options);
}

// Both texts must match the probe TEST_CASE names exactly, or the --test-case filter selects
// nothing.
const char kSharingProbe[] = "probe: another process opens the file";
const char kExitProbe[] = "probe: the program ends with an unreleased change";

// Another handle and another process may read the file but not write it.
void CheckReadableNotWritable(const TScratch& scratch, const std::string& path, const std::string& content)
{
  // These four opens show how the object holds the file. Reading with read and write shared
  // succeeds, so it shares reading. Opening for writing fails, so it does not share writing.
  // Reading while sharing only reading fails, so it holds write access itself.
  CHECK(OpenError(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE) == 0);
  CHECK(ReadShared(path) == content);
  CHECK(OpenError(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE) == ERROR_SHARING_VIOLATION);
  CHECK(OpenError(path, GENERIC_READ, FILE_SHARE_READ) == ERROR_SHARING_VIOLATION);

  // The child process writes its own write-open error code, a newline, and what it could read.
  // This shows the same rule holds for other processes and that they see the current contents.
  std::string report = scratch.File("probe-report.txt");
  REQUIRE(RunProbe(kSharingProbe, path, report) == 0);
  CHECK(ReadTextFile(report) == std::to_string(ERROR_SHARING_VIOLATION) + "\n" + content);
  DeleteFileA(report.c_str());
}

// Restores the library-wide quote switch however a test ends.
struct TQuoteSwitch {
  // Captured when the guard is built; the destructor puts it back even when a failed REQUIRE
  // leaves the test early.
  bool Saved = IniStripQuotes();
  ~TQuoteSwitch() { SetIniStripQuotes(Saved); }
};

// Names from a list of zero-terminated texts ended by an empty one.
std::vector<std::string> ZeroSeparated(const char* list)
{
  std::vector<std::string> names;
  // Each step skips the name and its terminating zero, and the loop stops at an empty name. For
  // example "A\0B\0\0" gives {"A", "B"}. A zero-filled buffer that nothing wrote to gives an empty
  // list.
  for (const char* name = list; *name; name += std::strlen(name) + 1) names.emplace_back(name);
  return names;
}

// Sections and their keys as Windows' own profile functions read the file: "[A]x,y|[B]z".
std::string ProfileLayout(const std::string& path)
{
  std::string layout;
  // Zero-filled, so if the call fills nothing the list reads as empty instead of as stack bytes.
  char sections[4096] = {};
  GetPrivateProfileSectionNamesA(sections, sizeof sections, path.c_str());
  for (const std::string& section : ZeroSeparated(sections)) {
    char keys[4096] = {};
    // A null key name asks Windows for every key name of the section as a zero-separated list.
    GetPrivateProfileStringA(section.c_str(), nullptr, "", keys, sizeof keys, path.c_str());
    std::string keyList;
    for (const std::string& key : ZeroSeparated(keys)) keyList += (keyList.empty() ? "" : ",") + key;
    layout += (layout.empty() ? "[" : "|[") + section + "]" + keyList;
  }
  return layout;
}

// The same read through a fresh cache.
std::string CacheLayout(const std::string& path)
{
  // Releasing first drops any cached object, so the layout comes from the bytes on disk and not
  // from changes held in memory.
  ReleaseAllIniFiles();
  std::string layout;
  TIniLines sections;
  ReadIniSections(path, sections);
  for (const std::string& section : sections) {
    TIniLines keys;
    ReadIniSection(path, section, keys);
    std::string keyList;
    for (const std::string& key : keys) keyList += (keyList.empty() ? "" : ",") + key;
    layout += (layout.empty() ? "[" : "|[") + section + "]" + keyList;
  }
  return layout;
}

std::string ProfileString(const std::string& path, const std::string& section, const std::string& key)
{
  char value[4096] = {};
  GetPrivateProfileStringA(section.c_str(), key.c_str(), "<none>", value, sizeof value, path.c_str());
  return value;
}

}  // namespace

// ---- probes, run only by the tests that start them ----

TEST_CASE("probe: another process opens the file" * doctest::skip())
{
  std::string path = EnvOrFail("TARVEX_INI_PROBE_FILE");
  std::string report = EnvOrFail("TARVEX_INI_PROBE_REPORT");
  // Expected to be ERROR_SHARING_VIOLATION while the parent's object holds the file; the parent
  // compares the report to that code and the contents.
  DWORD writeError = OpenError(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  WriteTextFile(report, std::to_string(writeError) + "\n" + ReadShared(path));
}

TEST_CASE("probe: the program ends with an unreleased change" * doctest::skip())
{
  std::string path = EnvOrFail("TARVEX_INI_PROBE_FILE");
  // The change goes only into a cached object that is never released, so the file must not exist
  // yet; the parent test checks it after this process has exited.
  REQUIRE(WriteIniString(path, "S", "K", "V"));
  CHECK_FALSE(PathExists(path));
}

// ---- loading ----

TEST_CASE("loading: line ends, trimming, comments, equals signs, quotes and sections")
{
  TScratch scratch("loading");
  struct {
    const char* Name;
    std::string Text;
    unsigned Options;
    const char* Sections;
  } const cases[] = {
      {"CR LF and CR end lines, LF vanishes", "[S]\r\na=1\rb=2\r\nc=\n3\r\n", 0, "[S]|a=1|b=2|c=3"},
      {"a file of LF line ends is one line", "[S]\nk=1\nj=2\n", 0, ""},
      {"a line of 0x1A alone is empty", "[S]\r\n\x1A\r\nk=1\r\n\x1A", 0, "[S]|k=1"},
      {"control characters and blanks trimmed", "  [S]\t\r\n \t k=1 \x01\x1F\r\n\r\n   \r\n\x02[T]\x1A\r\n\x1Aj=2", 0,
       "[S]|k=1|[T]|j=2"},
      {"comments kept without SkipComments", "[S]\r\n;c=1\r\n  ;d\r\nx=;y\r\n", 0, "[S]|;c=1|;d|x=;y"},
      {"comments dropped with SkipComments", "[S]\r\n;c=1\r\n  ;d\r\nx=;y\r\n", kSkip, "[S]|x=;y"},
      {"blanks around the first = kept", "[S]\r\nk \t= \t v\r\nk2 =\r\n", 0, "[S]|k \t= \t v|k2 ="},
      {"blanks around the first = removed", "[S]\r\nk \t= \t v\r\nk2 =\r\na = b = c\r\n= v\r\n", kTrim,
       "[S]|k=v|k2=|a=b = c|= v"},
      {"quotes kept without StripQuotes", "[S]\r\nk=\"a b\"\r\nj='x'\r\n", 0, "[S]|k=\"a b\"|j='x'"},
      {"one pair of matching quotes stripped",
       "[S]\r\nk=\"a b\"\r\nj='x'\r\nm=\"x'\r\nn=\"\r\ne=\"\"\r\n=\"x\"\r\nq=\"a\"b\"\r\nt=x\"\r\n", kStrip,
       "[S]|k=a b|j=x|m=\"x'|n=\"|e=|=\"x\"|q=a\"b|t=x\""},
      {"quotes stripped after trimming", "[S]\r\nk = \"a b\"\r\n", kTrim | kStrip, "[S]|k=a b"},
      {"lines without = kept", "[S]\r\nNoEquals\r\nk=v\r\n", 0, "[S]|NoEquals|k=v"},
      {"lines without = dropped with KeyValueOnly", "[S]\r\nNoEquals\r\nk=v\r\n[a=b]\r\n", kKeyOnly,
       "[S]|k=v|[a=b]"},
      {"lines before the first section dropped", "a=1\r\nplain\r\n[S]\r\nb=2\r\n", 0, "[S]|b=2"},
      {"section names kept as written, empty allowed", "[ a b ]\r\nx=1\r\n[]\r\ny=2\r\n[T] ;c\r\nz=3\r\n", 0,
       "[ a b ]|x=1|[]|y=2|[T] ;c|z=3"},
      {"a lone [ or ] is no header", "[S]\r\n[\r\n]\r\n", 0, "[S]|[|]"},
      {"an empty file", "", kCacheOptions, ""},
  };
  // Every case reuses one file name and loads it both read-only and writable; loading alone must
  // leave Modified false either way. For example, a file with only LF line ends becomes the single
  // line "[S]k=1j=2", which is no header and lies before any section, so nothing is kept.
  for (const auto& c : cases) {
    CAPTURE(c.Name);
    std::string path = scratch.File("load.ini");
    WriteTextFile(path, c.Text);
    for (bool readOnly : {true, false}) {
      CAPTURE(readOnly);
      auto ini = MakeIni(path, readOnly, c.Options);
      CHECK(Dump(*ini) == c.Sections);
      CHECK_FALSE(ini->Modified());
    }
  }
}

TEST_CASE("loading: lines longer than the read chunk")
{
  TScratch scratch("long-lines");
  std::string path = scratch.File("long.ini");
  std::string text = "[S]\r\n";
  std::vector<std::string> lines;
  // Values that put a carriage return just before, at and after the 100-byte chunk ends.
  for (size_t length : {1u, 95u, 96u, 97u, 98u, 99u, 100u, 101u, 199u, 200u, 250u}) {
    // The key is "k" plus the length and "="; 'v' pads it to exactly that many characters. For
    // length 95, "k95=" is 4 long, so 91 'v's follow. For length 1, min caps the padding at 0, so
    // the line stays "k1=".
    std::string line(1, 'k');
    line.append(std::to_string(length)).append(1, '=');
    line.append(length - std::min(length, line.size()), 'v');
    lines.push_back(line);
    // Odd lengths end with a lone CR and even ones with CR LF, so both kinds of line end fall on
    // and near chunk boundaries.
    text += line + (length % 2 ? "\r" : "\r\n");
  }
  WriteTextFile(path, text);
  auto ini = MakeIni(path, true, 0);
  REQUIRE(ini->Sections().Count() == 1);
  CHECK(Joined(ini->Sections().Lines(0)) == Joined(lines));
}

TEST_CASE("loading: duplicate sections keep the first and count as a change")
{
  TScratch scratch("duplicates");
  std::string path = scratch.File("dup.ini");
  // "[a]" and "[b]" repeat "[A]" and "[B]" in another letter case; section names compare without
  // case, so these are duplicates.
  const std::string text = "[A]\r\nx=1\r\n[B]\r\ny=1\r\n[a]\r\nx=2\r\n[b]\r\n";
  WriteTextFile(path, text);

  SUBCASE("read-only: dropped in memory, the file stays")
  {
    {
      auto ini = MakeIni(path, true, kCacheOptions);
      CHECK(Dump(*ini) == "[A]|x=1|[B]|y=1");
      // The lower-case name finds the kept [A] with x=1, not the dropped x=2.
      CHECK(ini->ReadString("a", "x", "") == "1");
    }
    CHECK(ReadTextFile(path) == text);
  }
  SUBCASE("writable: the file is rewritten without them, though nothing was written")
  {
    {
      auto ini = MakeIni(path, false, kCacheOptions);
      CHECK(Dump(*ini) == "[A]|x=1|[B]|y=1");
      // Dropping duplicates on a writable load counts as a change, so destroying the object
      // rewrites the file.
      CHECK(ini->Modified());
    }
    // Each written section is followed by an empty line, and every line ends with CR LF.
    CHECK(ReadTextFile(path) == "[A]\r\nx=1\r\n\r\n[B]\r\ny=1\r\n\r\n");
  }
}

TEST_CASE("loading: a missing file reads as empty and is created by the first write")
{
  TScratch scratch("missing");
  // Two levels of folders are missing as well as the file; the write at destruction has to create
  // them.
  std::string path = scratch.File("sub\\deeper\\new.ini");
  {
    auto ini = MakeIni(path, false, kCacheOptions);
    CHECK(Dump(*ini) == "");
    // No handle is held while the file is missing.
    CHECK(ini->Handle() == INVALID_HANDLE_VALUE);
    CHECK(ini->ReadString("S", "K", "dflt") == "dflt");
  }
  // Nothing changed, so destroying the object writes nothing and creates no file.
  CHECK_FALSE(PathExists(path));
  {
    auto ini = MakeIni(path, false, kCacheOptions);
    ini->WriteString("S", "K", "V");
    CHECK(ini->ReadString("S", "K", "dflt") == "V");
    CHECK_FALSE(PathExists(path));  // nothing on disk before the object writes
  }
  // The change reaches the disk only when the object is destroyed.
  CHECK(ReadTextFile(path) == "[S]\r\nK=V\r\n\r\n");
}

TEST_CASE("loading: a file that cannot be opened raises the input/output error")
{
  TScratch scratch("load-errors");
  std::string path = scratch.File("held.ini");
  WriteTextFile(path, "[S]\r\nk=1\r\n");

  SUBCASE("held by another handle")
  {
    TFileHandle holder = HoldExclusively(path, OPEN_EXISTING);
    const std::string message = "Cannot open file " + path;
    for (bool readOnly : {true, false}) {
      CAPTURE(readOnly);
      // Both modes raise EInOutError with the message "Cannot open file " followed by the full
      // path.
      CHECK_THROWS_WITH_AS(MakeIni(path, readOnly, 0), message.c_str(), EInOutError);
    }
  }
  SUBCASE("a folder of that name")
  {
    std::string folder = scratch.File("folder.ini");
    ForceFolders(folder);
    const std::string message = "Cannot open file " + folder;
    CHECK_THROWS_WITH_AS(MakeIni(folder, true, 0), message.c_str(), EInOutError);
  }
}

// ---- reading and writing in memory ----

TEST_CASE("key access: first matching key in any letter case, lines without = never match")
{
  TlvIniFile ini("");
  int s = ini.Sections().Add("Main");
  // Lines are put in directly; the object has no file name, so nothing is read or written.
  ini.Sections().Lines(s) = {"NoEquals", "Key=first", "KEY=second", "Keys=x", "Empty=", "=blank-key"};
  struct {
    const char* Section;
    const char* Key;
    const char* Result;
  } const cases[] = {
      {"Main", "key", "first"},  {"MAIN", "KEY", "first"},     {"main", "keys", "x"},
      {"Main", "NoEquals", "D"}, {"Main", "Empty", ""},        {"Main", "Key=first", "D"},
      {"Main", "Ke", "D"},       {"Other", "Key", "D"},        {"Main", "", "blank-key"},
  };
  // A key matches only the whole text before the first '=' and ignores letter case: "key" finds
  // "Key=first" ahead of "KEY=second", does not match "Keys", and "Ke" matches nothing. "NoEquals"
  // has no '=' and never matches. An empty key finds "=blank-key".
  for (const auto& c : cases) {
    CAPTURE(c.Section);
    CAPTURE(c.Key);
    CHECK(ini.ReadString(c.Section, c.Key, "D") == c.Result);
  }
}

TEST_CASE("key access searches sections in a circle from the last one found")
{
  TlvIniFile ini("");
  TSectionList& sections = ini.Sections();
  // Duplicate names cannot come from a file; here they show where each search starts.
  for (const char* line : {"k=1", "k=2", "k=3"}) {
    // The third character picks the name: "k=2" goes to B and the others to A, giving A(0), B(1),
    // A(2).
    int index = sections.Add(line[2] == '2' ? "B" : "A");
    sections.Lines(index).push_back(line);
  }
  struct {
    const char* Section;
    const char* Result;
    int CurSection;
  } const steps[] = {
      {"A", "1", 0}, {"b", "2", 1}, {"a", "3", 2}, {"A", "3", 2}, {"B", "2", 1}, {"C", "-", 1}, {"A", "3", 2},
  };
  // The search starts at the current section, inclusive, and wraps. After A is found at 0, "b" is
  // found at 1. "a" searched from 1 finds 2, not 0. "A" again stays at 2, and "B" from 2 wraps to
  // 1. The miss for "C" leaves 1, and "A" from 1 finds 2.
  for (const auto& step : steps) {
    CAPTURE(step.Section);
    CHECK(ini.ReadString(step.Section, "k", "-") == step.Result);
    CHECK(ini.CurSection() == step.CurSection);
  }

  SUBCASE("the section operations keep their own position")
  {
    TIniLines values;
    ini.ReadSectionValues("A", values);
    CHECK(Joined(values) == "k=1");
    // ReadString moved CurSection but not LastFound, which was still 0, so this search found the
    // first A.
    CHECK(sections.LastFound == 0);
    sections.LastFound = 1;
    values.clear();
    ini.ReadSectionValues("A", values);
    CHECK(Joined(values) == "k=3");
    CHECK(sections.LastFound == 2);
  }
  SUBCASE("a section appended by a write becomes the current one")
  {
    ini.WriteString("New", "k", "4");
    // The appended section is index 3; the next search for "A" starts there and wraps round to 0.
    CHECK(ini.CurSection() == 3);
    CHECK(ini.ReadString("A", "k", "-") == "1");
  }
  SUBCASE("a position beyond the list does not break the search")
  {
    sections.Delete(2);
    sections.Delete(1);
    CHECK(ini.ReadString("A", "k", "-") == "1");
    // After two deletions CurSection (2) points past the one remaining section; the search still
    // finds A at 0 and resets the position.
    CHECK(ini.CurSection() == 0);
  }
}

TEST_CASE("the section list's own search runs from the last find to the end, then from the start")
{
  TSectionList list;
  list.Add("X");
  list.Add("Y");
  list.Add("x");
  struct {
    int LastFoundBefore;
    const char* Name;
    int Found;
    int LastFoundAfter;
  } const cases[] = {
      {0, "x", 0, 0}, {1, "X", 2, 2}, {2, "X", 2, 2}, {2, "y", 1, 1},
      {1, "Z", -1, 1}, {7, "x", 0, 0}, {-3, "Y", 1, 1},
  };
  // Names compare without case, so "x" from 0 finds "X" at 0 first. A miss leaves LastFound as it
  // was. Starting positions of 7 and -3 lie outside the list, and the search then finds the first
  // match from the start.
  for (const auto& c : cases) {
    CAPTURE(c.LastFoundBefore);
    CAPTURE(c.Name);
    list.LastFound = c.LastFoundBefore;
    CHECK(list.Find(c.Name) == c.Found);
    CHECK(list.LastFound == c.LastFoundAfter);
  }
  list.Clear();
  CHECK(list.Count() == 0);
  CHECK(list.LastFound == 0);
  CHECK(list.Find("x") == -1);
}

TEST_CASE("WriteString adds, replaces on any byte difference, erases and writes the file")
{
  struct {
    const char* Name;
    const char* Section;
    const char* Key;
    const char* Value;
    const char* Sections;
    bool Modified;
  } const cases[] = {
      {"the same line changes nothing", "S", "k", "1", "[S]|k=1|j=2", false},
      {"another letter case replaces", "S", "K", "1", "[S]|K=1|j=2", true},
      {"another value replaces", "s", "k", "9", "[S]|k=9|j=2", true},
      {"a new key is appended to its section", "s", "new", "v", "[S]|k=1|j=2|new=v", true},
      {"a new section is appended at the end", "T", "a", "", "[S]|k=1|j=2|[T]|a=", true},
      {"an empty key erases the section", "s", "", "", "", true},
      {"an empty key with a value erases the section too", "S", "", "v", "", true},
      {"an empty key in a missing section changes nothing", "T", "", "v", "[S]|k=1|j=2", false},
  };
  // Each case starts from [S] with k=1 and j=2. A line that differs in any byte, letter case
  // included, is replaced and sets Modified; an identical line does not. An empty key erases the
  // whole section, whatever the value. WriteString returns true in every case.
  for (const auto& c : cases) {
    CAPTURE(c.Name);
    TlvIniFile ini("");
    int s = ini.Sections().Add("S");
    ini.Sections().Lines(s) = {"k=1", "j=2"};
    CHECK(ini.WriteString(c.Section, c.Key, c.Value));
    CHECK(Dump(ini) == c.Sections);
    CHECK(ini.Modified() == c.Modified);
  }
}

TEST_CASE("no written text can break a line or add a section: line breaks become spaces, unreadable keys are "
          "refused")
{
  TScratch scratch("hostile-texts");
  struct {
    std::string Name;
    std::string Section;
    std::string Key;
    std::string Value;
    bool Written;
    std::string Layout;  // of the file read back
    std::string StoredSection;
    std::string StoredKey;
    std::string StoredValue;
  } const cases[] = {
      {"CR LF and a header in a value", "Log", "k", "v\r\n[Evil]\r\nx=1", true, "[Log]first,k", "Log", "k",
       "v  [Evil]  x=1"},
      {"a lone CR in a value", "Log", "k", "v\r[Evil]", true, "[Log]first,k", "Log", "k", "v [Evil]"},
      {"a lone LF in a value", "Log", "k", "v\n[Evil]", true, "[Log]first,k", "Log", "k", "v [Evil]"},
      {"CR LF and a header in a key", "Log", "k\r\n[Evil]\r\nx", "1", true, "[Log]first,k  [Evil]  x", "Log",
       "k  [Evil]  x", "1"},
      {"a lone CR in a key", "Log", "k\r[Evil]", "1", true, "[Log]first,k [Evil]", "Log", "k [Evil]", "1"},
      {"a lone LF in a key", "Log", "k\n[Evil]", "1", true, "[Log]first,k [Evil]", "Log", "k [Evil]", "1"},
      {"CR LF and a header in a section", "S\r\n[Evil]", "k", "v", true, "[Log]first|[S  [Evil]]k", "S  [Evil]",
       "k", "v"},
      {"a lone CR in a section", "S\r[Evil]", "k", "v", true, "[Log]first|[S [Evil]]k", "S [Evil]", "k", "v"},
      {"a lone LF in a section", "S\n[Evil]", "k", "v", true, "[Log]first|[S [Evil]]k", "S [Evil]", "k", "v"},
      {"= in a key", "Log", "a=b", "v", false, "[Log]first", "Log", "first", "1"},
      {"a key that begins with [", "Log", "[Evil", "x]", false, "[Log]first", "Log", "first", "1"},
      {"a key that begins with [ after a line break", "Log", "\r\n[Evil", "x]", false, "[Log]first", "Log", "first",
       "1"},
      {"a key of line breaks only", "Log", "\r\n", "v", false, "[Log]first", "Log", "first", "1"},
  };
  // Every case gets its own file, so no cached object carries over from an earlier case.
  int number = 0;
  for (const auto& c : cases) {
    CAPTURE(c.Name);
    std::string path = scratch.File("log" + std::to_string(++number) + ".ini");
    WriteTextFile(path, "[Log]\r\nfirst=1\r\n");
    // Each CR and each LF turns into one space, so "v\r\n[Evil]\r\nx=1" is stored as "v  [Evil]
    // x=1". A key holding '=', beginning with '[' or made only of line breaks is refused: the call
    // returns false and the file keeps only first=1.
    CHECK(WriteIniString(path, c.Section, c.Key, c.Value) == c.Written);
    REQUIRE(ReleaseAllIniFiles());

    // The cache and Windows' own profile functions must read the same sections and keys from the
    // written file.
    CHECK(CacheLayout(path) == c.Layout);
    CHECK(ProfileLayout(path) == c.Layout);
    std::string value;
    ReadIniString(path, c.StoredSection, c.StoredKey, value, "<none>");
    CHECK(value == c.StoredValue);
    CHECK(ProfileString(path, c.StoredSection, c.StoredKey) == c.StoredValue);
    // Written again, the same texts find their line instead of adding one.
    if (c.Written) {
      CHECK(WriteIniString(path, c.Section, c.Key, c.Value));
      // Modified staying false shows that the second write matched the line stored by the first,
      // with the converted texts.
      CHECK_FALSE(GetIniFile(path, false).Modified());
    }
  }
}

TEST_CASE("integers and booleans")
{
  TlvIniFile ini("");
  int s = ini.Sections().Add("N");
  ini.Sections().Lines(s) = {"a=0x1F",      "b=0X1f",     "c=$10", "d=$",         "e=0x",    "f=abc",
                             "g=12",        "h=-5",       "i=+7",  "j=0xFFFFFFFF", "k=0x100000000",
                             "l=12a",       "m=",         "n=0x-1", "o=$ 1",       "p=2147483647",
                             "q=$000000010", "r=yes",     "t=0",   "u=2",          "v=0x0"};
  struct {
    const char* Key;
    int Result;
  } const integers[] = {
      {"a", 31}, {"b", 31},  {"c", 16},  {"d", -9}, {"e", -9}, {"f", -9},         {"g", 12},
      {"h", -5}, {"i", 7},   {"j", -1},  {"k", -9}, {"l", -9}, {"m", -9},         {"n", -9},
      {"o", -9}, {"p", 2147483647}, {"q", 16}, {"missing", -9},
  };
  // Hex needs "0x", "0X" or "$" followed by digits; decimal may carry a sign. A value must parse
  // whole: "12a", "$", "0x", "0x-1" and "$ 1" give the default. "0xFFFFFFFF" wraps to -1,
  // "0x100000000" is out of range and gives the default, and leading zeros are allowed.
  for (const auto& c : integers) {
    CAPTURE(c.Key);
    CHECK(ini.ReadInteger("N", c.Key, -9) == c.Result);
  }
  struct {
    const char* Key;
    bool WithTrue;
    bool WithFalse;
  } const booleans[] = {
      {"r", true, false}, {"missing", true, false}, {"t", false, false},
      {"u", true, true},  {"v", false, false},      {"a", true, true},
  };
  // An integer value gives false only for 0, and "0x0" counts as 0. Values that are no integer,
  // such as "yes", and missing keys return the given default.
  for (const auto& c : booleans) {
    CAPTURE(c.Key);
    CHECK(ini.ReadBool("N", c.Key, true) == c.WithTrue);
    CHECK(ini.ReadBool("N", c.Key, false) == c.WithFalse);
  }

  ini.WriteInteger("W", "neg", -12);
  ini.WriteBool("W", "yes", true);
  ini.WriteBool("W", "no", false);
  TIniLines lines;
  ini.ReadSectionValues("W", lines);
  // Integers are written in decimal, and booleans as "1" and "0".
  CHECK(Joined(lines) == "neg=-12|yes=1|no=0");
}

TEST_CASE("section operations")
{
  TlvIniFile ini("");
  int s = ini.Sections().Add("S");
  ini.Sections().Lines(s) = {"a=1", "NoEq", "b=", "a=dup"};
  int t = ini.Sections().Add("T");
  ini.Sections().Lines(t) = {"x=1"};
  ini.Sections().Add("Empty");

  SUBCASE("ReadSection appends keys; a line without = gives an empty key")
  {
    TIniLines keys = {"pre"};
    ini.ReadSection("s", keys);
    // Keys are appended in line order, duplicates included. "NoEq" gives an empty key, and a
    // missing section adds nothing.
    CHECK(Joined(keys) == "pre|a||b|a");
    ini.ReadSection("missing", keys);
    CHECK(Joined(keys) == "pre|a||b|a");
  }
  SUBCASE("ReadSections replaces the list")
  {
    TIniLines names = {"junk"};
    ini.ReadSections(names);
    CHECK(Joined(names) == "S|T|Empty");
  }
  SUBCASE("ReadSectionValues: the section's lines, then the defaults it lacks")
  {
    TIniLines values = {"A=def", "c=3", "NoKey", "b=def"};
    ini.ReadSectionValues("S", values);
    // "A=def" and "b=def" are dropped because the section has keys a and b, matched without case.
    // "c=3" and the key-less "NoKey" are appended after the section's own lines.
    CHECK(Joined(values) == "a=1|NoEq|b=|a=dup|c=3|NoKey");
    TIniLines untouched = {"z=1"};
    ini.ReadSectionValues("missing", untouched);
    CHECK(Joined(untouched) == "z=1");
  }
  SUBCASE("WriteSectionValues writes each line as key and value")
  {
    ini.WriteSectionValues("T", {"x=9", "new=v=w", "bare", "=no key", ""});
    // Each text is split at its first '=': "x=9" replaces x, "new=v=w" adds key new with value
    // "v=w", and "bare" becomes "bare=". "=no key" and "" add nothing.
    CHECK(Dump(ini) == "[S]|a=1|NoEq|b=|a=dup|[T]|x=9|new=v=w|bare=|[Empty]");
    CHECK(ini.Modified());
  }
  SUBCASE("EraseSection removes a section and resets both search positions")
  {
    CHECK(ini.ReadString("T", "x", "") == "1");
    TIniLines keys;
    ini.ReadSection("T", keys);
    REQUIRE(ini.CurSection() == 1);
    REQUIRE(ini.Sections().LastFound == 1);
    ini.EraseSection("t");
    CHECK(Dump(ini) == "[S]|a=1|NoEq|b=|a=dup|[Empty]");
    CHECK(ini.Modified());
    // Erasing sets both CurSection and LastFound back to 0, so later searches never start from a
    // position that has gone.
    CHECK(ini.CurSection() == 0);
    CHECK(ini.Sections().LastFound == 0);
    CHECK(ini.ReadString("Empty", "x", "gone") == "gone");
    CHECK(ini.ReadString("S", "a", "") == "1");
    CHECK(ini.ReadString("T", "x", "gone") == "gone");
  }
  SUBCASE("EraseSection of a missing section changes nothing")
  {
    ini.EraseSection("missing");
    CHECK(Dump(ini) == "[S]|a=1|NoEq|b=|a=dup|[T]|x=1|[Empty]");
    CHECK_FALSE(ini.Modified());
  }
  SUBCASE("DeleteKey deletes the first line of the key")
  {
    ini.DeleteKey("S", "A");
    CHECK(Dump(ini) == "[S]|NoEq|b=|a=dup|[T]|x=1|[Empty]");
    CHECK(ini.Modified());
  }
  SUBCASE("DeleteKey of a missing key or section changes nothing that is written")
  {
    ini.DeleteKey("S", "zz");
    ini.DeleteKey("S", "NoEq");
    ini.DeleteKey("Ghost", "a");
    // DeleteKey of a missing section still appends an empty [Ghost] and makes it current (index
    // 3), but Modified stays false.
    CHECK(Dump(ini) == "[S]|a=1|NoEq|b=|a=dup|[T]|x=1|[Empty]|[Ghost]");
    CHECK_FALSE(ini.Modified());
    CHECK(ini.CurSection() == 3);
  }
  SUBCASE("WriteToStrings appends the sections that have lines")
  {
    TIniLines text = {"pre"};
    ini.WriteToStrings(text);
    // Each section with lines is followed by an empty line; [Empty], which has none, is left out.
    CHECK(Joined(text) == "pre|[S]|a=1|NoEq|b=|a=dup||[T]|x=1|");
  }
}

// ---- writing the file ----

TEST_CASE("UpdateFile writes the sections with CR LF, cuts the rest and clears Modified")
{
  TScratch scratch("update");
  std::string path = scratch.File("u.ini");
  // The file holds a line before any section, a 500-character key in [Big], a stray LF after "b=2"
  // and an empty section. The rewritten file is shorter, so its old tail must be cut.
  WriteTextFile(path, "lost=1\r\n[Big]\r\n" + std::string(500, 'x') + "=1\r\n[S]\r\nb=2\n\r\n[Empty]\r\n");
  auto ini = MakeIni(path, false, kCacheOptions);
  ini->EraseSection("Big");
  ini->WriteString("S", "c", "3");
  ini->DeleteKey("Absent", "k");
  CHECK(ini->UpdateFile());
  CHECK_FALSE(ini->Modified());
  const std::string expected = "[S]\r\nb=2\r\nc=3\r\n\r\n";
  // Read with sharing, since the object still holds the file with write access.
  CHECK(ReadShared(path) == expected);

  SUBCASE("writing a line that is already there is no change")
  {
    ini->WriteString("S", "c", "3");
    CHECK_FALSE(ini->Modified());
  }
  SUBCASE("three empty texts ask for the write")
  {
    ini->WriteString("T", "k", "v");
    CHECK(ini->Modified());
    // Three empty texts ask for UpdateFile, and its success is the return value.
    CHECK(ini->WriteString("", "", ""));
    CHECK_FALSE(ini->Modified());
    CHECK(ReadShared(path) == expected + "[T]\r\nk=v\r\n\r\n");
  }
  SUBCASE("a file emptied of lines is cut to nothing")
  {
    ini->EraseSection("S");
    CHECK(ini->UpdateFile());
    // With no section left that has lines, the file is cut to zero bytes.
    CHECK(ReadShared(path) == "");
  }
}

TEST_CASE("read-only objects and objects without a file never write")
{
  TScratch scratch("never-write");
  std::string path = scratch.File("ro.ini");
  const std::string text = "[S]\r\nk=1\r\n";
  WriteTextFile(path, text);
  {
    auto ini = MakeIni(path, true, kCacheOptions);
    ini->WriteString("S", "k", "2");
    ini->WriteString("T", "a", "b");
    CHECK(ini->Modified());
    // UpdateFile reports success and clears Modified without writing; the change stays in memory.
    CHECK(ini->UpdateFile());
    CHECK_FALSE(ini->Modified());
    CHECK(ini->ReadString("S", "k", "") == "2");
  }
  CHECK(ReadTextFile(path) == text);

  TlvIniFile nameless("");
  CHECK(nameless.FileName().empty());
  nameless.WriteString("S", "k", "v");
  // With no file name, UpdateFile also succeeds without writing and never opens a handle.
  CHECK(nameless.UpdateFile());
  CHECK_FALSE(nameless.Modified());
  CHECK(nameless.Handle() == INVALID_HANDLE_VALUE);
}

TEST_CASE("a writable object keeps its file open: others may read it but not write it")
{
  TScratch scratch("sharing");
  std::string path = scratch.File("held.ini");

  SUBCASE("a file that existed at load")
  {
    WriteTextFile(path, "[S]\r\nk=1\r\n");
    {
      auto ini = MakeIni(path, false, kCacheOptions);
      CHECK(ini->Handle() != INVALID_HANDLE_VALUE);
      CheckReadableNotWritable(scratch, path, "[S]\r\nk=1\r\n");
      ini->WriteString("S", "k", "2");
      REQUIRE(ini->UpdateFile());
      CheckReadableNotWritable(scratch, path, "[S]\r\nk=2\r\n\r\n");
    }
    // An exclusive open now succeeds, so destroying the object closed its handle.
    CHECK(OpenError(path, GENERIC_WRITE, 0) == 0);
  }
  SUBCASE("a file that the first write creates")
  {
    {
      auto ini = MakeIni(path, false, kCacheOptions);
      CHECK(ini->Handle() == INVALID_HANDLE_VALUE);
      ini->WriteString("S", "k", "1");
      REQUIRE(ini->UpdateFile());
      // The first UpdateFile created the file and kept it open.
      CHECK(ini->Handle() != INVALID_HANDLE_VALUE);
      CheckReadableNotWritable(scratch, path, "[S]\r\nk=1\r\n\r\n");
    }
    CHECK(OpenError(path, GENERIC_WRITE, 0) == 0);
  }
  SUBCASE("a read-only object holds nothing once loaded")
  {
    WriteTextFile(path, "[S]\r\nk=1\r\n");
    auto ini = MakeIni(path, true, kCacheOptions);
    CHECK(ini->Handle() == INVALID_HANDLE_VALUE);
    CHECK(OpenError(path, GENERIC_WRITE, 0) == 0);
    CHECK(ini->ReadString("S", "k", "") == "1");
  }
}

TEST_CASE("a write that cannot open the file is reported and kept for another try")
{
  TScratch scratch("write-fails");
  std::string path = scratch.File("late.ini");
  auto ini = MakeIni(path, false, kCacheOptions);
  ini->WriteString("S", "k", "v");
  {
    // CREATE_NEW both creates the missing file and blocks it, so the object can neither create it
    // nor open it.
    TFileHandle holder = HoldExclusively(path, CREATE_NEW);
    CHECK_FALSE(ini->UpdateFile());
    CHECK(ini->Modified());
    // The failed write keeps Modified and leaves no handle, so a later UpdateFile tries again.
    CHECK(ini->Handle() == INVALID_HANDLE_VALUE);
  }
  CHECK(ini->UpdateFile());
  CHECK_FALSE(ini->Modified());
  CHECK(ReadShared(path) == "[S]\r\nk=v\r\n\r\n");
}

TEST_CASE("file names: a name without a folder is in the Windows folder")
{
  // The process id keeps the name unique, and the REQUIRE_FALSE makes sure the final existence
  // check proves something.
  const std::string name = "tarvex-ini-test-" + std::to_string(GetCurrentProcessId()) + ".ini";
  const std::string inWindows = GetWindowsDir() + "\\" + name;
  REQUIRE_FALSE(PathExists(inWindows));
  struct {
    std::string Given;
    std::string Expanded;
  } const cases[] = {
      {name, inWindows},
      {"", ""},
      {"C:\\a\\..\\b\\x.ini", "C:\\b\\x.ini"},
      {"C:/a/y.ini", "C:\\a\\y.ini"},
  };
  // A bare name is placed in the Windows folder, "" stays empty, ".." parts are resolved, and
  // forward slashes become backslashes.
  for (const auto& c : cases) {
    CAPTURE(c.Given);
    CHECK(ExpandIniFileName(c.Given) == c.Expanded);
  }
  {
    TlvIniFile ini(name);
    CHECK(ini.FileName() == inWindows);
    CHECK(ini.ReadString("S", "k", "none") == "none");
  }
  // Reading alone must not create the file in the Windows folder.
  CHECK_FALSE(PathExists(inWindows));
}

// ---- the per-file cache ----

TEST_CASE("the cache keeps one object per file, whatever the letter case")
{
  TScratch scratch("cache-keys");
  std::string path = scratch.File("Keys.ini");
  WriteTextFile(path, "[S]\r\nk=1\r\n");
  std::string upper = path;
  // The whole path is upper-cased; the cache must still return the same object.
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));

  TlvIniFile& first = GetIniFile(path, false);
  CHECK(&GetIniFile(upper, false) == &first);
  CHECK(&GetIniFile(upper, true) == &first);  // a writable object serves reads too
  CHECK(WriteIniString(upper, "S", "k", "2"));
  std::string value;
  ReadIniString(path, "s", "K", value, "d");
  CHECK(value == "2");
  // The write stays in the cached object; the file changes only on release.
  CHECK(ReadShared(path) == "[S]\r\nk=1\r\n");  // not written before the release

  const std::string name = "tarvex-ini-cache-" + std::to_string(GetCurrentProcessId()) + ".ini";
  // A bare name and its full Windows-folder path share one cached object.
  CHECK(&GetIniFile(name, true) == &GetIniFile(GetWindowsDir() + "\\" + name, true));

  CHECK(ReleaseIniFile(upper));
  CHECK(ReadTextFile(path) == "[S]\r\nk=2\r\n\r\n");
  // Releasing a file that is no longer cached still returns true.
  CHECK(ReleaseIniFile(path));  // no longer cached
  CHECK(ReleaseAllIniFiles());
  // Objects that were only read wrote nothing on release, so no file appeared in the Windows
  // folder.
  CHECK_FALSE(PathExists(GetWindowsDir() + "\\" + name));
}

TEST_CASE("the cache replaces a read-only object when write access is asked")
{
  TScratch scratch("cache-replace");
  std::string path = scratch.File("r.ini");
  WriteTextFile(path, "[S]\r\nk=1\r\n");
  std::string value;
  ReadIniString(path, "S", "k", value);
  CHECK(value == "1");
  // ReadIniString cached a read-only object, and a read-only request returns it.
  CHECK(GetIniFile(path, true).ReadOnly());

  // The read-only object holds no handle, so the file can change under it.
  WriteTextFile(path, "[S]\r\nk=2\r\n");
  ReadIniString(path, "S", "k", value);
  // The cached object keeps the contents it loaded, so the new value is not seen.
  CHECK(value == "1");

  TlvIniFile& writable = GetIniFile(path, false);
  CHECK_FALSE(writable.ReadOnly());
  // Asking for write access loads the file again into a writable object, which sees "2" and holds
  // the file.
  CHECK(writable.ReadString("S", "k", "") == "2");
  CHECK(OpenError(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE) == ERROR_SHARING_VIOLATION);
  // Once the writable object is cached, read-only requests get it too.
  CHECK_FALSE(GetIniFile(path, true).ReadOnly());
  CHECK(ReleaseIniFile(path));
  CHECK(OpenError(path, GENERIC_WRITE, 0) == 0);
}

TEST_CASE("per-file functions read and write through the cached object")
{
  TScratch scratch("cache-functions");
  std::string path = scratch.File("f.ini");
  // The cache loads with trimming, comment skipping and key-value-only set: "x = 1" becomes "x=1",
  // and "; note" and "NoEquals" are dropped.
  WriteTextFile(path, "[A]\r\nx = 1\r\n; note\r\nNoEquals\r\ny=2\r\n[B]\r\nz=3\r\n");

  TIniLines lines = {"junk"};
  ReadIniSections(path, lines);
  CHECK(Joined(lines) == "A|B");
  lines = {"pre"};
  ReadIniSection(path, "a", lines);
  CHECK(Joined(lines) == "pre|x|y");
  lines = {"y=def", "w=4"};
  ReadIniSectionValues(path, "A", lines);
  // "y=def" is dropped because y exists; "w=4" is appended.
  CHECK(Joined(lines) == "x=1|y=2|w=4");

  DeleteIniKey(path, "A", "x");
  // "=skipped" has no key, so only p and q are written.
  WriteIniSectionValues(path, "C", {"p=1", "q=a=b", "=skipped"});
  CHECK(WriteIniString(path, "B", "z", "30"));
  std::string value;
  ReadIniString(path, "C", "q", value, "d");
  CHECK(value == "a=b");
  ReadIniString(path, "C", "missing", value, "d");
  CHECK(value == "d");
  CHECK(ReleaseAllIniFiles());
  CHECK(ReadTextFile(path) == "[A]\r\ny=2\r\n\r\n[B]\r\nz=30\r\n\r\n[C]\r\np=1\r\nq=a=b\r\n\r\n");
}

TEST_CASE("the cache's quote switch is on by default and applies to new objects")
{
  TScratch scratch("cache-quotes");
  TQuoteSwitch restore;
  CHECK(IniStripQuotes());
  std::string path = scratch.File("q.ini");
  WriteTextFile(path, "[Main]\r\nKey = \"a b\"\r\n; note\r\nNoEquals\r\nKey=second\r\n");

  std::string value;
  ReadIniString(path, "Main", "key", value);
  // Trimming runs before quote stripping, so "Key = \"a b\"" reads as a b.
  CHECK(value == "a b");

  SetIniStripQuotes(false);
  ReadIniString(path, "Main", "key", value);
  CHECK(value == "a b");  // the cached object was made before the switch changed
  CHECK(ReleaseIniFile(path));
  ReadIniString(path, "Main", "key", value);
  // Releasing made the next read load a new object under the switch now off, so the quotes stay.
  CHECK(value == "\"a b\"");
  // The comment and the line without '=' are dropped, while the second Key line is kept as
  // written.
  CHECK(Dump(GetIniFile(path, true)) == "[Main]|Key=\"a b\"|Key=second");
}

TEST_CASE("releasing reports changes that could not be written")
{
  TScratch scratch("cache-release-fails");
  // A plain file where a folder would have to be.
  WriteTextFile(scratch.File("plain"), "");
  std::string bad = scratch.File("plain\\x.ini");
  std::string good = scratch.File("good.ini");

  // WriteIniString succeeds because the change is held in memory; the file cannot be created under
  // a plain file.
  CHECK(WriteIniString(bad, "S", "k", "v"));
  // The failed release creates nothing and returns false.
  CHECK_FALSE(ReleaseIniFile(bad));
  CHECK_FALSE(PathExists(bad));

  CHECK(WriteIniString(bad, "S", "k", "v"));
  CHECK(WriteIniString(good, "S", "k", "v"));
  // One failure makes the result false, but the other object is still written.
  CHECK_FALSE(ReleaseAllIniFiles());
  CHECK(ReadTextFile(good) == "[S]\r\nk=v\r\n\r\n");
  // The failed object left the cache, so the next release has nothing to report.
  CHECK(ReleaseAllIniFiles());  // nothing is left in the cache

  SUBCASE("a write asked for by three empty texts")
  {
    CHECK(WriteIniString(bad, "S", "k", "v"));
    // A write asked for by three empty texts returns false when it fails, and the change stays
    // pending.
    CHECK_FALSE(WriteIniString(bad, "", "", ""));
    CHECK(GetIniFile(bad, false).Modified());
  }
}

TEST_CASE("a file that cannot be loaded leaves nothing in the cache")
{
  TScratch scratch("cache-load-fails");
  std::string path = scratch.File("held.ini");
  WriteTextFile(path, "[S]\r\nk=1\r\n");
  std::string value;
  {
    TFileHandle holder = HoldExclusively(path, OPEN_EXISTING);
    // The load error reaches the caller for reads and writes alike, and no object is cached.
    CHECK_THROWS_AS(ReadIniString(path, "S", "k", value), EInOutError);
    CHECK_THROWS_AS(WriteIniString(path, "S", "k", "2"), EInOutError);
  }
  // The holder is closed, so this read loads a fresh object and finds the value.
  ReadIniString(path, "S", "k", value);
  CHECK(value == "1");
}

TEST_CASE("changes still in the cache are written when the program ends")
{
  TScratch scratch("cache-exit");
  std::string path = scratch.File("exit.ini");
  // The probe writes through the cache and exits without releasing; the file must hold its change
  // once the process has ended.
  REQUIRE(RunProbe(kExitProbe, path, "") == 0);
  CHECK(ReadTextFile(path) == "[S]\r\nK=V\r\n\r\n");
}
