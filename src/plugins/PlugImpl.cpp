/*
 * Carries out the services that plug-ins call through their start-up record: ServiceSendCommand
 * picks a command by number, and ServiceSendCommandByName and ServiceRegisterMessage reach the
 * message store first. Data goes back by the size protocol, where a call without a buffer returns
 * the byte count and a second call with a buffer gets the copy. Structured answers are laid out by
 * TBlockBuilder. Engine parts come through ServiceLinks, so a command whose link is empty answers
 * 0. Exceptions from evaluation and actions are caught here. Commands the host does not know go
 * out as events to the other plug-ins.
 */
#include "plugins/PlugImpl.h"

#include <cstdlib>
#include <cstring>
#include <exception>

#include "database/KVSelection.h"
#include "database/KVServices.h"
#include "expr/Evaluator.h"
#include "lib/lvIniFile.h"
#include "lib/lvStrUtils.h"
#include "plugins/KVPlugins.h"

// Every member starts empty, so each service that needs one answers 0 or does nothing until the
// engine fills it in.
TServiceLinks ServiceLinks;

namespace {

// A null pointer from a plug-in reads as empty text, so callers can build a std::string from any
// text parameter without checking it.
const char* TextOf(intptr_t p)
{
  const char* text = reinterpret_cast<const char*>(p);
  return text ? text : "";
}

// The size protocol: without a buffer the bytes needed, with one the copy and 0; nothing
// for an empty result.
intptr_t Answer(const std::string& bytes, intptr_t buffer)
{
  // An empty result answers 0 on both calls, so the caller sees size 0 and makes no second call.
  if (bytes.empty()) return 0;
  if (!buffer) return static_cast<intptr_t>(bytes.size());
  std::memcpy(reinterpret_cast<void*>(buffer), bytes.data(), bytes.size());
  return 0;
}

intptr_t AnswerText(const std::string& text, intptr_t buffer)
{
  // The terminating zero is part of the answer: "abc" gives 4 on the size call, then 4 bytes
  // copied and 0 on the buffer call.
  return text.empty() ? 0 : Answer(text + '\0', buffer);
}

// A block of text addresses followed by the texts; the addresses point into the caller's
// buffer, so they are filled in only when there is one.
class TBlockBuilder {
public:
  // The header is zero-filled and sized as the block struct, so address and number slots sit at
  // its field offsets and the texts follow it.
  TBlockBuilder(size_t headerSize, intptr_t buffer) : bytes_(headerSize, '\0'), buffer_(buffer) {}

