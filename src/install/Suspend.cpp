/*
 * Ends a run in one of two ways: by suspending it, which saves its state for a later resume, or by
 * finishing it. Finishing schedules the replacement of files in use and, for a suspended run,
 * registers a one-time resume at the next logon. SuspendInstallation sets the flag that
 * FinishInstallation reads.
 */
#include "install/Suspend.h"

#include "install/Actions.h"
#include "install/Engine.h"
#include "lib/lvFileUtils.h"
#include "lib/lvRegIni.h"
#include "lib/lvUtils2.h"
#include "plugins/KVPlugins.h"

void SuspendInstallation(TkvInstallState state, const std::string& data)
{
  TkvMainDatabase& database = *Engine.Database;
  database.InstallState = state;
  database.InstallStateData = data;
  // A state that cannot be saved still suspends: the resume then reports it.
  InstallActions().SaveInstallState(Engine.TempFolder);
  Engine.InstallSuspended = true;
}

bool FinishInstallation()
{
  // New files left waiting beside files in use would never take their place.
  if (!InstallActions().ScheduleReplacements()) {
    ShowUIError("Error", "Cannot replace the files that are in use at the next restart.");
    return false;
  }
  // Replacements are scheduled for every run; only a suspended run goes on to the resume steps.
  if (!Engine.InstallSuspended) return true;

  const std::string tempDir = IncludeTrailingBackslash(GetTempDir());
  std::string name;
  UniqueFileName(tempDir, "kv", ".exe", name, true);
  const std::string program = tempDir + name;
  if (!CopyFileTo(Engine.TempFolder + "Resume.exe", program, nullptr)) {
    ShowUIError("Error", "Cannot prepare for resuming.");
    return false;
  }
  // The command names the copied program, the temporary folder without its trailing backslash, and
  // the setup program, each one quoted.
  const std::string command = "\"" + program + "\" /resume:\"" + ExcludeTrailingBackslash(Engine.TempFolder) +
                              "\" /exename:\"" + Engine.ExeName + "\"";
  std::string valueName;
  RegUniqueValueName(RunOnceKey, "kv", valueName);
  if (!RegWriteString(RunOnceKey, valueName, command)) {
    // The copied program is deleted, so a failed preparation leaves no stray copy behind.
    DeleteFileA(program.c_str());
    ShowUIError("Error", "Cannot prepare for resuming.");
    return false;
  }
  return true;
}
