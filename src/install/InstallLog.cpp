/*
 * Maps the log's sections to their ini names by position. Every write and lookup is gated on
 * InstallLogOn, so a run without a log touches no file.
 */
#include "install/InstallLog.h"

#include "install/Engine.h"
#include "lib/lvIniFile.h"

const char* LogSectionName(TLogSection section)
{
  static const char* const names[] = {"CopyFiles",  "AddReg",     "AddIni",    "Shortcuts", "CreateDirs",
                                      "CreateKeys", "RegServers", "RegFonts",  "SharedFiles", "PreRunApp",
                                      "RunApp",     "SharedAssemblies", "EnvVars"};
  // The enumerator's value indexes the names, so the array must keep the enum's order: SharedFiles
  // is 8 and gives "SharedFiles".
  return names[static_cast<int>(section)];
}

// The log counts as on only when the flag is set and a path is fixed.
bool InstallLogOn() { return Engine.LogOn && !Engine.InstallLogPath.empty(); }

void WriteInstallLog(TLogSection section, const std::string& key, const std::string& value)
{
  WriteInstallLog(LogSectionName(section), key, value);
}

void WriteInstallLog(const std::string& section, const std::string& key, const std::string& value)
{
  if (InstallLogOn()) WriteIniString(Engine.InstallLogPath, section, key, value);
}

bool InstallLogHasKey(TLogSection section, const std::string& key)
{
  if (!InstallLogOn()) return false;
  // No stored value holds a line break, so this default tells a missing key.
  const std::string missing = "\r\n";
  std::string value;
  ReadIniString(Engine.InstallLogPath, LogSectionName(section), key, value, missing);
  // A key stored with an empty value still counts as present.
  return value != missing;
}