  // Appends the text (or nothing for none) and stores its address at `offset`.
  void Text(size_t offset, const std::string* text)
  {
    uint32_t address = 0;
    if (text) {
      // The address is where the text will lie once Answer copies the bytes into the caller's
      // buffer B: with a 12-byte header the first text lands at B+12, and after "en" plus its zero
      // the next lands at B+15. It is cut to 32 bits to fit the slot.
      address = static_cast<uint32_t>(buffer_ + static_cast<intptr_t>(bytes_.size()));
      bytes_ += *text;
      bytes_ += '\0';
    }
    // On the size call no address is written, but the texts are still appended, so both calls
    // produce the same length.
    if (buffer_) std::memcpy(&bytes_[offset], &address, sizeof address);
  }
  void Number(size_t offset, int32_t value) { std::memcpy(&bytes_[offset], &value, sizeof value); }
  std::string& Bytes() { return bytes_; }

private:
  std::string bytes_;
  intptr_t buffer_;
};

TXMLObject* ScopeOf(int32_t number)
{
  TPlugin* plugin = FindPlugin(number);
  // A plug-in that belongs to a package reads and sets variables in that package. An unknown
  // number, or a plug-in without a package, falls back to the main database, which may be null.
  return plugin && plugin->Package ? static_cast<TXMLObject*>(plugin->Package) : PluginHost.Database;
}

intptr_t GetLanguage(const std::string& code, intptr_t buffer)
{
  const auto* languages = ServiceLinks.Languages;
  if (!languages || languages->empty()) return 0;
  size_t i = 0;
  // An empty code selects the first language, and an unknown code answers 0. NextCode is null for
  // the last entry, so a plug-in walks the list by asking again with each NextCode.
  if (!code.empty()) {
    while (i < languages->size() && !SameTextAscii((*languages)[i].first, code)) ++i;
    if (i == languages->size()) return 0;
  }
  const auto& [entryCode, name] = (*languages)[i];
  const std::string* next = i + 1 < languages->size() ? &(*languages)[i + 1].first : nullptr;
  TBlockBuilder block(sizeof(TvLanguageBlock), buffer);
  block.Text(offsetof(TvLanguageBlock, Code), &entryCode);
  block.Text(offsetof(TvLanguageBlock, Name), &name);
  block.Text(offsetof(TvLanguageBlock, NextCode), next);
  return Answer(block.Bytes(), buffer);
}

// The feature of the main database with `id` (empty: the first enabled one); null when none.
TkvFeature* FeatureOf(const std::string& id)
{
  TkvFeature* parent = nullptr;
  TkvFeature* next = nullptr;
  TkvMainDatabase* database = PluginHost.Database;
  // Find also reports the parent and the next feature, which are not needed here.
  return database ? Find(database->Features.get(), id, parent, next) : nullptr;
}

intptr_t GetFeature(const std::string& id, intptr_t buffer)
{
  TkvMainDatabase* database = PluginHost.Database;
  TkvFeature* parent = nullptr;
  TkvFeature* next = nullptr;
  TkvFeature* feature = database ? Find(database->Features.get(), id, parent, next) : nullptr;
  if (!feature) return 0;
  const std::string name = ExpandVars(database, feature->Name);
  const std::string description = ExpandVars(database, feature->Description);
  TBlockBuilder block(sizeof(TvFeatureBlock), buffer);
  block.Text(offsetof(TvFeatureBlock, ID), &feature->ID);
  block.Text(offsetof(TvFeatureBlock, Name), &name);
  block.Text(offsetof(TvFeatureBlock, Description), &description);
  // Flags travel as -1 for true and 0 for false.
  block.Number(offsetof(TvFeatureBlock, Required), feature->Required ? -1 : 0);
  // With ParentID and NextID a plug-in can walk the whole feature tree, one call per feature.
  block.Text(offsetof(TvFeatureBlock, ParentID), parent ? &parent->ID : nullptr);
  block.Text(offsetof(TvFeatureBlock, NextID), next ? &next->ID : nullptr);
  return Answer(block.Bytes(), buffer);
}

intptr_t GetInstallType(const std::string& id, intptr_t buffer)
{
  TkvMainDatabase* database = PluginHost.Database;
  TkvInstallType* next = nullptr;
  TkvInstallType* type = database ? FindInstallType(database->InstallTypes.get(), id, next) : nullptr;
  if (!type) return 0;
  const std::string name = ExpandVars(database, type->Name);
  const std::string description = ExpandVars(database, type->Description);
  TBlockBuilder block(sizeof(TvInstallTypeBlock), buffer);
  block.Text(offsetof(TvInstallTypeBlock, ID), &type->ID);
  block.Text(offsetof(TvInstallTypeBlock, Name), &name);
  block.Text(offsetof(TvInstallTypeBlock, Description), &description);
  block.Number(offsetof(TvInstallTypeBlock, Custom), type->Custom ? -1 : 0);
  block.Text(offsetof(TvInstallTypeBlock, NextID), next ? &next->ID : nullptr);
  return Answer(block.Bytes(), buffer);
}

std::string JoinLines(const std::vector<std::string>& lines)
{
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += "\r\n";
    text += line;
  }
  return text;
}

intptr_t GetConfigParam(const TPlugin* plugin, const TvConfigParamRequest* request, intptr_t buffer)
{
  if (!plugin || !request) return 0;
  const std::string group = TextOf(reinterpret_cast<intptr_t>(request->Group));
  const std::string param = TextOf(reinterpret_cast<intptr_t>(request->Param));
  const std::string defaultValue = TextOf(reinterpret_cast<intptr_t>(request->Default));
  std::string value;
  // The configuration file wins over the simple configuration. With neither of them the answer is
  // 0, not the default value.
  if (!plugin->ConfigFile.empty()) ReadIniString(plugin->ConfigFile, group, param, value, defaultValue);
  else if (plugin->Config) value = plugin->Config->ParamValue(group, param, defaultValue);
  else return 0;
  return AnswerText(value, buffer);
}

