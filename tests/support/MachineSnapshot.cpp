/*
 * Records chosen folder and registry trees as a sorted map from entry name to a one-line
 * description, so that two snapshots can be compared entry by entry. Folders are walked
 * recursively, and each file is described by its size, write time, attributes and a hash of its
 * bytes. Keys are walked recursively too, with each value's type and data rendered as text.
 * ForgetTimes and Forget edit descriptions after capture and are meant to be applied alike to both
 * snapshots. Differences then lists the entries that vanished, changed or appeared.
 */
#include "support/MachineSnapshot.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "lib/lvHandles.h"
#include "lib/lvRegIni.h"

namespace {

// FNV-1a over the file's bytes; "unreadable" when it cannot be read.
std::string ContentHash(const std::string& path)
{
  TFileHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return "unreadable";
  // These are the 64-bit FNV-1a offset basis and prime: each byte is XORed in, then the hash is
  // multiplied. The result is printed as 16 lowercase hex digits.
  uint64_t hash = 14695981039346656037ull;
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr) && read > 0)
    for (DWORD i = 0; i < read; ++i) hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string TimeText(const FILETIME& time)
{
  SYSTEMTIME utc;
  if (!FileTimeToSystemTime(&time, &utc)) return "invalid time";
  ULARGE_INTEGER ticks;
  ticks.LowPart = time.dwLowDateTime;
  ticks.HighPart = time.dwHighDateTime;
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%07llu UTC", utc.wYear, utc.wMonth, utc.wDay,
                utc.wHour, utc.wMinute, utc.wSecond, static_cast<unsigned long long>(ticks.QuadPart % 10000000));
  return text;
}

std::string Hex(uint32_t value)
{
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
  return text;
}

std::string DataText(DWORD type, const std::vector<BYTE>& data)
{
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
    std::string text = "\"";
    // String types keep each stored NUL visible as \0, so a REG_SZ "ab" with its terminator reads
    // "ab\0", and a lost terminator shows as a change.
    for (BYTE b : data) text += b == 0 ? std::string("\\0") : std::string(1, static_cast<char>(b));
    return text + "\"";
  }
  std::string text;
  for (BYTE b : data) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", b);
    text += pair;
  }
  // Other types print as uppercase hex pairs in stored order, so a REG_DWORD 7 gives "07000000";
  // an empty value prints "(no data)".
  return text.empty() ? "(no data)" : text;
}

void AddTree(const std::string& folder, std::map<std::string, std::string>& entries)
{
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = found.cFileName;
    // Every folder lists "." and ".."; descending into them would recurse without end.
    if (name == "." || name == "..") continue;
    const std::string path = folder + "\\" + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      entries["folder " + path] = "attributes " + Hex(found.dwFileAttributes);
      AddTree(path, entries);
    } else {
      entries["file " + path] = "size " + std::to_string(found.nFileSizeLow) + ", written " +
                                TimeText(found.ftLastWriteTime) + ", attributes " + Hex(found.dwFileAttributes) +
                                ", hash " + ContentHash(path);
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

}  // namespace

void TMachineSnapshot::AddFolder(const std::string& folder)
{
  std::string root = folder;
  while (!root.empty() && root.back() == '\\') root.pop_back();
  DWORD attributes = GetFileAttributesA(root.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  entries_["folder " + root] = "attributes " + Hex(attributes);
  AddTree(root, entries_);
}

void TMachineSnapshot::ForgetTimes(const std::vector<std::string>& files)
{
  for (const std::string& file : files) {
    auto entry = entries_.find("file " + file);
    if (entry == entries_.end()) continue;
    std::string& text = entry->second;
    const size_t written = text.find(", written ");
    // Cuts from ", written " up to ", attributes ", leaving "size N, attributes ..., hash ...".
    text.erase(written, text.find(", attributes ") - written);
  }
}

void TMachineSnapshot::Forget(const std::vector<std::string>& files)
{
  // The path must be spelled as AddTree built it, folder and name joined by one backslash; any
  // other spelling erases nothing.
  for (const std::string& file : files) entries_.erase("file " + file);
}

void TMachineSnapshot::AddKey(const std::string& keyPath)
{
  HKEY root;
  std::string subKey;
  SplitRegPath(keyPath, root, subKey);
  HKEY handle = nullptr;
  // A key that cannot be opened records nothing, not even its "key" entry.
  if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return;
  TRegKey key(handle);
  entries_["key " + keyPath] = "present";

  DWORD longestName = 0, longestData = 0, longestSubKey = 0;
  RegQueryInfoKeyA(key.Get(), nullptr, nullptr, nullptr, nullptr, &longestSubKey, nullptr, nullptr, &longestName,
                   &longestData, nullptr, nullptr);
  // The reported longest lengths leave out a terminator, hence the extra element. The lengths are
  // reset before each enumeration call because the call overwrites them.
  std::vector<char> name(longestName + 1);
  std::vector<BYTE> data(longestData + 1);
  for (DWORD index = 0;; ++index) {
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD dataLength = static_cast<DWORD>(data.size());
    DWORD type = 0;
    if (RegEnumValueA(key.Get(), index, name.data(), &nameLength, nullptr, &type, data.data(), &dataLength) !=
        ERROR_SUCCESS)
      break;
    // The default value has an empty name and becomes "[]".
    entries_["value " + keyPath + "\\[" + std::string(name.data(), nameLength) + "]"] =
        "type " + std::to_string(type) + ", data " +
        DataText(type, std::vector<BYTE>(data.begin(), data.begin() + dataLength));
  }

  std::vector<std::string> subKeys;
  std::vector<char> subName(longestSubKey + 1);
  for (DWORD index = 0;; ++index) {
    DWORD length = static_cast<DWORD>(subName.size());
    if (RegEnumKeyExA(key.Get(), index, subName.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    subKeys.emplace_back(subName.data(), length);
  }
  // The handle is closed before recursing, which is why the subkey names were collected first, so
  // that no open handle is held at every level of a deep tree.
  key.Reset();
  for (const std::string& sub : subKeys) AddKey(keyPath + "\\" + sub);
}

std::vector<std::string> TMachineSnapshot::Differences(const TMachineSnapshot& later) const
{
  std::vector<std::string> lines;
  // The maps are ordered, so gone and changed lines come sorted by entry name, followed by the new
  // ones, also sorted.
  for (const auto& [what, description] : entries_) {
    auto found = later.entries_.find(what);
    if (found == later.entries_.end())
      lines.push_back("gone: " + what + " (" + description + ")");
    else if (found->second != description)
      lines.push_back("changed: " + what + ": " + description + " -> " + found->second);
  }
  for (const auto& [what, description] : later.entries_)
    if (entries_.find(what) == entries_.end()) lines.push_back("new: " + what + " (" + description + ")");
  return lines;
}

TMachineSnapshot TakeSnapshot(const std::vector<std::string>& folders, const std::vector<std::string>& keys)
{
  TMachineSnapshot snapshot;
  for (const std::string& folder : folders) snapshot.AddFolder(folder);
  // Folders are added before keys, though the map's order makes this invisible in the result.
  for (const std::string& key : keys) snapshot.AddKey(key);
  return snapshot;
}
