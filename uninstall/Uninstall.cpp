/*
 * Runs one uninstall from its command line. It finds and reads the install log, takes the
 * application's name from its uninstall entry, and checks administrative rights. Unless /S is
 * given, it asks whether to remove or repair. A repair only starts the setup program. A removal
 * runs with a progress window, and its result becomes the exit code.
 */
#include "Uninstall.h"

#include <memory>

#include "Dialogs.h"
#include "Removal.h"
#include "Texts.h"
#include "UninstallEntry.h"
#include "UninstallLog.h"
#include "lib/lvFileUtils.h"
#include "lib/lvNTSecurity.h"
#include "lib/lvStrUtils.h"
#include "lib/lvUtils.h"
#include "lib/lvUtils2.h"

namespace {

// The first argument that is no switch; without one, the install log beside the program.
std::string InstallLogArgument(const std::string& commandLine)
{
  for (int i = 1; i <= ParamCountOf(commandLine); ++i) {
    const std::string argument = ParamStrOf(commandLine, i);
    // A lone "/" or "-" is too short to be a switch, so it is taken as the log's path.
    if (argument.size() >= 2 && (argument[0] == '/' || argument[0] == '-')) continue;
    if (!argument.empty()) return FullPathName(argument);
  }
  return ExtractFilePath(ModuleFileName()) + "install.log";
}

std::unique_ptr<TUninstallLog> ReadLog(const std::string& path)
{
  // A missing path or a folder gives no log, and so does a read error raised by the constructor;
  // both lead to ueNoLog.
  if (!FileOrFolderExists(path) || IsFolder(path)) return nullptr;
  try {
    return std::make_unique<TUninstallLog>(path);
  } catch (const EInOutError&) {
    return nullptr;
  }
}

}  // namespace

int RunUninstall(const std::string& commandLine)
{
  const bool silent = HasSwitch(commandLine, "s");
  MessageBoxSettings.ExtraFlags = MB_SETFOREGROUND;
  const std::string logPath = InstallLogArgument(commandLine);
  const std::unique_ptr<TUninstallLog> log = ReadLog(logPath);
  if (log == nullptr) {
    if (!silent) ShowError("The install log cannot be read:\r\n" + logPath);
    return ueNoLog;
  }

  // The setup program names the entry "App" when the package gives no application ID.
  std::string appId = log->Value("Strings", "AppID");
  if (appId.empty()) appId = "App";
  const TUninstallEntry entry = FindUninstallEntry(*log, appId);
  MessageBoxSettings.AppName = entry.DisplayName.empty() ? appId : entry.DisplayName;
  const TTexts texts(log.get(), MessageBoxSettings.AppName);

  // A machine-wide installation is removed by an administrator only: nothing is begun that
  // could not be finished.
  if ((StrToIntDefault(log->Value("Strings", "AdminRights"), 0) & 0xFF) != 0 && !IsUserAdmin()) {
    if (!silent) ShowWarning(texts(TText::NoRights));
    return ueNoRights;
  }

  if (!silent) {
    InitCommonControlsAtRunTime();
    switch (AskStart(texts, RepairPossible(entry))) {
    case TStartChoice::Cancel:
      return ueCancelled;
    case TStartChoice::Repair:
      if (StartRepair(entry, appId)) return ueRepairStarted;
      ShowError(texts(TText::NoRepair) + "\r\n" + entry.InstallSourceFile);
      return ueRepairNotStarted;
    case TStartChoice::Remove:
      break;
    }
  }

  TRemoval removal(*log, ModuleFileName());
  TRemovalResult result;
  {
    std::unique_ptr<TProgressWindow> progress;
    if (!silent) progress = std::make_unique<TProgressWindow>(texts, removal.ItemCount());
    // When silent, Run gets no owner window and the report callback does nothing.
    result = removal.Run(progress ? progress->Handle() : nullptr, [&progress](const std::string& item) {
      if (progress) progress->Step(item);
    });
  }
  if (!result.Prepared) {
    if (!silent) ShowError(texts(TText::NotPrepared) + "\r\n" + result.FailedProgram);
    return ueNotPrepared;
  }
  if (!silent) ShowFinish(texts, result);
  // RemoveSelf is called even when items stayed behind. In that case ueIncomplete still takes
  // precedence over ueRestart.
  const bool restart = RemoveSelf(result) || result.RestartNeeded;
  if (!result.NotRemoved.empty()) return ueIncomplete;
  return restart ? ueRestart : ueRemoved;
}
