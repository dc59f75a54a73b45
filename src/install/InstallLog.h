// The install log: the ini-format record of an installation that the uninstaller reads.
// It is written only when the installation registers an uninstaller.
#pragma once

#include <string>

// The log's sections by number, as the action classes and phases write them.
enum class TLogSection {
  CopyFiles, AddReg, AddIni, Shortcuts, CreateDirs, CreateKeys, RegServers, RegFonts, SharedFiles,
  PreRunApp, RunApp, SharedAssemblies, EnvVars
};
const char* LogSectionName(TLogSection section);

// Whether this run writes the install log.
bool InstallLogOn();
// One key of a section; nothing when the log is off. Writes report no errors: the log is
// the uninstaller's aid, never a reason to fail the installation.
void WriteInstallLog(TLogSection section, const std::string& key, const std::string& value);
void WriteInstallLog(const std::string& section, const std::string& key, const std::string& value);
// Whether the log (when on) holds the key in the section.
bool InstallLogHasKey(TLogSection section, const std::string& key);
