// A stand-in for the programs an installation starts (its applications, gacutil.exe):
// it appends one line to the file named by TARVEX_STANDIN_RECORD,
//   <own file name>|<arguments>|<current folder>|<show command asked for>
// and ends with the exit code of an argument "exit=N", else of TARVEX_STANDIN_EXIT, else 0.
// An argument "wait=PATH" makes it wait (up to a minute) until PATH exists.
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

std::string Environment(const char* name)
{
  char value[MAX_PATH] = "";
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  return length > 0 && length < sizeof value ? value : "";
}

// The command line after the program's own (possibly quoted) name.
std::string Arguments()
{
  const char* line = GetCommandLineA();
  if (*line == '"') {
    ++line;
    while (*line != '\0' && *line != '"') ++line;
    if (*line == '"') ++line;
  } else {
    while (*line != '\0' && *line != ' ' && *line != '\t') ++line;
  }
  while (*line == ' ' || *line == '\t') ++line;
  return line;
}

// The value of the first blank-separated word "key=VALUE".
std::string Option(const std::string& arguments, const std::string& key)
{
  size_t at = 0;
  while ((at = arguments.find(key + "=", at)) != std::string::npos) {
    if (at == 0 || arguments[at - 1] == ' ') {
      const size_t start = at + key.size() + 1;
      return arguments.substr(start, arguments.find(' ', start) - start);
    }
    ++at;
  }
  return "";
}

void Record(const std::string& line)
{
  const std::string path = Environment("TARVEX_STANDIN_RECORD");
  if (path.empty()) return;
  for (int attempt = 0; attempt < 100; ++attempt) {
    HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
      CloseHandle(file);
      return;
    }
    Sleep(20);
  }
}

}  // namespace

int main()
{
  char self[MAX_PATH] = "";
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string name = self;
  name = name.substr(name.find_last_of('\\') + 1);
  char folder[MAX_PATH] = "";
  GetCurrentDirectoryA(MAX_PATH, folder);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  GetStartupInfoA(&startup);
  const int show = (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 ? startup.wShowWindow : -1;
  const std::string arguments = Arguments();
  Record(name + "|" + arguments + "|" + folder + "|" + std::to_string(show) + "\r\n");

  const std::string waitFor = Option(arguments, "wait");
  for (int i = 0; !waitFor.empty() && i < 600 && GetFileAttributesA(waitFor.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
    Sleep(100);
  std::string code = Option(arguments, "exit");
  if (code.empty()) code = Environment("TARVEX_STANDIN_EXIT");
  return code.empty() ? 0 : std::atoi(code.c_str());
}
