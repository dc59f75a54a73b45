/*
 * Keeps ini files in memory as a list of named sections, each a list of raw "key=value" lines, and
 * writes the whole text back when it has changed. Load parses a file into TSectionList, the Read
 * and Write methods search and edit those lines, and UpdateFile rewrites the file through the
 * handle a writable object kept from loading. The functions at the end share one cache of objects
 * keyed by full path, so repeated calls for a file reuse one object and its unsaved changes.
 * Cached changes reach the disk on ReleaseIniFile, ReleaseAllIniFiles or program end.
 */
#include "lib/lvIniFile.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>

#include "lib/lvFileUtils.h"
#include "lib/lvStrUtils.h"
#include "lib/lvUtils2.h"

namespace {

bool SameText(const std::string& a, const std::string& b)
{
  // The length test rejects most mismatches before either string is upper-cased.
  return a.size() == b.size() && LocaleUpperCase(a) == LocaleUpperCase(b);
}

// Index of the first line whose text before its first "=" is the key; -1 when none.
int FindKey(const TIniLines& lines, const std::string& key)
{
  const std::string wanted = LocaleUpperCase(key);
  for (size_t i = 0; i < lines.size(); ++i) {
    size_t equals = lines[i].find('=');
    // The first "=" must sit exactly at the key's length: for key "ab", the line "ab=1" matches
    // while "abc=1" and "a=b=1" do not.
    if (equals != key.size()) continue;  // also rules out lines without "="
    if (LocaleUpperCase(lines[i].substr(0, equals)) == wanted) return static_cast<int>(i);
  }
  return -1;
}

bool IsBlank(char c)
{
  return c == ' ' || c == '\t';
}

std::string TrimControls(const std::string& text)
{
  size_t first = 0;
  // Every character up to and including the space counts as blank, so tabs and other control
  // characters are trimmed as well: "\t k=v \r" gives "k=v".
  size_t last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return text.substr(first, last - first);
}

// Loading ends a line at either character.
std::string OnOneLine(std::string text)
{
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return text;
}

// Loading trims the line and splits it at its first "=", and reads "[...]" as a header.
bool IsStorableKey(const std::string& key)
{
  std::string trimmed = TrimControls(key);
  // The "[" test uses the trimmed text because Load trims a line before it looks for a header, so
  // " [x" would read back as a header too.
  return !trimmed.empty() && trimmed[0] != '[' && key.find('=') == std::string::npos;
}

void TrimEquals(std::string& line)
{
  size_t equals = line.find('=');
  if (equals == std::string::npos) return;
  // The blanks before the first "=" are removed, then the blanks after it: "key \t=  value"
  // becomes "key=value".
  size_t start = equals;
  while (start > 0 && IsBlank(line[start - 1])) --start;
  line.erase(start, equals - start);
  equals = start;
  // A line whose "=" now stands first has no key, and its value keeps its leading blanks.
  if (equals == 0) return;
  size_t end = equals + 1;
  while (end < line.size() && IsBlank(line[end])) ++end;
  line.erase(equals + 1, end - equals - 1);
}

void StripValueQuotes(std::string& line)
{
  size_t equals = line.find('=');
  // The mark is stripped only if the key is not empty and the value has at least two characters,
  // so a value that is a lone quote stays as it is.
  if (equals == std::string::npos || equals == 0 || line.size() - equals - 1 < 2) return;
  char mark = line[equals + 1];
  // Both ends must carry the same mark: k="abc" becomes k=abc, while k="abc' is left alone.
  if ((mark == '"' || mark == '\'') && line.back() == mark) {
    line.pop_back();
    line.erase(equals + 1, 1);
  }
}

// Hexadecimal digits worth at most 32 bits, the bits kept as they are.
bool ParseHex(const std::string& digits, int& value)
{
  if (digits.empty()) return false;
  uint32_t result = 0;
  for (char c : digits) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    // A result above 0x0FFFFFFF would lose its top digit in the shift, so a ninth significant
    // digit fails; leading zeros keep the result at 0 and pass.
    if (result > 0x0FFFFFFFu) return false;
    result = result << 4 | static_cast<uint32_t>(digit);
  }
  // Eight digits fill all 32 bits: "FFFFFFFF" gives -1 and "7FFFFFFF" the largest int.
  value = static_cast<int>(result);
  return true;
}

