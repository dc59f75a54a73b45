// The records of an install log taken apart, as the setup program writes them. Texts in
// a record are not escaped: a quote inside a text is told apart from the quote that ends
// it by what follows.
#pragma once

#include <string>
#include <vector>

// The comma-separated fields of a record such as "'a','b',1": a field that begins with a
// single quote runs to the next quote that is followed by a comma or by the end, and
// loses both quotes; other fields run to the next comma.
std::vector<std::string> RecordFields(const std::string& record);

// An "AddReg" key: the key path, a backslash and the value name in single quotes.
struct TRegValueName {
  std::string Key, Name;
};
// Every way of reading the key, the value name taken as short as possible first: a key
// may hold quoted parts, and a value name may hold a backslash and quotes.
std::vector<TRegValueName> RegValueReadings(const std::string& record);

// An "AddIni" key: file, section and parameter, each in single quotes.
struct TIniParam {
  std::string File, Section, Param;
};
bool ParseIniParam(const std::string& record, TIniParam& param);

// A "PreRunApp" or "RunApp" value: command, arguments, folder, the show code (1 normal,
// 3 minimised, 2 maximised, 0 hidden), message, whether to wait and whether the exit
// code counts.
struct TLoggedApp {
  std::string CmdLine, Arg, WorkDir, Msg;
  int ShowCode = 1;
  bool Wait = true;
  bool CheckExitCode = false;
};
bool ParseLoggedApp(const std::string& record, TLoggedApp& app);

// An "EnvVars" value: "1" for the machine's variable or "0" for the user's, a comma, and
// the ";"-separated folders the installation added to it (empty when it set the whole
// variable).
struct TEnvVarRecord {
  bool System = false;
  std::string Added;
};
bool ParseEnvVarRecord(const std::string& value, TEnvVarRecord& record);

// The ";"-separated list `list` without the entries of `removed` (compared without
// letter case and blanks around them) and without empty entries.
std::string WithoutEntries(const std::string& list, const std::string& removed);

// The keys of a numbered section (application and assembly counters) in the order of
// their numbers; keys that are no number come last, in their order.
std::vector<std::string> ByNumber(const std::vector<std::string>& keys);
