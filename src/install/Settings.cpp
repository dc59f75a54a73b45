/*
 * Applies a component's registry and ini-file items and the environment variables, recording each
 * change in the action log so that rollback can undo it. Each item's texts are expanded once to
 * announce the item to plug-ins, which may veto it, and then expanded again for the real change;
 * ItemDone reports each applied item. Ini writes go through a cache that InstallIniFiles releases
 * file by file at the end, and that is where write failures surface. NormalizePathList serves both
 * path-appending environment variables and their merge with the old value.
 */
#include "install/Settings.h"

#include <windows.h>

#include <set>

#include "database/KVServices.h"
#include "install/Actions.h"
#include "install/Engine.h"
#include "lib/lvFileUtils.h"
#include "lib/lvIniFile.h"
#include "lib/lvRegIni.h"
#include "lib/lvStrUtils.h"
#include "lib/lvUtils2.h"
#include "plugins/KVPlugins.h"

namespace {

// Record's texts point into this object's own strings, so they are valid only while the object
// lives, and it must not be copied or moved.
struct TRegItem {
  std::string Key, Param, Value;
  TvRegistryRecord Record = {};

  TRegItem(TkvPackage* package, const TkvReg& item)
  {
    Key = ExpandVars(package, item.Key);
    Param = ExpandVars(package, item.Param);
    Value = ExpandVars(package, item.Value);
    Record = {Key.c_str(), Param.c_str(), Value.c_str(), static_cast<int32_t>(item.ParamType),
              item.Action == TkvInstallAction::remove ? 1 : 0};
  }
};

bool WriteRegValue(const TRegItem& item, TkvRegType type)
{
  switch (type) {
  case TkvRegType::int_:
    // A value that is not a number is written as 0.
    return RegWriteInteger(item.Key, item.Param, StrToIntDefault(item.Value, 0));
  case TkvRegType::bin: {
    // Blanks and tabs are dropped, so grouped input such as "0A 1B" reaches the writer as "0A1B".
    std::string hex;
    for (char c : item.Value)
      if (c != ' ' && c != '\t') hex += c;
    return RegWriteBinaryHex(item.Key, item.Param, hex);
  }
  case TkvRegType::mstr:
    return RegWriteMultiText(item.Key, item.Param, item.Value);
  case TkvRegType::str:
    break;
  }
  // The str type and any type not handled above are written as a string value.
  return RegWriteString(item.Key, item.Param, item.Value);
}

// One registry item that is not vetoed. False after its error box.
bool ApplyRegItem(const TkvReg& reg, const TRegItem& item)
{
  TInstallActions& log = InstallActions();
  if (reg.Action == TkvInstallAction::remove) {
    // Recorded for rollback only: the user's setting comes back when the run fails.
    if (item.Param.empty())
      log.RemoveRegKey(item.Key);
    else
      log.RemoveRegValue(item.Key, item.Param);
    ItemDone(TV_KIND_REGISTRY, &item.Record);
    return true;
  }
  const bool existed = RegHasValue(item.Key, item.Param);
  // A kept value is skipped silently: no action is logged and ItemDone is not called.
  if (existed && HasFlag(reg.Flags, TkvFlag::dont_overwrite)) return true;
  const bool logged = !HasFlag(reg.Flags, TkvFlag::dont_log);
  log.CreateKeys(item.Key, logged);
  // The action, with the old type and text, is added before the write, so the prior state is on
  // record even if the write fails.
  TInstallReg* action = log.AddAction<TInstallReg>();
  action->Log = logged;
  action->Key = item.Key;
  action->Param = item.Param;
  action->Existed = existed;
  if (existed) {
    action->OldType = RegValueType(item.Key, item.Param);
    RegReadText(item.Key, item.Param, "", action->OldValue);
  }
  if (!WriteRegValue(item, reg.ParamType)) {
    ShowUIError("Error", "Error changing registry data.");
    return false;
  }
  ItemDone(TV_KIND_REGISTRY, &item.Record);
  return true;
}

struct TIniItem {
  std::string IniFile, Section, Param, Value;
  TvIniRecord Record = {};

