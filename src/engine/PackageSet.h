// What will be installed: the install type and features the wizard starts from, then
// the components the user's selection needs and the packages that supply them.
#pragma once

#include <string>

#include "database/KVClasses.h"

// Driver step 17: the install type and features the wizard starts from.
void InitialSelection(TkvMainDatabase& database, const TkvSilentSettings& silentSettings,
                      bool repairMode, bool resumeMode);
// Driver step 22.2: marks the components the selection needs, drops the rest, and
// locates, prepares and loads the further packages that supply them. `exeName` is the
// setup program's path (the main package's name at run time). False after its box.
bool ResolvePackages(TkvMainDatabase& database, const std::string& exeName);
