/*
 * Finds the application's uninstall entry. It looks first among the keys the install log says were
 * created, then in the machine's list, then in the user's. It reads the three values the
 * uninstaller needs from that entry. The repair check and the repair start rely on those values
 * alone.
 */
#include "UninstallEntry.h"

#include <windows.h>

#include "lib/lvFileUtils.h"
#include "lib/lvHandles.h"
#include "lib/lvRegIni.h"
#include "lib/lvStrUtils.h"

namespace {

// The root's abbreviation the setup program writes: "HKLM" or "HKCU".
const size_t RootLength = 4;

// A value that is missing comes back as an empty string.
std::string EntryText(const std::string& key, const char* name)
{
  std::string text;
  RegReadText(key, name, "", text);
  return text;
}

}  // namespace

bool IsUninstallEntryKey(const std::string& key)
{
  const std::string list = UninstallKeyPath;
  // The key must be longer than the root plus the list path, so the list key itself fails. The
  // first four characters are skipped by length and are not checked.
  return key.size() > RootLength + list.size() && SameTextAscii(key.substr(RootLength, list.size()), list);
}

TUninstallEntry FindUninstallEntry(const TUninstallLog& log, const std::string& appId)
{
  TUninstallEntry entry;
  const size_t nameAt = RootLength + std::string(UninstallKeyPath).size();
  for (const std::string& key : log.Keys("CreateKeys"))
    if (IsUninstallEntryKey(key) && SameName(key.substr(nameAt), appId)) entry.Key = key;
  for (const char* root : {"HKLM", "HKCU"})
    if (entry.Key.empty() && RegHasKey(root + (UninstallKeyPath + appId))) entry.Key = root + (UninstallKeyPath + appId);
  if (entry.Key.empty()) return entry;
  entry.DisplayName = EntryText(entry.Key, "DisplayName");
  entry.SilentSettings = EntryText(entry.Key, "SilentSettings");
  entry.InstallSourceFile = EntryText(entry.Key, "InstallSourceFile");
  return entry;
}

bool RepairPossible(const TUninstallEntry& entry)
{
  return !entry.SilentSettings.empty() && FileOrFolderExists(entry.SilentSettings) &&
         !entry.InstallSourceFile.empty() && FileOrFolderExists(entry.InstallSourceFile) &&
         !IsFolder(entry.InstallSourceFile);
}

bool StartRepair(const TUninstallEntry& entry, const std::string& appId)
{
  // The command line is a modifiable string because CreateProcessA may write into it.
  std::string commandLine = "\"" + entry.InstallSourceFile + "\" /repair \"" + appId + "\"";
  const std::string folder = ExtractFilePath(entry.InstallSourceFile);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  // The setup program's own folder is used as the working folder, or the current folder when the
  // path has none.
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &process))
    return false;
  // The handles are only taken so they are released on return; nothing waits for the process.
  TKernelHandle thread(process.hThread);
  TKernelHandle running(process.hProcess);
  return true;
}
