// The variables the engine defines from the running system and the command line, and the
// silent settings' overrides of a repair run.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "database/KVClasses.h"

// The folder and system variables, SystemLangID, UserLangID, SourcePath (the folder of
// `exeName`), OSPlatform, OSVersion, QuickLaunch, ParamStr (what follows the program on
// `commandLine`), SilentMode and the environment, in that order. All are predefined except
// SilentMode, which keeps an existing value and otherwise is 1 with the "s" switch, else 0.
void SetRunTimeVariables(TkvMainDatabase& database, const std::string& exeName, const std::string& commandLine);

// Every variable of `settings` whose condition holds, then the var: switches in their
// command-line order, set in the main database.
void ApplySilentSettings(TkvMainDatabase& database, const TkvSilentSettings& settings,
                         const std::vector<std::pair<std::string, std::string>>& switchVariables);
