/*
 * Runs or logs the programs a component lists for one moment of the run. RunApplications walks the
 * component's items in order and passes over those for other moments, those whose condition is
 * false and those a plug-in vetoes. Uninstall-time items go into the install log; the others are
 * started. Before each start the database's InstallState and InstallStateData name the component
 * and the item's index, so a suspended run resumes after it. ClearRunningApplication empties that
 * record once the program returns, unless the run was suspended.
 */
#include "install/Applications.h"

#include <windows.h>

#include <string>

#include "database/KVServices.h"
#include "install/Engine.h"
#include "install/InstallLog.h"
#include "lib/lvFileUtils.h"
#include "lib/lvShell.h"
#include "lib/lvStrUtils.h"
#include "tarvex_plugin.h"

namespace {

// Keys of the uninstall-time records, counted across both sections.
int applicationCounter = 0;

bool UninstallTime(TkvWhenStart when)
{
  return when == TkvWhenStart::before_uninstall || when == TkvWhenStart::after_uninstall;
}

// The record numbers the first two moments the other way round.
int32_t RecordWhenStart(TkvWhenStart when)
{
  switch (when) {
  case TkvWhenStart::after_install:
    return 1;
  case TkvWhenStart::before_install:
    return 0;
  default:
    return static_cast<int32_t>(when);
  }
}

// SW_SHOWMINNOACTIVE starts minimised without activating the program's window.
int StartShowCmd(TkvShowCmd showCmd)
{
  switch (showCmd) {
  case TkvShowCmd::scMin:
    return SW_SHOWMINNOACTIVE;
  case TkvShowCmd::scMax:
    return SW_SHOWMAXIMIZED;
  case TkvShowCmd::scHide:
    return SW_HIDE;
  default:
    return SW_SHOWNORMAL;
  }
}

// The show code the uninstaller reads: minimised is 3, maximised 2.
int LoggedShowCmd(TkvShowCmd showCmd)
{
  switch (showCmd) {
  case TkvShowCmd::scMin:
    return 3;
  case TkvShowCmd::scMax:
    return 2;
  case TkvShowCmd::scHide:
    return 0;
  default:
    return 1;
  }
}

TkvInstallState StateOf(TkvWhenStart when)
{
  switch (when) {
  case TkvWhenStart::before_dialogs:
    return TkvInstallState::isRunAppBeforeDialogs;
  case TkvWhenStart::before_install:
    return TkvInstallState::isRunAppBeforeInstall;
  default:
    return TkvInstallState::isRunAppAfterInstall;
  }
}

struct TApplicationItem {
  std::string CmdLine, Arg, WorkDir, Msg;
  // Holds c_str pointers into this object's own strings, so it stays valid only while the object
  // lives and its strings are not changed.
  TvApplicationRecord Record = {};

