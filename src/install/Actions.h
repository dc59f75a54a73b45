// The action log: every change an installation makes, recorded when it is made, so that a
// failed run is undone (last change first), a successful one writes its install-log
// records, and a suspended one is saved with its state and resumed.
#pragma once

#include <cstdint>
#include <string>

#include "database/KVClasses.h"

// One recorded change. Its published properties are the attributes of its element.
class TInstallAction : public TXMLObject {
  TKV_BOUND_CLASS(TInstallAction, TXMLObject)
  TkvFlags Flags = 0;
  bool Log = true;  // write install-log records for this action
  bool Existed = false;
  bool DontRollback = false;

  virtual void Rollback() = 0;
  // Records of this action in the install log `logFile`.
  virtual void WriteLogRecord(const std::string& logFile) const = 0;
};

class TInstallFile : public TInstallAction {
  TKV_BOUND_CLASS(TInstallFile, TInstallAction)
  static constexpr const char* ItemElement = "file";
  std::string FileName, BackupFileName, TmpFileName, FontName;
  bool InUse = false;  // run time: the new content waits in TmpFileName for the restart
  void Rollback() override;
  void WriteLogRecord(const std::string& logFile) const override;
};

class TInstallReg : public TInstallAction {
  TKV_BOUND_CLASS(TInstallReg, TInstallAction)
  static constexpr const char* ItemElement = "reg";
  std::string Key, Param, OldValue;
  int32_t OldType = 0;
  void Rollback() override;
  void WriteLogRecord(const std::string& logFile) const override;
};

class TInstallIni : public TInstallAction {
  TKV_BOUND_CLASS(TInstallIni, TInstallAction)
  static constexpr const char* ItemElement = "ini";
  std::string IniFile, Section, Param, OldValue;
  // The ini file comes back through its own TInstallFile.
  void Rollback() override {}
  void WriteLogRecord(const std::string& logFile) const override;
};

class TInstallShortcut : public TInstallAction {
  TKV_BOUND_CLASS(TInstallShortcut, TInstallAction)
  static constexpr const char* ItemElement = "shortcut";
  std::string LinkFile;
  // The link file comes back through its own TInstallFile.
  void Rollback() override {}
  void WriteLogRecord(const std::string& logFile) const override;
};

class TInstallFolder : public TInstallAction {
  TKV_BOUND_CLASS(TInstallFolder, TInstallAction)
  static constexpr const char* ItemElement = "folder";
  std::string Folder;
  void Rollback() override;
  void WriteLogRecord(const std::string& logFile) const override;
};

class TInstallRegKey : public TInstallAction {
  TKV_BOUND_CLASS(TInstallRegKey, TInstallAction)
  static constexpr const char* ItemElement = "regkey";
  std::string Key;
  void Rollback() override;
  void WriteLogRecord(const std::string& logFile) const override;
};

class TInstallEnvVar : public TInstallAction {
  TKV_BOUND_CLASS(TInstallEnvVar, TInstallAction)
  static constexpr const char* ItemElement = "envvar";
  std::string Name, Value, OldValue;
  bool AddPath = false;
  bool SysVar = false;
  void Rollback() override;
  void WriteLogRecord(const std::string& logFile) const override;
};

// A registry value that the installation removed, kept as its raw type and bytes so that
// rollback puts back exactly what was there. Never an install-log record: the uninstaller
// has nothing of it to undo.
class TInstallRemovedReg : public TInstallAction {
  TKV_BOUND_CLASS(TInstallRemovedReg, TInstallAction)
  static constexpr const char* ItemElement = "removedreg";
  std::string Key, Param;
  int32_t ValueType = 0;
  std::string Data;  // two hex digits per byte
  void Rollback() override;
  void WriteLogRecord(const std::string& /*logFile*/) const override {}
};

