/*
 * Records each change an installation makes as a TInstallAction subclass (file, registry value or
 * key, ini entry, shortcut, folder, environment variable, removed value or key), whose XML class
 * names the attributes saved for it. TInstallActions makes or prepares the changes through
 * AddFile, CreateDirs, CreateKeys and the Remove and Record methods, and appends an action for
 * each. RollbackAll walks the list from its end, undoing and deleting each action, while WriteLog
 * writes the install-log records of the logged actions in list order. SaveInstallState and
 * LoadInstallState store the main database and then the list. ItemClass and ItemTagName map
 * element names to classes through one table, so a saved log reloads into the same classes.
 */
#include "install/Actions.h"

#include <windows.h>

#include <vector>

#include "database/KVServices.h"
#include "lib/lvFileUtils.h"
#include "lib/lvHandles.h"
#include "lib/lvIniFile.h"
#include "lib/lvRegIni.h"
#include "lib/lvStrUtils.h"
#include "lib/lvUtils.h"
#include "lib/lvUtils2.h"

namespace {

using P = TXMLProp;

// Creates the key; true only when it did not exist before.
bool CreateRegKey(const std::string& path)
{
  HKEY root;
  std::string subKey;
  SplitRegPath(path, root, subKey);
  HKEY handle = nullptr;
  DWORD disposition = 0;
  // KEY_READ is enough because only the disposition matters. A failed create also returns false,
  // so callers cannot tell it apart from a key that already existed.
  if (RegCreateKeyExA(root, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr, &handle,
                      &disposition) != ERROR_SUCCESS)
    return false;
  TRegKey key(handle);
  return disposition == REG_CREATED_NEW_KEY;
}

// The names of the key's values; empty when the key does not open.
std::vector<std::string> RegValueNames(const std::string& path)
{
  std::vector<std::string> names;
  HKEY root;
  std::string subKey;
  SplitRegPath(path, root, subKey);
  HKEY handle = nullptr;
  if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return names;
  TRegKey key(handle);
  // longest is the longest value name in characters, without its terminator; hence the buffer of
  // longest + 1.
  DWORD longest = 0;
  if (RegQueryInfoKeyA(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longest, nullptr,
                       nullptr, nullptr) != ERROR_SUCCESS)
    return names;
  std::vector<char> name(longest + 1);
  for (DWORD index = 0;; ++index) {
    // The length is reset on every round because RegEnumValueA overwrites it with the length of
    // the name it returned.
    DWORD length = static_cast<DWORD>(name.size());
    // The loop ends at the first error of any kind, not only at the end of the list, returning the
    // names read so far.
    if (RegEnumValueA(key.Get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    names.emplace_back(name.data(), length);
  }
  return names;
}

// The key path up to its last backslash outside a quoted part; empty when there is none.
std::string ParentKey(const std::string& key)
{
  // quote holds the open quote character, so backslashes inside quotes are skipped. For
  // HKCU\Software\"a\b" the last counted backslash is at 13, giving HKCU\Software.
  char quote = 0;
  size_t last = std::string::npos;
  for (size_t i = 0; i < key.size(); ++i) {
    char ch = key[i];
    if (quote != 0) {
      if (ch == quote) quote = 0;
    } else if (ch == '"' || ch == '\'') {
      quote = ch;
    } else if (ch == '\\') {
      last = i;
    }
  }
  // A key with no counted backslash, such as HKCU, has no parent.
  return last == std::string::npos ? std::string() : key.substr(0, last);
}

std::vector<BYTE> HexBytes(const std::string& hex)
{
  std::vector<BYTE> bytes;
  // Two characters make one byte, and an odd last digit is dropped: "0A1" gives the single byte
  // from "0A".
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<BYTE>(HexToInt(hex.substr(i, 2))));
  return bytes;
}

}  // namespace

// ---- the action classes ----

const TXMLClass& TInstallAction::StaticClass()
{
  // Abstract: no factory; only its descendants are ever made.
  static const TXMLClass cls("TInstallAction", &TXMLObject::StaticClass(), nullptr,
                             {P::Set("Flags", &TInstallAction::Flags,
                                     TkvInstallationItem::StaticClass().Find("Flags")->Names),
                              P::Bool("Log", &TInstallAction::Log, true),
                              P::Bool("Existed", &TInstallAction::Existed),
                              P::Bool("DontRollback", &TInstallAction::DontRollback)});
  return cls;
}

// InUse is not among the saved attributes, so a file action read back from a saved log has InUse
// false.
const TXMLClass& TInstallFile::StaticClass()
{
  static const TXMLClass cls = TXMLClass::Of<TInstallFile, TInstallAction>(
      "TInstallFile", {P::Str("FileName", &TInstallFile::FileName),
                       P::Str("BackupFileName", &TInstallFile::BackupFileName),
                       P::Str("TmpFileName", &TInstallFile::TmpFileName),
                       P::Str("FontName", &TInstallFile::FontName)});
  return cls;
}

// OldType and OldValue are what Rollback writes back when Existed is set.
const TXMLClass& TInstallReg::StaticClass()
{
  static const TXMLClass cls = TXMLClass::Of<TInstallReg, TInstallAction>(
      "TInstallReg", {P::Str("Key", &TInstallReg::Key), P::Str("Param", &TInstallReg::Param),
                      P::Str("OldValue", &TInstallReg::OldValue), P::Int("OldType", &TInstallReg::OldType)});
  return cls;
}

const TXMLClass& TInstallIni::StaticClass()
{
  static const TXMLClass cls = TXMLClass::Of<TInstallIni, TInstallAction>(
      "TInstallIni", {P::Str("IniFile", &TInstallIni::IniFile), P::Str("Section", &TInstallIni::Section),
                      P::Str("Param", &TInstallIni::Param), P::Str("OldValue", &TInstallIni::OldValue)});
  return cls;
}

const TXMLClass& TInstallShortcut::StaticClass()
{
  static const TXMLClass cls = TXMLClass::Of<TInstallShortcut, TInstallAction>(
      "TInstallShortcut", {P::Str("LinkFile", &TInstallShortcut::LinkFile)});
  return cls;
}

const TXMLClass& TInstallFolder::StaticClass()
{
  static const TXMLClass cls =
      TXMLClass::Of<TInstallFolder, TInstallAction>("TInstallFolder", {P::Str("Folder", &TInstallFolder::Folder)});
  return cls;
}

const TXMLClass& TInstallRegKey::StaticClass()
{
  static const TXMLClass cls =
      TXMLClass::Of<TInstallRegKey, TInstallAction>("TInstallRegKey", {P::Str("Key", &TInstallRegKey::Key)});
  return cls;
}

const TXMLClass& TInstallEnvVar::StaticClass()
{
  static const TXMLClass cls = TXMLClass::Of<TInstallEnvVar, TInstallAction>(
      "TInstallEnvVar", {P::Str("Name", &TInstallEnvVar::Name), P::Str("Value", &TInstallEnvVar::Value),
                         P::Str("OldValue", &TInstallEnvVar::OldValue), P::Bool("AddPath", &TInstallEnvVar::AddPath),
                         P::Bool("SysVar", &TInstallEnvVar::SysVar)});
  return cls;
}

const TXMLClass& TInstallRemovedReg::StaticClass()
{
  static const TXMLClass cls = TXMLClass::Of<TInstallRemovedReg, TInstallAction>(
      "TInstallRemovedReg",
      {P::Str("Key", &TInstallRemovedReg::Key), P::Str("Param", &TInstallRemovedReg::Param),
       P::Int("ValueType", &TInstallRemovedReg::ValueType), P::Str("Data", &TInstallRemovedReg::Data)});
  return cls;
}

const TXMLClass& TInstallRemovedRegKey::StaticClass()
{
  static const TXMLClass cls = TXMLClass::Of<TInstallRemovedRegKey, TInstallAction>(
      "TInstallRemovedRegKey", {P::Str("Key", &TInstallRemovedRegKey::Key)});
  return cls;
}

// No attributes of its own; the element of each item comes from ItemClass and ItemTagName.
const TXMLClass& TInstallActions::StaticClass()
{
  static const TXMLClass cls = TXMLClass::Of<TInstallActions, TXMLObjectList>("TInstallActions", {});
  return cls;
}

// ---- rollback and install-log records ----

void TInstallFile::Rollback()
{
  // The old file stays in place, so only the temporary file holding the new content is removed.
  // The backup is still deleted at the end.
  if (InUse) {
    // The old file never left its place.
    DeleteFileForce(TmpFileName);
  } else {
    // The new file is unregistered before it is deleted, and the restored copy is registered again
    // after the copy.
    if (HasFlag(Flags, TkvFlag::reg_server)) UnregisterFile(FileName);
    // Registry entries are removed under both FontName and FontName + " (TrueType)", and only for
    // a font file that did not exist before.
    if (HasFlag(Flags, TkvFlag::reg_font) && !Existed) {
      RemoveFontResourceA(FileName.c_str());
      if (!FontName.empty()) {
        RegRemoveValue(FontsKey(), FontName);
        RegRemoveValue(FontsKey(), FontName + " (TrueType)");
      }
      BroadcastFontChange();
    }
    // A failed delete is reported, and the rollback goes on.
    if (FileOrFolderExists(FileName) && !DeleteFileForce(FileName)) ShowError("Cannot delete " + FileName);
    // Only a backup brings the old content back; ForceFolders makes the file's folder first so the
    // copy has a target.
    if (Existed && !BackupFileName.empty()) {
      ForceFolders(ExtractFilePath(FileName));
      if (CopyFileTo(BackupFileName, FileName, nullptr)) {
        if (HasFlag(Flags, TkvFlag::reg_server)) RegisterFile(FileName);
        if (HasFlag(Flags, TkvFlag::reg_font)) {
          AddFontResourceA(FileName.c_str());
          BroadcastFontChange();
        }
      } else {
        ShowError("Cannot copy \"" + BackupFileName + "\" to \"" + FileName + "\"");
      }
    }
  }
  // The backup is deleted in every branch, after a failed copy too.
  if (!BackupFileName.empty()) DeleteFileForce(BackupFileName);
}

void TInstallFile::WriteLogRecord(const std::string& logFile) const
{
  // CopyFiles gets the file name with an empty value, RegFonts maps the font name to the file, and
  // RegServers lists registered files.
  WriteIniString(logFile, "CopyFiles", FileName, "");
  if (HasFlag(Flags, TkvFlag::reg_font) && !FontName.empty()) WriteIniString(logFile, "RegFonts", FontName, FileName);
  if (HasFlag(Flags, TkvFlag::reg_server)) WriteIniString(logFile, "RegServers", FileName, "");
}

void TInstallReg::Rollback()
{
  // The value is removed first, then rewritten with its old type only when it existed before.
  RegRemoveValue(Key, Param);
  if (Existed) RegWriteText(Key, Param, OldType, OldValue);
}

void TInstallReg::WriteLogRecord(const std::string& logFile) const
{
  // Key HKCU\Software\X with Param Path gives the entry HKCU\Software\X\'Path', quoted the way
  // ParentKey reads it.
  WriteIniString(logFile, "AddReg", IncludeTrailingBackslash(Key) + "'" + Param + "'", "");
}

void TInstallIni::WriteLogRecord(const std::string& logFile) const
{
  // For example 'C:\a.ini','Main','Size'.
  WriteIniString(logFile, "AddIni", "'" + IniFile + "','" + Section + "','" + Param + "'", "");
}

void TInstallShortcut::WriteLogRecord(const std::string& logFile) const
{
  WriteIniString(logFile, "Shortcuts", LinkFile, "");
}

// RemoveDirectoryA removes only an empty folder. Rollback runs last first, so files made in the
// folder are handled before it.
void TInstallFolder::Rollback() { RemoveDirectoryA(Folder.c_str()); }

void TInstallFolder::WriteLogRecord(const std::string& logFile) const
{
  WriteIniString(logFile, "CreateDirs", Folder, "");
}

void TInstallRegKey::Rollback() { RegRemoveKey(Key, false); }

void TInstallRegKey::WriteLogRecord(const std::string& logFile) const
{
  WriteIniString(logFile, "CreateKeys", Key, "");
}

void TInstallEnvVar::Rollback() { RestoreEnvVar(Name, OldValue, Existed, SysVar); }

void TInstallEnvVar::WriteLogRecord(const std::string& logFile) const
{
  // The value is "1," or "0," by SysVar, then Value only with AddPath: SysVar and AddPath with
  // Value C:\bin give "1,C:\bin".
  WriteIniString(logFile, "EnvVars", Name, (SysVar ? "1," : "0,") + (AddPath ? Value : std::string()));
}

void TInstallRemovedReg::Rollback()
{
  // The hex text goes back to bytes, which are written with the recorded type.
  std::vector<BYTE> bytes = HexBytes(Data);
  RegWriteData(Key, Param, static_cast<DWORD>(ValueType), static_cast<DWORD>(bytes.size()), bytes.data());
}

// Only the key is made again; CreateRegKey's result is ignored.
void TInstallRemovedRegKey::Rollback() { CreateRegKey(Key); }

// ---- the log ----

namespace {

// The item classes by element name, in the order they are tested.
struct TActionKind {
  const char* Element;
  const TXMLClass& (*Class)();
};
// ItemClass and ItemTagName both scan this table, so each element name must be unique for a saved
// log to reload into the same classes.
const TActionKind ActionKinds[] = {
    {TInstallFile::ItemElement, TInstallFile::StaticClass},
    {TInstallReg::ItemElement, TInstallReg::StaticClass},
    {TInstallIni::ItemElement, TInstallIni::StaticClass},
    {TInstallShortcut::ItemElement, TInstallShortcut::StaticClass},
    {TInstallFolder::ItemElement, TInstallFolder::StaticClass},
    {TInstallRegKey::ItemElement, TInstallRegKey::StaticClass},
    {TInstallEnvVar::ItemElement, TInstallEnvVar::StaticClass},
    {TInstallRemovedReg::ItemElement, TInstallRemovedReg::StaticClass},
    {TInstallRemovedRegKey::ItemElement, TInstallRemovedRegKey::StaticClass}};

}  // namespace

const TXMLClass* TInstallActions::ItemClass(const std::string& elementName) const
{
  // Null for an element that is not in the table.
  for (const TActionKind& kind : ActionKinds)
    if (elementName == kind.Element) return &kind.Class();
  return nullptr;
}

std::string TInstallActions::ItemTagName(const TXMLClass& itemClass) const
{
  for (const TActionKind& kind : ActionKinds)
    if (&itemClass == &kind.Class()) return kind.Element;
  return "";
}

TInstallFile* TInstallActions::AddFile(const std::string& fileName, TkvFlags flags, bool remove)
{
  return AddFile(fileName, flags, remove, FileOrFolderExists(fileName));
}

TInstallFile* TInstallActions::AddFile(const std::string& fileName, TkvFlags flags, bool remove, bool exists)
{
  // With nothing to back up, Existed stays false, and Rollback just deletes the file.
  if (!exists) {
    TInstallFile* action = AddAction<TInstallFile>();
    action->FileName = fileName;
    action->Flags = flags;
    action->Log = !HasFlag(flags, TkvFlag::dont_log);
    return action;
  }
  // Pending ini changes first, so that the backup holds the current content and later
  // writes start from the file on disk.
  ReleaseIniFile(fileName);
  // Without a Database or a TempBackupPath no backup can be made, and the call fails below.
  const std::string backupFolder = Database != nullptr ? Database->TempBackupPath : std::string();
  std::string backupName;
  if (!backupFolder.empty()) UniqueFileName(backupFolder, "", "", backupName, true);
  const std::string backup = IncludeTrailingBackslash(backupFolder) + backupName;
  // A partial copy is deleted, and nothing is recorded.
  if (backupFolder.empty() || !CopyFileTo(fileName, backup, nullptr)) {
    DeleteFileForce(backup);
    return nullptr;
  }

  TInstallFile* action = AddAction<TInstallFile>();
  action->FileName = fileName;
  action->Flags = flags;
  action->Log = !HasFlag(flags, TkvFlag::dont_log);
  action->Existed = true;
  action->BackupFileName = backup;
  // Without remove the file stays where it is, for the caller to overwrite.
  if (!remove) return action;

  if (HasFlag(flags, TkvFlag::reg_server)) UnregisterFile(fileName);
  if (HasFlag(flags, TkvFlag::reg_font)) {
    RemoveFontResourceA(fileName.c_str());
    BroadcastFontChange();
  }
  // Once the old file is gone, the new content can go straight to FileName.
  if (DeleteFileForce(fileName)) return action;

  action->InUse = true;
  char tmpName[MAX_PATH] = "";
  // GetTempFileNameA with 0 makes an empty file with a unique "kv" name in the file's own folder.
  // ScheduleReplacements later moves it over FileName at the restart.
  GetTempFileNameA(ExtractFilePath(fileName).c_str(), "kv", 0, tmpName);
  action->TmpFileName = tmpName;
  if (Database != nullptr) SetVariableBool(Database, "Reboot", true);
  return action;
}

TInstallFile* TInstallActions::FindFile(const std::string& fileName) const
{
  // Compares upper-cased names and returns the first match.
  const std::string wanted = LocaleUpperCase(fileName);
  for (int i = 0; i < Count(); ++i)
    if (auto* file = dynamic_cast<TInstallFile*>(Items(i)); file && LocaleUpperCase(file->FileName) == wanted)
      return file;
  return nullptr;
}

bool TInstallActions::CreateDirs(const std::string& path, bool log)
{
  if (path.empty()) return false;
  const std::string folder = ExcludeTrailingBackslash(path);
  if (folder.size() < 3 || IsFolder(folder)) return false;
  const std::string parent = ExtractFilePath(folder);
  if (parent == folder) return false;
  // The parent's result is ignored; a failure there shows when CreateDirectoryA fails here.
  CreateDirs(parent, log);
  if (!CreateDirectoryA(folder.c_str(), nullptr)) return false;
  if (log) AddAction<TInstallFolder>()->Folder = folder;
  return true;
}

void TInstallActions::CreateKeys(const std::string& key, bool log)
{
  if (key.empty()) return;
  // One trailing backslash is dropped.
  const std::string path = key.back() == '\\' ? key.substr(0, key.size() - 1) : key;
  const std::string parent = ParentKey(path);
  // An empty parent ends the recursion at the key.empty() check.
  if (RegHasKey(path) || parent == path) return;
  CreateKeys(parent, log);
  // A quoted part that holds backslashes is several keys to the registry: each one made is
  // recorded, so that rollback can take them all away again.
  for (size_t end = path.find('\\', parent.empty() ? 0 : parent.size() + 1);; end = path.find('\\', end + 1)) {
    const std::string made = path.substr(0, end);
    // Only keys that CreateRegKey really created are recorded.
    if (CreateRegKey(made) && log) AddAction<TInstallRegKey>()->Key = made;
    if (end == std::string::npos) break;
  }
}

void TInstallActions::RecordRemovedValue(const std::string& key, const std::string& param)
{
  TInstallRemovedReg* action = AddAction<TInstallRemovedReg>();
  action->Log = false;
  action->Existed = true;
  action->Key = key;
  action->Param = param;
  // The type and raw bytes are kept so that TInstallRemovedReg::Rollback writes the exact value
  // back.
  action->ValueType = RegValueType(key, param);
  RegReadBinaryHex(key, param, "", action->Data);
}

void TInstallActions::RecordValue(const std::string& key, const std::string& param)
{
  // An existing value is copied in full; a missing one gets a TInstallReg with Existed false,
  // whose rollback only removes it.
  if (RegHasValue(key, param)) {
    RecordRemovedValue(key, param);
    return;
  }
  TInstallReg* action = AddAction<TInstallReg>();  // its rollback removes the new value
  action->Log = false;
  action->Key = key;
  action->Param = param;
}

bool TInstallActions::RemoveRegValue(const std::string& key, const std::string& param)
{
  if (!RegHasValue(key, param)) return true;
  // The value is recorded before it is removed.
  RecordRemovedValue(key, param);
  return RegRemoveValue(key, param);
}

bool TInstallActions::RemoveRegKey(const std::string& key)
{
  if (!RegHasKey(key)) return true;
  TInstallRemovedRegKey* action = AddAction<TInstallRemovedRegKey>();
  action->Log = false;
  action->Existed = true;
  action->Key = key;
  // The key's action comes before its values and subkeys; each subkey is recorded the same way by
  // recursion before the whole tree goes.
  for (const std::string& name : RegValueNames(key)) RecordRemovedValue(key, name);
  std::vector<std::string> subKeys;
  RegEnumKeys(key, subKeys);
  // Each subkey is recorded the same way, so that empty ones come back too.
  for (const std::string& subKey : subKeys) RemoveRegKey(IncludeTrailingBackslash(key) + subKey);
  return RegRemoveKey(key, true);
}

bool TInstallActions::RemoveIniParam(const std::string& iniFile, const std::string& section,
                                     const std::string& param)
{
  const std::string path = ExpandIniFileName(iniFile);
  if (!FileOrFolderExists(path)) return true;
  // FindFile first, so a second change in the same run does not overwrite the backup with content
  // that was already changed. dont_log keeps this backup out of the install log.
  if (FindFile(path) == nullptr && AddFile(path, FlagBit(TkvFlag::dont_log), false) == nullptr) return false;
  DeleteIniKey(path, section, param);
  return true;
}

bool TInstallActions::ScheduleReplacements()
{
  bool scheduled = true;
  for (int i = 0; i < Count(); ++i) {
    auto* file = dynamic_cast<TInstallFile*>(Items(i));
    if (file == nullptr || !file->InUse) continue;
    // Every file is tried even after a failure. A file with no temporary name is only deleted at
    // the restart.
    if (!(file->TmpFileName.empty() ? DeleteOnReboot(file->FileName)
                                    : ReplaceOnReboot(file->TmpFileName, file->FileName)))
      scheduled = false;
  }
  return scheduled;
}

void TInstallActions::RollbackAll()
{
  // A cached ini object keeps its file open and would write over the restored one later.
  ReleaseAllIniFiles();
  // Last first, and each action is deleted even when DontRollback skips its Rollback.
  for (int i = Count() - 1; i >= 0; --i) {
    if (!Items(i)->DontRollback) Items(i)->Rollback();
    Delete(i);
  }
}

void TInstallActions::WriteLog(const std::string& logFile) const
{
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->Log) Items(i)->WriteLogRecord(logFile);
}

bool TInstallActions::SaveInstallState(const std::string& folder) const
{
  // The action log is not written when the database save fails or there is no Database.
  return Database != nullptr && Database->SaveToFile(folder + MainDBFile, MainDBRoot) &&
         SaveToFile(folder + InstallActionsFile, InstallActionsRoot);
}

bool TInstallActions::LoadInstallState(const std::string& folder)
{
  return Database != nullptr && Database->LoadFromFile(folder + MainDBFile, MainDBRoot) &&
         LoadFromFile(folder + InstallActionsFile, InstallActionsRoot);
}

TInstallActions& InstallActions()
{
  // Made on the first call with no owner; it lives until the process exits.
  static std::unique_ptr<TInstallActions> log = TXMLObject::Create<TInstallActions>(nullptr);
  return *log;
}
