// What an installation may touch on the machine, recorded so that two moments can be
// compared: the file trees under chosen folders and the registry trees under chosen keys.
// Rollback is judged by such snapshots, never by the action log's own account.
#pragma once

#include <map>
#include <string>
#include <vector>

class TMachineSnapshot {
public:
  // Every file and folder below `folder` (which itself may be missing): size, last-write
  // time, attributes and a content hash of each file; attributes of each folder (a
  // folder's own time changes with its content and says nothing of its own).
  void AddFolder(const std::string& folder);
  // The key (a registry path such as "HKCU\Software\Vendor") and every key below it,
  // empty ones too, with each value's type and data.
  void AddKey(const std::string& keyPath);

  // Drops the last-write times of these files: for files that a run writes anew, whose
  // time says when, not what.
  void ForgetTimes(const std::vector<std::string>& files);
  // Drops these files altogether: records a run keeps of itself, whose content says how
  // the run went, not what it installed.
  void Forget(const std::vector<std::string>& files);

  // One readable line per difference, from this snapshot to `later`; empty when equal.
  std::vector<std::string> Differences(const TMachineSnapshot& later) const;

private:
  // "file <path>", "folder <path>", "key <path>", "value <key>\[<name>]" to a description.
  std::map<std::string, std::string> entries_;
};

// A snapshot of the folders and keys.
TMachineSnapshot TakeSnapshot(const std::vector<std::string>& folders, const std::vector<std::string>& keys);
