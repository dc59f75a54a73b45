// kvpack check: the build's checks of a project, alone.
#include <filesystem>
#include <iostream>

#include "KvpackCommon.h"
#include "ProjectCheck.h"

// A line of 0 or less leaves the number out: ("a.xml", 12) gives "a.xml:12: ", and ("a.xml", 0)
// gives "a.xml: ".
std::string Where(const std::string& project, int line)
{
  return project + ":" + (line > 0 ? std::to_string(line) + ":" : "") + " ";
}

bool ReportChecks(const std::string& project, const TXMLTag& root, int rootLine, bool warningsAreErrors,
                  const std::string& refused)
{
  int errors = 0, warnings = 0;
  // Every issue is printed as it is met; whether the project is refused is decided only after all
  // have been counted.
  for (const TProjectIssue& issue : CheckProject(root, rootLine)) {
    // With warningsAreErrors, a warning is both counted and labelled as an error.
    const bool error = issue.Error || warningsAreErrors;
    (error ? errors : warnings)++;
    std::cerr << Where(project, issue.Line) << (error ? "error: " : "warning: ") << issue.Message << "\n";
  }
  // Warnings alone never refuse the project; they have already been printed.
  if (errors == 0) return true;
  // For example, 2 errors and 1 warning print "kvpack: P: 2 errors and 1 warning; " followed by
  // `refused`.
  std::cerr << "kvpack: " << project << ": " << errors << (errors == 1 ? " error" : " errors");
  if (warnings > 0) std::cerr << " and " << warnings << (warnings == 1 ? " warning" : " warnings");
  std::cerr << "; " << refused << " (docs/project-reference.md lists what a project may hold)\n";
  return false;
}

namespace {

int RunCheck(const std::vector<std::string>& args)
{
  std::string project;
  bool warningsAreErrors = false;
  // --werror may appear anywhere among the arguments; exactly one project name is accepted.
  for (const std::string& arg : args) {
    if (arg == "--werror") warningsAreErrors = true;
    else if (!arg.empty() && arg[0] == '-') return Usage("check", "check: unknown option '" + arg + "'");
    else if (project.empty()) project = arg;
    else return Usage("check", "check takes one PROJECT");
  }
  if (project.empty()) return Usage("check", "check needs PROJECT");
  std::string text;
  // The file is read, parsed and checked the same way RunBuild does it, so check and build agree
  // on what they refuse.
  if (!std::filesystem::is_regular_file(project) || !ReadWholeFile(project, text)) {
    std::cerr << "kvpack: cannot read " << project << "\n";
    return ExitUsage;
  }
  TXMLTag root;
  try {
    root.Parse(text);
  } catch (const TXMLParserError& error) {
    std::cerr << project << ": error: " << error.what() << "\n";
    return ExitBadInput;
  }
  if (!ReportChecks(project, root, RootLine(text), warningsAreErrors, "the build would refuse it")) return ExitBadInput;
  std::cout << project << ": checked, the build would accept it\n";
  return 0;
}

}  // namespace

extern const TCommand CheckCommand = {
    "check", "check PROJECT [--werror]",
    "Checks PROJECT as 'kvpack build' does before it packs anything, without reading the files\n"
    "it names or writing anything: unknown elements and attributes (with the nearest known\n"
    "name), values the schema does not know, items that miss what they need, variables defined\n"
    "nowhere, and every condition and computed value. Each finding is reported as\n"
    "PROJECT:LINE: error: or warning: and the item. Exit status 1 when there are errors (or,\n"
    "with --werror, warnings), 0 otherwise.\n"
    "  --werror                count warnings as errors",
    RunCheck};
