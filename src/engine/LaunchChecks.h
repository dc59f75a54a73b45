// Whether the installation may run here: the system and its version, administrative
// rights, the package's launch conditions and the plug-ins' say.
#pragma once

#include "database/KVClasses.h"

// True when every check passes; the first that fails shows its warning (a launch
// condition without a message, or a plug-in that objects, shows none) and ends them.
bool RunLaunchChecks(TkvMainDatabase& database);
