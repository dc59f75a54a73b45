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
