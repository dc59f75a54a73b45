/*
 * Runs a setup program against scripted copies of the test plug-in while a message-box watcher
 * answers its boxes, then keeps the plug-ins' shared log and the boxes in a TSetupRun for Events,
 * Received and Logged to query. The RunOnce helpers find and split the command a suspended run
 * registers to resume.
 */
#include "support/SetupRun.h"

#include <doctest/doctest.h>

#include <algorithm>

#include "lib/lvRegIni.h"
#include "lib/lvStrUtils.h"
#include "support/TestProcess.h"

std::vector<std::string> TSetupRun::Events(const std::string& id) const
{
  std::vector<std::string> events;
  const std::string prefix = id + " event ";
  for (const std::string& line : Log) {
    // Example: "A event EV_X 12 p=5 q=7 thread=main" gives name "EV_X", detail "p=5 q=7" after the
    // thread cut, and the event "EV_X p=5".
    if (line.rfind(prefix, 0) != 0) continue;
    std::string event = line.substr(prefix.size());
    const size_t number = event.find(' ');
    const size_t rest = event.find(' ', number + 1);
    std::string name = event.substr(0, number);
    std::string detail = rest == std::string::npos ? "" : event.substr(rest + 1);
    detail = detail.substr(0, detail.find(" thread="));
    // The first argument tells the phase and the outcome; the start-up record's
    // addresses are the run's own.
    if (name == "EV_SETSTARTUPINFO") detail = detail.substr(0, detail.find(" config="));
    else detail = detail.substr(0, detail.find(' '));
    events.push_back(name + (detail.empty() ? "" : " " + detail));
  }
  return events;
}

bool TSetupRun::Received(const std::string& id, const std::string& line) const
{
  // The trailing blank stops "EV_X 12" from matching a line for event 123.
  const std::string prefix = id + " event " + line + " ";
  for (const std::string& logged : Log)
    if (logged.rfind(prefix, 0) == 0) return true;
  return false;
}

bool TSetupRun::Logged(const std::string& line) const
{
  for (const std::string& logged : Log)
    if (logged == line) return true;
  return false;
}

TSetupRun RunScriptedSetup(const std::string& program, const TSetupRunOptions& options)
{
  const std::string scriptFolder = MakeTestFolder("setup-scripts");
  for (const auto& [dll, plugin] : options.Plugins)
    WriteTextFile(scriptFolder + "\\" + dll + ".script", "id " + plugin.first + "\n" + plugin.second);
  const std::string log = scriptFolder + "\\events.log";

  TSetupRun run;
  TRunOptions runOptions;
  runOptions.Environment = {{"TARVEX_TEST_PLUGIN_SCRIPTS", scriptFolder}, {"TARVEX_TEST_PLUGIN_LOG", log}};
  // Created before the run so boxes are caught while it lasts, and stopped after it returns so
  // Records holds everything seen.
  TMsgBoxWatcher watcher(options.Buttons, options.OnBox);
  run.ExitCode = RunProgram("\"" + program + "\" " + options.Arguments, runOptions);
  watcher.Stop();
  run.Boxes = watcher.Records();
  // Without a log file, Log stays empty.
  if (PathExists(log)) run.Log = TextLines(ReadTextFile(log));
  return run;
}

std::string Listed(const std::vector<std::string>& events)
{
  std::string text;
  for (const std::string& event : events) text += event + "\n";
  return text;
}

std::vector<std::string> RunOnceValues()
{
  std::vector<std::string> names;
  HKEY key = nullptr;
  // A key that cannot be opened gives an empty list.
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return names;
  char name[256];
  for (DWORD i = 0;; ++i) {
    // Reset on each pass because RegEnumValueA takes the buffer size in and gives the name length
    // back; any failure, the end of the values included, ends the loop.
    DWORD length = sizeof name;
    if (RegEnumValueA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  RegCloseKey(key);
  return names;
}

TResumeCommand TakeResumeCommand(const std::vector<std::string>& before)
{
  const char* const runOnce = "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
  std::vector<std::string> added;
  for (const std::string& name : RunOnceValues())
    if (std::find(before.begin(), before.end(), name) == before.end()) added.push_back(name);
  REQUIRE(added.size() == 1);
  TResumeCommand resume;
  resume.ValueName = added[0];
  std::string command;
  RegReadText(runOnce, resume.ValueName, "", command);
  // The value is removed before it is parsed, so it is gone even when a REQUIRE below fails.
  RegRemoveValue(runOnce, resume.ValueName);
  const size_t programEnd = command.find("\" /resume:\"");
  REQUIRE_MESSAGE((command.rfind('"', 0) == 0 && programEnd != std::string::npos), command);
  // For the command "C:\s.exe" /resume:"D" /exename:"x.exe", Program is C:\s.exe and Arguments
  // begins at /resume:, past the quote and blank.
  resume.Program = command.substr(1, programEnd - 1);
  resume.Arguments = command.substr(programEnd + 2);
  const size_t stateEnd = resume.Arguments.find("\" /exename:\"");
  REQUIRE_MESSAGE((stateEnd != std::string::npos && resume.Arguments.back() == '"'), command);
  // 9 is the length of /resume:" and 12 that of " /exename:"; the 13 also drops the closing quote,
  // giving StateFolder D and ExeName x.exe.
  resume.StateFolder = resume.Arguments.substr(9, stateEnd - 9);
  resume.ExeName = resume.Arguments.substr(stateEnd + 12, resume.Arguments.size() - stateEnd - 13);
  return resume;
}
