/*
 * Maps each text to a section and key of the install log, with an English fallback, and looks it
 * up again on every call. The log's value is used when it is present and non-empty, otherwise the
 * built-in one. Line breaks and the application's name are then put into the result.
 */
#include "Texts.h"

#include "lib/lvStrUtils.h"

namespace {

struct TTextEntry {
  TText Text;
  const char* Section;
  const char* Key;
  const char* English;
};

// One entry per text, and the look-up stops at the first match. A text with no entry here comes
// back as an empty string.
const TTextEntry Entries[] = {
    {TText::StartText, "Dialog.DLG_START", "Text",
     "Do you want to remove %s and all of its components from your computer?"},
    {TText::StartRepairText, "Dialog.DLG_START", "RepairText",
     "Repair installs %s again, with the choices made when it was installed."},
    {TText::StartRemove, "Dialog.DLG_START", "Remove", "&Remove"},
    {TText::StartRepair, "Dialog.DLG_START", "Repair", "Re&pair"},
    {TText::StartCancel, "Dialog.DLG_START", "Cancel", "Cancel"},
    {TText::ProgressText, "Dialog.DLG_PROGRESS", "Text", "Removing %s from your computer. Please wait."},
    {TText::Removed, "Strings", "Removed", "%s has been removed from your computer."},
    {TText::Incomplete, "Strings", "Incomplete", "%s has been removed, but these items could not be removed:"},
    {TText::Restart, "Strings", "Restart", "Some files are in use: restart Windows to complete the removal."},
    {TText::NoRights, "Strings", "NoRights", "You need administrative rights on this computer to remove %s."},
    {TText::NotPrepared, "Strings", "NotPrepared",
     "%s has not been removed: a program that prepares its removal did not succeed:"},
    {TText::NoRepair, "Strings", "NoRepair", "The setup program cannot be started:"},
};

}  // namespace

std::string TTexts::operator()(TText text) const
{
  for (const TTextEntry& entry : Entries) {
    if (entry.Text != text) continue;
    // A missing log counts the same as a missing key, so the built-in text is used.
    std::string value = log_ != nullptr ? log_->Value(entry.Section, entry.Key) : "";
    // An empty value in the log counts as missing, so the log cannot blank out a text.
    if (value.empty()) value = entry.English;
    // Line breaks are replaced before the name is put in, so a "||" inside the application's name
    // is left as it stands.
    return ReplaceAll(ReplaceAll(value, "||", "\r\n"), "%s", appName_);
  }
  return "";
}
