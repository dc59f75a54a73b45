/*
 * Leaves behind what an uninstaller and a later repair need, and clears what an earlier
 * installation left. Most changes pass first through the action log (AddFile, CreateKeys,
 * RecordValue) so that rollback can undo them. WriteInstallLog and the ini helpers put records
 * into the install log at Engine.InstallLogPath. RegisterUninstall also saves the run's choices as
 * a silent-settings document, and RemoveOldReferences reads the earlier install log's sections
 * back to undo its shortcuts, folders and uninstall keys.
 */
#include "install/UninstallRegistration.h"

#include <windows.h>

#include <algorithm>

#include "database/KVSelection.h"
#include "database/KVServices.h"
#include "install/Actions.h"
#include "install/Engine.h"
#include "install/Files.h"
#include "install/InstallLog.h"
#include "lib/lvFileUtils.h"
#include "lib/lvIniFile.h"
#include "lib/lvRegIni.h"
#include "lib/lvStrUtils.h"
#include "plugins/KVPlugins.h"

namespace {

// Matched without case; the part of the section name after this prefix names the install-log
// section.
const char* const SectionPrefix = "Uninstall.";

// Variables that describe the package or steer this one run: a repair takes them from
// the package again, never from the saved settings.
const char* const NotRepeated[] = {
    "PackAlgorithmVersion", "DisableRepair", "DisableRollback", "AppID",        "AppName",
    "CompanyName",          "AppHomeURL",    "AppVersion",      "AppIcon",      "AppSupportContact",
    "AppSupportURL",        "AppSupportPhone", "AppReadme",     "AppUpdateURL", "AppComments",
    "Languages",            "AutoSelectLanguage", "Uninstall",  "LogFile",      "SupportedOS",
    "MinOSVersion",         "AdminRights",   "Reboot",          "RemoveOldReferences", "InstallPlatform",
    "SilentMode",           "Charset"};

bool IsRepeated(const TkvVariable& variable)
{
  // Predefined variables are set again by every run, and variables whose condition fails do not
  // apply, so neither kind is saved.
  if (variable.Predefined || !IsConditionTrue(&variable)) return false;
  return std::none_of(std::begin(NotRepeated), std::end(NotRepeated),
                      [&](const char* name) { return SameTextAscii(variable.Name, name); });
}

// The choices of this installation, for a repair run without dialogs. False when the
// document could not be written.
bool WriteSilentSettings(const std::string& path)
{
  TkvMainDatabase& database = *Engine.Database;
  auto settings = TXMLObject::Create<TkvSilentSettings>(nullptr);
  for (int i = 0; i < database.Variables->Count(); ++i) {
    const TkvVariable& variable = *database.Variables->Items(i);
    if (!IsRepeated(variable)) continue;
    auto copy = TXMLObject::Create<TkvVariable>(settings->Variables.get());
    copy->Assign(variable);
    settings->Variables->Add(std::move(copy));
  }
  settings->ActiveInstallType = database.ActiveInstallType;
  TkvFeature* parent = nullptr;
  TkvFeature* next = nullptr;
  // The walk starts from an empty ID and follows `next` until it is null.
  for (TkvFeature* feature = Find(database.Features.get(), "", parent, next); feature;
       feature = next ? Find(database.Features.get(), std::string(next->ID), parent, next) : nullptr) {
    if (!feature->Selected) continue;
    auto chosen = TXMLObject::Create<TkvFeature>(settings->Features.get());
    chosen->ID = feature->ID;
    settings->Features->Add(std::move(chosen));
  }
  // The document is registered in the action log, unlogged, before it is written, so rollback can
  // take it away again.
  if (!InstallActions().AddFile(path, FlagBit(TkvFlag::dont_log), true)) return false;
  return settings->SaveToFile(path, "silentsettings");
}

// The keys of a section of the install log, sorted.
TIniLines SortedKeys(const std::string& section)
{
  TIniLines keys;
  ReadIniSection(Engine.InstallLogPath, section, keys);
  // Sorting puts a parent before its children, for example "C:\A" before "C:\A\B", so walking the
  // list backwards meets the children first.
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace

void WriteUninstallTexts()
{
  TkvMainDatabase& database = *Engine.Database;
  WriteInstallLog("Strings", "AppID", GetVariable(&database, "AppID", ""));
  WriteInstallLog("Strings", "AdminRights", GetVariable(&database, "AdminRights", ""));
  const std::string languageFile = LanguageFilePath();
  TIniLines sections;
  ReadIniSections(languageFile, sections);
  const size_t prefix = std::string(SectionPrefix).size();
  for (const std::string& section : sections) {
    // For example, "uninstall.Buttons" matches and is written under "Buttons".
    if (section.size() < prefix || !SameTextAscii(section.substr(0, prefix), SectionPrefix)) continue;
    TIniLines lines;
    ReadIniSectionValues(languageFile, section, lines);
    // Each line is expanded against the database, then CR becomes "||" and LF is dropped, so
    // "a\r\nb" is stored as "a||b" on one ini line.
    for (std::string& line : lines)
      line = RemoveChar(ReplaceAll(Expand(&database, line, true, true), "\r", "||"), '\n');
    WriteIniSectionValues(Engine.InstallLogPath, section.substr(prefix), lines);
  }
}

bool InstallSystemFile(const std::string& source, const std::string& target, bool log)
{
  if (!FileOrFolderExists(source)) return true;
  TInstallActions& actions = InstallActions();
  std::string path = target;
  bool copied = false;
  // A file whose backup fails is left alone: rollback could not bring it back.
  if (TInstallFile* action = actions.AddFile(target, 0, true)) {
    action->Log = log;
    // A target in use gets the copy under its temporary name, which takes the target's place at
    // the restart that FinishInstallation schedules.
    if (action->InUse) path = action->TmpFileName;
    actions.CreateDirs(ExtractFilePath(path), true);
    copied = CopyFileTo(source, path, nullptr);
  }
  if (!copied) ShowUIError("Error", "Cannot copy system file \"" + path + "\".");
  return copied;
}

bool PlaceUninstaller(const std::string& baseFolder)
{
  const std::string packageFolder = FirstPackageTempPath();
  const std::string uninstaller = baseFolder + "Uninstall.exe";
  // Checked before the copy, so the shared count knows whether an uninstaller was already there.
  const bool existed = FileOrFolderExists(uninstaller);
  // The uninstaller itself stays out of the install log, while gacutil.exe below goes into it.
  if (!InstallSystemFile(packageFolder + "Uninstall.exe", uninstaller, false)) return false;
  // Several installations may share one uninstaller; its count is the uninstaller's aid,
  // and a package without one has nothing to count.
  if (FileOrFolderExists(packageFolder + "Uninstall.exe")) IncrementSharedCount(uninstaller, existed);
  return InstallSystemFile(packageFolder + "gacutil.exe", baseFolder + "gacutil.exe", true);
}

void RegisterUninstall(const std::string& baseFolder)
{
  TkvMainDatabase& database = *Engine.Database;
  const std::string tail = UninstallKeyPath + GetVariable(&database, "AppID", "App");
  TInstallActions& actions = InstallActions();
  std::string key = "HKLM" + tail;
  // Without the rights for the machine, the program is listed for this user.
  actions.CreateKeys(key, true);
  // The value is recorded before the test write, so its prior state is on record whether or not
  // the machine key can be written.
  actions.RecordValue(key, "DisplayName");
  // Writing an empty DisplayName tests for machine rights; the loop below overwrites it.
  if (!RegWriteString(key, "DisplayName", "")) {
    key = "HKCU" + tail;
    actions.CreateKeys(key, true);
  }
  // Recording the key under CreateKeys lets a later run's RemoveOldReferences find it.
  WriteInstallLog(TLogSection::CreateKeys, key, "");

  const struct {
    const char* Name;
    const char* Source;     // variable
    std::string Otherwise;  // expanded when the variable is empty
  } values[] = {
      {"DisplayName", "UninstallDisplayName", "%AppName%"},
      {"UninstallString", "", "\"" + baseFolder + "Uninstall.exe\" \"" + Engine.InstallLogPath + "\""},
      {"InstallLocation", "InstallPath", ""},
      {"InstallSource", "SourcePath", ""},
      {"InstallSourceFile", "", Engine.ExeName},
      {"InstallDate", "Date", ""},
      {"DisplayIcon", "AppIcon", ""},
      {"Publisher", "CompanyName", ""},
      {"URLInfoAbout", "AppHomeURL", ""},
      {"DisplayVersion", "AppVersion", ""},
      {"Contact", "AppSupportContact", ""},
      {"HelpLink", "AppSupportURL", ""},
      {"HelpTelephone", "AppSupportPhone", ""},
      {"Readme", "AppReadme", ""},
      {"URLUpdateInfo", "AppUpdateURL", ""},
      {"Comments", "AppComments", ""},
  };
  for (const auto& value : values) {
    std::string text = GetVariable(&database, value.Source, "");
    // The variable wins; only when it is empty is the fallback expanded, so DisplayName defaults
    // to the expanded %AppName%.
    if (text.empty()) text = ExpandVars(&database, value.Otherwise);
    // A value with no text is not written at all, so it is neither recorded nor left empty in the
    // key.
    if (text.empty()) continue;
    actions.RecordValue(key, value.Name);
    RegWriteString(key, value.Name, text);
  }
  if (GetVariableBool(&database, "DisableRepair", false)) return;
  // For an install log "C:\App\install.log", the settings go to "C:\App\install.sss".
  const std::string settings = ChangeFileExt(Engine.InstallLogPath, ".sss");
  // When the document cannot be written, the entry simply lacks SilentSettings and the run goes
  // on.
  if (!WriteSilentSettings(settings)) return;
  actions.RecordValue(key, "SilentSettings");
  RegWriteString(key, "SilentSettings", settings);
}

void RemoveOldReferences()
{
  TInstallActions& actions = InstallActions();
  for (const std::string& link : SortedKeys(LogSectionName(TLogSection::Shortcuts))) {
    // Each earlier link and its .pif counterpart are handed to the action log, unlogged.
    actions.AddFile(link, FlagBit(TkvFlag::dont_log), true);
    actions.AddFile(ChangeFileExt(link, ".pif"), FlagBit(TkvFlag::dont_log), true);
  }
  const TIniLines folders = SortedKeys(LogSectionName(TLogSection::CreateDirs));
  // Walked backwards, so inner folders go before their parents; RemoveDirectoryA removes only
  // empty folders and leaves the others in place.
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) RemoveDirectoryA(folder->c_str());
  const std::string uninstallKeys = UninstallKeyPath;
  const TIniLines keys = SortedKeys(LogSectionName(TLogSection::CreateKeys));
  // The first four characters are the root, "HKLM" or "HKCU", so the path after them is compared
  // with the uninstall list.
  for (auto key = keys.rbegin(); key != keys.rend(); ++key)
    // An entry below the list, never the list itself.
    if (key->size() > 4 + uninstallKeys.size() && SameTextAscii(key->substr(4, uninstallKeys.size()), uninstallKeys))
      actions.RemoveRegKey(*key);  // a failed installation gives the earlier one its entry back
}
