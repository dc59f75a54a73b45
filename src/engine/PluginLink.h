// The engine's line to the user-interface plug-ins: the events it raises and error
// boxes owned by the plug-ins' active window. The abort flag and the active-window hook
// live with the evaluator, which needs them too.
#pragma once
#include <windows.h>

#include "expr/Evaluator.h"
#include "expr/EvaluatorSystem.h"

#include <cstdint>
#include <functional>
#include <string>

// Filled in by the plug-in host when it loads plug-ins; with nothing filled in, no
// plug-in is loaded: every event goes unanswered.
struct TPluginLink {
  // Delivers `message` to every plug-in (`all`) or until the first non-zero answer.
  std::function<int32_t(int32_t message, uint32_t p, uint32_t q, bool all)> SendEvent;
};
extern TPluginLink PluginLink;

int32_t SendEvent(int32_t message, uint32_t p, uint32_t q, bool all);

// Sets InstallAborted and tells the plug-ins; every step of the run stops.
void AbortInstallation();

// An error box with its own caption, owned by the plug-ins' active window.
void ShowUIError(const std::string& caption, const std::string& text);
