/*
 * Decides whether the installation may start, running the checks in a fixed order and stopping at
 * the first that fails. The order is the "SupportedOS" words, then "MinOSVersion", then
 * administrative rights, then the package's launch conditions, and last the plug-ins' answer to
 * EV_CHECKLAUNCHCONDITIONS. The supported-system words are matched through a table of predicates
 * on the system information. The minimum version is compared part by part against the running
 * system.
 */
#include "engine/LaunchChecks.h"

#include <algorithm>
#include <iterator>

#include "database/KVServices.h"
#include "lib/lvNTSecurity.h"
#include "lib/lvStrUtils.h"
#include "lib/lvUtils2.h"
#include "plugins/KVPlugins.h"

namespace {

bool IsNTPlatform(const TOSInfo& os)
{
  return os.Kind == TOSInfo::WinNT || os.Kind == TOSInfo::Win2000 || os.Kind == TOSInfo::WinXP;
}

// The words that "SupportedOS" may list, each with the systems it stands for.
struct TSystemToken {
  const char* Word;
  bool (*Matches)(const TOSInfo& os);
};
const TSystemToken SystemTokens[] = {
    {"NT", [](const TOSInfo& os) { return IsNTPlatform(os); }},
    {"NT4", [](const TOSInfo& os) { return IsNTPlatform(os) && os.Major == 4; }},
    {"2K", [](const TOSInfo& os) { return IsNTPlatform(os) && os.Major > 4 && os.Minor == 0; }},
    {"XP", [](const TOSInfo& os) { return IsNTPlatform(os) && os.Major > 4 && os.Minor > 0; }},
    {"9X", [](const TOSInfo& os) { return os.IsWin9xFamily(); }},
    {"95", [](const TOSInfo& os) { return os.IsWin9xFamily() && os.Major == 4 && os.Minor == 0; }},
    {"98", [](const TOSInfo& os) { return os.IsWin9xFamily() && os.Major == 4 && os.Minor >= 1 && os.Minor <= 89; }},
    {"ME", [](const TOSInfo& os) { return os.IsWin9xFamily() && ((os.Major == 4 && os.Minor >= 90) || os.Major > 4); }},
};

bool SystemSupported(const std::string& supported, const TOSInfo& os)
{
  const std::string words = LocaleUpperCase(supported);
  const TCharSet separators = CharSet(", \t");
  // Blanks, tabs and commas all separate words; an unknown word matches nothing, and one matching
  // word is enough.
  for (int i = 1, count = WordCount(words, separators); i <= count; ++i) {
    const std::string word = ExtractWord(i, words, separators);
    for (const TSystemToken& token : SystemTokens)
      if (word == token.Word && token.Matches(os)) return true;
  }
  return false;
}

// "major.minor.build"; a part that is missing or no number takes the system's own value.
bool SystemVersionBelow(const std::string& required, const TOSInfo& os)
{
  const int own[3] = {os.Major, os.Minor, os.Build};
  // For example, "5.1" on system 5.0.2195 gives needed {5,1,2195} against own {5,0,2195}, so the
  // system counts as below.
  int needed[3] = {os.Major, os.Minor, os.Build};
  size_t start = 0;
  for (int& part : needed) {
    const size_t dot = required.find('.', start);
    part = StrToIntDefault(required.substr(start, dot == std::string::npos ? std::string::npos : dot - start), part);
    // Parts after the third dot are never read.
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // The comparison is strictly less, so a system exactly at the required version passes.
  return std::lexicographical_compare(std::begin(own), std::end(own), std::begin(needed), std::end(needed));
}

}  // namespace

bool RunLaunchChecks(TkvMainDatabase& database)
{
  const TOSInfo& os = OSInfo();
  const std::string supported = GetVariable(&database, "SupportedOS", "");
  if (!supported.empty() && !SystemSupported(supported, os)) {
    ShowWarning(LanguageMessage(13));
    return false;
  }

  const std::string minimum = GetVariable(&database, "MinOSVersion", "");
  if (!minimum.empty() && SystemVersionBelow(minimum, os)) {
    ShowWarning(LanguageMessage(14, minimum));
    return false;
  }

  if (GetVariableBool(&database, "AdminRights", false) && !IsUserAdmin()) {
    ShowWarning(LanguageMessage(10));
    return false;
  }

  if (database.LaunchConditions)
    for (int i = 0; i < database.LaunchConditions->Count(); ++i) {
      const TkvLaunchCondition& condition = *database.LaunchConditions->Items(i);
      if (IsConditionTrue(&condition)) continue;
      const std::string message = ExpandVars(&database, condition.Msg);
      // A condition whose message expands to nothing still stops the launch, only silently.
      if (!message.empty()) ShowWarning(message);
      return false;
    }

  // A plug-in that objects has shown its own message.
  return SendEvent(0, EV_CHECKLAUNCHCONDITIONS, 0, 0, false) == 0;
}
