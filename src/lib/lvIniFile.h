// Ini files held in memory, and a per-file cache that keeps them open across calls.
// Text is single-byte text in the system code page. Section and key names compare
// without regard to letter case (LocaleUpperCase).
//
// No write can change the file's structure (the install log that the uninstaller acts on
// is written here, plug-ins among others): a carriage return or line feed in a section
// name, key or value is stored as a space, so every text stays on its own line, and a key
// that could not be read back as itself is refused: one that holds "=" (it would read back
// split there), begins with "[" (the line could read as a section header) or is blank.
#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/lvHandles.h"

using TIniLines = std::vector<std::string>;

// Section names in file order, each with its own lines.
class TSectionList {
public:
  // Index of the section found by the last Find; the next search starts there.
  int LastFound = 0;

  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& Name(int index) const { return items_.at(static_cast<size_t>(index))->Name; }
  TIniLines& Lines(int index) { return items_.at(static_cast<size_t>(index))->Lines; }
  const TIniLines& Lines(int index) const { return items_.at(static_cast<size_t>(index))->Lines; }
  // Appends an empty section and returns its index.
  int Add(const std::string& name);
  void Delete(int index);
  void Clear();
  // From LastFound to the end, then from the start; the found index is remembered.
  // -1 when no section has the name.
  int Find(const std::string& name);

private:
  struct TSection {
    std::string Name;
    TIniLines Lines;
  };
  // Owned one by one, so a reference to one section's lines survives changes to the list.
  std::vector<std::unique_ptr<TSection>> items_;
};

// One ini file in memory. A writable object keeps its file open (others may only read it)
// from loading until it is destroyed, and writes the whole file back when it has changed.
class TlvIniFile {
public:
  // Raises EInOutError ("Cannot open file %s") when an existing file cannot be opened
  // or read.
  explicit TlvIniFile(const std::string& fileName, bool readOnly = false, bool skipComments = false,
                      bool keyValueOnly = false, bool trimAroundEquals = false, bool stripQuotes = false);
  // Writes pending changes; a failure here goes unreported, so owners that care call
  // UpdateFile first.
  virtual ~TlvIniFile();
  TlvIniFile(const TlvIniFile&) = delete;
  TlvIniFile& operator=(const TlvIniFile&) = delete;

  // Writes pending changes of the current file, then loads `fileName`. False when the
  // pending changes could not be written (they are dropped all the same).
  bool Open(const std::string& fileName);

  virtual std::string ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue);
  // False when the key is refused (above), nothing written then, or when all three texts
  // are empty (a request to write the file) and the write fails.
  virtual bool WriteString(const std::string& section, const std::string& key, const std::string& value);
  virtual int ReadInteger(const std::string& section, const std::string& key, int defaultValue);
  virtual void WriteInteger(const std::string& section, const std::string& key, int value);
  virtual bool ReadBool(const std::string& section, const std::string& key, bool defaultValue);
  virtual void WriteBool(const std::string& section, const std::string& key, bool value);
  // Appends the keys of the section (a line without "=" gives an empty key).
  virtual void ReadSection(const std::string& section, TIniLines& strings);
  // Replaces `strings` with the section names.
  virtual void ReadSections(TIniLines& strings);
  // `strings` holds default lines "key=value"; when the section exists it becomes the
  // section's lines followed by the defaults whose key the section lacks.
  virtual void ReadSectionValues(const std::string& section, TIniLines& strings);
  // Lines with an empty key are skipped: as a key they would erase the section.
  virtual void WriteSectionValues(const std::string& section, const TIniLines& strings);
  virtual void EraseSection(const std::string& section);
  virtual void DeleteKey(const std::string& section, const std::string& key);
  // Appends the file's text as it would be written, one line per item.
  virtual void WriteToStrings(TIniLines& strings);
  // Writes the content when it has changed. True when there was nothing to write or the
  // write succeeded; false when the file could not be opened or written, in which case
  // Modified stays set so that a later call tries again.
  virtual bool UpdateFile();

  const std::string& FileName() const { return fileName_; }
  HANDLE Handle() const { return handle_.Get(); }
  bool Modified() const { return modified_; }
  TSectionList& Sections() { return sections_; }
  const TSectionList& Sections() const { return sections_; }
  int CurSection() const { return curSection_; }
  bool ReadOnly() const { return readOnly_; }
  bool SkipComments() const { return skipComments_; }
  bool KeyValueOnly() const { return keyValueOnly_; }
  bool TrimAroundEquals() const { return trimAroundEquals_; }
  bool StripQuotes() const { return stripQuotes_; }

protected:
  void Load(const std::string& fileName);

private:
  // Circular search from CurSection for the key operations; -1 when missing.
  int FindSection(const std::string& section);
  // The section's index, appending an empty section when it is missing.
  int FindOrAddSection(const std::string& section);
  void AppendText(std::string& text) const;

  std::string fileName_;
  TFileHandle handle_;
  bool modified_ = false;
  TSectionList sections_;
  int curSection_ = 0;
  bool readOnly_;
  bool skipComments_;
  bool keyValueOnly_;
  bool trimAroundEquals_;
  bool stripQuotes_;
};

// The path an ini object uses for `fileName`: a name without a folder part names a file
// in the Windows folder; other names are made full paths. An empty name stays empty.
std::string ExpandIniFileName(const std::string& fileName);

// Per-file cache, keyed by the upper-cased full path. The cached objects skip comments,
// keep key-value lines only and trim around "="; they strip quotes when the switch below
// is on at their creation. Every function that creates an object may raise EInOutError.

// Library-wide quote switch, on by default; the setup program turns it off at start-up
// so that quoted values keep their quotation marks.
void SetIniStripQuotes(bool strip);
bool IniStripQuotes();

// The cached object for the file; a cached read-only object is replaced by a writable
// one when write access is asked. The reference stays valid until the object is released
// or replaced.
TlvIniFile& GetIniFile(const std::string& fileName, bool readOnly);
void ReadIniString(const std::string& fileName, const std::string& section, const std::string& key,
                   std::string& result, const std::string& defaultValue = std::string());
void ReadIniSections(const std::string& fileName, TIniLines& strings);
void ReadIniSection(const std::string& fileName, const std::string& section, TIniLines& strings);
void ReadIniSectionValues(const std::string& fileName, const std::string& section, TIniLines& strings);
// The result of WriteString: false for a refused key or a failed write requested by
// three empty texts.
bool WriteIniString(const std::string& fileName, const std::string& section, const std::string& key,
                    const std::string& value);
void DeleteIniKey(const std::string& fileName, const std::string& section, const std::string& key);
// WriteIniString for each line split at its first "="; lines with an empty key are skipped.
void WriteIniSectionValues(const std::string& fileName, const std::string& section, const TIniLines& strings);
// Writes pending changes and frees the object. False when the changes could not be
// written; they are lost then, and the caller must report it.
bool ReleaseIniFile(const std::string& fileName);
// The same for every cached object; also run when the program ends.
bool ReleaseAllIniFiles();
