// What the subcommands of kvpack share: exit statuses, usage errors, reading and writing
// files, reading documents.
#pragma once

#include <string>
#include <vector>

#include "database/lvXMLParser.h"

// Exit statuses: 1 for bad input and failed writes, 2 for usage errors and missing files.
constexpr int ExitBadInput = 1;
constexpr int ExitUsage = 2;

struct TCommand {
  const char* Name;
  const char* Synopsis;
  const char* Help;
  int (*Run)(const std::vector<std::string>& args);
};

// Subcommands defined in their own units.
extern const TCommand BuildCommand;
extern const TCommand InfoCommand;
extern const TCommand RegionCommand;
extern const TCommand SchemaCommand;
extern const TCommand CheckCommand;
extern const TCommand NewCommand;

// Reports a usage error of `command` (empty: of kvpack itself), pointing to its help; the
// exit status for it.
int Usage(const std::string& command, const std::string& message);
bool ReadWholeFile(const std::string& path, std::string& text);
bool WriteWholeFile(const std::string& path, const std::string& text);
void WriteStdout(const std::string& text);
// Reads and parses an XML file; 0, or the exit status after reporting why not.
int ParseDocument(const std::string& path, TXMLTag& root);

// "PROJECT:LINE: ", as compilers name a place in a file.
std::string Where(const std::string& project, int line);
// Reports on standard error what the project checks find in `root`, each as
// PROJECT:LINE: error: or warning:; false when the project is refused for it (errors, or
// warnings with `warningsAreErrors`), with a summary that ends in `refused`.
bool ReportChecks(const std::string& project, const TXMLTag& root, int rootLine, bool warningsAreErrors,
                  const std::string& refused);
