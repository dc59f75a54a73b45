// Stopping a run for a restart and preparing what continues it at the next logon.
#pragma once

#include <string>

#include "database/KVClasses.h"

// Records where the run stops, saves the state into the engine's temporary folder and
// suspends the run: every walk stops at its next test.
void SuspendInstallation(TkvInstallState state, const std::string& data);
// After every successful run: files in use are scheduled for the restart and, for a
// suspended run, a copy of the setup program is set to resume it once at the next logon.
// False when the resume cannot be prepared (the run must then be rolled back).
bool FinishInstallation();

// Where a suspended run's resume command is registered.
constexpr const char* RunOnceKey = "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce\\";
