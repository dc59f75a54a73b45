#include "support/SetupRun.h"

#include <doctest/doctest.h>

#include "lib/lvStrUtils.h"
#include "support/TestProcess.h"

std::vector<std::string> TSetupRun::Events(const std::string& id) const
{
  std::vector<std::string> events;
  const std::string prefix = id + " event ";
  for (const std::string& line : Log) {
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
  TMsgBoxWatcher watcher(options.Buttons, options.OnBox);
  run.ExitCode = RunProgram("\"" + program + "\" " + options.Arguments, runOptions);
  watcher.Stop();
  run.Boxes = watcher.Records();
  if (PathExists(log)) run.Log = TextLines(ReadTextFile(log));
  return run;
}

std::string Listed(const std::vector<std::string>& events)
{
  std::string text;
  for (const std::string& event : events) text += event + "\n";
  return text;
}
