// What a package gets from the product itself unless its project brings its own.
#pragma once

#include <string>
#include <vector>

#include "database/lvXMLParser.h"

// The standard wizard plug-in, and the language files beside it.
inline constexpr const char* StandardWizardID = "TarvexWizard";
inline constexpr const char* StandardWizardLibrary = "TarvexWizard.dll";

// When the main package of the project `root` names no plug-in, makes the standard wizard its
// plug-in (adding the package and list elements it needs) and returns true; the wizard and
// its language files are taken from the first of `folders` that holds the library. Returns
// false when the package names a plug-in of its own. Raises EProjectError when the wizard is
// needed and none of `folders` holds it.
bool AddStandardWizard(TXMLTag& root, const std::vector<std::string>& folders);

// The standard uninstaller.
inline constexpr const char* StandardUninstallerProgram = "Uninstall.exe";

// When the project sets the variable Uninstall true and its main package names no
// uninstaller (attribute uninstall), makes the standard one the package's uninstaller,
// taken from the first of `folders` that holds it, and returns true; false when none is
// asked for or the package names its own. Raises EProjectError when it is needed and
// none of `folders` holds it.
bool AddStandardUninstaller(TXMLTag& root, const std::vector<std::string>& folders);
