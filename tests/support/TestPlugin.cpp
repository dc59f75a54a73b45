// A scriptable user-interface plug-in for tests: a real DLL that the setup program loads
// like any plug-in. It logs every event it receives, decoded, with the thread it arrived
// on, answers from its script and calls the setup program's services on cue.
//
// The script is "<the DLL's path without .dll>.script", or, when the environment names a
// folder in TARVEX_TEST_PLUGIN_SCRIPTS, "<that folder>\<the DLL's name without .dll>.script"
// (so that one packed plug-in plays every part a test gives it), one statement a line; tokens are
// separated by blanks, "double quotes" hold a token with blanks ("" a quote in it):
//   id ID                 the plug-in ID it reports (default "TestPlugin")
//   requires N            the interface version it requires (default the header's)
//   refuse N              the refuse byte
//   log PATH              the log (default: environment TARVEX_TEST_PLUGIN_LOG, else
//                         "<DLL path>.log"); lines are appended
//   answer EVENT VALUE    the answer to EVENT (a name or number; EVENT@KIND: only an item
//                         event whose first argument's high word is KIND); for EV_GETPACKAGE VALUE
//                         is a folder written into the buffer, for EV_CALCFUNCTION a text
//   answer-once EVENT VALUE   likewise, for one arrival of EVENT only; such answers are
//                         used in script order before any plain answer
//   on EVENT ACTION...    when EVENT arrives, before answering:
//     call COMMAND P Q [ALL]  SendCommandByName; P and Q: a number, "text", or buf (the
//                             size protocol on that argument: asked, then filled)
//     walk COMMAND            CM_GETLANGUAGE, CM_GETFEATURE or CM_GETINSTALLTYPE block by
//                             block from the first entry
//     param GROUP NAME DEFAULT   CM_GETPCPARAM
//     function NAME COUNT     CM_REGISTERFUNCTION
//     register NAME           RegisterMessage
// Every line of the log starts with the plug-in's ID.
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tarvex_plugin.h"

namespace {

struct TStatement {
  std::vector<std::string> Words;
  bool Used = false;  // an answer-once that has been given
};

HMODULE self = nullptr;
DWORD loadingThread = 0;
std::string pluginId = "TestPlugin";
uint32_t requiredVersion = TV_ENGINE_VERSION;
uint8_t refuse = 0;
std::string logPath;
std::vector<TStatement> script;
StartupInfo startup = {};

std::string ModulePath()
{
  char path[MAX_PATH] = {};
  GetModuleFileNameA(self, path, MAX_PATH);
  return path;
}

// The process environment, not the C library's copy of it: a test sets it in-process.
std::string Environment(const char* name)
{
  char value[MAX_PATH] = {};
  DWORD length = GetEnvironmentVariableA(name, value, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::string(value, length) : std::string();
}

std::vector<std::string> Tokens(const std::string& line)
{
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string word;
    if (line[i] == '"') {
      // "" inside stands for a quote of the text (a backslash is a backslash: paths end in one).
      for (++i; i < line.size(); ++i) {
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') ++i;
          else break;
        }
        word += line[i];
      }
      ++i;
      words.push_back("\"" + word);  // marks a text token
      continue;
    }
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
    words.push_back(word);
  }
  return words;
}

bool IsText(const std::string& word) { return !word.empty() && word[0] == '"'; }
std::string TextOf(const std::string& word) { return IsText(word) ? word.substr(1) : word; }

void ReadScript()
{
  const std::string module = ModulePath();
  std::string path = module.substr(0, module.size() - 4) + ".script";
  const std::string scripts = Environment("TARVEX_TEST_PLUGIN_SCRIPTS");
  if (!scripts.empty()) path = scripts + "\\" + path.substr(path.find_last_of('\\') + 1);
  logPath = Environment("TARVEX_TEST_PLUGIN_LOG");
  if (logPath.empty()) logPath = module + ".log";
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return;
  char line[4096];
  while (std::fgets(line, sizeof line, file)) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::vector<std::string> words = Tokens(text);
    if (words.empty()) continue;
    const std::string& verb = words[0];
    if (verb == "id" && words.size() > 1) pluginId = TextOf(words[1]);
    else if (verb == "requires" && words.size() > 1) requiredVersion = std::strtoul(words[1].c_str(), nullptr, 0);
    else if (verb == "refuse" && words.size() > 1) refuse = static_cast<uint8_t>(std::strtoul(words[1].c_str(), nullptr, 0));
    else if (verb == "log" && words.size() > 1) logPath = TextOf(words[1]);
    else script.push_back({words});
  }
  std::fclose(file);
}

