// The installer functions that need Windows (files, registry, message boxes, windows,
// mutexes, rights, the installation's worker thread), given to the evaluator at start-up.
#pragma once
#include <windows.h>

#include "expr/Evaluator.h"

// Installs the functions and the platform hooks (decimal separator, error mode,
// AskUser's message box) into the evaluator.
void InstallSystemFunctions(TkvEvaluator& evaluator);

// The installation's worker thread, which SuspendInstall and ResumeInstall act on; null
// while none runs. The installation run keeps owning the handle.
void SetInstallWorkerThread(HANDLE thread);

// The window that owns the engine's message boxes: the user interface's active window,
// which the plug-in host asks the plug-ins for. Without a hook the boxes have no owner.
using TActiveWindowHook = HWND (*)();
void SetActiveWindowHook(TActiveWindowHook hook);
HWND ActiveWindow();
