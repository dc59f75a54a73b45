// A built setup.exe run for real under Wine with copies of the scriptable test plug-in:
// what the plug-ins received comes from their log, the boxes from the message-box watcher.
#pragma once
#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/MsgBoxWatcher.h"

struct TSetupRun {
  DWORD ExitCode = 0;
  std::vector<TBoxRecord> Boxes;
  std::vector<std::string> Log;

  // The events a plug-in received, as "EV_NAME p" (the first argument, decoded).
  std::vector<std::string> Events(const std::string& id) const;
  bool Logged(const std::string& line) const;
  // Whether the plug-in received the event `line`, given with its number and decoded
  // arguments, e.g. "EV_AFTERPROCESSITEM 13 kind=4 {\"C:\\x.dll\"}".
  bool Received(const std::string& id, const std::string& line) const;
};

// How to run the program: each copy of the test plug-in (by its DLL name without ".dll")
// reports an ID and plays a script.
struct TSetupRunOptions {
  std::map<std::string, std::pair<std::string, std::string>> Plugins;  // DLL name → (ID, script)
  std::string Arguments;
  std::deque<int> Buttons;                        // pressed in the boxes, in order; then OK
  std::function<void(const TBoxRecord&)> OnBox;  // runs while each box is open
};
// Runs `program`, waits for it and collects what the plug-ins logged and the boxes shown.
TSetupRun RunScriptedSetup(const std::string& program, const TSetupRunOptions& options);

// One line per event, so that a failed comparison shows both lists.
std::string Listed(const std::vector<std::string>& events);

// The names of the values under the user's RunOnce key, where a suspended run registers
// the command that resumes it.
std::vector<std::string> RunOnceValues();

// A resume command: "PROGRAM" /resume:"STATE" /exename:"EXENAME".
struct TResumeCommand {
  std::string ValueName, Program, Arguments, StateFolder, ExeName;
};
// Takes away, as a logon does, the one RunOnce value added since `before` (the value names
// then) and splits its command; a failing REQUIRE when there is not exactly one or it is
// not a resume command.
TResumeCommand TakeResumeCommand(const std::vector<std::string>& before);
