#include "install/Run.h"

#include <windows.h>

#include <exception>

#include "database/KVServices.h"
#include "expr/EvaluatorSystem.h"
#include "install/Actions.h"
#include "install/Applications.h"
#include "install/Engine.h"
#include "install/Files.h"
#include "install/Install.h"
#include "install/InstallLog.h"
#include "install/Registrations.h"
#include "install/Settings.h"
#include "install/Shortcuts.h"
#include "install/Suspend.h"
#include "install/UninstallRegistration.h"
#include "lib/lvFileUtils.h"
#include "lib/lvHandles.h"
#include "lib/lvIniFile.h"
#include "lib/lvUtils2.h"
#include "plugins/KVPlugins.h"
#include "plugins/PlugImpl.h"
#include "tarvex_plugin.h"

namespace {

// A phase of item kind `kind`: nothing after a failure; a plug-in that answers the
// opening event has done the phase itself.
template <class TBody> void Phase(int kind, bool& result, TBody body)
{
  if (!result) return;
  const intptr_t param = TV_ITEM_PARAM(kind);
  if (SendEvent(0, EV_BEFOREPROCESSITEMS, param, 0, false) == 0) result = body();
  SendEvent(0, EV_AFTERPROCESSITEMS, param, 0, true);
}

// Whether the run takes the phase recorded as `state`: always when not resuming; a
// resumed run from its recorded phase on, as a normal run.
bool EntersPhase(TkvInstallState state)
{
  TkvMainDatabase& database = *Engine.Database;
  if (Engine.ResumeMode && database.InstallState != state) return false;
  database.InstallState = TkvInstallState::isUnknown;
  Engine.ResumeMode = false;
  return true;
}

// An application phase (kind 6) at `state`; false when the run was suspended inside it.
bool ApplicationPhase(TkvInstallState state, TkvWhenStart when, bool& result)
{
  if (!EntersPhase(state)) return true;
  Phase(TV_KIND_APPLICATIONS, result,
        [when] { return ForEachComponent(RunApplications, static_cast<intptr_t>(when)); });
  if (Engine.InstallSuspended) return false;
  Engine.Database->InstallStateData.clear();
  return true;
}

DWORD WINAPI CopyThread(void* /*unused*/)
{
  TComInit com;
  bool copied = false;
  try {
    copied = CopyPackageFiles();
  } catch (const ESilentAbort&) {
    // Its message has been shown.
  } catch (const std::exception& error) {
    ShowError(error.what());
  }
  return copied ? 1 : 0;
}

// The copy runs on its own thread so that the windows stay alive; the plug-ins' events
// it raises are answered here, on the main thread, as they arrive.
bool CopyOnWorkerThread()
{
  DWORD id = 0;
  TKernelHandle thread(CreateThread(nullptr, 0, CopyThread, nullptr, 0, &id));
  if (!thread) return false;
  ServiceLinks.WorkerThread = thread.Get();
  SetInstallWorkerThread(thread.Get());
  HANDLE handle = thread.Get();
  // Waiting on the queue as well as the thread answers each event at once instead of
  // after a timer tick.
  while (MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  ServiceLinks.WorkerThread = nullptr;
  SetInstallWorkerThread(nullptr);
  DeliverLaterEvents();
  DWORD code = 0;
  return GetExitCodeThread(handle, &code) && code == 1;
}

// The setup program must be there to install from; the user may bring its medium back.
bool SourceAvailable()
{
  TkvMainDatabase& database = *Engine.Database;
  while (!FileOrFolderExists(Engine.ExeName)) {
    const std::string caption = ExpandVars(&database, GetVariable(&database, "AppName", ""));
    if (MessageBoxCentered(Engine.MainWindow, caption, LanguageMessage(19, Engine.ExeName),
                           MB_OKCANCEL | MB_ICONEXCLAMATION | MB_TASKMODAL) != IDOK)
      return false;
  }
  return true;
}

// The install log's path, fixed for the run; an install log left by an earlier run is
// backed up so that rollback brings it back.
bool PrepareInstallLog(const std::string& baseFolder, bool uninstall)
{
  TkvMainDatabase& database = *Engine.Database;
  if (ExpandVars(&database, GetVariable(&database, "LogFile", "")).empty())
    SetVariable(&database, "LogFile", baseFolder + "install.log");
  Engine.InstallLogPath = ExpandVars(&database, GetVariable(&database, "LogFile", ""));
  Engine.LogOn = uninstall;
  if (Engine.ResumeMode) return true;
  TInstallActions& actions = InstallActions();
  actions.CreateDirs(ExtractFilePath(Engine.InstallLogPath), true);
  // Writing over a log that cannot come back would lose the earlier installation's record.
  if (!actions.AddFile(Engine.InstallLogPath, FlagBit(TkvFlag::dont_log), false) && uninstall) {
    ShowError(LanguageMessage(11, Engine.InstallLogPath));
    return false;
  }
  if (InstallLogOn()) WriteUninstallTexts();
  return true;
}

// An earlier installation's shortcuts, empty folders and uninstall entry, when this one
// writes its install log where that one's lies.
void RemoveOldReferencesWithStatus()
{
  TkvMainDatabase& database = *Engine.Database;
  if (!GetVariableBool(&database, "RemoveOldReferences", false) || !FileOrFolderExists(Engine.InstallLogPath)) return;
  const std::string status = LanguageMessage(16);
  SendEventByName(TV_NAME_SHOWSTATUSTEXT, reinterpret_cast<intptr_t>(status.c_str()), 750, false);
  RemoveOldReferences();
  SendEventByName(TV_NAME_HIDESTATUSTEXT, 0, 0, false);
}

struct TIniFilesRelease {
  ~TIniFilesRelease() { ReleaseAllIniFiles(); }
};

}  // namespace

bool RunApplicationsBeforeDialogs()
{
  bool result = true;
  Phase(TV_KIND_APPLICATIONS, result, [] {
    return ForEachFirstPackageComponent(RunApplications, static_cast<intptr_t>(TkvWhenStart::before_dialogs));
  });
  return result;
}

bool RunInstallation()
{
  TIniFilesRelease releaseIniFiles;
  TkvMainDatabase& database = *Engine.Database;
  bool result = true;
  InstallAborted = false;

  const std::string baseFolder = IncludeTrailingBackslash(GetVariable(&database, "InstallPath", "%Windows%"));
  const bool uninstall = GetVariableBool(&database, "Uninstall", false);
  if (!PrepareInstallLog(baseFolder, uninstall)) return false;

  if (!ApplicationPhase(TkvInstallState::isRunAppBeforeInstall, TkvWhenStart::before_install, result)) return result;

  if (result && !Engine.ResumeMode) {
    RemoveOldReferencesWithStatus();
    // Nothing was installed: giving up here is a failure, and so rolled back.
    if (!SourceAvailable()) return false;
    Phase(TV_KIND_FILES, result, [&baseFolder] {
      if (!ForEachComponent(RemoveFileItems, 0) || !CopyOnWorkerThread()) return false;
      // Without its uninstaller the installation could never be removed: a failure.
      return !InstallLogOn() || PlaceUninstaller(baseFolder);
    });
    if (result && GetVariableBool(&database, "Reboot", false)) {
      // A file in use is replaced at the restart; the servers are registered after it.
      SuspendInstallation(TkvInstallState::isRegServers, "");
      return result;
    }
  }

  if (result && EntersPhase(TkvInstallState::isRegServers)) Phase(TV_KIND_SERVERS, result, RegisterServers);

  if (!Engine.ResumeMode) {
    Phase(TV_KIND_REGISTRY, result, [] { return ForEachComponent(InstallRegistry, 0); });
    Phase(TV_KIND_INIFILES, result, [] {
      return ForEachComponent(InstallIniFiles, reinterpret_cast<intptr_t>(&Engine.InstallLogPath));
    });
    Phase(TV_KIND_FONTS, result, InstallFonts);
    Phase(TV_KIND_SHORTCUTS, result, [] { return ForEachComponent(InstallShortcuts, 0); });
    if (result) result = InstallEnvVars(database);
  }

  if (result && !ApplicationPhase(TkvInstallState::isRunAppAfterInstall, TkvWhenStart::after_install, result))
    return result;

  if (result && Engine.LogOn) {
    Phase(TV_KIND_APPLICATIONS, result, [] {
      return ForEachComponent(RunApplications, static_cast<intptr_t>(TkvWhenStart::before_uninstall));
    });
    Phase(TV_KIND_APPLICATIONS, result, [] {
      return ForEachComponent(RunApplications, static_cast<intptr_t>(TkvWhenStart::after_uninstall));
    });
    if (result) {
      RegisterUninstall(baseFolder);
      InstallActions().WriteLog(Engine.InstallLogPath);
    }
  }
  return result;
}