void Log(const std::string& line)
{
  HANDLE file = CreateFileA(logPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  std::string text = pluginId + " " + line + "\r\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

std::string Number(intptr_t value) { return std::to_string(static_cast<long long>(value)); }

// Line breaks written as \r and \n, so that a log line stays one line.
std::string Quoted(const char* text)
{
  if (!text) return "null";
  std::string quoted = "\"";
  for (const char* c = text; *c; ++c) {
    if (*c == '\r') quoted += "\\r";
    else if (*c == '\n') quoted += "\\n";
    else quoted += *c;
  }
  return quoted + "\"";
}

// The number of a message word: a name through the setup program, or a number.
int32_t MessageNumber(const std::string& word)
{
  if (!word.empty() && (std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '-'))
    return static_cast<int32_t>(std::strtol(word.c_str(), nullptr, 0));
  return startup.RegisterMessage ? static_cast<int32_t>(startup.RegisterMessage(0, word.c_str())) : 0;
}

// "EVENT", or "EVENT@KIND" for an item event of that kind only.
bool Matches(const std::string& word, int32_t message, const char* name, intptr_t p)
{
  const size_t at = word.find('@');
  if (at != std::string::npos && std::to_string(static_cast<uint32_t>(p) >> 16) != word.substr(at + 1)) return false;
  const std::string event = word.substr(0, at);
  return event == name || MessageNumber(event) == message;
}

std::string ItemRecord(int kind, intptr_t q)
{
  if (!q) return "null";
  switch (kind) {
  case TV_KIND_FILES: {
    const auto* r = reinterpret_cast<const TvFileRecord*>(q);
    return "{" + Quoted(r->Name) + " size=" + std::to_string(r->Size) + " remove=" + Number(r->Remove) + "}";
  }
  case TV_KIND_REGISTRY: {
    const auto* r = reinterpret_cast<const TvRegistryRecord*>(q);
    return "{" + Quoted(r->Key) + " " + Quoted(r->Param) + " " + Quoted(r->Value) + " type=" + Number(r->ParamType) +
           " remove=" + Number(r->Remove) + "}";
  }
  case TV_KIND_INIFILES: {
    const auto* r = reinterpret_cast<const TvIniRecord*>(q);
    return "{" + Quoted(r->IniFile) + " " + Quoted(r->Section) + " " + Quoted(r->Param) + " " + Quoted(r->Value) +
           " remove=" + Number(r->Remove) + "}";
  }
  case TV_KIND_SHORTCUTS: {
    const auto* r = reinterpret_cast<const TvShortcutRecord*>(q);
    return "{" + Quoted(r->Name) + " " + Quoted(r->CmdLine) + " remove=" + Number(r->Remove) + "}";
  }
  case TV_KIND_SERVERS:
  case TV_KIND_FONTS:
    return "{" + Quoted(reinterpret_cast<const TvServerRecord*>(q)->FileName) + "}";
  case TV_KIND_APPLICATIONS: {
    const auto* r = reinterpret_cast<const TvApplicationRecord*>(q);
    return "{" + Quoted(r->CmdLine) + " " + Quoted(r->Arg) + " when=" + Number(r->WhenStart) + "}";
  }
  default:
    return Number(q);
  }
}

std::string CalcCall(intptr_t p)
{
  const auto* call = reinterpret_cast<const TvCalcFunctionCall*>(p);
  std::string text = "{id=" + Number(call->FunctionID) + " " + Quoted(call->Name) + " (";
  const char* argument = call->FirstArgument;
  for (int32_t i = 0; i < call->ArgumentCount; ++i) {
    text += (i ? " " : "") + Quoted(argument);
    argument += std::strlen(argument) + 1;
  }
  return text + ") context=" + Number(call->Context) + "}";
}

std::string Decoded(int32_t message, intptr_t p, intptr_t q)
{
  switch (message) {
  case EV_SETSTARTUPINFO: {
    const auto* info = reinterpret_cast<const StartupInfo*>(p);
    return "number=" + Number(info->Number) + " version=" + Number(info->EngineVersion) +
           " config=" + Quoted(info->ConfigFile);
  }
  case EV_GETPACKAGE: {
    // The folder buffer as the setup program hands it over: its text, and whether every
    // byte after the text is zero.
    const char* buffer = reinterpret_cast<const char*>(q);
    size_t length = strnlen(buffer, TV_PACKAGE_FOLDER);
    bool zeros = true;
    for (size_t i = length; i < TV_PACKAGE_FOLDER; ++i) zeros = zeros && buffer[i] == '\0';
    return "p=" + Quoted(reinterpret_cast<const char*>(p)) + " buffer=" + Quoted(std::string(buffer, length).c_str()) +
           " zero-filled=" + (zeros ? "1" : "0");
  }
  case EV_LANGUAGECHANGED:
  case EV_INSTALLTYPECHANGED:
  case EV_VERSIONCONFLICT:
    return "p=" + Quoted(reinterpret_cast<const char*>(p)) + " q=" + Number(q);
  case EV_FEATURESTATECHANGED:
    return "p=" + Quoted(reinterpret_cast<const char*>(p)) + " q=" + Number(q);
  case EV_BEFOREPROCESSITEMS:
  case EV_AFTERPROCESSITEMS:
    return "kind=" + Number(TV_ITEM_KIND(p));
  case EV_BEFOREPROCESSITEM:
  case EV_AFTERPROCESSITEM:
    return "kind=" + Number(TV_ITEM_KIND(p)) + " " + ItemRecord(TV_ITEM_KIND(p), q);
  case EV_PROCESSITEM:
    return "skipped=" + Number(p & 0xFFFF) + " " + ItemRecord(TV_KIND_FILES, q);
  case EV_CALCFUNCTION:
    return CalcCall(p);
  default:
    return "p=" + Number(p) + " q=" + Number(q);
  }
}

intptr_t Command(const char* name, intptr_t p, intptr_t q, int32_t all = 1)
{
  return startup.SendCommandByName ? startup.SendCommandByName(startup.Number, name, p, q, all) : 0;
}

// Texts of a block as "offset:text" for every address field that points into it.
std::string BlockTexts(const std::vector<char>& block, size_t fields)
{
  std::string text;
  const uintptr_t base = reinterpret_cast<uintptr_t>(block.data());
  for (size_t i = 0; i < fields; ++i) {
    uint32_t field = 0;
    std::memcpy(&field, block.data() + i * 4, 4);
    if (field >= base && field < base + block.size())
      text += " " + std::to_string(i * 4) + ":" + Quoted(reinterpret_cast<const char*>(field));
    else
      text += " " + std::to_string(i * 4) + "=" + Number(static_cast<int32_t>(field));
  }
  return text;
}

std::string WordValue(const std::string& word, std::string& storage)
{
  storage = TextOf(word);
  return storage;
}

void Walk(const std::string& command)
{
  const size_t fields = command == "CM_GETLANGUAGE" ? 3 : command == "CM_GETFEATURE" ? 6 : 5;
  const size_t nextField = command == "CM_GETLANGUAGE" ? 2 : command == "CM_GETFEATURE" ? 5 : 4;
  std::string key;
  for (int guard = 0; guard < 1000; ++guard) {
    intptr_t size = Command(command.c_str(), reinterpret_cast<intptr_t>(key.c_str()), 0);
    if (size <= 0) {
      Log("walk " + command + " end size=" + Number(size));
      return;
    }
    std::vector<char> block(static_cast<size_t>(size));
    intptr_t answer = Command(command.c_str(), reinterpret_cast<intptr_t>(key.c_str()),
                              reinterpret_cast<intptr_t>(block.data()));
    Log("walk " + command + " size=" + Number(size) + " answer=" + Number(answer) + BlockTexts(block, fields));
    uint32_t next = 0;
    std::memcpy(&next, block.data() + nextField * 4, 4);
    if (!next) return;
    key = reinterpret_cast<const char*>(next);
  }
}

void Call(const std::vector<std::string>& words)
{
  if (words.size() < 4) return;
  const std::string& command = words[1];
  std::string pText, qText;
  auto argument = [](const std::string& word, std::string& text) -> intptr_t {
    if (IsText(word)) {
      text = TextOf(word);
      return reinterpret_cast<intptr_t>(text.c_str());
    }
    return static_cast<intptr_t>(std::strtoll(word.c_str(), nullptr, 0));
  };
  const bool pBuffer = words[2] == "buf";
  const bool qBuffer = words[3] == "buf";
  intptr_t p = pBuffer ? 0 : argument(words[2], pText);
  intptr_t q = qBuffer ? 0 : argument(words[3], qText);
  const int32_t all = words.size() > 4 ? static_cast<int32_t>(std::strtol(words[4].c_str(), nullptr, 0)) : 1;
  intptr_t answer = Command(command.c_str(), p, q, all);
  const bool allocated = command == "CM_CALCEXPRESSION" || command == "CM_CALCACTIONS";
  std::string line = "call " + command + " answer=" + (allocated && answer ? "address" : Number(answer));
  if ((pBuffer || qBuffer) && answer > 0) {
    std::vector<char> buffer(static_cast<size_t>(answer) + 16, '#');
    (pBuffer ? p : q) = reinterpret_cast<intptr_t>(buffer.data());
    intptr_t second = Command(command.c_str(), p, q, all);
    // The bytes exactly as copied, and the guard bytes after them untouched.
    const bool guarded = std::string(buffer.data() + answer, 16) == std::string(16, '#');
    line += " then=" + Number(second) + " text=" + Quoted(std::string(buffer.data(), static_cast<size_t>(answer) - 1).c_str()) +
            " terminated=" + (buffer[static_cast<size_t>(answer) - 1] == '\0' ? "1" : "0") +
            " guard=" + (guarded ? "1" : "0");
  } else if (allocated && answer) {
    line += " text=" + Quoted(reinterpret_cast<const char*>(answer));
    Command("CM_FREEMEM", answer, 0);
  }
  Log(line);
}

void Act(const std::vector<std::string>& words)
{
  const std::string& verb = words[0];
  std::string a, b, c;
  if (verb == "call") {
    Call(words);
  } else if (verb == "walk" && words.size() > 1) {
    Walk(words[1]);
  } else if (verb == "param" && words.size() > 3) {
    TvConfigParamRequest request = {WordValue(words[1], a).c_str(), WordValue(words[2], b).c_str(),
                                    WordValue(words[3], c).c_str()};
    intptr_t size = Command("CM_GETPCPARAM", reinterpret_cast<intptr_t>(&request), 0);
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 1));
    Command("CM_GETPCPARAM", reinterpret_cast<intptr_t>(&request), reinterpret_cast<intptr_t>(buffer.data()));
    Log("param " + a + "/" + b + " size=" + Number(size) + " text=" + Quoted(size > 0 ? buffer.data() : ""));
  } else if (verb == "function" && words.size() > 2) {
    intptr_t id = Command("CM_REGISTERFUNCTION", reinterpret_cast<intptr_t>(WordValue(words[1], a).c_str()),
                          std::strtol(words[2].c_str(), nullptr, 0));
    Log("function " + a + " id=" + Number(id));
  } else if (verb == "register" && words.size() > 1) {
    Log("register " + TextOf(words[1]) + " number=" + Number(MessageNumber(TextOf(words[1]))));
  }
}

