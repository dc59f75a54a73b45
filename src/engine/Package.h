// Package files: a cabinet followed by a trailer, appended to the setup program (the
// main package) or in a ".kvp" file of its own. Finding and checking them, the copy of
// the setup program that resumes an installation, and each package's own database.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "database/KVClasses.h"

#pragma pack(push, 1)
// The last 26 bytes of a package, unless extra bytes follow; little-endian.
struct TPackageTrailer {
  uint32_t StubSize;     // leading bytes that are the setup program (main package only)
  uint32_t PackageSize;  // file length up to the end of the trailer
  uint32_t PresetupSize;
  uint32_t DataSize;
  uint32_t Flags;
  char Marker[6];        // "KVPEND"
};
#pragma pack(pop)
static_assert(sizeof(TPackageTrailer) == 26);
static_assert(offsetof(TPackageTrailer, StubSize) == 0);
static_assert(offsetof(TPackageTrailer, PackageSize) == 4);
static_assert(offsetof(TPackageTrailer, PresetupSize) == 8);
static_assert(offsetof(TPackageTrailer, DataSize) == 12);
static_assert(offsetof(TPackageTrailer, Flags) == 16);
static_assert(offsetof(TPackageTrailer, Marker) == 20);

// Package flags.
enum : int32_t {
  pfScrambled = 1,          // the cabinet bytes are scrambled
  pfNoPresetupWindow = 2,
  pfNoPresetupDisplay = 4,  // no splash, no pre-setup window, no pause
};

// The trailer must lie within this many bytes at the end of the file.
constexpr uint32_t PackageTailSize = 65536;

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
