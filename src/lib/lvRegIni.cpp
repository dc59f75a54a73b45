/*
 * Reads and writes registry values named by one text path. SplitRegPath turns the path into a root
 * handle and a subkey, and OpenKey opens it for the length of one call. Readers go through
 * QueryValue, which fetches type and data into one buffer that the typed readers (integer, hex,
 * text) then convert. Writers build a byte buffer for their type, and all of them end in
 * RegWriteData. RegWriteText takes text in the forms RegReadText produces, so a value can be read,
 * edited as text and written back.
 */
#include "lib/lvRegIni.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>

#include "lib/lvHandles.h"
#include "lib/lvStrUtils.h"

namespace {

// Upper-cases ASCII letters only and compares byte by byte, so "hklm" equals "HKLM" while every
// other byte must match exactly.
bool SameAscii(const std::string& a, const char* b)
{
  size_t length = std::strlen(b);
  if (a.size() != length) return false;
  for (size_t i = 0; i < length; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

bool OpenKey(HKEY root, const std::string& subKey, REGSAM access, TRegKey& key)
{
  HKEY handle = nullptr;
  // On failure `key` is left untouched; only a successful open hands the new handle to it.
  if (RegOpenKeyExA(root, subKey.c_str(), 0, access, &handle) != ERROR_SUCCESS) return false;
  key.Reset(handle);
  return true;
}

bool OpenKey(const std::string& path, REGSAM access, TRegKey& key)
{
  HKEY root;
  std::string subKey;
  SplitRegPath(path, root, subKey);
  return OpenKey(root, subKey, access, key);
}

// Type and data through one open key; a value that grew in between is read again with
// the size the system then reports.
bool QueryValue(const std::string& path, const std::string& name, DWORD& type, std::vector<BYTE>& data)
{
  data.clear();
  TRegKey key;
  DWORD size = 0;
  if (!OpenKey(path, KEY_READ, key) ||
      RegQueryValueExA(key.Get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    return false;
  // A value of zero bytes, such as an empty binary value, succeeds with `data` empty and needs no
  // second query.
  if (size == 0) return true;
  // Each ERROR_MORE_DATA leaves the size now needed in `size`, so the next pass allocates that
  // much; eight passes bound a value that keeps growing, and any other error ends the loop.
  for (int attempt = 0; attempt < 8; ++attempt) {
    data.assign(size, 0);
    LONG status = RegQueryValueExA(key.Get(), name.c_str(), nullptr, &type, data.data(), &size);
    if (status == ERROR_SUCCESS) {
      // The system may report fewer bytes than the buffer held, so the vector is cut to what was
      // written.
      data.resize(size);
      return true;
    }
    if (status != ERROR_MORE_DATA) break;
  }
  data.clear();
  return false;
}

std::string HexText(const std::vector<BYTE>& data)
{
  std::string text;
  text.reserve(data.size() * 2);
  // IntToHex pads each byte to two digits, so {0x0A, 0xFF} becomes "0AFF".
  for (BYTE b : data) text += IntToHex(b, 2);
  return text;
}

// Up to four bytes, little-endian.
bool DataToNumber(const std::vector<BYTE>& data, uint32_t& value)
{
  if (data.size() > sizeof value) return false;
  value = 0;
  // Bytes fill the value from its low end: {0x34, 0x12} gives 0x1234, and no bytes give 0.
  if (!data.empty()) std::memcpy(&value, data.data(), data.size());
  return true;
}

int HexDigit(char ch)
{
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

void EnumSubKeys(HKEY root, const std::string& subKey, std::vector<std::string>& names)
{
  names.clear();
  TRegKey key;
  if (!OpenKey(root, subKey, KEY_READ, key)) return;
  std::vector<char> buffer(512);
  for (DWORD index = 0;;) {
    DWORD length = static_cast<DWORD>(buffer.size());
    LONG status = RegEnumKeyExA(key.Get(), index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
    // The buffer doubles on each ERROR_MORE_DATA, from 512 up to 65536 characters. A name that
    // still does not fit ends the enumeration with the names found so far. ERROR_NO_MORE_ITEMS
    // ends it normally.
    if (status == ERROR_MORE_DATA && buffer.size() < 65536) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (status != ERROR_SUCCESS) break;
    // `length` comes back as the name's length without its terminator.
    names.emplace_back(buffer.data(), length);
    ++index;
  }
}

bool RemoveKeyAt(HKEY root, const std::string& subKey, bool recursive)
{
  // Splits at the last backslash: "Software\A\B" gives parent "Software\A" and last "B". A subkey
  // with no backslash has an empty parent, which opens the root itself.
  size_t slash = subKey.find_last_of('\\');
  std::string parent = slash == std::string::npos ? std::string() : subKey.substr(0, slash);
  std::string last = slash == std::string::npos ? subKey : subKey.substr(slash + 1);
  // An empty last part would make the system delete the parent itself.
  if (last.empty()) return false;
  if (recursive) {
    std::vector<std::string> children;
    // All child names are gathered before any is deleted, so deleting cannot shift the indices the
    // enumeration walks. A child that cannot be removed is passed over; the final delete then
    // fails, since RegDeleteKeyA does not delete a key that still has subkeys.
    EnumSubKeys(root, subKey, children);
    for (const std::string& child : children) RemoveKeyAt(root, subKey + "\\" + child, true);
  }
  TRegKey parentKey;
  if (!OpenKey(root, parent, KEY_WRITE, parentKey)) return false;
  return RegDeleteKeyA(parentKey.Get(), last.c_str()) == ERROR_SUCCESS;
}

// Line breaks (CR LF, CR or LF) become zero bytes.
void AppendWithBreaksAsZero(const std::string& text, std::vector<BYTE>& data)
{
  for (size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (ch == '\r') {
      data.push_back(0);
      // "\r\n" counts as one break: "a\r\nb" gives 'a', 0, 'b', while "a\n\nb" gives two zeros.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (ch == '\n') {
      data.push_back(0);
    } else {
      data.push_back(static_cast<BYTE>(ch));
    }
  }
}

std::mt19937& Random()
{
  // Seeded once, on first use, from the performance counter, the tick count and the process ID, so
  // processes started at the same moment still get different seeds.
  static std::mt19937 generator = [] {
    LARGE_INTEGER counter = {};
    QueryPerformanceCounter(&counter);
    std::seed_seq seed{static_cast<uint32_t>(counter.LowPart), static_cast<uint32_t>(counter.HighPart),
                       static_cast<uint32_t>(GetTickCount()), static_cast<uint32_t>(GetCurrentProcessId())};
    return std::mt19937(seed);
  }();
  return generator;
}

}  // namespace

void SplitRegPath(const std::string& path, HKEY& root, std::string& subKey)
{
  std::string text = path;
  // One trailing backslash is dropped, so "HKCU\Software\" and "HKCU\Software" name the same key.
  if (!text.empty() && text.back() == '\\') text.pop_back();
  size_t slash = text.find('\\');
  // The text before the first backslash is the root candidate; with no backslash the whole path
  // is, so "HKLM" alone gives HKEY_LOCAL_MACHINE with an empty subkey.
  std::string rootName = text.substr(0, slash);
  static const struct {
    const char* Short;
    const char* Long;
    HKEY Root;
  } roots[] = {
      {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
      {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
      {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
      {"HKU", "HKEY_USERS", HKEY_USERS},
  };
  for (const auto& r : roots) {
    if (SameAscii(rootName, r.Short) || SameAscii(rootName, r.Long)) {
      root = r.Root;
      subKey = slash == std::string::npos ? std::string() : text.substr(slash + 1);
      return;
    }
  }
  // With no known root the whole text is the subkey: "Software\X" reads as
  // HKEY_CURRENT_USER\Software\X.
  root = HKEY_CURRENT_USER;
  subKey = text;
}

bool RegHasKey(const std::string& path)
{
  TRegKey key;
  return OpenKey(path, KEY_READ, key);
}

bool RegHasValue(const std::string& path, const std::string& name)
{
  TRegKey key;
  // With no type, buffer or size asked for, the query only tests that the value exists.
  return OpenKey(path, KEY_READ, key) &&
         RegQueryValueExA(key.Get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

int RegValueType(const std::string& path, const std::string& name)
{
  TRegKey key;
  DWORD type = 0;
  if (!OpenKey(path, KEY_READ, key) ||
      RegQueryValueExA(key.Get(), name.c_str(), nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS)
    return 0;
  return static_cast<int>(type);
}

DWORD RegValueSize(const std::string& path, const std::string& name)
{
  TRegKey key;
  DWORD size = 0;
  // 0 comes back both for a missing value and for an empty one.
  if (!OpenKey(path, KEY_READ, key) ||
      RegQueryValueExA(key.Get(), name.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
    return 0;
  return size;
}

bool RegQueryData(const std::string& path, const std::string& name, void* buffer, DWORD& size)
{
  TRegKey key;
  if (!OpenKey(path, KEY_READ, key)) return false;
  // `size` goes in as the buffer's capacity and comes back as the data's size, also when the
  // buffer was too small.
  return RegQueryValueExA(key.Get(), name.c_str(), nullptr, nullptr, static_cast<BYTE*>(buffer), &size) ==
         ERROR_SUCCESS;
}

int RegReadInteger(const std::string& path, const std::string& name, int defaultValue)
{
  DWORD type = 0;
  std::vector<BYTE> data;
  uint32_t value = 0;
  // The type is not checked. A REG_SZ "12" is the three bytes 0x31, 0x32, 0 and reads as 0x3231,
  // while an eight-byte value gives `defaultValue`.
  if (!QueryValue(path, name, type, data) || !DataToNumber(data, value)) return defaultValue;
  return static_cast<int>(value);
}

bool RegReadBinary(const std::string& path, const std::string& name, std::vector<BYTE>& data, DWORD& size)
{
  DWORD type = 0;
  bool read = QueryValue(path, name, type, data);
  // `size` mirrors the vector, so it is 0 whenever the read failed.
  size = static_cast<DWORD>(data.size());
  return read;
}

void RegReadBinaryHex(const std::string& path, const std::string& name, const std::string& defaultValue,
                      std::string& result)
{
  DWORD type = 0;
  std::vector<BYTE> data;
  result = QueryValue(path, name, type, data) ? HexText(data) : defaultValue;
}

void RegReadText(const std::string& path, const std::string& name, const std::string& defaultValue,
                 std::string& result)
{
  // Set first, so every early return below leaves the default in place.
  result = defaultValue;
  DWORD type = 0;
  std::vector<BYTE> data;
  if (!QueryValue(path, name, type, data)) return;
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      // Up to the terminator; a value stored without one keeps all its characters.
      std::string text(data.begin(), std::find(data.begin(), data.end(), 0));
      // When expansion fails, the default stays rather than the unexpanded text.
      if (type == REG_EXPAND_SZ && !ExpandEnvVars(text)) return;
      result = text;
      break;
    }
    case REG_BINARY:
      result = HexText(data);
      break;
    case REG_DWORD: {
      uint32_t value = 0;
      // A DWORD value of more than four bytes falls back to `defaultValue` read as a number, so a
      // default of "abc" shows "0".
      if (!DataToNumber(data, value)) value = static_cast<uint32_t>(StrToIntDefault(defaultValue, 0));
      result = UIntToStr(value);
      break;
    }
    case REG_MULTI_SZ: {
      // Drops the list terminator and the last string's, when they are there.
      size_t end = data.size();
      // For example "a\0b\0\0" gives "a\r\nb". Each zero that remains, including those of empty
      // strings inside the list, becomes CR LF.
      for (int i = 0; i < 2 && end > 0 && data[end - 1] == 0; ++i) --end;
      std::string text;
      for (size_t i = 0; i < end; ++i) {
        if (data[i] == 0)
          text += "\r\n";
        else
          text += static_cast<char>(data[i]);
      }
      result = text;
      break;
    }
    default:
      break;
  }
}

void RegEnumKeys(const std::string& path, std::vector<std::string>& strings)
{
  HKEY root;
  std::string subKey;
  SplitRegPath(path, root, subKey);
  EnumSubKeys(root, subKey, strings);
}

bool RegWriteData(const std::string& path, const std::string& name, DWORD type, DWORD size, const void* data)
{
  // A null buffer is accepted only with size 0, as for an empty binary value.
  if (!data && size != 0) return false;
  HKEY root;
  std::string subKey;
  SplitRegPath(path, root, subKey);
  HKEY handle = nullptr;
  // RegCreateKeyExA opens an existing key or creates it, and asks only for the right to set
  // values.
  if (RegCreateKeyExA(root, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &handle,
                      nullptr) != ERROR_SUCCESS)
    return false;
  TRegKey key(handle);
  return RegSetValueExA(key.Get(), name.c_str(), 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

bool RegWriteString(const std::string& path, const std::string& name, const std::string& text)
{
  // The size counts the terminating zero that c_str() supplies, so "ab" is stored as three bytes.
  return RegWriteData(path, name, REG_SZ, static_cast<DWORD>(text.size() + 1), text.c_str());
}

bool RegWriteExpandString(const std::string& path, const std::string& name, const std::string& text)
{
  return RegWriteData(path, name, REG_EXPAND_SZ, static_cast<DWORD>(text.size() + 1), text.c_str());
}

bool RegWriteInteger(const std::string& path, const std::string& name, int value)
{
  // The bits are stored unchanged: -1 becomes 0xFFFFFFFF, which RegReadText shows as 4294967295.
  uint32_t bits = static_cast<uint32_t>(value);
  return RegWriteData(path, name, REG_DWORD, sizeof bits, &bits);
}

bool RegWriteBinary(const std::string& path, const std::string& name, const void* data, DWORD size)
{
  return RegWriteData(path, name, REG_BINARY, size, data);
}

bool RegWriteBinaryHex(const std::string& path, const std::string& name, const std::string& hexText)
{
  std::string digits = RemoveChar(hexText, ' ');
  std::vector<BYTE> data;
  data.reserve(digits.size() / 2);
  // For example "0A 1B" gives {0x0A, 0x1B} and "0G" gives {0}. Text with no full pair stores an
  // empty value, which RegWriteData accepts with size 0.
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    int high = HexDigit(digits[i]), low = HexDigit(digits[i + 1]);
    data.push_back(high < 0 || low < 0 ? 0 : static_cast<BYTE>(high * 16 + low));
  }
  return RegWriteData(path, name, REG_BINARY, static_cast<DWORD>(data.size()), data.data());
}

bool RegWriteMultiString(const std::string& path, const std::string& name, const std::vector<std::string>& strings)
{
  std::vector<BYTE> data;
  for (const std::string& line : strings) {
    AppendWithBreaksAsZero(line, data);
    // Each string ends in a zero and one more zero ends the list: {"a", "b"} becomes "a\0b\0\0",
    // and an empty list becomes a single zero.
    data.push_back(0);
  }
  data.push_back(0);
  return RegWriteData(path, name, REG_MULTI_SZ, static_cast<DWORD>(data.size()), data.data());
}

bool RegWriteMultiText(const std::string& path, const std::string& name, const std::string& text)
{
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // "a\r\nb\n" gives "a" and "b", and "a\n\nb" gives "a", "" and "b". Text after the last break
    // becomes a line only when it is not empty.
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return RegWriteMultiString(path, name, lines);
}

bool RegWriteText(const std::string& path, const std::string& name, int type, const std::string& text)
{
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      return RegWriteString(path, name, text);
    case REG_BINARY:
      return RegWriteBinaryHex(path, name, text);
    case REG_DWORD:
      // StrToIntDefault keeps the bits of unsigned text, so "4294967295" as RegReadText shows it
      // is written back unchanged; text that is no number stores 0.
      return RegWriteInteger(path, name, StrToIntDefault(text, 0));
    case REG_MULTI_SZ:
      return RegWriteMultiText(path, name, text);
    default:
      return false;
  }
}

bool RegRemoveValue(const std::string& path, const std::string& name)
{
  TRegKey key;
  // Deleting a value needs only the right to set values.
  return OpenKey(path, KEY_SET_VALUE, key) && RegDeleteValueA(key.Get(), name.c_str()) == ERROR_SUCCESS;
}

bool RegRemoveKey(const std::string& path, bool recursive)
{
  HKEY root;
  std::string subKey;
  SplitRegPath(path, root, subKey);
  // A bare root would take a whole hive with it.
  if (subKey.empty()) return false;
  return RemoveKeyAt(root, subKey, recursive);
}

bool RegKeyIsEmpty(const std::string& path)
{
  TRegKey key;
  DWORD subKeys = 0, values = 0;
  // This short-circuits: a key that does not open, or whose counts cannot be read, is reported as
  // not empty.
  return OpenKey(path, KEY_READ, key) &&
         RegQueryInfoKeyA(key.Get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                          nullptr, nullptr) == ERROR_SUCCESS &&
         subKeys == 0 && values == 0;
}

void RegUniqueValueName(const std::string& path, const std::string& prefix, std::string& name)
{
  std::uniform_int_distribution<int> number(0, 2147483646);
  // Names are drawn until one is free, and each test reopens the key. A key that does not exist
  // has no values, so its first draw is taken.
  do {
    name = prefix + std::to_string(number(Random()));
  } while (RegHasValue(path, name));
}

bool ExpandEnvVars(std::string& text)
{
  if (text.empty()) return true;
  // With no buffer the call returns the size needed, terminator included, or 0 on failure. In that
  // case the loop never runs and the text stays unchanged.
  DWORD needed = ExpandEnvironmentStringsA(text.c_str(), nullptr, 0);
  for (int attempt = 0; attempt < 4 && needed != 0; ++attempt) {
    // One spare zero keeps the copy below bounded whatever the system reports.
    std::vector<char> buffer(needed + 1, 0);
    DWORD written = ExpandEnvironmentStringsA(text.c_str(), buffer.data(), needed);
    if (written == 0) return false;
    // A result larger than `needed` means the variables grew between the calls; the loop retries
    // with the new size, up to four times in all.
    if (written <= needed) {
      text = buffer.data();
      return true;
    }
    needed = written;
  }
  return false;
}