bool HasFolderPart(const std::string& fileName)
{
  return fileName.find_first_of("\\/:") != std::string::npos;
}

std::string FolderOf(const std::string& path)
{
  size_t slash = path.find_last_of("\\/");
  // A path without any slash or backslash has no folder, and the result is empty.
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

// ---- TSectionList ----

int TSectionList::Add(const std::string& name)
{
  items_.push_back(std::make_unique<TSection>(TSection{name, {}}));
  // The new section is last, so its index is the count less one.
  return Count() - 1;
}

void TSectionList::Delete(int index)
{
  items_.erase(items_.begin() + index);
}

void TSectionList::Clear()
{
  items_.clear();
  // An empty list has no index worth remembering.
  LastFound = 0;
}

int TSectionList::Find(const std::string& name)
{
  int count = Count();
  if (count == 0) return -1;
  // The list may have shrunk since the last search.
  int start = LastFound >= 0 && LastFound < count ? LastFound : 0;
  for (int step = 0; step < count; ++step) {
    // With five sections and LastFound 3, the search order is 3, 4, 0, 1, 2.
    int index = (start + step) % count;
    if (SameText(items_[static_cast<size_t>(index)]->Name, name)) {
      LastFound = index;
      return index;
    }
  }
  return -1;
}

// ---- TlvIniFile ----

TlvIniFile::TlvIniFile(const std::string& fileName, bool readOnly, bool skipComments, bool keyValueOnly,
                       bool trimAroundEquals, bool stripQuotes)
    : readOnly_(readOnly),
      skipComments_(skipComments),
      keyValueOnly_(keyValueOnly),
      trimAroundEquals_(trimAroundEquals),
      stripQuotes_(stripQuotes)
{
  Open(fileName);
}

TlvIniFile::~TlvIniFile()
{
  UpdateFile();
}

bool TlvIniFile::Open(const std::string& fileName)
{
  // The pending changes go out while the old handle is still open and before the content is
  // cleared.
  bool flushed = UpdateFile();
  handle_.Reset();
  sections_.Clear();
  curSection_ = 0;
  fileName_ = ExpandIniFileName(fileName);
  // Cleared before loading: dropping duplicate sections while loading marks the
  // content as changed.
  modified_ = false;
  // An empty name leaves the object empty, and UpdateFile then never writes it.
  if (!fileName_.empty()) Load(fileName_);
  return flushed;
}

void TlvIniFile::Load(const std::string& fileName)
{
  curSection_ = 0;
  handle_.Reset();
  // A missing file leaves the content empty and no handle held; UpdateFile creates the file later.
  if (!FileOrFolderExists(fileName)) return;

  // A writable object keeps the file to itself for writing until it is destroyed.
  TFileHandle file(readOnly_ ? OpenFileHandle(fileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              FILE_ATTRIBUTE_NORMAL, OPEN_EXISTING)
                             : OpenFileHandle(fileName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                              FILE_ATTRIBUTE_NORMAL, OPEN_EXISTING));
  if (!file) throw EInOutError("Cannot open file " + fileName);

  // Lines before the first header have no section (-1) and are dropped.
  int current = -1;
  std::string line;
  while (!EndOfFile(file.Get())) {
    DWORD before = FilePosition(file.Get());
    ReadTextLine(file.Get(), line);
    // A read that makes no progress would loop for ever, and a writable object would
    // later write back only part of the file.
    if (FilePosition(file.Get()) == before) throw EInOutError("Cannot read file " + fileName);

    // A line made of this one character alone is treated as an empty line.
    if (line == "\x1A") line.clear();
    line = TrimControls(line);
    // Comments are tested after trimming, so an indented ";" line is a comment too.
    if (skipComments_ && !line.empty() && line[0] == ';') line.clear();
    if (line.empty()) continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      // A header is taken as it stands after trimming: "[ a ]" names the section " a ", and "[]"
      // names one with an empty name.
      current = sections_.Add(line.substr(1, line.size() - 2));
      continue;
    }
    if (trimAroundEquals_) TrimEquals(line);
    if (stripQuotes_) StripValueQuotes(line);
    if (keyValueOnly_ && line.find('=') == std::string::npos) continue;
    if (current >= 0) sections_.Lines(current).push_back(line);
  }

  // The first section of each name, in any letter case, is kept; later ones are deleted with their
  // lines.
  std::set<std::string> seen;
  for (int i = 0; i < sections_.Count();) {
    if (seen.insert(LocaleUpperCase(sections_.Name(i))).second) {
      ++i;
    } else {
      sections_.Delete(i);
      modified_ = true;
    }
  }

  // A read-only object closes the file when `file` goes out of scope.
  if (!readOnly_) handle_ = std::move(file);
}

