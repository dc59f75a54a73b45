// What an installation leaves for its uninstaller: the uninstaller's texts in the install
// log, Uninstall.exe in the installation folder, the entry in the system's list of
// installed programs and the silent settings for a repair run. And, before installing,
// the removal of what an earlier installation to the same install log referred to.
#pragma once

#include <string>

// The run's first records: AppID, AdminRights and the language file's "Uninstall."
// sections, each under its name without that prefix.
void WriteUninstallTexts();

// Copies `source` to `target` for the installation itself (uninstaller, assembly tool),
// backed up for rollback; `log` puts it into the install log. A missing source is nothing
// to copy (true). False after the box "Cannot copy system file".
bool InstallSystemFile(const std::string& source, const std::string& target, bool log);

// Uninstall.exe (counted as a shared file) and gacutil.exe from the first package into
// `baseFolder`. False when one could not be copied: an installation without its
// uninstaller must not count as done.
bool PlaceUninstaller(const std::string& baseFolder);

// The uninstall key (machine-wide, else the user's) with its values, and unless the
// variable DisableRepair is true, the silent settings beside the install log.
void RegisterUninstall(const std::string& baseFolder);

// The shortcuts, empty folders and uninstall key of an earlier installation whose install
// log lies where this one's will.
void RemoveOldReferences();
