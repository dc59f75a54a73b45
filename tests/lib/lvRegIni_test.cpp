/*
 * Tests the registry unit, whose functions take one path string of an optional root name and a
 * subkey. Each test works in its own scratch key under HKCU\Software\TarvexTests, which
 * TScratchKey creates empty and deletes with everything under it. The unit's answers are checked
 * against the raw Win32 registry calls made by the Raw* helpers, which bypass the unit. Values are
 * compared byte for byte, terminators included. The last test counts the process's open handles
 * around many calls to show that no key stays open.
 */
#include <doctest/doctest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "lib/lvRegIni.h"
#include "support/TestProcess.h"

namespace {

// Parent of every scratch key; the last scratch key to go also removes it.
const char* const TestsKey = "Software\\TarvexTests";

bool RawKeyExists(const std::string& subKey)
{
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

struct TRawValue {
  bool Exists = false;
  DWORD Type = 0;
  std::string Bytes;
};

TRawValue RawRead(const std::string& subKey, const std::string& name)
{
  TRawValue value;
  HKEY key;
  // Any failure leaves Exists false; when the value is read, Bytes holds exactly the stored size,
  // terminators included.
  if (RegOpenKeyExA(HKEY_CURRENT_USER, subKey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return value;
  DWORD size = 0;
  if (RegQueryValueExA(key, name.c_str(), nullptr, &value.Type, nullptr, &size) == ERROR_SUCCESS) {
    std::vector<BYTE> data(size + 1);
    if (RegQueryValueExA(key, name.c_str(), nullptr, &value.Type, data.data(), &size) == ERROR_SUCCESS) {
      value.Exists = true;
      value.Bytes.assign(reinterpret_cast<const char*>(data.data()), size);
    }
  }
  RegCloseKey(key);
  return value;
}

void RawWrite(const std::string& subKey, const std::string& name, DWORD type, const std::string& bytes)
{
  HKEY key;
  // RegCreateKeyExA also creates any missing keys on the path, so a raw write can set a value
  // several levels below keys that do not exist yet.
  REQUIRE(RegCreateKeyExA(HKEY_CURRENT_USER, subKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                          nullptr) == ERROR_SUCCESS);
  // A byte past the data keeps the system from adding a terminator that a string lacks.
  const std::string buffer = bytes + 'X';
  LONG status = RegSetValueExA(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(buffer.data()),
                               static_cast<DWORD>(bytes.size()));
  RegCloseKey(key);
  REQUIRE(status == ERROR_SUCCESS);
}

// The options let a test make a volatile key, under which the registry refuses lasting subkeys.
void RawCreateKey(const std::string& subKey, DWORD options = REG_OPTION_NON_VOLATILE)
{
  HKEY key;
  REQUIRE(RegCreateKeyExA(HKEY_CURRENT_USER, subKey.c_str(), 0, nullptr, options, KEY_READ, nullptr, &key,
                          nullptr) == ERROR_SUCCESS);
  RegCloseKey(key);
}

// A test's own key under HKCU\Software\TarvexTests, removed with everything in it at the end.
class TScratchKey {
public:
  explicit TScratchKey(const std::string& test) : subKey_(std::string(TestsKey) + "\\" + test)
  {
    // Starting from an empty key keeps leftovers from failing results.
    DeleteRegistryTree(HKEY_CURRENT_USER, subKey_);  // left over by an interrupted run
    RawCreateKey(subKey_);
  }
  ~TScratchKey()
  {
    DeleteRegistryTree(HKEY_CURRENT_USER, subKey_);
    // Refused while another test's key is still there.
    RegDeleteKeyA(HKEY_CURRENT_USER, TestsKey);
  }
  TScratchKey(const TScratchKey&) = delete;
  TScratchKey& operator=(const TScratchKey&) = delete;

  // SubKey is relative to HKCU for the raw helpers, and Path adds "HKCU\" for the unit: in the
  // "values" test, SubKey("k") is "Software\TarvexTests\values\k" and Path("k") is
  // "HKCU\Software\TarvexTests\values\k".
  std::string SubKey(const std::string& relative = "") const
  {
    return relative.empty() ? subKey_ : subKey_ + "\\" + relative;
  }
  std::string Path(const std::string& relative = "") const { return "HKCU\\" + SubKey(relative); }

private:
  std::string subKey_;
};

std::string EnvValue(const char* name)
{
  char buffer[4096];
  // On success the length excludes the terminator; when the buffer is too small it is the size
  // needed, so the second REQUIRE rejects a value that did not fit.
  DWORD length = GetEnvironmentVariableA(name, buffer, sizeof buffer);
  REQUIRE(length > 0);
  REQUIRE(length < sizeof buffer);
  return std::string(buffer, length);
}

// Builds data from byte values so that embedded zeros survive, which a string literal would cut
// short.
std::string Bytes(std::initializer_list<int> bytes)
{
  std::string text;
  for (int b : bytes) text += static_cast<char>(b);
  return text;
}

// Upper-case, two digits per byte, so that {0x0A, 0xFF} becomes "0AFF" and failing byte
// comparisons print readably.
std::string Hex(const std::string& bytes)
{
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// Open handles of this process, found by asking the system about each possible value.
int CountOpenHandles()
{
  int count = 0;
  DWORD flags;
  // Handle values are multiples of four; GetHandleInformation fails on any value that is not an
  // open handle. Handles at 65536 or above are not counted.
  for (uintptr_t value = 4; value < 65536; value += 4)
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  return count;
}

// Turns a predefined root into a short name for readable failure output; any other handle,
// HKEY_PERFORMANCE_DATA included, becomes "other".
std::string HkeyName(HKEY root)
{
  if (root == HKEY_CLASSES_ROOT) return "HKCR";
  if (root == HKEY_CURRENT_USER) return "HKCU";
  if (root == HKEY_LOCAL_MACHINE) return "HKLM";
  if (root == HKEY_USERS) return "HKU";
  return "other";
}

}  // namespace

TEST_CASE("a registry path splits into its root and subkey")
{
  struct {
    const char* Path;
    HKEY Root;
    const char* SubKey;
  } const cases[] = {
      {"HKLM\\Software\\X", HKEY_LOCAL_MACHINE, "Software\\X"},
      {"hklm\\Software\\X\\", HKEY_LOCAL_MACHINE, "Software\\X"},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE", HKEY_LOCAL_MACHINE, "SOFTWARE"},
      {"Hkey_Local_Machine\\a\\b", HKEY_LOCAL_MACHINE, "a\\b"},
      {"HKCU\\Software", HKEY_CURRENT_USER, "Software"},
      {"hkey_current_user\\Environment", HKEY_CURRENT_USER, "Environment"},
      {"HKCR\\CLSID", HKEY_CLASSES_ROOT, "CLSID"},
      {"HKEY_CLASSES_ROOT\\.txt", HKEY_CLASSES_ROOT, ".txt"},
      {"hku\\.DEFAULT", HKEY_USERS, ".DEFAULT"},
      {"HKEY_USERS\\.DEFAULT\\Software", HKEY_USERS, ".DEFAULT\\Software"},
      // A path that is only a root names the root key itself.
      {"HKCU", HKEY_CURRENT_USER, ""},
      {"HKCU\\", HKEY_CURRENT_USER, ""},
      {"HKLM\\", HKEY_LOCAL_MACHINE, ""},
      {"HKEY_USERS", HKEY_USERS, ""},
      // No recognised root: the whole path under the current user.
      {"Software\\X", HKEY_CURRENT_USER, "Software\\X"},
      {"Software\\X\\", HKEY_CURRENT_USER, "Software\\X"},
      {"HKCC\\X", HKEY_CURRENT_USER, "HKCC\\X"},
      {"HKEY_CURRENT_CONFIG\\X", HKEY_CURRENT_USER, "HKEY_CURRENT_CONFIG\\X"},
      {"HKDD\\X", HKEY_CURRENT_USER, "HKDD\\X"},
      {"HKLMX\\a", HKEY_CURRENT_USER, "HKLMX\\a"},
      {"HKL\\a", HKEY_CURRENT_USER, "HKL\\a"},
      {"Software", HKEY_CURRENT_USER, "Software"},
      {"", HKEY_CURRENT_USER, ""},
      // Only one trailing backslash goes.
      {"HKLM\\a\\\\", HKEY_LOCAL_MACHINE, "a\\"},
  };
  for (const auto& c : cases) {
    INFO("Path: " << c.Path);
    // Both outputs start with values no row expects, so a split that leaves either output
    // untouched fails the checks.
    HKEY root = HKEY_PERFORMANCE_DATA;
    std::string subKey = "stale";
    SplitRegPath(c.Path, root, subKey);
    CHECK(HkeyName(root) == HkeyName(c.Root));
    CHECK(subKey == c.SubKey);
  }
}

TEST_CASE("root names reach the real roots of the registry")
{
  TScratchKey scratch("roots");
  RawCreateKey(scratch.SubKey("child"));
  struct {
    std::string Path;
    bool Exists;
  } const cases[] = {
      {"HKLM\\Software", true},
      {"hkey_local_machine\\SOFTWARE\\", true},
      {"HKLM\\Software\\TarvexNoSuchKey", false},
      {"HKCR\\CLSID", true},
      {"HKU\\.DEFAULT", true},
      {"HKEY_USERS", true},
      {"HKCU", true},
      {"HKCU\\", true},
      {scratch.Path("child"), true},
      {"hkey_current_user\\" + scratch.SubKey("child") + "\\", true},
      {scratch.SubKey("child"), true},  // no root: the current user's
      {scratch.Path("missing"), false},
      {"HKLM\\" + scratch.SubKey("child"), false},
      {"HKCC\\" + scratch.SubKey("child"), false},
  };
  // The HKLM and HKCC rows name a key that exists only under HKCU, which shows the root is really
  // used. An unrecognised root such as HKCC is looked for under HKCU as "HKCC\...", where nothing
  // exists.
  for (const auto& c : cases) {
    INFO("Path: " << c.Path);
    CHECK(RegHasKey(c.Path) == c.Exists);
  }

  SUBCASE("a path without a root writes under the current user")
  {
    REQUIRE(RegWriteString(scratch.SubKey("plain"), "v", "x"));
    // "x" is stored as two bytes: the unit writes the terminating zero.
    CHECK(RawRead(scratch.SubKey("plain"), "v").Bytes == Bytes({'x', 0}));
  }
  SUBCASE("the current user's root lists its own subkeys")
  {
    std::vector<std::string> names;
    // A bare root name works for listing too: the names come from HKCU itself.
    RegEnumKeys("HKCU", names);
    CHECK(std::any_of(names.begin(), names.end(),
                      [](const std::string& n) { return lstrcmpiA(n.c_str(), "Software") == 0; }));
  }
}

TEST_CASE("values are found, typed and sized")
{
  TScratchKey scratch("values");
  const std::string key = scratch.SubKey("k");
  // The raw writes fix exact sizes: "abc" with its terminator is 4 bytes, and the empty binary
  // value is 0.
  RawWrite(key, "str", REG_SZ, Bytes({'a', 'b', 'c', 0}));
  RawWrite(key, "num", REG_DWORD, Bytes({1, 2, 3, 4}));
  RawWrite(key, "bin", REG_BINARY, Bytes({9, 8, 7}));
  RawWrite(key, "empty", REG_BINARY, "");
  RawWrite(key, "none", REG_NONE, Bytes({1}));
  RawWrite(key, "multi", REG_MULTI_SZ, Bytes({'a', 0, 'b', 0, 0}));

  struct {
    std::string Path;
    const char* Name;
    bool Exists;
    int Type;
    DWORD Size;
  } const cases[] = {
      {scratch.Path("k"), "str", true, REG_SZ, 4},
      {scratch.Path("k"), "STR", true, REG_SZ, 4},
      {scratch.Path("k") + "\\", "num", true, REG_DWORD, 4},
      {scratch.Path("k"), "bin", true, REG_BINARY, 3},
      {scratch.Path("k"), "empty", true, REG_BINARY, 0},
      {scratch.Path("k"), "none", true, REG_NONE, 1},
      {scratch.Path("k"), "multi", true, REG_MULTI_SZ, 5},
      {scratch.Path("k"), "missing", false, 0, 0},
      {scratch.Path("k"), "", false, 0, 0},  // no default value yet
      {scratch.Path("nokey"), "str", false, 0, 0},
  };
  for (const auto& c : cases) {
    INFO("Path: " << c.Path);
    INFO("Name: " << c.Name);
    // A missing value or key gives false, type 0 and size 0, so these rows cannot be told from a
    // stored REG_NONE only by their type.
    CHECK(RegHasValue(c.Path, c.Name) == c.Exists);
    CHECK(RegValueType(c.Path, c.Name) == c.Type);
    CHECK(RegValueSize(c.Path, c.Name) == c.Size);
  }

  SUBCASE("an empty name is the key's default value")
  {
    RawWrite(key, "", REG_SZ, Bytes({'d', 'e', 'f', 'a', 'u', 'l', 't', 0}));
    CHECK(RegHasValue(scratch.Path("k"), ""));
    CHECK(RegValueType(scratch.Path("k"), "") == REG_SZ);
    // Eight bytes: the seven characters and the terminator.
    CHECK(RegValueSize(scratch.Path("k"), "") == 8);
    std::string text;
    RegReadText(scratch.Path("k"), "", "dflt", text);
    // The stored value wins over the fallback "dflt", since the empty name reaches the default
    // value.
    CHECK(text == "default");
  }
}

TEST_CASE("raw data is read into the caller's buffer and never past it")
{
  TScratchKey scratch("query");
  const std::string data = Bytes({1, 2, 3, 4, 5, 6});
  RawWrite(scratch.SubKey(), "bin", REG_BINARY, data);

  // With no buffer, only the size is reported; 12345 has no meaning and is there to be overwritten
  // with 6.
  DWORD size = 12345;
  CHECK(RegQueryData(scratch.Path(), "bin", nullptr, size));
  CHECK(size == 6);

  BYTE buffer[10];
  // The 0xEE filler marks untouched bytes: buffer[6] still holding it shows nothing was written
  // past the six data bytes.
  std::fill(std::begin(buffer), std::end(buffer), BYTE(0xEE));
  size = 6;
  REQUIRE(RegQueryData(scratch.Path(), "bin", buffer, size));
  CHECK(size == 6);
  CHECK(std::string(reinterpret_cast<char*>(buffer), 6) == data);
  CHECK(buffer[6] == 0xEE);

  SUBCASE("a buffer too small gets nothing beyond its size and the size needed")
  {
    std::fill(std::begin(buffer), std::end(buffer), BYTE(0xEE));
    size = 3;
    // Asking with room for 3 of the 6 bytes fails, reports 6 as the size needed and leaves bytes 3
    // to 9 as filled; bytes 0 to 2 are not checked.
    CHECK_FALSE(RegQueryData(scratch.Path(), "bin", buffer, size));
    CHECK(size == 6);
    for (int i = 3; i < 10; ++i) CHECK(buffer[i] == 0xEE);
  }
  SUBCASE("a missing value or key")
  {
    size = 4;
    CHECK_FALSE(RegQueryData(scratch.Path(), "missing", buffer, size));
    CHECK_FALSE(RegQueryData(scratch.Path("nokey"), "bin", buffer, size));
  }
}

TEST_CASE("numbers read from up to four bytes of data")
{
  TScratchKey scratch("integer");
  const std::string key = scratch.SubKey();
  struct {
    const char* Name;
    DWORD Type;
    std::string Data;
    uint32_t Expected;
  } const cases[] = {
      {"all bits", REG_DWORD, Bytes({0xFF, 0xFF, 0xFF, 0xFF}), 0xFFFFFFFFu},
      {"seven", REG_DWORD, Bytes({7, 0, 0, 0}), 7},
      {"little-endian", REG_DWORD, Bytes({0x78, 0x56, 0x34, 0x12}), 0x12345678},
      {"two bytes", REG_BINARY, Bytes({0x34, 0x12}), 0x1234},
      {"one byte", REG_BINARY, Bytes({0x80}), 0x80},
      {"no bytes", REG_BINARY, "", 0},
      {"five bytes", REG_BINARY, Bytes({1, 2, 3, 4, 5}), 0xD00D},
      {"eight-byte number", REG_QWORD, Bytes({1, 0, 0, 0, 0, 0, 0, 0}), 0xD00D},
  };
  // Up to four bytes are read little-endian and zero-extended, of any type: {0x34, 0x12} gives
  // 0x1234 and no bytes give 0. Five bytes, or a REG_QWORD of eight, give the default 0xD00D
  // instead.
  for (const auto& c : cases) RawWrite(key, c.Name, c.Type, c.Data);
  for (const auto& c : cases) {
    INFO("Name: " << c.Name);
    // The cast compares all 32 bits as unsigned, so the all-bits row matches 0xFFFFFFFF whatever
    // the sign of the returned type.
    CHECK(static_cast<uint32_t>(RegReadInteger(scratch.Path(), c.Name, 0xD00D)) == c.Expected);
  }
  // A missing value and a missing key both give the default, here negative.
  CHECK(RegReadInteger(scratch.Path(), "missing", -5) == -5);
  CHECK(RegReadInteger(scratch.Path("nokey"), "seven", 42) == 42);
}

TEST_CASE("binary data reads as bytes and as hexadecimal text")
{
  TScratchKey scratch("binary");
  const std::string key = scratch.SubKey();
  struct {
    const char* Name;
    DWORD Type;
    std::string Data;
    const char* Hex;
  } const cases[] = {
      {"bytes", REG_BINARY, Bytes({0x0A, 0xFF, 0x00, 0x7F}), "0AFF007F"},
      {"empty", REG_BINARY, "", ""},
      {"number", REG_DWORD, Bytes({0xEF, 0xBE, 0xAD, 0xDE}), "EFBEADDE"},
      {"string", REG_SZ, Bytes({'a', 'b', 0}), "616200"},
  };
  for (const auto& c : cases) RawWrite(key, c.Name, c.Type, c.Data);
  for (const auto& c : cases) {
    INFO("Name: " << c.Name);
    // Data and size start stale, so each row shows that a read replaces both. Any type is read as
    // raw bytes, the DWORD and string rows included.
    std::vector<BYTE> data = {1, 2, 3};
    DWORD size = 99;
    REQUIRE(RegReadBinary(scratch.Path(), c.Name, data, size));
    CHECK(size == c.Data.size());
    CHECK(std::string(data.begin(), data.end()) == c.Data);
    std::string hex = "stale";
    RegReadBinaryHex(scratch.Path(), c.Name, "dflt", hex);
    CHECK(hex == c.Hex);
  }

  SUBCASE("an unreadable value gives nothing and the default")
  {
    for (const std::string& path : {scratch.Path(), scratch.Path("nokey")}) {
      INFO("path: " << path);
      std::vector<BYTE> data = {1, 2, 3};
      DWORD size = 99;
      // A failed read clears the data and sets the size to 0, and the hex form falls back to the
      // default.
      CHECK_FALSE(RegReadBinary(path, "missing", data, size));
      CHECK(data.empty());
      CHECK(size == 0);
      std::string hex;
      RegReadBinaryHex(path, "missing", "dflt", hex);
      CHECK(hex == "dflt");
    }
  }
}

TEST_CASE("values read as text by their type")
{
  TScratchKey scratch("readtext");
  const std::string key = scratch.SubKey();
  // The "expandable twice" row expects TARVEX_REG_TEST to hold "expanded" while var lives.
  TEnvVar var("TARVEX_REG_TEST", "expanded");
  const std::string systemRoot = EnvValue("SystemRoot");
  struct {
    const char* Name;
    DWORD Type;
    std::string Data;
    const char* Default;
    std::string Expected;
  } const cases[] = {
      {"string", REG_SZ, Bytes({'h', 'i', 0}), "d", "hi"},
      {"empty string", REG_SZ, Bytes({0}), "d", ""},
      {"string without terminator", REG_SZ, "hello", "d", "hello"},
      {"string without bytes", REG_SZ, "", "d", ""},
      {"expandable", REG_EXPAND_SZ, std::string("%SystemRoot%\\x", 14) + '\0', "d", systemRoot + "\\x"},
      {"expandable twice", REG_EXPAND_SZ, std::string("<%TARVEX_REG_TEST%|%TARVEX_REG_TEST%>") + '\0', "d",
       "<expanded|expanded>"},
      {"unknown variable", REG_EXPAND_SZ, std::string("%TARVEX_NO_SUCH_VAR%") + '\0', "d",
       "%TARVEX_NO_SUCH_VAR%"},
      {"binary", REG_BINARY, Bytes({0x0A, 0xFF}), "d", "0AFF"},
      {"empty binary", REG_BINARY, "", "d", ""},
      {"number all bits", REG_DWORD, Bytes({0xFF, 0xFF, 0xFF, 0xFF}), "d", "4294967295"},
      {"number zero", REG_DWORD, Bytes({0, 0, 0, 0}), "d", "0"},
      {"number high bit", REG_DWORD, Bytes({0, 0, 0, 0x80}), "d", "2147483648"},
      {"number too long", REG_DWORD, Bytes({1, 0, 0, 0, 0, 0, 0, 0}), "12", "12"},
      {"number too long, text default", REG_DWORD, Bytes({1, 0, 0, 0, 0, 0, 0, 0}), "x", "0"},
      {"multi a b", REG_MULTI_SZ, Bytes({'a', 0, 'b', 0, 0}), "d", "a\r\nb"},
      {"multi one", REG_MULTI_SZ, Bytes({'o', 'n', 'e', 0, 0}), "d", "one"},
      {"multi empty", REG_MULTI_SZ, Bytes({0}), "d", ""},
      {"multi without list end", REG_MULTI_SZ, Bytes({'a', 0, 'b', 0}), "d", "a\r\nb"},
      {"big-endian number", REG_DWORD_BIG_ENDIAN, Bytes({0, 0, 0, 1}), "d", "d"},
      {"no type", REG_NONE, Bytes({'x', 0}), "d", "d"},
      {"eight-byte number", REG_QWORD, Bytes({1, 0, 0, 0, 0, 0, 0, 0}), "d", "d"},
      {"link", REG_LINK, Bytes({'x', 0}), "d", "d"},
  };
  // Rules the rows fix: REG_SZ text ends at the terminator or at the end of the data;
  // REG_EXPAND_SZ is expanded, leaving unknown variables as written; binary becomes hex; REG_DWORD
  // becomes unsigned decimal. A REG_DWORD of the wrong size gives the default read as a number, so
  // "12" stays "12" but "x" gives "0". Multi-strings join with CRLF even without the final list
  // end. Types without a text form give the default unchanged.
  for (const auto& c : cases) RawWrite(key, c.Name, c.Type, c.Data);
  for (const auto& c : cases) {
    INFO("Name: " << c.Name);
    // Starting each row from "stale" shows the text is overwritten every time, even when the
    // result is empty.
    std::string text = "stale";
    RegReadText(scratch.Path(), c.Name, c.Default, text);
    CHECK(text == c.Expected);
  }

  std::string text = "stale";
  RegReadText(scratch.Path(), "missing", "fallback", text);
  CHECK(text == "fallback");
  RegReadText(scratch.Path("nokey"), "string", "fallback", text);
  CHECK(text == "fallback");
}

TEST_CASE("subkeys are listed by name")
{
  TScratchKey scratch("enum");
  RawCreateKey(scratch.SubKey("list\\beta"));
  RawCreateKey(scratch.SubKey("list\\Alpha"));
  RawCreateKey(scratch.SubKey("list\\gamma\\deep"));
  RawCreateKey(scratch.SubKey("list\\with space"));
  RawWrite(scratch.SubKey("list"), "value", REG_SZ, Bytes({0}));
  RawCreateKey(scratch.SubKey("leaf"));

  // The system's own order, as the raw API enumerates it.
  std::vector<std::string> expected;
  {
    HKEY key;
    // The expected names are taken from the raw enumeration, so the test keeps the system's order
    // instead of assuming a sorted one.
    REQUIRE(RegOpenKeyExA(HKEY_CURRENT_USER, scratch.SubKey("list").c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS);
    char name[256];
    for (DWORD i = 0;; ++i) {
      DWORD length = sizeof name;
      if (RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      expected.emplace_back(name, length);
    }
    RegCloseKey(key);
  }
  // The value in "list" and gamma's own subkey "deep" must not appear: only direct subkeys are
  // listed.
  REQUIRE(std::set<std::string>(expected.begin(), expected.end()) ==
          std::set<std::string>{"Alpha", "beta", "gamma", "with space"});

  struct {
    std::string Path;
    std::vector<std::string> Names;
  } const cases[] = {
      {scratch.Path("list"), expected},
      {scratch.Path("list") + "\\", expected},
      {scratch.SubKey("list"), expected},
      {scratch.Path("leaf"), {}},
      {scratch.Path("missing"), {}},
  };
  for (const auto& c : cases) {
    INFO("Path: " << c.Path);
    // The list starts with a stale entry, so the rows show it is replaced rather than appended to,
    // and a leaf or missing key gives an empty list.
    std::vector<std::string> names = {"stale"};
    RegEnumKeys(c.Path, names);
    CHECK(names == c.Names);
  }
}

TEST_CASE("writes create missing keys and store the value's exact bytes")
{
  TScratchKey scratch("write");
  using TWrite = std::function<bool(const std::string& path)>;
  const std::vector<std::string> noLines;
  struct {
    const char* Name;
    DWORD Type;
    // Data is the exact byte image expected, terminators included. Hex text is read as digit
    // pairs, spaces skipped even between the two digits of a pair: "F f e E 09" gives FF EE 09. A
    // lone final digit is dropped ("0a ff 1" gives 0A FF) and a pair holding a non-digit gives 0
    // ("zz10g1" gives 00 10 00).
    std::string Data;
    // Multi-string writes split lines at CRLF, LF or CR alone and ignore one final break, yet
    // "\r\n" alone is one empty line. RegWriteText stores REG_EXPAND_SZ text as a plain REG_SZ and
    // turns number text into a 32-bit value: "-2" is FE FF FF FF and "12x" is 0.
    TWrite Write;
  } const cases[] = {
      {"string", REG_SZ, Bytes({'a', 'b', 'c', 0}),
       [](const auto& p) { return RegWriteString(p, "v", "abc"); }},
      {"empty string", REG_SZ, Bytes({0}),
       [](const auto& p) { return RegWriteString(p, "v", ""); }},
      {"expandable", REG_EXPAND_SZ, std::string("%TEMP%\\y") + '\0',
       [](const auto& p) { return RegWriteExpandString(p, "v", "%TEMP%\\y"); }},
      {"integer -1", REG_DWORD, Bytes({0xFF, 0xFF, 0xFF, 0xFF}),
       [](const auto& p) { return RegWriteInteger(p, "v", -1); }},
      {"integer", REG_DWORD, Bytes({0x78, 0x56, 0x34, 0x12}),
       [](const auto& p) { return RegWriteInteger(p, "v", 0x12345678); }},
      {"binary", REG_BINARY, Bytes({1, 0, 0xFE}),
       [](const auto& p) {
         const BYTE data[] = {1, 0, 0xFE};
         return RegWriteBinary(p, "v", data, sizeof data);
       }},
      {"empty binary", REG_BINARY, "",
       [](const auto& p) { return RegWriteBinary(p, "v", nullptr, 0); }},
      {"hex with spaces and a lone digit", REG_BINARY, Bytes({0x0A, 0xFF}),
       [](const auto& p) { return RegWriteBinaryHex(p, "v", "0a ff 1"); }},
      {"hex empty", REG_BINARY, "",
       [](const auto& p) { return RegWriteBinaryHex(p, "v", ""); }},
      {"hex invalid pairs", REG_BINARY, Bytes({0, 0x10, 0}),
       [](const auto& p) { return RegWriteBinaryHex(p, "v", "zz10g1"); }},
      {"hex mixed case, spaced digits", REG_BINARY, Bytes({0xFF, 0xEE, 0x09}),
       [](const auto& p) { return RegWriteBinaryHex(p, "v", "F f e E 09"); }},
      {"multi a b", REG_MULTI_SZ, Bytes({'a', 0, 'b', 0, 0}),
       [](const auto& p) { return RegWriteMultiString(p, "v", {"a", "b"}); }},
      {"multi empty list", REG_MULTI_SZ, Bytes({0}),
       [&](const auto& p) { return RegWriteMultiString(p, "v", noLines); }},
      {"multi line break inside a line", REG_MULTI_SZ, Bytes({'a', 0, 'b', 0, 'c', 0, 0}),
       [](const auto& p) { return RegWriteMultiString(p, "v", {"a\r\nb", "c"}); }},
      {"multi lone breaks inside a line", REG_MULTI_SZ, Bytes({'a', 0, 'b', 0, 'c', 0, 0}),
       [](const auto& p) { return RegWriteMultiString(p, "v", {"a\nb\rc"}); }},
      {"multitext", REG_MULTI_SZ, Bytes({'a', 0, 'b', 0, 0}),
       [](const auto& p) { return RegWriteMultiText(p, "v", "a\r\nb"); }},
      {"multitext final break", REG_MULTI_SZ, Bytes({'a', 0, 'b', 0, 0}),
       [](const auto& p) { return RegWriteMultiText(p, "v", "a\r\nb\r\n"); }},
      {"multitext empty", REG_MULTI_SZ, Bytes({0}),
       [](const auto& p) { return RegWriteMultiText(p, "v", ""); }},
      {"multitext one empty line", REG_MULTI_SZ, Bytes({0, 0}),
       [](const auto& p) { return RegWriteMultiText(p, "v", "\r\n"); }},
      {"multitext LF and CR", REG_MULTI_SZ, Bytes({'a', 0, 'b', 0, 'c', 0, 0}),
       [](const auto& p) { return RegWriteMultiText(p, "v", "a\nb\rc"); }},
      {"data of any type", REG_DWORD_BIG_ENDIAN, Bytes({0, 0, 0, 1}),
       [](const auto& p) {
         const BYTE data[] = {0, 0, 0, 1};
         return RegWriteData(p, "v", REG_DWORD_BIG_ENDIAN, sizeof data, data);
       }},
      {"text string", REG_SZ, Bytes({'t', 0}),
       [](const auto& p) { return RegWriteText(p, "v", REG_SZ, "t"); }},
      {"text expandable stays plain", REG_SZ, std::string("%TEMP%") + '\0',
       [](const auto& p) { return RegWriteText(p, "v", REG_EXPAND_SZ, "%TEMP%"); }},
      {"text binary", REG_BINARY, Bytes({0x0A, 0xFF}),
       [](const auto& p) { return RegWriteText(p, "v", REG_BINARY, "0a ff 1"); }},
      {"text number all bits", REG_DWORD, Bytes({0xFF, 0xFF, 0xFF, 0xFF}),
       [](const auto& p) { return RegWriteText(p, "v", REG_DWORD, "4294967295"); }},
      {"text number negative", REG_DWORD, Bytes({0xFE, 0xFF, 0xFF, 0xFF}),
       [](const auto& p) { return RegWriteText(p, "v", REG_DWORD, "-2"); }},
      {"text number invalid", REG_DWORD, Bytes({0, 0, 0, 0}),
       [](const auto& p) { return RegWriteText(p, "v", REG_DWORD, "12x"); }},
      {"text multi", REG_MULTI_SZ, Bytes({'a', 0, 'b', 0, 0}),
       [](const auto& p) { return RegWriteText(p, "v", REG_MULTI_SZ, "a\r\nb"); }},
  };
  // Rows are numbered from 1, so each write goes into a key chain no earlier row touched.
  int row = 0;
  for (const auto& c : cases) {
    INFO("Name: " << c.Name);
    // Two levels that do not exist yet.
    std::string relative = "row" + std::to_string(++row) + "\\p\\q";
    // Checking the row key, not just the value's key, shows the whole chain below the scratch key
    // is new and the unit must create it.
    REQUIRE_FALSE(RawKeyExists(scratch.SubKey("row" + std::to_string(row))));
    CHECK(c.Write(scratch.Path(relative)));
    TRawValue value = RawRead(scratch.SubKey(relative), "v");
    CHECK(value.Exists);
    CHECK(value.Type == c.Type);
    // Hex comparison keeps embedded zeros readable in failure output.
    CHECK(Hex(value.Bytes) == Hex(c.Data));
  }

  SUBCASE("an existing value is replaced, the default value included")
  {
    for (const char* name : {"v", ""}) {
      INFO("name: " << name);
      REQUIRE(RegWriteInteger(scratch.Path("over"), name, 5));
      // The second write turns the integer into a string, so the type changes from REG_DWORD to
      // REG_SZ; the path's trailing backslash is accepted.
      REQUIRE(RegWriteString(scratch.Path("over") + "\\", name, "now text"));
      TRawValue value = RawRead(scratch.SubKey("over"), name);
      CHECK(value.Type == REG_SZ);
      CHECK(value.Bytes == std::string("now text") + '\0');
    }
  }
}

TEST_CASE("text of a type without a text form writes nothing")
{
  TScratchKey scratch("writetext");
  // 99 is a type the unit has no case for. No key is created, so the unit refuses before opening
  // or creating anything.
  for (int type : {REG_NONE, REG_DWORD_BIG_ENDIAN, REG_LINK, REG_RESOURCE_LIST, REG_QWORD, 99}) {
    INFO("type: " << type);
    CHECK_FALSE(RegWriteText(scratch.Path("k"), "v", type, "1"));
    CHECK_FALSE(RawKeyExists(scratch.SubKey("k")));
  }
}

TEST_CASE("values read as text and written back keep their content")
{
  TScratchKey scratch("roundtrip");
  const std::string key = scratch.SubKey();
  const std::string systemRoot = EnvValue("SystemRoot");
  struct {
    const char* Name;
    DWORD Type;
    std::string Data;
    DWORD TypeAfter;
    std::string DataAfter;
  } const cases[] = {
      {"string", REG_SZ, std::string("text") + '\0', REG_SZ, std::string("text") + '\0'},
      {"expandable", REG_EXPAND_SZ, std::string("%SystemRoot%\\x") + '\0', REG_SZ, systemRoot + "\\x" + '\0'},
      {"binary", REG_BINARY, Bytes({0, 0x0A, 0xFF}), REG_BINARY, Bytes({0, 0x0A, 0xFF})},
      {"number all bits", REG_DWORD, Bytes({0xFF, 0xFF, 0xFF, 0xFF}), REG_DWORD, Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
      {"number", REG_DWORD, Bytes({0x39, 0x30, 0, 0}), REG_DWORD, Bytes({0x39, 0x30, 0, 0})},
      {"multi", REG_MULTI_SZ, Bytes({'a', 0, 'b', 'c', 0, 0}), REG_MULTI_SZ, Bytes({'a', 0, 'b', 'c', 0, 0})},
  };
  // Reading expands a REG_EXPAND_SZ and RegWriteText stores that type as plain REG_SZ, so the
  // expandable row comes back as REG_SZ holding the expanded path; the other types keep their
  // bytes.
  for (const auto& c : cases) {
    INFO("Name: " << c.Name);
    RawWrite(key, c.Name, c.Type, c.Data);
    std::string text;
    // Every value exists, so the empty default never shows up in the text.
    RegReadText(scratch.Path(), c.Name, "", text);
    REQUIRE(RegWriteText(scratch.Path("copy"), c.Name, RegValueType(scratch.Path(), c.Name), text));
    TRawValue copy = RawRead(scratch.SubKey("copy"), c.Name);
    CHECK(copy.Type == c.TypeAfter);
    CHECK(Hex(copy.Bytes) == Hex(c.DataAfter));
  }
}

TEST_CASE("a write that the registry refuses reports false")
{
  TScratchKey scratch("refused");
  // A volatile key takes no lasting subkeys.
  RawCreateKey(scratch.SubKey("volatile"), REG_OPTION_VOLATILE);
  // Every write must create the lasting child under the volatile key, which the registry refuses.
  const std::string path = scratch.Path("volatile\\lasting");
  const std::vector<std::string> lines = {"a"};
  const BYTE data[] = {1};
  struct {
    const char* Name;
    std::function<bool()> Write;
  } const cases[] = {
      {"data", [&] { return RegWriteData(path, "v", REG_BINARY, 1, data); }},
      {"string", [&] { return RegWriteString(path, "v", "x"); }},
      {"expandable", [&] { return RegWriteExpandString(path, "v", "x"); }},
      {"integer", [&] { return RegWriteInteger(path, "v", 1); }},
      {"binary", [&] { return RegWriteBinary(path, "v", data, 1); }},
      {"hex", [&] { return RegWriteBinaryHex(path, "v", "01"); }},
      {"multi", [&] { return RegWriteMultiString(path, "v", lines); }},
      {"multitext", [&] { return RegWriteMultiText(path, "v", "a"); }},
      {"text", [&] { return RegWriteText(path, "v", REG_SZ, "x"); }},
  };
  for (const auto& c : cases) {
    INFO("Name: " << c.Name);
    CHECK_FALSE(c.Write());
  }
  // The refused writes leave no key behind.
  CHECK_FALSE(RawKeyExists(scratch.SubKey("volatile\\lasting")));

  SUBCASE("data missing for its size")
  {
    // Four bytes with no data is refused before anything is stored.
    CHECK_FALSE(RegWriteData(scratch.Path("k"), "v", REG_BINARY, 4, nullptr));
    CHECK_FALSE(RawRead(scratch.SubKey("k"), "v").Exists);
  }
}

TEST_CASE("values are removed")
{
  TScratchKey scratch("removevalue");
  RawWrite(scratch.SubKey("k"), "v", REG_SZ, Bytes({'x', 0}));
  RawWrite(scratch.SubKey("k"), "other", REG_SZ, Bytes({'y', 0}));
  RawWrite(scratch.SubKey("k"), "", REG_SZ, Bytes({'z', 0}));

  CHECK(RegRemoveValue(scratch.Path("k"), "v"));
  CHECK_FALSE(RawRead(scratch.SubKey("k"), "v").Exists);
  CHECK(RawRead(scratch.SubKey("k"), "other").Exists);
  // An empty name removes the default value; the trailing backslash is accepted here too.
  CHECK(RegRemoveValue(scratch.Path("k") + "\\", ""));
  CHECK_FALSE(RawRead(scratch.SubKey("k"), "").Exists);

  // Removing a value twice, or from a missing key, gives false, and the missing key is not created
  // on the way.
  CHECK_FALSE(RegRemoveValue(scratch.Path("k"), "v"));
  CHECK_FALSE(RegRemoveValue(scratch.Path("nokey"), "other"));
  CHECK_FALSE(RawKeyExists(scratch.SubKey("nokey")));
  CHECK(RawRead(scratch.SubKey("k"), "other").Exists);
}

TEST_CASE("keys are removed, with their subkeys when asked")
{
  TScratchKey scratch("removekey");
  // The tree is rebuilt before each row because earlier rows removed parts of it; raw writes over
  // keys that still exist change nothing else.
  auto build = [&] {
    RawWrite(scratch.SubKey("tree\\a\\a1\\a2"), "v", REG_SZ, Bytes({'x', 0}));
    RawCreateKey(scratch.SubKey("tree\\a\\b1"));
    RawWrite(scratch.SubKey("tree\\b"), "v", REG_DWORD, Bytes({1, 0, 0, 0}));
    RawWrite(scratch.SubKey("tree"), "v", REG_SZ, Bytes({'t', 0}));
    RawCreateKey(scratch.SubKey("leaf"));
    RawCreateKey(scratch.SubKey("sibling\\keep"));
  };

  struct {
    const char* Name;
    std::string Path;
    bool Recursive;
    bool Result;
    const char* Gone;     // relative to the scratch key
    const char* Kept;
  } const cases[] = {
      {"a leaf", scratch.Path("leaf"), false, true, "leaf", "tree\\a\\a1\\a2"},
      {"a leaf, recursively", scratch.Path("leaf"), true, true, "leaf", "tree"},
      {"a leaf by a path without root", scratch.SubKey("leaf"), false, true, "leaf", "tree"},
      {"a tree", scratch.Path("tree"), true, true, "tree", "sibling\\keep"},
      {"a tree, trailing backslash", scratch.Path("tree") + "\\", true, true, "tree", "leaf"},
      {"a tree, long root name", "HKEY_CURRENT_USER\\" + scratch.SubKey("tree"), true, true, "tree", "sibling"},
      {"a subtree", scratch.Path("tree\\a"), true, true, "tree\\a", "tree\\b"},
      // Key with subkeys, not recursively: the system refuses.
      {"a tree, not recursively", scratch.Path("tree"), false, false, "", "tree\\a\\a1\\a2"},
      {"a missing key", scratch.Path("missing"), true, false, "missing", "tree"},
      {"an empty last name", scratch.Path("leaf") + "\\\\", true, false, "", "leaf"},
  };
  for (const auto& c : cases) {
    INFO("Name: " << c.Name);
    build();
    // An empty Gone means the row removes nothing; only Kept is checked then. With a doubled final
    // backslash only one is stripped, leaving an empty last name that is refused while "leaf"
    // stays.
    CHECK(RegRemoveKey(c.Path, c.Recursive) == c.Result);
    if (*c.Gone) CHECK_FALSE(RawKeyExists(scratch.SubKey(c.Gone)));
    CHECK(RawKeyExists(scratch.SubKey(c.Kept)));
    // No row may remove the scratch key itself.
    CHECK(RawKeyExists(scratch.SubKey()));
  }

  SUBCASE("a root key is never removed")
  {
    build();
    // An empty path means HKCU with an empty subkey, as the split table shows, so it is refused
    // like the root names.
    for (const char* path : {"HKCU", "HKCU\\", "hkey_current_user", ""}) {
      INFO("path: " << path);
      CHECK_FALSE(RegRemoveKey(path, true));
      CHECK(RawKeyExists(scratch.SubKey("tree\\a\\a1\\a2")));
      CHECK(RawKeyExists("Software"));
    }
  }
}

TEST_CASE("a key is empty when it holds neither subkeys nor values")
{
  TScratchKey scratch("emptykey");
  RawCreateKey(scratch.SubKey("empty"));
  RawCreateKey(scratch.SubKey("parent\\child"));
  RawWrite(scratch.SubKey("valued"), "v", REG_SZ, Bytes({'x', 0}));
  RawWrite(scratch.SubKey("default"), "", REG_SZ, Bytes({'d', 0}));
  struct {
    const char* Key;
    bool Empty;
  } const cases[] = {
      {"empty", true}, {"parent\\child", true}, {"parent", false},
      {"valued", false}, {"default", false}, {"missing", false},
  };
  for (const auto& c : cases) {
    CAPTURE(std::string(c.Key));
    // A missing key counts as not empty, and a default value alone is enough to make a key
    // non-empty.
    CHECK(RegKeyIsEmpty(scratch.Path(c.Key)) == c.Empty);
  }
}

TEST_CASE("unique value names carry the prefix and name no value yet")
{
  TScratchKey scratch("unique");
  RawCreateKey(scratch.SubKey("k"));
  std::set<std::string> seen;
  for (const char* prefix : {"kv", "", "Rename "}) {
    for (int i = 0; i < 8; ++i) {
      INFO("prefix: " << prefix);
      std::string name = "stale";
      RegUniqueValueName(scratch.Path("k"), prefix, name);
      // Each name must be the prefix followed by a decimal number with no leading zero, at most
      // ten digits and no larger than 2147483646.
      REQUIRE(name.compare(0, std::string(prefix).size(), prefix) == 0);
      std::string digits = name.substr(std::string(prefix).size());
      REQUIRE(!digits.empty());
      CHECK(digits.size() <= 10);
      CHECK(std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; }));
      CHECK((digits == "0" || digits[0] != '0'));
      CHECK(std::stoll(digits) <= 2147483646LL);
      CHECK_FALSE(RawRead(scratch.SubKey("k"), name).Exists);
      // Taken from now on.
      RawWrite(scratch.SubKey("k"), name, REG_SZ, Bytes({0}));
      seen.insert(digits);
    }
  }
  // Twenty-four draws from two thousand million numbers: repeats mean no randomness.
  CHECK(seen.size() >= 22);
}

TEST_CASE("environment references expand")
{
  TEnvVar shortVar("TARVEX_REG_SHORT", "value");
  // A 9000-character value checks that long results come back in full.
  const std::string longValue(9000, 'L');
  TEnvVar longVar("TARVEX_REG_LONG", longValue);
  struct {
    std::string Text;
    std::string Expected;
  } const cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"%TARVEX_REG_SHORT%", "value"},
      {"a%TARVEX_REG_SHORT%b%TARVEX_REG_SHORT%c", "avaluebvaluec"},
      {"%TARVEX_REG_UNSET%", "%TARVEX_REG_UNSET%"},
      {"100%", "100%"},
      {"<%TARVEX_REG_LONG%>", "<" + longValue + ">"},
      {"%SystemRoot%\\x", EnvValue("SystemRoot") + "\\x"},
  };
  for (const auto& c : cases) {
    // The message shows only the first 60 characters, keeping the long row readable.
    INFO("text: " << c.Text.substr(0, 60));
    std::string text = c.Text;
    CHECK(ExpandEnvVars(text));
    CHECK(text == c.Expected);
  }
}

TEST_CASE("no key stays open after any operation")
{
  TScratchKey scratch("handles");
  RawWrite(scratch.SubKey("k\\sub"), "s", REG_SZ, Bytes({'x', 0}));
  RawWrite(scratch.SubKey("k"), "e", REG_EXPAND_SZ, std::string("%SystemRoot%") + '\0');
  RawWrite(scratch.SubKey("k"), "m", REG_MULTI_SZ, Bytes({'a', 0, 0}));
  RawWrite(scratch.SubKey("k"), "n", REG_DWORD, Bytes({1, 0, 0, 0}));
  RawCreateKey(scratch.SubKey("volatile"), REG_OPTION_VOLATILE);

  const int before = CountOpenHandles();
  {
    // The count must see a key handle, or this test could not catch a leak.
    HKEY probe;
    REQUIRE(RegOpenKeyExA(HKEY_CURRENT_USER, scratch.SubKey("k").c_str(), 0, KEY_READ, &probe) == ERROR_SUCCESS);
    int during = CountOpenHandles();
    RegCloseKey(probe);
    // Exactly one more handle while the probe key is open shows the count sees registry keys.
    REQUIRE(during == before + 1);
  }

  const std::string k = scratch.Path("k");
  const std::string missing = scratch.Path("missing");
  const std::string refused = scratch.Path("volatile\\lasting");
  // Three rounds of every call, on an existing and a missing key, make a leak of even one handle
  // per call show in the final count.
  for (int round = 0; round < 3; ++round) {
    for (const std::string& path : {k, missing}) {
      HKEY root;
      std::string subKey, text;
      std::vector<std::string> names;
      std::vector<BYTE> data;
      DWORD size = 0;
      // A one-byte buffer sends RegQueryData down its too-small path for every value.
      BYTE small[1];
      SplitRegPath(path, root, subKey);
      RegHasKey(path);
      for (const char* name : {"s", "e", "m", "n", "missing"}) {
        RegHasValue(path, name);
        RegValueType(path, name);
        RegValueSize(path, name);
        size = 0;
        RegQueryData(path, name, nullptr, size);
        size = sizeof small;
        RegQueryData(path, name, small, size);
        RegReadInteger(path, name, 0);
        RegReadBinary(path, name, data, size);
        RegReadBinaryHex(path, name, "", text);
        RegReadText(path, name, "", text);
      }
      RegEnumKeys(path, names);
      RegUniqueValueName(path, "kv", text);
    }
    // Writes and removals run both on a key the unit can create and on one the registry refuses,
    // so failing paths must close their keys too.
    for (const std::string& path : {k + "\\w", refused}) {
      RegWriteString(path, "s", "x");
      RegWriteInteger(path, "n", 1);
      RegWriteMultiText(path, "m", "a\r\nb");
      RegWriteText(path, "t", REG_BINARY, "00");
      RegRemoveValue(path, "s");
      RegRemoveValue(path, "missing");
    }
    RegWriteString(k + "\\w\\x\\y", "s", "x");
    RegRemoveKey(k + "\\w", true);
    RegRemoveKey(k + "\\sub", false);
    RegRemoveKey(missing, true);
    // The non-recursive removal above deleted k\sub, so it is put back for the next round.
    RawWrite(scratch.SubKey("k\\sub"), "s", REG_SZ, Bytes({'x', 0}));
  }

  CHECK(CountOpenHandles() == before);
}