// A registry key that the installation removed; rollback makes it again (its values have
// their own TInstallRemovedReg). Never an install-log record.
class TInstallRemovedRegKey : public TInstallAction {
  TKV_BOUND_CLASS(TInstallRemovedRegKey, TInstallAction)
  static constexpr const char* ItemElement = "removedregkey";
  std::string Key;
  void Rollback() override;
  void WriteLogRecord(const std::string& /*logFile*/) const override {}
};

class TInstallActions : public TXMLObjectList {
  TKV_BOUND_CLASS(TInstallActions, TXMLObjectList)
  // Run time, not owned: where backups go (TempBackupPath) and whose variable Reboot a
  // file in use sets.
  TkvMainDatabase* Database = nullptr;

  const TXMLClass* ItemClass(const std::string& elementName) const override;
  std::string ItemTagName(const TXMLClass& itemClass) const override;

  TInstallAction* Items(int index) const { return dynamic_cast<TInstallAction*>(TXMLObjectList::Items(index)); }

  // A new action of class T, owned by the log, appended.
  template <class T> T* AddAction()
  {
    T* action = TXMLObject::Create<T>(this).release();
    Add(std::unique_ptr<TXMLObject>(action));
    return action;
  }

  // Records `fileName` and prepares an existing file for its new content: it is backed
  // up and, with `remove`, unregistered and deleted, or, when it is in use, the action is
  // InUse and the new content goes to its TmpFileName. Null, with nothing recorded and the
  // file untouched, when the existing file cannot be backed up: a change to it could
  // never be undone.
  TInstallFile* AddFile(const std::string& fileName, TkvFlags flags, bool remove);
  // The same for a caller that has just looked whether the file `exists`: under Wine the
  // look at a missing file costs a folder scan.
  TInstallFile* AddFile(const std::string& fileName, TkvFlags flags, bool remove, bool exists);
  // The first file action for `fileName`, ignoring case; null when there is none.
  TInstallFile* FindFile(const std::string& fileName) const;
  // Every missing folder of `path`, outermost first; each one made is recorded with `log`.
  // True when it made the folder `path` itself.
  bool CreateDirs(const std::string& path, bool log);
  // The same for registry keys; a part in double or single quotes may hold backslashes.
  void CreateKeys(const std::string& key, bool log);

  // Removals, recorded for rollback only: what they take away comes back on rollback and
  // never reaches the install log. A missing value, key or ini file is nothing to remove
  // (true). False, with nothing removed, when the removal failed or could not be recorded.
  bool RemoveRegValue(const std::string& key, const std::string& param);
  // The key with all its subkeys and values.
  bool RemoveRegKey(const std::string& key);
  // The ini file is backed up before its first change of the run.
  bool RemoveIniParam(const std::string& iniFile, const std::string& section, const std::string& param);

  // The value as it is now (or its absence), for rollback only, before a change that
  // the install log need not know of.
  void RecordValue(const std::string& key, const std::string& param);

  // Files in use: replaced by, or (without new content) deleted at, the next restart.
  // False when one of them could not be scheduled.
  bool ScheduleReplacements();
  // Undoes every action, last first, and empties the log.
  void RollbackAll();
  // The install-log records of every logged action, in order.
  void WriteLog(const std::string& logFile) const;

  // The state documents in `folder` (with trailing backslash): the main database, then
  // the action log. True when both were written or read.
  bool SaveInstallState(const std::string& folder) const;
  bool LoadInstallState(const std::string& folder);

private:
  // A value about to be removed, recorded as its raw type and bytes, for rollback only.
  void RecordRemovedValue(const std::string& key, const std::string& param);
};

// The state documents' file and root element names.
constexpr const char* MainDBFile = "MainDB";
constexpr const char* MainDBRoot = "kv2project";
constexpr const char* InstallActionsFile = "InstallActions";
constexpr const char* InstallActionsRoot = "installactions";

// The process's action log, empty until a run records into it.
TInstallActions& InstallActions();
