// The wizard's texts: from its language file for the current language (beside the DLL:
// TarvexWizard.<code>.lng, section [Texts]), English when that language has none, each one
// replaceable by the package through the configuration group "Texts"; %variables% and
// "||" line breaks expanded.
#pragma once

#include <string>

namespace wizard {

// Reads the texts of the language `code`.
void LoadTexts(const std::string& code);
// The text of `key`; the key itself when no file has it.
std::string Text(const std::string& key);
// The folder the wizard's DLL lies in, with a trailing backslash.
std::string PluginFolder();

}  // namespace wizard