intptr_t GetConfigGroupNames(const TPlugin* plugin, intptr_t buffer)
{
  if (!plugin) return 0;
  if (!plugin->ConfigFile.empty()) {
    TIniLines sections;
    ReadIniSections(plugin->ConfigFile, sections);
    return AnswerText(JoinLines(sections), buffer);
  }
  return plugin->Config ? AnswerText(JoinLines(plugin->Config->GroupNames()), buffer) : 0;
}

intptr_t GetConfigParamNames(const TPlugin* plugin, const std::string& group, intptr_t buffer)
{
  if (!plugin || !plugin->Config) return 0;
  if (!plugin->ConfigFile.empty()) {
    TIniLines lines;
    ReadIniSection(plugin->ConfigFile, group, lines);
    return AnswerText(JoinLines(lines), buffer);
  }
  return AnswerText(JoinLines(plugin->Config->ParamNames(group)), buffer);
}

// A result text in memory the plug-in releases with CM_FREEMEM.
intptr_t AllocatedText(const std::string& text)
{
  // calloc zero-fills the extra byte, so it ends the text, and an empty text still yields a
  // one-byte block. A failed allocation answers 0.
  char* memory = static_cast<char*>(AllocPluginMemory(text.size() + 1));
  if (memory) std::memcpy(memory, text.data(), text.size());
  return reinterpret_cast<intptr_t>(memory);
}

// A failed evaluation has shown its box; the silent abort that follows ends at the plug-in
// boundary, which no exception may cross.
bool Calculate(TXMLObject* scope, const std::string& expression, int32_t context, std::string& result)
{
  // Clearing first means a missing evaluator or a failed evaluation leaves an empty result.
  result.clear();
  if (!ServiceLinks.CalcExpression) return false;
  try {
    ServiceLinks.CalcExpression(scope, expression, context, result);
    return true;
  } catch (const std::exception&) {
    result.clear();
    return false;
  }
}

std::string RunActionsAtBoundary(const std::string& script, int32_t extra)
{
  try {
    return RunActions(script, extra);
  } catch (const std::exception&) {
    return "";
  }
}

intptr_t AddLogRecord(TXMLObject* scope, const std::string& section, const std::string& record)
{
  if (!ServiceLinks.AddLogRecord) return 0;
  // The record is expanded and then split at its first '='. "Path=a=b" gives key "Path" and value
  // "a=b", and a record without '=' becomes the key with an empty value. The link's own result is
  // not passed on.
  const std::string expanded = ExpandVars(scope, record);
  const size_t equals = expanded.find('=');
  ServiceLinks.AddLogRecord(ExpandVars(scope, section), expanded.substr(0, equals),
                            equals == std::string::npos ? std::string() : expanded.substr(equals + 1));
  return 0;
}

}  // namespace

void AbortInstallation()
{
  // The flag is set before the event, so plug-ins that handle EV_ABORTINSTALL already see the
  // installation as aborted.
  InstallAborted = true;
  SendEvent(0, EV_ABORTINSTALL, 0, 0, true);
}

void* AllocPluginMemory(size_t size)
{
  // A zero size still allocates one byte, so the caller gets a block to free rather than a
  // possible null.
  return std::calloc(size ? size : 1, 1);
}

void FreePluginMemory(void* memory)
{
  std::free(memory);
}

intptr_t TV_CALL ServiceRegisterMessage(intptr_t, const char* name)
{
  // A name seen for the first time receives a new number.
  return PluginHost.Messages.RegisterName(TextOf(reinterpret_cast<intptr_t>(name)));
}

intptr_t TV_CALL ServiceSendCommandByName(int32_t plugin, const char* name, intptr_t p, intptr_t q, int32_t all)
{
  // Registering the name first gives an unknown name a number, which then reaches the default
  // branch as a named message.
  return ServiceSendCommand(plugin, PluginHost.Messages.RegisterName(TextOf(reinterpret_cast<intptr_t>(name))),
                            p, q, all);
}

