// The engine's line to the user-interface plug-ins: the events it raises, the abort
// flag those events can set, and error boxes owned by the plug-in's active window.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

enum : int32_t {
  EV_GETPACKAGE = 19,
  EV_ABORTINSTALL = 23,
};

// Filled in by the plug-in host when it loads plug-ins; with nothing filled in, no
// plug-in is loaded: every event goes unanswered and error boxes have no owner.
struct TPluginLink {
  // Delivers `message` to every plug-in (`all`) or until the first non-zero answer.
  std::function<int32_t(int32_t message, uint32_t p, uint32_t q, bool all)> SendEvent;
  // The answer to "CM_GETACTIVEWINDOW".
  std::function<HWND()> ActiveWindow;
};
extern TPluginLink PluginLink;

int32_t SendEvent(int32_t message, uint32_t p, uint32_t q, bool all);

// Set by AbortInstallation; every step of the run stops when it is set.
extern bool InstallAborted;
void AbortInstallation();

// An error box with its own caption, owned by the plug-ins' active window.
void ShowUIError(const std::string& caption, const std::string& text);
