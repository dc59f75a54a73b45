/*
 * Fills the main database with variables taken from the running system and the command line, and
 * later lays a repair run's silent settings over them. SetRunTimeVariables calls the helpers below
 * in a fixed order and stores their results as predefined values. ApplySilentSettings writes plain
 * variables and applies its command-line switches last, so a switch wins over a saved setting of
 * the same name.
 */
#include "install/RunTimeVariables.h"

#include <windows.h>

#include "database/KVPredefined.h"
#include "database/KVServices.h"
#include "lib/lvFileUtils.h"
#include "lib/lvStrUtils.h"
#include "lib/lvUtils2.h"

namespace {

std::string AbbreviatedLanguageName(LCID locale)
{
  char name[16] = "";
  // A failed lookup yields an empty name rather than an error, so SystemLangID or UserLangID can
  // end up empty.
  if (!GetLocaleInfoA(locale, LOCALE_SABBREVLANGNAME, name, sizeof name)) return {};
  return LocaleUpperCase(name);
}

bool IsNTPlatform(const TOSInfo& os)
{
  // Only these three kinds count as NT; every other kind, the Windows 95 family included, gives
  // "9X" to OSPlatform.
  return os.Kind == TOSInfo::WinNT || os.Kind == TOSInfo::Win2000 || os.Kind == TOSInfo::WinXP;
}

std::string OSVersionName(const TOSInfo& os)
{
  switch (os.Kind) {
    case TOSInfo::Win95: return "95";
    case TOSInfo::Win98: return "98";
    case TOSInfo::WinNT: return "NT4";
    case TOSInfo::Win2000: return "2K";
    case TOSInfo::WinMe: return "ME";
    // Any kind not listed, not only XP itself, is reported as "XP".
    default: return "XP";
  }
}

}  // namespace

void SetRunTimeVariables(TkvMainDatabase& database, const std::string& exeName, const std::string& commandLine)
{
  DefinePredefinedFolders(database);
  SetPredefined(&database, "SystemLangID", AbbreviatedLanguageName(GetSystemDefaultLCID()));
  SetPredefined(&database, "UserLangID", AbbreviatedLanguageName(GetUserDefaultLCID()));
  SetPredefinedPath(&database, "SourcePath", ExtractFilePath(exeName));
  const TOSInfo& os = OSInfo();
  SetPredefined(&database, "OSPlatform", IsNTPlatform(os) ? "NT" : "9X");
  SetPredefined(&database, "OSVersion", OSVersionName(os));
  SetPredefined(&database, "QuickLaunch", "%ApplicationData%\\Microsoft\\Internet Explorer\\Quick Launch");
  std::string program;
  std::string parameters;
  SplitCommandLine(commandLine, program, parameters);
  SetPredefined(&database, "ParamStr", parameters);
  // Saved with the database, so that a resumed run stays as silent as it was started.
  const bool silent = HasSwitch(commandLine, "s");
  // The current value is read with the switch as its default, so a SilentMode already stored in
  // the database outlasts the command line of the resumed run.
  SetVariableInt(&database, "SilentMode", GetVariableInt(&database, "SilentMode", silent ? 1 : 0));
  DefineEnvironmentVariables(database);
}

void ApplySilentSettings(TkvMainDatabase& database, const TkvSilentSettings& settings,
                         const std::vector<std::pair<std::string, std::string>>& switchVariables)
{
  if (settings.Variables)
    for (int i = 0; i < settings.Variables->Count(); ++i) {
      const TkvVariable* variable = settings.Variables->Items(i);
      if (variable && IsConditionTrue(variable)) SetVariable(&database, variable->Name, variable->Value);
    }
  for (const auto& [name, value] : switchVariables) SetVariable(&database, name, value);
}
