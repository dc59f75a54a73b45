/*
 * Thin wrappers over the plug-in link. SendEvent answers 0 when no hook is set. AbortInstallation
 * sets the flag before broadcasting EV_ABORTINSTALL. ShowUIError owns its box by the active window
 * when one is given.
 */
#include "engine/PluginLink.h"

#include "lib/lvUtils2.h"

TPluginLink PluginLink;
bool InstallAborted = false;

int32_t SendEvent(int32_t message, uint32_t p, uint32_t q, bool all)
{
  return PluginLink.SendEvent ? PluginLink.SendEvent(message, p, q, all) : 0;
}

void AbortInstallation()
{
  InstallAborted = true;
  SendEvent(EV_ABORTINSTALL, 0, 0, true);
}

void ShowUIError(const std::string& caption, const std::string& text)
{
  HWND owner = PluginLink.ActiveWindow ? PluginLink.ActiveWindow() : nullptr;
  MessageBoxCentered(owner, caption, text, MB_OK | MB_ICONERROR);
}
