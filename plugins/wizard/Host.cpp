/*
 * Wraps the setup program's SendCommand entry, captured by Start, into typed calls. Most text
 * queries use the size protocol through Fetch: a first call with q = 0 returns the size the host
 * needs, and a second call fills a buffer of that size. The list queries for languages, features
 * and install types walk a chain: an empty key asks for the first block, and each block names the
 * key of the next. Before Start every command returns 0, so each query yields 0 or an empty
 * result. The wizard's files share the one instance Host.
 */
#include "Host.h"

namespace wizard {

// The single instance. Its StartupInfo starts zeroed, so Started is false until Start copies the
// host's.
THost Host;

intptr_t THost::Command(int32_t command, intptr_t p, intptr_t q) const
{
  // A plug-in that has not received its StartupInfo gets 0 here instead of calling through a null
  // SendCommand.
  return Started() ? info_.SendCommand(info_.Number, command, p, q, 1) : 0;
}

std::vector<char> THost::Fetch(int32_t command, intptr_t p) const
{
  // First call: q = 0 asks only for the size the host would write.
  const intptr_t size = Command(command, p, 0);
  if (size <= 0) return {};
  // One zero byte beyond the reported size stays zero unless the host writes past `size`, so the
  // text stays terminated. For example, a size of 5 gives a 6-byte buffer.
  std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
  // Second call with the buffer's address in q. Its return value is ignored.
  Command(command, p, reinterpret_cast<intptr_t>(buffer.data()));
  return buffer;
}

std::string THost::Variable(const std::string& name) const
{
  const std::vector<char> value = Fetch(CM_GETVARIABLE, reinterpret_cast<intptr_t>(name.c_str()));
  // An empty vector means a size of 0 or less, so an absent variable and an empty one both give an
  // empty string.
  return value.empty() ? std::string() : std::string(value.data());
}

void THost::SetVariable(const std::string& name, const std::string& value) const
{
  Command(CM_SETVARIABLE, reinterpret_cast<intptr_t>(name.c_str()), reinterpret_cast<intptr_t>(value.c_str()));
}

std::string THost::Parse(const std::string& text) const
{
  const std::vector<char> parsed = Fetch(CM_PARSETEXT, reinterpret_cast<intptr_t>(text.c_str()));
  return parsed.empty() ? std::string() : std::string(parsed.data());
}

std::string THost::ConfigParam(const std::string& group, const std::string& name, const std::string& fallback) const
{
  // The request only points into the three strings, which outlive the Fetch below.
  const TvConfigParamRequest request = {group.c_str(), name.c_str(), fallback.c_str()};
  const std::vector<char> value = Fetch(CM_GETPCPARAM, reinterpret_cast<intptr_t>(&request));
  // The fallback is used only for a non-positive size. A parameter the host reports as present
  // keeps its value, even an empty one.
  return value.empty() ? fallback : std::string(value.data());
}

bool THost::Silent() const
{
  const std::string mode = Variable("SilentMode");
  // Any value other than empty or "0" counts as silent, for example "1".
  return !mode.empty() && mode != "0";
}

std::string THost::Evaluate(const std::string& expression) const
{
  // Unlike Fetch, this command returns a pointer to text the host allocated, or 0 when the
  // expression has no value.
  const intptr_t answer = Command(CM_CALCEXPRESSION, reinterpret_cast<intptr_t>(expression.c_str()));
  if (answer == 0) return "";
  std::string value = reinterpret_cast<const char*>(answer);
  // The text is copied first and then handed back with CM_FREEMEM, so the pointer is not used
  // after this call.
  Command(CM_FREEMEM, answer);
  return value;
}

long long THost::FeatureSize(const std::string& id) const
{
  // Quoted for the expression: a quote inside is doubled.
  std::string quoted = "'";
  // Each single quote is doubled so the id stays one string literal: a'b becomes 'a''b'.
  for (char c : id) quoted.append(c == '\'' ? 2 : 1, c);
  quoted += "'";
  const std::string size = Evaluate("FeatureSize(" + quoted + ")");
  // Empty text means the expression gave nothing and is reported as -1. Otherwise _atoi64 parses
  // the leading digits.
  return size.empty() ? -1 : _atoi64(size.c_str());
}

std::vector<TLanguage> THost::Languages() const
{
  std::vector<TLanguage> languages;
  std::string code;
  // The guard ends the walk after 1000 blocks even if the chain never yields a null NextCode.
  for (int guard = 0; guard < 1000; ++guard) {
    // An empty code asks for the first language. Afterwards, the previous block's NextCode asks
    // for the one after it.
    const std::vector<char> block = Fetch(CM_GETLANGUAGE, reinterpret_cast<intptr_t>(code.c_str()));
    if (block.empty()) break;
    const auto* language = reinterpret_cast<const TvLanguageBlock*>(block.data());
    // The block's strings are copied while the buffer is still alive, and a null pointer becomes
    // an empty string.
    languages.push_back({language->Code ? language->Code : "", language->Name ? language->Name : ""});
    // A null NextCode ends the list.
    if (language->NextCode == nullptr) break;
    code = language->NextCode;
  }
  return languages;
}

std::string THost::Language() const { return Variable("LangID"); }

std::vector<TFeature> THost::Features() const
{
  std::vector<TFeature> features;
  std::string id;
  // This is the same chain walk as in Languages, capped at 100000 features.
  for (int guard = 0; guard < 100000; ++guard) {
    const std::vector<char> block = Fetch(CM_GETFEATURE, reinterpret_cast<intptr_t>(id.c_str()));
    if (block.empty()) break;
    const auto* feature = reinterpret_cast<const TvFeatureBlock*>(block.data());
    features.push_back({feature->ID ? feature->ID : "", feature->Name ? feature->Name : "",
                        feature->Description ? feature->Description : "", feature->ParentID ? feature->ParentID : "",
                        feature->Required != 0});
    if (feature->NextID == nullptr) break;
    id = feature->NextID;
  }
  return features;
}

int THost::FeatureState(const std::string& id) const
{
  // The raw command result is compared elsewhere with TV_FEATURE_SELECTED, TV_FEATURE_PARTIAL and
  // TV_FEATURE_NOT_SELECTED.
  return static_cast<int>(Command(CM_GETFEATURESTATE, reinterpret_cast<intptr_t>(id.c_str())));
}

bool THost::SetFeatureState(const std::string& id, bool selected) const
{
  // A zero result from the host counts as success.
  return Command(CM_SETFEATURESTATE, reinterpret_cast<intptr_t>(id.c_str()), selected ? 1 : 0) == 0;
}

std::vector<TInstallType> THost::InstallTypes() const
{
  std::vector<TInstallType> types;
  std::string id;
  // Install types are walked like the features, capped at 10000.
  for (int guard = 0; guard < 10000; ++guard) {
    const std::vector<char> block = Fetch(CM_GETINSTALLTYPE, reinterpret_cast<intptr_t>(id.c_str()));
    if (block.empty()) break;
    const auto* type = reinterpret_cast<const TvInstallTypeBlock*>(block.data());
    types.push_back({type->ID ? type->ID : "", type->Name ? type->Name : "",
                     type->Description ? type->Description : "", type->Custom != 0});
    if (type->NextID == nullptr) break;
    id = type->NextID;
  }
  return types;
}

bool THost::SetInstallType(const std::string& id) const
{
  // Success is again a zero result.
  return Command(CM_SETINSTALLTYPE, reinterpret_cast<intptr_t>(id.c_str())) == 0;
}

}  // namespace wizard