  TApplicationItem(TkvPackage* package, const TkvRunApp& item)
  {
    CmdLine = ExpandVars(package, item.CmdLine);
    Arg = ExpandVars(package, item.Arg);
    WorkDir = ExpandVars(package, item.WorkDir);
    Msg = ExpandVars(package, item.Msg);
    Record = {CmdLine.c_str(), Arg.c_str(), WorkDir.c_str(), static_cast<int32_t>(item.ShowCmd), Msg.c_str(),
              RecordWhenStart(item.WhenStart)};
  }
};

void RecordForUninstall(const TkvRunApp& item, const TApplicationItem& application)
{
  // For example, a minimised item with only check_exitcode set gives
  // 'app.exe','/s','C:\dir',3,'',1,1.
  const std::string value = "'" + application.CmdLine + "','" + application.Arg + "','" + application.WorkDir +
                            "'," + std::to_string(LoggedShowCmd(item.ShowCmd)) + ",'" + application.Msg + "'," +
                            (HasFlag(item.Flags, TkvFlag::dont_wait) ? "0" : "1") + "," +
                            (HasFlag(item.Flags, TkvFlag::check_exitcode) ? "1" : "0");
  // Only the two uninstall-time moments reach here, so anything but before_uninstall is
  // after_uninstall.
  const TLogSection section =
      item.WhenStart == TkvWhenStart::before_uninstall ? TLogSection::PreRunApp : TLogSection::RunApp;
  // One counter serves both sections, and the post-increment makes the first key "0".
  WriteInstallLog(section, std::to_string(applicationCounter++), value);
}

// No application is running: nothing for a log-off to resume at.
void ClearRunningApplication()
{
  // A suspended run keeps the record so the resumed run can skip to the item after it.
  if (Engine.InstallSuspended) return;
  Engine.Database->InstallState = TkvInstallState::isUnknown;
  Engine.Database->InstallStateData.clear();
}

// Starts one application; false when its exit code counts and says it failed.
bool Start(const TkvRunApp& item, const TApplicationItem& application)
{
  const int showCmd = StartShowCmd(item.ShowCmd);
  if (HasFlag(item.Flags, TkvFlag::dont_wait)) {
    ShellStart(Engine.MainWindow, application.CmdLine, application.Arg, showCmd, application.WorkDir);
    return true;
  }
  const int code = RunAndWait(Engine.MainWindow, application.CmdLine, application.Arg, showCmd, application.WorkDir);
  // With check_exitcode, exit code 5 gives false; without it, any exit code counts as success.
  return !HasFlag(item.Flags, TkvFlag::check_exitcode) || code == 0;
}

}  // namespace

bool RunApplications(TkvPackage* package, TkvComponent* component, intptr_t argument)
{
  // The moment arrives through the phase walk's integer argument.
  const TkvWhenStart when = static_cast<TkvWhenStart>(argument);
  TkvMainDatabase& database = *Engine.Database;
  // A resumed run that stopped inside this phase goes on after the application it was
  // running, in the component it was in.
  int resumeAfter = -1;
  // InstallStateData holds "componentID,index". For "Main,2", the component with ID Main skips
  // items 0 through 2 and runs from item 3, and the record is cleared when index 2 is reached.
  if (!database.InstallStateData.empty()) {
    const size_t comma = database.InstallStateData.find(',');
    const std::string id = database.InstallStateData.substr(0, comma);
    // While the record is set, every component other than the recorded one is passed over whole.
    if (!SameName(id, component->ID())) return true;
    // With no comma, or an index that does not parse, only item 0 is skipped.
    resumeAfter = comma == std::string::npos ? 0 : StrToIntDefault(Trim(database.InstallStateData.substr(comma + 1)), 0);
  }
  const TkvRunApps& applications = *component->RunApps;
  for (int i = 0; i < applications.Count(); ++i) {
    if (resumeAfter >= 0) {
      if (i == resumeAfter) {
        database.InstallStateData.clear();
        resumeAfter = -1;
      }
      continue;
    }
    const TkvRunApp& item = *applications.Items(i);
    if (item.WhenStart != when || !IsConditionTrue(&item)) continue;
    const TApplicationItem application(package, item);
    if (ItemVetoed(TV_KIND_APPLICATIONS, &application.Record)) continue;
    // Uninstall-time items are never started here. They are logged and reported as done.
    if (UninstallTime(when)) {
      RecordForUninstall(item, application);
      ItemDone(TV_KIND_APPLICATIONS, &application.Record);
      continue;
    }
    database.InstallState = StateOf(when);
    // Set before the start, so a log-off during the wait finds this item recorded.
    database.InstallStateData = component->ID() + "," + std::to_string(i);
    const bool started = Start(item, application);
    ClearRunningApplication();
    if (!started) return false;
    // A run suspended during the wait returns without ItemDone.
    if (Engine.InstallSuspended) return true;
    if (IsFolder(application.CmdLine)) Sleep(500);
    ItemDone(TV_KIND_APPLICATIONS, &application.Record);
  }
  return true;
}
