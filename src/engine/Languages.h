// The languages a package offers and the current one: the list with display names, the
// choice at start-up, and the change that every other part (plug-in commands, the
// evaluator's SetLanguage) goes through.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "database/KVClasses.h"

// The offered languages: code and display name, in the order of "Languages".
using TLanguageList = std::vector<std::pair<std::string, std::string>>;
extern TLanguageList LanguageList;

// Replaces the list from "Languages"; it is never left empty.
void BuildLanguageList(TkvMainDatabase& database);
// Picks the user's language from the built list unless the package fixed "LangID".
void ChooseLanguage(TkvMainDatabase& database);
// "LangID", "Charset", the message boxes' caption, then EV_LANGUAGECHANGED to every plug-in.
void SetLanguage(TkvMainDatabase& database, const std::string& code);
