// The settings an installation changes besides files: registry values, ini-file parameters
// and environment variables. Every change is recorded in the action log as it is made.
#pragma once

#include <cstdint>
#include <string>

#include "database/KVClasses.h"

// Phase callbacks over one component's items, whose texts expand in `package`'s scope.
// False when an item failed; its error box has been shown.
bool InstallRegistry(TkvPackage* package, TkvComponent* component, intptr_t argument);
// `argument`: the address of the install log's path (a std::string), or 0. Parameters
// written into the install log itself are never install-log records.
bool InstallIniFiles(TkvPackage* package, TkvComponent* component, intptr_t argument);
// The environment variables of the main database, then of each package in list order;
// stops at the first list whose write fails.
bool InstallEnvVars(TkvMainDatabase& database);

// The parts of a ";" list trimmed, without empty parts or repeats (also by short name),
// joined by ";"; with `shortNames` on the Windows 95 family the short names.
std::string NormalizePathList(const std::string& list, bool shortNames);