int TlvIniFile::FindSection(const std::string& section)
{
  int count = sections_.Count();
  if (count == 0) return -1;
  // This cursor is separate from the LastFound that TSectionList::Find uses.
  int start = curSection_ >= 0 && curSection_ < count ? curSection_ : 0;
  for (int step = 0; step < count; ++step) {
    int index = (start + step) % count;
    if (SameText(sections_.Name(index), section)) {
      curSection_ = index;
      return index;
    }
  }
  return -1;
}

int TlvIniFile::FindOrAddSection(const std::string& section)
{
  // The name is flattened before the search so that it matches the stored name and a later lookup
  // of the same text.
  std::string name = OnOneLine(section);
  int index = FindSection(name);
  if (index < 0) {
    index = sections_.Add(name);
    curSection_ = index;
  }
  return index;
}

std::string TlvIniFile::ReadString(const std::string& section, const std::string& key,
                                   const std::string& defaultValue)
{
  int index = FindSection(section);
  if (index < 0) return defaultValue;
  const TIniLines& lines = sections_.Lines(index);
  int line = FindKey(lines, key);
  if (line < 0) return defaultValue;
  // FindKey placed the "=" at the key's length, so the value starts right after it.
  return lines[static_cast<size_t>(line)].substr(key.size() + 1);
}

bool TlvIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
  if (key.empty()) {
    // Three empty texts ask for a write; an empty key with any other section erases that section,
    // whatever the value.
    if (section.empty() && value.empty()) return UpdateFile();
    EraseSection(section);
    return true;
  }
  // A refused key returns before FindOrAddSection, so it leaves no empty section behind.
  if (!IsStorableKey(key)) return false;
  TIniLines& lines = sections_.Lines(FindOrAddSection(section));
  std::string storedKey = OnOneLine(key);
  std::string text = storedKey + "=" + OnOneLine(value);
  int line = FindKey(lines, storedKey);
  if (line < 0) {
    lines.push_back(text);
    modified_ = true;
  } else if (lines[static_cast<size_t>(line)] != text) {
    lines[static_cast<size_t>(line)] = text;
    modified_ = true;
  }
  return true;
}

int TlvIniFile::ReadInteger(const std::string& section, const std::string& key, int defaultValue)
{
  std::string text = ReadString(section, key, "");
  int value = defaultValue;
  // "0x1F" and "$1F" both give 31, and a bad hex text gives the default rather than a partial
  // number.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    return ParseHex(text.substr(2), value) ? value : defaultValue;
  if (!text.empty() && text[0] == '$') return ParseHex(text.substr(1), value) ? value : defaultValue;
  return StrToIntDefault(text, defaultValue);
}

void TlvIniFile::WriteInteger(const std::string& section, const std::string& key, int value)
{
  WriteString(section, key, std::to_string(value));
}

