// The installation engine's run-wide state and its walks over the components. The driver
// fills in what it owns before the run; the phases read it.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "database/KVClasses.h"

struct TInstallEngine {
  TkvMainDatabase* Database = nullptr;
  std::string ExeName;       // the setup program that installs; its folder is the source medium
  std::string UnpackerPath;  // the cabinet component
  std::string TempFolder;    // the run's own folder (trailing backslash): state of a suspended run
  HWND MainWindow = nullptr;
  bool ResumeMode = false;        // skip phases until the one recorded in InstallState
  bool RepairMode = false;        // the copy rules reinstall files that are the same
  bool InstallSuspended = false;  // the run stops where it is, for a restart
  // Fixed at the start of the run.
  std::string InstallLogPath;
  bool LogOn = false;  // the install log is written (the variable Uninstall)
};
extern TInstallEngine Engine;

// A phase's step over one component's items, whose texts expand in `package`'s scope.
// False when an item failed (its error box has been shown).
using TComponentCallback = bool (*)(TkvPackage* package, TkvComponent* component, intptr_t argument);

// Every component of the main database in list order, with the package it belongs to.
// False at the first callback that fails; true at once after a callback that suspended
// the run.
bool ForEachComponent(TComponentCallback callback, intptr_t argument);
// The same over the first package's components only.
bool ForEachFirstPackageComponent(TComponentCallback callback, intptr_t argument);

// The first package's temporary folder, where the tools it carries lie; empty without
// packages.
std::string FirstPackageTempPath();

// The item events of a phase of kind `kind`, with its item record. EV_BEFOREPROCESSITEM:
// true when a plug-in asks to skip the item.
bool ItemVetoed(int kind, const void* record);
void ItemDone(int kind, const void* record);
