/*
 * Builds the list of languages a package offers, gives each a display name, picks the current one
 * and applies it. BuildLanguageList fills the global LanguageList from the "Languages" variable.
 * It names the entries from the installed system locales, and only while that enumeration runs
 * does namedList point at the list. Entries still unnamed then take the language file's
 * "LanguageName", or else their own code. ChooseLanguage must follow BuildLanguageList, because it
 * indexes the list, and it ends in SetLanguage, which stores the choice and tells every plug-in.
 */
#include "engine/Languages.h"

#include <windows.h>

#include <cstdlib>

#include "database/KVServices.h"
#include "lib/lvIniFile.h"
#include "lib/lvStrUtils.h"
#include "lib/lvUtils2.h"
#include "plugins/KVPlugins.h"

TLanguageList LanguageList;

namespace {

// The language list that the locale enumeration names; its callback takes no context.
TLanguageList* namedList = nullptr;

// The locale's language name in the ANSI code page. The NT family keeps the names in
// Unicode, so they are read so there and converted once.
std::string LocaleLanguageName(LCID locale)
{
  if (OSInfo().IsWin9xFamily()) {
    char name[128];
    int length = GetLocaleInfoA(locale, LOCALE_SLANGUAGE, name, sizeof name);
    // The returned length counts the terminating null, so one character less is kept; a result of
    // 0 or 1 yields an empty name.
    return length > 1 ? std::string(name, static_cast<size_t>(length - 1)) : std::string();
  }
  wchar_t wide[128];
  int length = GetLocaleInfoW(locale, LOCALE_SLANGUAGE, wide, sizeof wide / sizeof wide[0]);
  if (length <= 1) return {};
  char name[256];
  // Passing length - 1 leaves out the terminator; a failed conversion returns 0 and so gives an
  // empty string.
  int converted = WideCharToMultiByte(CP_ACP, 0, wide, length - 1, name, sizeof name, nullptr, nullptr);
  return std::string(name, static_cast<size_t>(converted > 0 ? converted : 0));
}

BOOL CALLBACK NameLanguagesOfLocale(LPSTR localeText)
{
  // The enumeration passes each locale as hexadecimal text, so "00000409" becomes 0x409.
  const LCID locale = static_cast<LCID>(std::strtoul(localeText, nullptr, 16));
  char code[4] = {};
  if (!GetLocaleInfoA(locale, LOCALE_SABBREVLANGNAME, code, sizeof code)) return TRUE;
  const std::string upperCode = LocaleUpperCase(code);
  // Every list entry with the locale's code is named, and a later locale with the same code
  // overwrites an earlier name.
  for (auto& [entryCode, name] : *namedList)
    if (entryCode == upperCode) name = LocaleLanguageName(locale);
  return TRUE;
}

// Position of the entry with `code`, ignoring case; -1 when the list lacks it.
int IndexOfLanguage(const std::string& code)
{
  for (size_t i = 0; i < LanguageList.size(); ++i)
    if (SameTextAscii(LanguageList[i].first, code)) return static_cast<int>(i);
  return -1;
}

}  // namespace

void BuildLanguageList(TkvMainDatabase& database)
{
  LanguageList.clear();
  // Codes are upper-cased first, so "enu, deu" yields the entries "ENU" and "DEU".
  const std::string codes = LocaleUpperCase(GetVariable(&database, "Languages", "ENU"));
  const TCharSet comma = CharSet(",");
  for (int i = 1, count = WordCount(codes, comma); i <= count; ++i) {
    // A word of blanks alone names no language.
    std::string code = Trim(ExtractWord(i, codes, comma));
    if (!code.empty()) LanguageList.emplace_back(code, "");
  }

  if (!GetVariableBool(&database, "DontUseWindowsLanguageNames", false)) {
    namedList = &LanguageList;
    EnumSystemLocalesA(NameLanguagesOfLocale, LCID_INSTALLED);
    namedList = nullptr;
  }
  for (auto& [code, name] : LanguageList)
    if (name.empty()) ReadIniString(LanguageFilePath(code), "Strings", "LanguageName", name, code);

  if (LanguageList.empty()) LanguageList.emplace_back("ENU", "English (USA)");
}

void ChooseLanguage(TkvMainDatabase& database)
{
  // A fixed "LangID" means nothing is chosen and SetLanguage is not called here.
  if (!GetVariable(&database, "LangID", "").empty()) return;
  int index = 0;
  if (GetVariableBool(&database, "AutoSelectLanguage", true)) {
    index = IndexOfLanguage(GetVariable(&database, "UserLangID", "ENU"));
    if (index < 0) index = IndexOfLanguage("ENU");
    if (index < 0) index = 0;
  }
  SetLanguage(database, LanguageList[static_cast<size_t>(index)].first);
}

void SetLanguage(TkvMainDatabase& database, const std::string& code)
{
  SetVariable(&database, "LangID", code);
  SetVariableInt(&database, "Charset", CharsetOf(code));
  MessageBoxSettings.AppName = GetVariable(&database, "AppName", "Application");
  SendEvent(0, EV_LANGUAGECHANGED, reinterpret_cast<intptr_t>(code.c_str()), 0, true);
}
