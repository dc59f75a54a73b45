// The shortcut phase: shell links made or removed, their folders created and logged.
#pragma once

#include <cstdint>

#include "database/KVClasses.h"

// Phase callback over one component's shortcuts; a link that cannot be written is
// reported and skipped, so it always succeeds.
bool InstallShortcuts(TkvPackage* package, TkvComponent* component, intptr_t argument);