  TIniItem(TkvPackage* package, const TkvIni& item)
  {
    IniFile = ExpandVars(package, item.IniFile);
    Section = ExpandVars(package, item.Section);
    Param = ExpandVars(package, item.Param);
    Value = ExpandVars(package, item.Value);
    Record = {IniFile.c_str(), Section.c_str(), Param.c_str(), Value.c_str(),
              item.Action == TkvInstallAction::remove ? 1 : 0};
  }
};

// One ini item that is not vetoed; `path` is its file's full path. False after its
// error box.
bool ApplyIniItem(const TkvIni& ini, const TIniItem& item, const std::string& path, const std::string& installLog)
{
  TInstallActions& log = InstallActions();
  if (ini.Action == TkvInstallAction::remove) {
    // Recorded for rollback only, through the backup of the whole file.
    log.RemoveIniParam(path, item.Section, item.Param);
    ItemDone(TV_KIND_INIFILES, &item.Record);
    return true;
  }
  const bool fileExisted = FileOrFolderExists(path);
  // No stored value holds a line break, so this default tells a missing parameter from
  // an empty one.
  const std::string missing = "\r\n";
  std::string oldValue;
  ReadIniString(path, item.Section, item.Param, oldValue, missing);
  // A parameter that is present but empty reads as "" and counts as existing; an absent one reads
  // back the default and is stored as an empty old value.
  const bool existed = oldValue != missing;
  if (!existed) oldValue.clear();
  if (existed && HasFlag(ini.Flags, TkvFlag::dont_overwrite)) return true;

  TkvFlags flags = ini.Flags;
  // Made here, not by the ini writer, so that rollback takes the folders away again.
  if (!fileExisted) log.CreateDirs(ExtractFilePath(path), !HasFlag(flags, TkvFlag::dont_log));
  if (log.FindFile(path) == nullptr) {
    // Backed up before its first change; a file the installation creates is deleted by
    // the uninstaller.
    const TkvFlags fileFlags =
        fileExisted || HasFlag(flags, TkvFlag::dont_log) ? FlagBit(TkvFlag::dont_log) : TkvFlags(0);
    if (log.AddFile(path, fileFlags, false) == nullptr) {
      ShowUIError("Error", "Error changing ini-file \"" + path + "\".");
      return false;
    }
  }
  // Parameters written into the install log itself, compared without case, are kept out of the
  // install log; this changes only the action's Log, because the file's backup flags were chosen
  // above.
  if (!installLog.empty() && lstrcmpiA(path.c_str(), installLog.c_str()) == 0) flags |= FlagBit(TkvFlag::dont_log);
  if (!WriteIniString(path, item.Section, item.Param, item.Value)) {
    ShowUIError("Error", "Error changing ini-file \"" + path + "\".");
    ReleaseAllIniFiles();
    return false;
  }
  // Unlike the registry, the ini action is logged only after the write has succeeded.
  TInstallIni* action = log.AddAction<TInstallIni>();
  action->IniFile = path;
  action->Section = item.Section;
  action->Param = item.Param;
  action->OldValue = oldValue;
  action->Log = !HasFlag(flags, TkvFlag::dont_log);
  ItemDone(TV_KIND_INIFILES, &item.Record);
  return true;
}

const TCharSet& ListSeparator()
{
  static const TCharSet separator = CharSet(";");
  return separator;
}

// The environment variables of one list, expanded in `scope`.
bool InstallEnvVarList(TkvMainDatabase& database, TXMLObject* scope, const TkvVariables* variables)
{
  if (variables == nullptr) return true;
  bool changed = false;
  TInstallActions& log = InstallActions();
  for (int i = 0; i < variables->Count(); ++i) {
    const TkvVariable& variable = *variables->Items(i);
    if (variable.VarType != TkvVarType::vtEnvVar || !IsConditionTrue(&variable)) continue;
    const std::string name = ExpandVars(scope, variable.Name);
    std::string value = ExpandVars(scope, variable.Value);
    const bool system = HasFlag(variable.Flags, TkvFlag::sys_envvar);
    const bool addPath = HasFlag(variable.Flags, TkvFlag::add_path);
    const std::string old = ReadEnvVar(name, system);
    // With dont_overwrite only a non-empty old value is kept; an empty one is replaced.
    if (HasFlag(variable.Flags, TkvFlag::dont_overwrite) && !old.empty()) continue;
    if (addPath) {
      value = NormalizePathList(value, true);
      if (value.empty()) continue;
    }
    // The action holds the value to add, before the merge below, together with the old value.
    TInstallEnvVar* action = log.AddAction<TInstallEnvVar>();
    action->Log = !HasFlag(variable.Flags, TkvFlag::dont_log);
    action->Name = name;
    action->Value = value;
    action->OldValue = old;
    action->Existed = EnvVarExists(name, system);
    action->AddPath = addPath;
    action->SysVar = system;
    if (addPath) {
      const std::string separator = old.empty() || old.back() == ';' ? "" : ";";
      // For example, old "C:\A" and added "C:\B;C:\A" give "C:\A;C:\B;C:\A", which normalizes to
      // "C:\A;C:\B"; an old value that ends in ';' gets no second separator.
      value = NormalizePathList(old + separator + value, false);
    }
    try {
      // A failed write returns at once, so neither the reboot flag nor the broadcast happens for
      // the variables already written.
      if (!WriteEnvVar(name, value, system)) return false;
    } catch (const EInOutError&) {
      return false;  // the Windows 95 family's autoexec.bat could not be rewritten
    }
    changed = true;
  }
  if (changed) {
    if (OSInfo().IsWin9xFamily()) {
      // On the Windows 95 family the new environment takes effect only after a restart, so the run
      // is marked for one.
      SetVariable(&database, "Reboot", "1");
    } else {
      DWORD_PTR result = 0;
      // Running programs are told to reload the environment; hung windows are skipped and the wait
      // is capped at 5000 ms.
      SendMessageTimeoutA(HWND_BROADCAST, WM_WININICHANGE, 0, reinterpret_cast<LPARAM>("Environment"),
                          SMTO_ABORTIFHUNG, 5000, &result);
    }
  }
  return true;
}

}  // namespace

