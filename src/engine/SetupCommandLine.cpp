/*
 * Turns the setup program's command line text into a TSetupCommandLine. The resume and exename
 * switches keep the text after their prefix, minus one pair of outer quotes. The s and repair
 * switches become flags, and each -var: or /var: argument becomes a name and value pair, kept in
 * order.
 */
#include "engine/SetupCommandLine.h"

#include "lib/lvStrUtils.h"

namespace {

std::string StripOuterQuotes(const std::string& text)
{
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    return text.substr(1, text.size() - 2);
  return text;
}

// The value of a switch matching `mask`: the argument from character `from` (1-based) on.
bool SwitchValue(const std::string& commandLine, const std::string& mask, size_t from,
                 std::string& value)
{
  int index = 0;
  if (!FindSwitch(commandLine, mask, index)) return false;
  std::string argument = ParamStrOf(commandLine, index);
  // The 1-based `from` skips the switch sign and its name. With 9, "/resume:x" keeps "x", while
  // "/resume:" (8 characters) gives an empty value.
  value = StripOuterQuotes(argument.size() >= from ? argument.substr(from - 1) : std::string());
  return true;
}

}  // namespace

TSetupCommandLine ParseSetupCommandLine(const std::string& commandLine)
{
  TSetupCommandLine result;
  if (SwitchValue(commandLine, "resume:*", 9, result.ResumeFolder)) {
    result.ResumeMode = true;
    if (result.ResumeFolder.empty() || result.ResumeFolder.back() != '\\') result.ResumeFolder += '\\';
  }
  result.HasExeName = SwitchValue(commandLine, "exename:*", 10, result.ExeName);
  result.Silent = HasSwitch(commandLine, "s");
  result.RepairMode = HasSwitch(commandLine, "repair");

  result.ArgumentCount = ParamCountOf(commandLine);
  if (result.ArgumentCount >= 2) result.SecondArgument = ParamStrOf(commandLine, 2);

  for (int i = 1; i <= result.ArgumentCount; ++i) {
    std::string argument = ParamStrOf(commandLine, i);
    // The mask's leading ? accepts any character, so the sign is checked apart. substr(5) then
    // drops the sign and "var:", and an empty name drops the argument.
    if (!MatchMask(argument, "?var:*", true) || (argument[0] != '-' && argument[0] != '/')) continue;
    std::string assignment = argument.substr(5);
    std::string name = NamePart(assignment);
    if (!name.empty()) result.Variables.emplace_back(name, ValuePart(assignment));
  }
  return result;
}
