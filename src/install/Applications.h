// Programs and documents the components start: before the dialogs, before and after the
// installation; the uninstall-time ones are only written into the install log.
#pragma once

#include <cstdint>

#include "database/KVClasses.h"

// Phase callback: the component's applications of the moment `argument` (a TkvWhenStart).
// While one runs, InstallState and InstallStateData name it, so that a log-off suspends
// the run there and the resumed run continues after it. False when an application whose
// exit code counts failed; true at once when the run was suspended meanwhile.
bool RunApplications(TkvPackage* package, TkvComponent* component, intptr_t argument);
