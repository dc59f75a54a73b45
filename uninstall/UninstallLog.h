// The install log an installation left, read whole at the start: the removal and the
// texts come from this copy, so that the file itself may go at any moment.
#pragma once

#include <string>
#include <vector>

#include "lib/lvIniFile.h"

class TUninstallLog {
public:
  // Raises EInOutError (lib/lvFileUtils.h) when the file exists but cannot be read.
  explicit TUninstallLog(const std::string& path);

  const std::string& Path() const { return path_; }
  // The keys of a section, in the order of the file.
  std::vector<std::string> Keys(const std::string& section) const;
  // The value of a key; `defaultValue` when the section lacks it.
  std::string Value(const std::string& section, const std::string& key, const std::string& defaultValue = "") const;

private:
  std::string path_;
  // Read-only: it keeps no handle on the file. Its look-ups move its search position.
  mutable TlvIniFile file_;
};
