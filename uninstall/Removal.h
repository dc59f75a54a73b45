// Undoing an installation by its install log, in an order that keeps the machine sound at
// every step: the programs that prepare the removal first, registrations before the files
// they name, files before their folders, values before their keys, the programs that
// follow the removal last. What cannot go now goes at the next restart when that can be
// arranged; what cannot go at all is reported.
#pragma once
#include <windows.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "UninstallLog.h"

// Told each item of the removal as its turn comes.
using TItemReport = std::function<void(const std::string& item)>;

struct TRemovalResult {
  bool Prepared = true;  // false: a program that prepares the removal failed, nothing was removed
  std::string FailedProgram;
  std::vector<std::string> NotRemoved;  // as the install log names them
  bool RestartNeeded = false;           // files or folders go at the next restart
  bool RemoveProgram = false;           // the running uninstaller goes once it has ended,
  std::vector<std::string> ProgramFolders;  // and then these folders when empty, inner first
};

class TRemoval {
public:
  // `program`: the running uninstaller, whose own removal RemoveSelf arranges.
  TRemoval(const TUninstallLog& log, const std::string& program);

  // The number of items Run reports.
  int ItemCount() const;
  // `owner` is the window of the programs that the removal starts.
  TRemovalResult Run(HWND owner, const TItemReport& item);

private:
  bool Shared(const std::string& path) const;
  // Whether a shared file has users besides this installation.
  bool StillUsed(const std::string& path) const;
  // Lowers the count of a shared file; true when the file is to go.
  bool ReleaseShared(const std::string& path);
  // A file: deleted, or scheduled for the next restart, or reported.
  void DeleteItem(const std::string& path);
  void NotRemoved(const std::string& item);

  bool RunPreparations(HWND owner, const TItemReport& item);
  void UnregisterServers(const TItemReport& item);
  void RemoveFonts(const TItemReport& item);
  void RemoveAssemblies(HWND owner, const TItemReport& item);
  void DeleteShortcuts(const TItemReport& item);
  void DeleteFiles(const TItemReport& item);
  void RemoveRegistryValues(const TItemReport& item);
  void RemoveIniParams(const TItemReport& item);
  void RemoveEnvironmentEntries(const TItemReport& item);
  void RemoveKeys(const TItemReport& item);
  void RemoveFolders(const TItemReport& item);
  void RunFollowers(HWND owner, const TItemReport& item);
  void DeleteLog();
  void PlanProgramRemoval();

  const TUninstallLog& log_;
  std::string program_;
  std::vector<std::string> files_;        // copied and shared files, in the log's order
  std::set<std::string> shared_;          // upper case, as every set of paths here
  std::set<std::string> kept_;            // files whose registration stayed
  std::vector<std::string> scheduled_;    // upper case: what goes at the next restart
  TRemovalResult result_;
};

// Once the finish is told: the running uninstaller and its folders go after it has
// ended, as the result says, or at the next restart when that cannot be arranged. Whether
// a restart is needed for it.
bool RemoveSelf(const TRemovalResult& result);
