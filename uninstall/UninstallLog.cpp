#include "UninstallLog.h"

TUninstallLog::TUninstallLog(const std::string& path)
    // As the setup program writes it: comments skipped, key-value lines only, blanks
    // around "=" trimmed, quotes kept.
    : path_(path), file_(path, true, true, true, true, false)
{
}

std::vector<std::string> TUninstallLog::Keys(const std::string& section) const
{
  TIniLines keys;
  file_.ReadSection(section, keys);
  return keys;
}

std::string TUninstallLog::Value(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const
{
  return file_.ReadString(section, key, defaultValue);
}
