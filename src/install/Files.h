// The file phase of an installation: every package's cabinet entries matched to the file
// items of their components and extracted straight into their targets, then the external
// files copied from the source medium, and the file items that remove files. Every change
// is recorded in the action log as it is made.
#pragma once

#include <cstdint>
#include <string>

#include "database/KVClasses.h"

// ForEachComponent step: the component's file items whose Action is remove.
bool RemoveFileItems(TkvPackage* package, TkvComponent* component, intptr_t argument);
// The copy of the file phase: every package's cabinet, then the external files. The run
// calls it on its worker thread; events reach the plug-ins through SendEvent as usual.
bool CopyPackageFiles();

// Counts one more user of the shared file `path` under SharedDLLs, unless this
// installation's log already counted it; a file that was there before, uncounted, counts
// as used once already. The old count comes back on rollback. False when the count could
// not be written. This form asks the action log whether the file existed.
bool IncrementSharedCount(const std::string& path);
bool IncrementSharedCount(const std::string& path, bool existed);

// Whether the system's file protection guards `path` (SfcIsFileProtected of sfc.dll,
// bound at run time; without it nothing is protected).
bool IsSystemProtected(const std::string& path);
