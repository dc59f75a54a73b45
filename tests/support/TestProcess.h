// Starting Windows programs from tests, and the per-program Windows version that
// Wine reports to them.
#pragma once
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "lib/lvHandles.h"

struct TRunOptions {
  // Environment variables to set (or, with an empty value, remove) for the child.
  std::vector<std::pair<std::string, std::string>> Environment;
  std::string CurrentDirectory;
  DWORD TimeoutMs = 60000;
  HANDLE Token = nullptr;  // start the program as this token's user (not owned)
};

// Runs `commandLine` and waits; returns the exit code, or a failing CHECK when the
// program cannot be started or does not end in time.
DWORD RunProgram(const std::string& commandLine, const TRunOptions& options = {});

// A primary token of this process's user in which the Administrators group only denies
// access: what the programs of a user without administrative rights run with.
TKernelHandle LimitedUserToken();

// While alive, Wine reports `version` ("win95", "win98", "winme", "nt40", "win2k",
// "winxp") to programs whose file is named `exeFileName`.
class TReportedWindowsVersion {
public:
  TReportedWindowsVersion(const std::string& exeFileName, const std::string& version);
  ~TReportedWindowsVersion();
  TReportedWindowsVersion(const TReportedWindowsVersion&) = delete;
  TReportedWindowsVersion& operator=(const TReportedWindowsVersion&) = delete;

private:
  std::string keyPath_;
};

// Test folders and files.
std::string EnvOrFail(const char* name);
std::string MakeTestFolder(const std::string& name);  // fresh, under the prefix's temp folder
void WriteTextFile(const std::string& path, const std::string& text);
std::string ReadTextFile(const std::string& path);
std::vector<std::string> FolderEntries(const std::string& folder);  // names, without . and ..
bool PathExists(const std::string& path);
// Removes a key with all its subkeys through the raw API (test set-up and clean-up).
void DeleteRegistryTree(HKEY root, const std::string& subKey);
// Everyone may read the existing key, nobody may change it (its ACL still may be).
void DenyKeyChanges(HKEY root, const std::string& subKey);
// Sets a file's last-write time, given in UTC or in local time.
void SetLastWriteUtc(const std::string& path, WORD year, WORD month, WORD day, WORD hour, WORD minute,
                     WORD second, WORD milliseconds = 0);
void SetLastWriteLocal(const std::string& path, WORD year, WORD month, WORD day, WORD hour, WORD minute,
                       WORD second, WORD milliseconds = 0);

// A process environment variable for the object's lifetime.
class TEnvVar {
public:
  TEnvVar(const char* name, const std::string& value);
  ~TEnvVar();
  TEnvVar(const TEnvVar&) = delete;
  TEnvVar& operator=(const TEnvVar&) = delete;

private:
  const char* name_;
};
