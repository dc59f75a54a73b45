// The application's entry in the system's list of installed programs: where the removal
// takes the application's name from, and whether and how it can be repaired.
#pragma once

#include <string>

#include "UninstallLog.h"

struct TUninstallEntry {
  std::string Key;  // registry path; empty when the application has no entry
  std::string DisplayName, SilentSettings, InstallSourceFile;
};

// Whether `key` is an entry of the list (a key below it), not the list itself.
bool IsUninstallEntryKey(const std::string& key);

// The entry the installation recorded among its "CreateKeys" for the application ID;
// else the one the system lists for it, the machine's first.
TUninstallEntry FindUninstallEntry(const TUninstallLog& log, const std::string& appId);

// The setup program can repair the application: it saved the silent settings and is
// still where the application was installed from.
bool RepairPossible(const TUninstallEntry& entry);

// Starts the setup program with "/repair" and the application ID, without waiting: it
// installs Uninstall.exe again, which must not be running then. False when it could not
// be started.
bool StartRepair(const TUninstallEntry& entry, const std::string& appId);
