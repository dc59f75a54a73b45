/*
 * Helpers shared by the kvpack subcommands. Usage reports a usage error and returns ExitUsage.
 * Whole files are read and written in binary mode. Text goes to standard output with an immediate
 * flush. ParseDocument reads and parses an XML document, reporting any failure and mapping it to
 * an exit status.
 */
#include "KvpackCommon.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

int Usage(const std::string& command, const std::string& message)
{
  // For example, Usage("build", "x") prints "kvpack: x" and then "Try 'kvpack build --help'.".
  std::cerr << "kvpack: " << message << "\nTry 'kvpack " << (command.empty() ? "" : command + " ") << "--help'.\n";
  return ExitUsage;
}

bool ReadWholeFile(const std::string& path, std::string& text)
{
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream content;
  // The whole file is copied through its buffer; `text` is left untouched when reading fails.
  content << file.rdbuf();
  if (file.bad()) return false;
  text = content.str();
  return true;
}

bool WriteWholeFile(const std::string& path, const std::string& text)
{
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  // The result is the stream's state after flushing, so a file that could not be opened also
  // returns false.
  return static_cast<bool>(file.flush());
}

void WriteStdout(const std::string& text)
{
  // Flushing at once puts this text out before anything written later.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int ParseDocument(const std::string& path, TXMLTag& root)
{
  std::string text;
  if (!ReadWholeFile(path, text)) {
    std::cerr << "kvpack: cannot read " << path << "\n";
    // A file that cannot be read gives ExitUsage (2); a parse error gives ExitBadInput (1).
    return ExitUsage;
  }
  try {
    root.Parse(text);
  } catch (const TXMLParserError& error) {
    std::cerr << path << ": " << error.what() << "\n";
    return ExitBadInput;
  }
  return 0;
}
