// Package files: a cabinet followed by a trailer, appended to the setup program (the
// main package) or in a ".kvp" file of its own. Finding and checking them, the copy of
// the setup program that resumes an installation, and each package's own database.
#pragma once
#include <cstdint>
#include <string>

#include "database/KVClasses.h"
#include "engine/PackageTrailer.h"

// Finds and checks the package file of `package.FullFileName` and sets its paths, sizes
// and flags; the main package also gives TempFolder + "Resume.exe". Shows its own errors.
bool LocatePackage(TkvPackage& package);
// True when folder (given a trailing backslash) + name exists, or once a plug-in has
// named a folder that holds it; false aborts the installation.
bool FindPackageFile(const std::string& name, std::string& folder);
// Merges TempPath + "db.pdb" into the package and sets its variable "Presetup". Parser
// errors propagate.
bool LoadPackageDatabase(TkvPackage& package);
// The deciphered text of a package database file; empty when it cannot be read.
std::string ReadPackageDatabaseFile(const std::string& path);