bool TlvIniFile::ReadBool(const std::string& section, const std::string& key, bool defaultValue)
{
  // Any non-zero number reads as true; a missing key gives back the default through 1 or 0.
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TlvIniFile::WriteBool(const std::string& section, const std::string& key, bool value)
{
  WriteString(section, key, value ? "1" : "0");
}

void TlvIniFile::ReadSection(const std::string& section, TIniLines& strings)
{
  // This uses the list's own LastFound cursor; the key operations use curSection_.
  int index = sections_.Find(section);
  if (index < 0) return;
  for (const std::string& line : sections_.Lines(index)) {
    size_t equals = line.find('=');
    // The strings are appended to, not replaced, and a missing section leaves them unchanged.
    strings.push_back(equals == std::string::npos ? std::string() : line.substr(0, equals));
  }
}

void TlvIniFile::ReadSections(TIniLines& strings)
{
  strings.clear();
  for (int i = 0; i < sections_.Count(); ++i) strings.push_back(sections_.Name(i));
}

void TlvIniFile::ReadSectionValues(const std::string& section, TIniLines& strings)
{
  int index = sections_.Find(section);
  if (index < 0) return;
  const TIniLines& lines = sections_.Lines(index);
  TIniLines result = lines;
  for (const std::string& line : strings)
    if (FindKey(lines, TextBefore(line, '=')) < 0) result.push_back(line);
  strings = std::move(result);
}

void TlvIniFile::WriteSectionValues(const std::string& section, const TIniLines& strings)
{
  for (const std::string& line : strings) {
    std::string key = TextBefore(line, '=');
    if (!key.empty()) WriteString(section, key, TextAfter(line, '='));
  }
}

void TlvIniFile::EraseSection(const std::string& section)
{
  int index = sections_.Find(section);
  if (index < 0) return;
  sections_.Delete(index);
  modified_ = true;
  // Deleting shifts the indices after the section, so both cursors start over from the first
  // section.
  sections_.LastFound = 0;
  curSection_ = 0;
}

void TlvIniFile::DeleteKey(const std::string& section, const std::string& key)
{
  // An appended empty section is never written, so a missing section leaves no trace.
  TIniLines& lines = sections_.Lines(FindOrAddSection(section));
  int line = FindKey(lines, key);
  if (line < 0) return;
  lines.erase(lines.begin() + line);
  modified_ = true;
}

void TlvIniFile::WriteToStrings(TIniLines& strings)
{
  for (int i = 0; i < sections_.Count(); ++i) {
    const TIniLines& lines = sections_.Lines(i);
    // Empty sections are left out, so sections made only by a lookup leave no header.
    if (lines.empty()) continue;
    strings.push_back("[" + sections_.Name(i) + "]");
    strings.insert(strings.end(), lines.begin(), lines.end());
    strings.push_back("");
  }
}

void TlvIniFile::AppendText(std::string& text) const
{
  for (int i = 0; i < sections_.Count(); ++i) {
    const TIniLines& lines = sections_.Lines(i);
    if (lines.empty()) continue;
    // The layout is the same as in WriteToStrings, with CR LF line ends and a blank line after
    // each section.
    text += "[" + sections_.Name(i) + "]\r\n";
    for (const std::string& line : lines) text += line + "\r\n";
    text += "\r\n";
  }
}

bool TlvIniFile::UpdateFile()
{
  if (!modified_) return true;
  // Changes to an object that cannot write are dropped, so the flag does not stay set.
  if (fileName_.empty() || readOnly_) {
    modified_ = false;
    return true;
  }
  if (!handle_) {
    // The folders are made first because OPEN_ALWAYS creates the file but not its folders; the new
    // handle is kept for later writes.
    ForceFolders(FolderOf(fileName_));
    handle_.Reset(OpenFileHandle(fileName_, GENERIC_WRITE, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, OPEN_ALWAYS));
    if (!handle_) return false;
  }
  std::string text;
  AppendText(text);
  HANDLE file = handle_.Get();
  DWORD written = 0;
  // Writing starts at offset 0, and SetEndOfFile cuts off whatever remains of a longer old text;
  // an empty text leaves an empty file.
  bool ok = SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0 &&
            (text.empty() ||
             (WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
              written == text.size())) &&
            SetEndOfFile(file);
  if (ok) modified_ = false;
  return ok;
}

// ---- file names and the cache ----

std::string ExpandIniFileName(const std::string& fileName)
{
  if (fileName.empty()) return fileName;
  std::string path = HasFolderPart(fileName) ? fileName : GetWindowsDir() + "\\" + fileName;
  char full[MAX_PATH];
  char* namePart = nullptr;
  DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, full, &namePart);
  // GetFullPathNameA returns the needed size when the buffer is too small, and 0 on failure; in
  // both cases the unexpanded path is used.
  return length > 0 && length < MAX_PATH ? std::string(full, length) : path;
}