intptr_t AnswerWith(int32_t message, const std::string& value, intptr_t q)
{
  if (message == EV_GETPACKAGE && q) {
    std::strncpy(reinterpret_cast<char*>(q), value.c_str(), TV_PACKAGE_FOLDER - 1);
    return 1;
  }
  if (message == EV_CALCFUNCTION) {
    char* result = reinterpret_cast<char*>(Command("CM_ALLOCMEM", static_cast<intptr_t>(value.size() + 1), 0));
    if (result) std::memcpy(result, value.c_str(), value.size() + 1);
    return reinterpret_cast<intptr_t>(result);
  }
  return static_cast<intptr_t>(std::strtoll(value.c_str(), nullptr, 0));
}

intptr_t Answer(int32_t message, const char* name, intptr_t p, intptr_t q)
{
  for (const char* kind : {"answer-once", "answer"}) {
    for (TStatement& statement : script) {
      const auto& words = statement.Words;
      if (words[0] != kind || words.size() < 3 || statement.Used || !Matches(words[1], message, name, p)) continue;
      statement.Used = words[0] == "answer-once";
      return AnswerWith(message, TextOf(words[2]), q);
    }
  }
  return 0;
}

intptr_t TV_CALL EventProc(int32_t message, const char* name, intptr_t p, intptr_t q)
{
  if (message == EV_SETSTARTUPINFO && p) startup = *reinterpret_cast<const StartupInfo*>(p);
  Log("event " + std::string(name ? name : "?") + " " + Number(message) + " " + Decoded(message, p, q) +
      " thread=" + (GetCurrentThreadId() == loadingThread ? "main" : "other"));
  for (const TStatement& statement : script) {
    const auto& words = statement.Words;
    if (words[0] == "on" && words.size() > 2 && Matches(words[1], message, name, p))
      Act(std::vector<std::string>(words.begin() + 2, words.end()));
  }
  return Answer(message, name, p, q);
}

}  // namespace

extern "C" __declspec(dllexport) void TV_CALL GetPluginInfo(PluginInfo* info)
{
  Log("info magic=" + Number(info->Magic));
  info->RequiredVersion = requiredVersion;
  std::strncpy(info->ID, pluginId.c_str(), sizeof info->ID - 1);
  info->Refuse = refuse;
  info->EventProc = EventProc;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
  if (reason == DLL_PROCESS_ATTACH) {
    self = instance;
    loadingThread = GetCurrentThreadId();
    ReadScript();
  } else if (reason == DLL_PROCESS_DETACH) {
    Log("detach");
  }
  return TRUE;
}
