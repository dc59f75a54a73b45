// The variables the program defines itself from the running system, and the system's
// sources for registry and ini-file variables. Windows only.
#pragma once

#include "database/KVClasses.h"

// BootDrive, the Windows and shell folders, the registry folders, BDE, Delphi, Date and
// the IIS folders, in that order; each overrides a same-named variable of the packages.
void DefinePredefinedFolders(TkvMainDatabase& database);
// One predefined variable per entry of the process environment that no variable of the
// database has yet.
void DefineEnvironmentVariables(TkvMainDatabase& database);
// Registry variables through the registry path helpers, ini variables through the ini
// cache.
void InstallVariableSources();
