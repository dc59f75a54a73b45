#include "install/Shortcuts.h"

#include <string>

#include "database/KVServices.h"
#include "install/Actions.h"
#include "install/Engine.h"
#include "lib/lvFileUtils.h"
#include "lib/lvShellLink.h"
#include "plugins/KVPlugins.h"
#include "tarvex_plugin.h"

namespace {

// 1 minimised, 2 maximised; a hidden link would be lost to its user, so it is normal.
int32_t LinkShowCmd(TkvShowCmd showCmd)
{
  switch (showCmd) {
  case TkvShowCmd::scMin:
    return 1;
  case TkvShowCmd::scMax:
    return 2;
  default:
    return 0;
  }
}

// A shortcut's texts expanded in its package's scope, and its item record.
struct TShortcutItem {
  std::string Name, CmdLine, Arg, WorkDir, IconFile, Description, Link;
  TvShortcutRecord Record = {};

  TShortcutItem(TkvPackage* package, const TkvShortcut& item)
  {
    Name = ExpandVars(package, item.Name);
    CmdLine = ExpandVars(package, item.CmdLine);
    Arg = ExpandVars(package, item.Arg);
    WorkDir = ExpandVars(package, item.WorkDir);
    IconFile = ExpandVars(package, item.IconFile);
    Description = ExpandVars(package, item.Description);
    Link = Name + ".lnk";
    Record = {Name.c_str(), CmdLine.c_str(), Arg.c_str(), WorkDir.c_str(), LinkShowCmd(item.ShowCmd),
              IconFile.c_str(), item.Icon, item.Hotkey, Description.c_str(),
              item.Action == TkvInstallAction::remove ? 1 : 0};
  }
};

// False when the link could not be written (after its error box).
bool ApplyShortcut(const TkvShortcut& item, const TShortcutItem& shortcut)
{
  TInstallActions& log = InstallActions();
  const bool logged = !HasFlag(item.Flags, TkvFlag::dont_log);
  const bool add = item.Action == TkvInstallAction::add;
  if (add) log.CreateDirs(ExtractFilePath(shortcut.Link), logged);
  // An earlier link is backed up and removed, a new one deleted by rollback; the
  // uninstaller knows links from their own records only. A link that could not come
  // back is left alone.
  if (log.FindFile(shortcut.Link) == nullptr &&
      log.AddFile(shortcut.Link, item.Flags | FlagBit(TkvFlag::dont_log), true) == nullptr) {
    ShowUIError("Error", "Error creating shortcut \"" + shortcut.Link + "\".");
    return false;
  }
  if (!add) {
    DeleteFileForce(shortcut.Link);
    return true;
  }
  TlvShellLink link;
  link.Path = shortcut.CmdLine;
  link.Arguments = shortcut.Arg;
  link.WorkingDirectory = shortcut.WorkDir;
  link.IconFile = shortcut.IconFile;
  link.IconIndex = item.Icon;
  link.Hotkey = static_cast<uint16_t>(item.Hotkey);
  link.ShowCmd = static_cast<uint8_t>(LinkShowCmd(item.ShowCmd));
  link.Description = shortcut.Description;
  if (!link.Save(shortcut.Link)) {
    ShowUIError("Error", "Error creating shortcut \"" + shortcut.Link + "\".");
    return false;
  }
  TInstallShortcut* action = log.AddAction<TInstallShortcut>();
  action->LinkFile = shortcut.Link;
  action->Log = logged;
  return true;
}

}  // namespace

bool InstallShortcuts(TkvPackage* package, TkvComponent* component, intptr_t /*argument*/)
{
  const TkvShortcuts& shortcuts = *component->Shortcuts;
  for (int i = 0; i < shortcuts.Count(); ++i) {
    const TkvShortcut& item = *shortcuts.Items(i);
    if (!IsConditionTrue(&item)) continue;
    const TShortcutItem announced(package, item);
    if (HasFlag(item.Flags, TkvFlag::dont_overwrite) && FileOrFolderExists(announced.Link)) continue;
    if (ItemVetoed(TV_KIND_SHORTCUTS, &announced.Record)) continue;
    // A plug-in may have changed variables in its answer.
    const TShortcutItem shortcut(package, item);
    // A link that failed is reported and skipped; the run goes on.
    if (ApplyShortcut(item, shortcut)) ItemDone(TV_KIND_SHORTCUTS, &shortcut.Record);
  }
  return true;
}