namespace {

// Read when a cached object is made, so a change affects only objects made after it.
bool gStripQuotes = true;

using TIniFiles = std::map<std::string, std::unique_ptr<TlvIniFile>>;

bool ReleaseFiles(TIniFiles& cached)
{
  // The cache is emptied before any file is flushed. The moved-from map is cleared because its
  // state after the move is unspecified.
  TIniFiles files = std::move(cached);
  cached.clear();
  bool ok = true;
  // The flush comes before the "&& ok", so every file is written even after one fails.
  for (auto& entry : files) ok = entry.second->UpdateFile() && ok;
  return ok;
}

struct TIniCache {
  TIniFiles Files;
  // Pending changes reach the disk when the program ends, too.
  ~TIniCache() { ReleaseFiles(Files); }
};

TIniCache& Cache()
{
  // Made on first use; its destructor runs at program end and flushes what is still cached.
  static TIniCache cache;
  return cache;
}

std::string CacheKey(const std::string& fileName)
{
  // Different spellings of one path share one entry: "win.ini" and the full path of the same file
  // in the Windows folder give the same key.
  return LocaleUpperCase(ExpandIniFileName(fileName));
}

}  // namespace

void SetIniStripQuotes(bool strip)
{
  gStripQuotes = strip;
}

bool IniStripQuotes()
{
  return gStripQuotes;
}

TlvIniFile& GetIniFile(const std::string& fileName, bool readOnly)
{
  auto& files = Cache().Files;
  std::string key = CacheKey(fileName);
  auto found = files.find(key);
  if (found != files.end()) {
    // A writable object also serves read requests, so reads see its unsaved changes.
    if (readOnly || !found->second->ReadOnly()) return *found->second;
    // Read-only objects never write and hold no handle; the writable one loads afresh.
    files.erase(found);
  }
  // Comments are skipped, only key-value lines are kept, blanks around "=" are trimmed, and quotes
  // are stripped as the switch stands now.
  auto file = std::make_unique<TlvIniFile>(fileName, readOnly, true, true, true, gStripQuotes);
  TlvIniFile& result = *file;
  // Each object sits in its own allocation, so the returned reference does not depend on where the
  // map keeps its nodes.
  files.emplace(key, std::move(file));
  return result;
}

void ReadIniString(const std::string& fileName, const std::string& section, const std::string& key,
                   std::string& result, const std::string& defaultValue)
{
  result = GetIniFile(fileName, true).ReadString(section, key, defaultValue);
}

void ReadIniSections(const std::string& fileName, TIniLines& strings)
{
  GetIniFile(fileName, true).ReadSections(strings);
}

void ReadIniSection(const std::string& fileName, const std::string& section, TIniLines& strings)
{
  GetIniFile(fileName, true).ReadSection(section, strings);
}

void ReadIniSectionValues(const std::string& fileName, const std::string& section, TIniLines& strings)
{
  GetIniFile(fileName, true).ReadSectionValues(section, strings);
}

bool WriteIniString(const std::string& fileName, const std::string& section, const std::string& key,
                    const std::string& value)
{
  return GetIniFile(fileName, false).WriteString(section, key, value);
}

void DeleteIniKey(const std::string& fileName, const std::string& section, const std::string& key)
{
  GetIniFile(fileName, false).DeleteKey(section, key);
}

void WriteIniSectionValues(const std::string& fileName, const std::string& section, const TIniLines& strings)
{
  for (const std::string& line : strings) {
    std::string key = TextBefore(line, '=');
    // Each line goes through the cache, so the file's object is looked up once per line.
    if (!key.empty()) WriteIniString(fileName, section, key, TextAfter(line, '='));
  }
}

bool ReleaseIniFile(const std::string& fileName)
{
  auto& files = Cache().Files;
  auto found = files.find(CacheKey(fileName));
  if (found == files.end()) return true;
  // The entry leaves the cache before the flush. After a failed flush the flag is still set, so
  // the object's destructor at the end of this function tries once more, with its result
  // unreported.
  std::unique_ptr<TlvIniFile> file = std::move(found->second);
  files.erase(found);
  return file->UpdateFile();
}

bool ReleaseAllIniFiles()
{
  return ReleaseFiles(Cache().Files);
}
