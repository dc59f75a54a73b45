// A package project: the package database in its own schema plus build-only attributes
// that say where each packed file comes from on the build machine. Reading a project
// checks everything that would make a broken package and plans the package files.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CabinetWriter.h"
#include "database/lvXMLParser.h"

// A project that cannot give sound packages; the message names the item.
class EProjectError : public std::runtime_error {
public:
  explicit EProjectError(const std::string& message, int line = 0) : std::runtime_error(message), Line(line) {}
  int Line;  // of the item in the project; 0 when there is none
};

// One package file to write: its cabinet entries in cabinet order.
struct TPackagePlan {
  std::string OutputName;  // "setup.exe" or "<FileName>.kvp"
  bool Main = false;
  std::vector<TCabinetEntry> Entries;
  uint64_t PresetupSize = 0;  // every entry outside "data\"
  uint64_t DataSize = 0;      // the entries under "data\"
};

// One cabinet folder counts its entries and its 32 KB data blocks in 16 bits; past
// these, the counts wrap and the cabinet is corrupt.
constexpr size_t MaxCabinetEntries = 65535;
constexpr uint64_t MaxCabinetBytes = 65535ull * 32768;

// Raises EProjectError, naming `what`, for entries that one cabinet folder cannot count.
void CheckCabinetLimits(const std::string& what, const std::vector<TCabinetEntry>& entries);

struct TProjectPlan {
  std::vector<TPackagePlan> Packages;  // the main package first
};

// Plans the packages of the project `root`, read from `projectPath`; relative sources are
// looked up beside the project, then in each of `searchDirs` in order. Raises EProjectError
// for a project that would give a broken package.
TProjectPlan PlanProject(const TXMLTag& root, const std::string& projectPath,
                         const std::vector<std::string>& searchDirs);