bool InstallRegistry(TkvPackage* package, TkvComponent* component, intptr_t /*argument*/)
{
  for (int i = 0; i < component->Registry->Count(); ++i) {
    const TkvReg& reg = *component->Registry->Items(i);
    if (!IsConditionTrue(&reg)) continue;
    // This first expansion serves only the plug-in's veto; a vetoed item is skipped without
    // ItemDone.
    const TRegItem announced(package, reg);
    if (ItemVetoed(TV_KIND_REGISTRY, &announced.Record)) continue;
    // Expanded again: a plug-in may have changed variables.
    if (!ApplyRegItem(reg, TRegItem(package, reg))) return false;
  }
  // The first failing item ends the phase, and the items before it stay applied.
  return true;
}

bool InstallIniFiles(TkvPackage* package, TkvComponent* component, intptr_t argument)
{
  // The install log path is expanded the same way as an item's file, so the comparison in
  // ApplyIniItem sees both in one form.
  const std::string installLog =
      argument != 0 ? ExpandIniFileName(*reinterpret_cast<const std::string*>(argument)) : std::string();
  // A set, so each touched file is released once, in sorted order, however many of its items were
  // written.
  std::set<std::string> written;
  bool result = true;
  for (int i = 0; i < component->IniFiles->Count() && result; ++i) {
    const TkvIni& ini = *component->IniFiles->Items(i);
    if (!IsConditionTrue(&ini)) continue;
    const TIniItem announced(package, ini);
    if (ItemVetoed(TV_KIND_INIFILES, &announced.Record)) continue;
    // Expanded again: a plug-in may have changed variables.
    const TIniItem item(package, ini);
    const std::string path = ExpandIniFileName(item.IniFile);
    // Inserted before the change, so that a file whose item failed is still released.
    written.insert(path);
    try {
      result = ApplyIniItem(ini, item, path, installLog);
    } catch (const EInOutError&) {
      // The file exists but cannot be opened for the change.
      ShowUIError("Error", "Error changing ini-file \"" + path + "\".");
      result = false;
    }
  }
  // The cache writes on release: a file that cannot be written fails here.
  for (const std::string& path : written) {
    // Every file is released even after a failure, but only the first error shows a box.
    if (!ReleaseIniFile(path) && result) {
      ShowUIError("Error", "Error changing ini-file \"" + path + "\".");
      result = false;
    }
  }
  return result;
}

bool InstallEnvVars(TkvMainDatabase& database)
{
  // The main database's variables expand in the database's scope, and each package's variables in
  // that package's scope.
  if (!InstallEnvVarList(database, &database, database.Variables.get())) return false;
  for (int i = 0; i < database.Packages->Count(); ++i) {
    TkvPackage* package = database.Packages->Items(i);
    if (!InstallEnvVarList(database, package, package->Variables.get())) return false;
  }
  return true;
}

std::string NormalizePathList(const std::string& list, bool shortNames)
{
  // Short names replace the parts only when asked for and only on the Windows 95 family; on other
  // systems they are still used to find repeats.
  const bool useShort = shortNames && OSInfo().IsWin9xFamily();
  std::string result;
  const int count = WordCount(list, ListSeparator());
  for (int n = 1; n <= count; ++n) {
    // ExtractWord counts from 1; "C:\A; ;C:\A;C:\B" has four parts, the blank one is dropped and
    // the repeat skipped, giving "C:\A;C:\B".
    const std::string part = Trim(ExtractWord(n, list, ListSeparator()));
    if (part.empty()) continue;
    const std::string shortForm = ShortPathName(part);
    // A part is dropped if either its own form or its short form is already in the result, so the
    // long and short spellings of one folder appear only once.
    if (IsWordPresent(part, result, ListSeparator(), false) || IsWordPresent(shortForm, result, ListSeparator(), false))
      continue;
    if (!result.empty()) result += ';';
    result += useShort ? shortForm : part;
  }
  return result;
}
