// Starting programs and documents, and waiting for them while the windows stay alive.
#pragma once
#include <windows.h>

#include <atomic>
#include <string>

// Set when Windows ends the session: a RunAndWait in progress stops waiting at once.
extern std::atomic<bool> StopWaiting;

// Starts `file` with `parameters` in `folder` (the caller's when empty) shown as
// `showCmd`, and waits for it, dispatching this thread's messages. A program (.exe,
// .com, .bat, .pif, .lnk) that exists is started directly, anything else is opened by
// the shell, which shows no error box of its own. The exit code; 0 when the wait was stopped or the code cannot be read; -1
// when nothing was started or the shell gave no process to wait for.
int RunAndWait(HWND owner, const std::string& file, const std::string& parameters, int showCmd,
               const std::string& folder);

// Opens `file` through the shell's default verb, without waiting. False when the shell
// could not.
bool ShellStart(HWND owner, const std::string& file, const std::string& parameters, int showCmd,
                const std::string& folder);
