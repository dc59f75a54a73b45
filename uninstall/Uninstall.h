// The uninstaller's run: started as the application's uninstall entry says,
//   Uninstall.exe "<install log>" [/S]
// it asks (unless /S), removes or starts the repair, and tells how it went.
#pragma once

#include <string>

// The exit codes.
enum TUninstallExit : int {
  ueRemoved = 0,           // the application is removed
  ueCancelled = 1,         // the user chose Cancel: nothing changed
  ueNoLog = 2,             // the install log cannot be read: nothing changed
  ueNoRights = 3,          // the installation needs administrative rights the user lacks: nothing changed
  ueNotPrepared = 4,       // a program that prepares the removal failed: nothing changed
  ueRestart = 5,           // removed, but files in use go at the next restart
  ueIncomplete = 6,        // items could not be removed (the finish box lists them)
  ueRepairStarted = 7,     // the user chose Repair: the setup program runs on
  ueRepairNotStarted = 8,  // the setup program could not be started
};

int RunUninstall(const std::string& commandLine);
