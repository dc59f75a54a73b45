// The setup program's switches, read from its command line text.
#pragma once
#include <string>
#include <utility>
#include <vector>

struct TSetupCommandLine {
  bool ResumeMode = false;
  std::string ResumeFolder;  // with a trailing backslash
  bool HasExeName = false;
  std::string ExeName;
  bool Silent = false;
  bool RepairMode = false;
  int ArgumentCount = 0;       // arguments after the program name
  std::string SecondArgument;  // the AppID a repair run must name
  std::vector<std::pair<std::string, std::string>> Variables;  // var: switches in order
};

TSetupCommandLine ParseSetupCommandLine(const std::string& commandLine);