intptr_t TV_CALL ServiceSendCommand(int32_t number, int32_t command, intptr_t p, intptr_t q, int32_t all)
{
  // The plug-in is null for an unknown number, and the commands that need it answer 0.
  TPlugin* plugin = FindPlugin(number);
  TXMLObject* scope = ScopeOf(number);
  TkvMainDatabase* database = PluginHost.Database;
  switch (command) {
  case CM_ABORTINSTALL:
    AbortInstallation();
    return 0;
  case CM_SUSPENDINSTALL:
    if (ServiceLinks.WorkerThread) SuspendThread(ServiceLinks.WorkerThread);
    return 0;
  case CM_RESUMEINSTALL:
    if (ServiceLinks.WorkerThread) ResumeThread(ServiceLinks.WorkerThread);
    return 0;
  case CM_PARSETEXT:
    return AnswerText(ExpandVars(scope, TextOf(p)), q);
  case CM_GETLANGUAGE:
    return GetLanguage(TextOf(p), q);
  case CM_SETLANGUAGE:
    if (ServiceLinks.SetLanguage) ServiceLinks.SetLanguage(TextOf(p));
    return 0;
  case CM_GETVARIABLE:
    return AnswerText(GetVariable(scope, TextOf(p), ""), q);
  case CM_SETVARIABLE:
    SetVariable(scope, TextOf(p), TextOf(q));
    return 0;
  case CM_GETFEATURE:
    return GetFeature(TextOf(p), q);
  case CM_GETFEATURESTATE: {
    TkvFeature* feature = FeatureOf(TextOf(p));
    return feature ? State(*feature) : 0;
  }
  case CM_SETFEATURESTATE: {
    TkvFeature* feature = FeatureOf(TextOf(p));
    if (!feature) return -1;
    // A q of 1 selects the feature and any other value deselects it. The answer checks the
    // resulting state: 0 when it matches the request, -1 when it does not.
    SelectFeature(*database, feature->ID, q == 1);
    return (State(*feature) != 0) == (q == 1) ? 0 : -1;
  }
  case CM_GETINSTALLTYPE:
    return GetInstallType(TextOf(p), q);
  case CM_SETINSTALLTYPE:
    return database && SetInstallType(*database, TextOf(p)) ? 0 : -1;
  case CM_GETPCPARAM:
    return GetConfigParam(plugin, reinterpret_cast<const TvConfigParamRequest*>(p), q);
  case CM_GETPCGROUPNAMES:
    // This command takes its buffer in p, because it has no other argument.
    return GetConfigGroupNames(plugin, p);
  case CM_GETPCPARAMNAMES:
    return GetConfigParamNames(plugin, TextOf(p), q);
  case CM_GETPCCUSTOMCONFIG:
    // The custom configuration's XML text is answered through the buffer in p.
    return plugin && plugin->CustomConfig ? AnswerText(plugin->CustomConfig->XML(), p) : 0;
  case CM_CALCEXPRESSION: {
    std::string result;
    Calculate(scope, TextOf(p), static_cast<int32_t>(q), result);
    // The answer is memory the plug-in frees with CM_FREEMEM. Even a failed evaluation returns
    // such a block, holding empty text.
    return AllocatedText(result);
  }
  case CM_CALCBOOLEXPRESSION: {
    std::string result;
    // The answer is 1 only when evaluation succeeded and its result counts as true.
    return Calculate(scope, TextOf(p), static_cast<int32_t>(q), result) && IsTrueValue(result) ? 1 : 0;
  }
  case CM_REGISTERFUNCTION: {
    TkvEvaluator* evaluator = ServiceLinks.Evaluator;
    return plugin && evaluator ? evaluator->RegisterFunction(plugin, TextOf(p), static_cast<int>(q)) : 0;
  }
  case CM_ALLOCMEM:
    return reinterpret_cast<intptr_t>(AllocPluginMemory(static_cast<size_t>(p)));
  case CM_FREEMEM:
    FreePluginMemory(reinterpret_cast<void*>(p));
    return 0;
  case CM_ADDLOGRECORD:
    return AddLogRecord(scope, TextOf(p), TextOf(q));
  case CM_GETINSTALLICON: {
    // A p of 0 asks for the 32-pixel icon, and any other value asks for the 16-pixel one.
    const int size = p == 0 ? 32 : 16;
    return reinterpret_cast<intptr_t>(
        LoadImageA(GetModuleHandleA(nullptr), "MAINICON", IMAGE_ICON, size, size, 0));
  }
  case CM_CALCACTIONS:
    return AllocatedText(RunActionsAtBoundary(TextOf(p), static_cast<int32_t>(q)));
  default:
    // Only a known caller can send a number that has a name. The event goes to every other
    // plug-in, because the caller's number is excluded, and `all` chooses between delivering to
    // each and stopping at the first non-zero answer.
    if (!plugin || PluginHost.Messages.NameOf(command).empty()) return 0;
    return SendEvent(number, command, p, q, all != 0);
  }
}
