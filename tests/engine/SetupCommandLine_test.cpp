/*
 * Table-driven checks of ParseSetupCommandLine, which turns a raw command line into a
 * TSetupCommandLine of mode flags, a resume folder, an exename, a count of arguments with the
 * second one kept, and var: pairs. Each case feeds one string to the parser and compares the
 * resulting fields. Between them the cases pin down several rules. A switch needs a / or - prefix
 * and matches its name whole, in any case. The program's own name is never read as a switch.
 * Quotes are stripped from the resume folder, and it always ends in one backslash.
 */
#include <doctest/doctest.h>

#include "engine/SetupCommandLine.h"

namespace {

// One row per command line; ResumeFolder is given with the trailing backslash the parser adds, and
// as "" when no resume switch is present.
struct TModeCase {
  const char* CommandLine;
  bool Silent;
  bool Repair;
  bool Resume;
  const char* ResumeFolder;
};

}  // namespace

TEST_CASE("modes follow the switches, which need a prefix and ignore letter case")
{
  // "/silent" stays a normal run because the name must match whole, and a bare "/" or an
  // unprefixed "s" sets nothing.
  const TModeCase cases[] = {
      {"setup.exe", false, false, false, ""},
      {"setup.exe /S", true, false, false, ""},
      {"setup.exe -s", true, false, false, ""},
      {"setup.exe s", false, false, false, ""},
      {"setup.exe /", false, false, false, ""},
      {"setup.exe /silent", false, false, false, ""},
      {"\"C:\\Program Files\\setup.exe\" /s", true, false, false, ""},
      {"/s", false, false, false, ""},  // the program's own name is never a switch
      {"setup.exe -REPAIR", false, true, false, ""},
      {"setup.exe /resume:\"C:\\Temp\\ABC12345\"", false, false, true, "C:\\Temp\\ABC12345\\"},
      {"setup.exe \"/resume:C:\\Temp\\With Space\"", false, false, true, "C:\\Temp\\With Space\\"},
      {"setup.exe /resume:C:\\Temp\\ABC12345", false, false, true, "C:\\Temp\\ABC12345\\"},
      {"setup.exe /resume:C:\\Temp\\ABC12345\\", false, false, true, "C:\\Temp\\ABC12345\\"},
      {"setup.exe -RESUME:x /s", true, false, true, "x\\"},
  };
  for (const TModeCase& c : cases) {
    CAPTURE(c.CommandLine);
    TSetupCommandLine parsed = ParseSetupCommandLine(c.CommandLine);
    CHECK(parsed.Silent == c.Silent);
    CHECK(parsed.RepairMode == c.Repair);
    CHECK(parsed.ResumeMode == c.Resume);
    CHECK(parsed.ResumeFolder == c.ResumeFolder);
  }
}

TEST_CASE("exename names the main package, with or without quotes")
{
  TSetupCommandLine quoted = ParseSetupCommandLine("copy.exe /resume:\"C:\\T\\X\" /exename:\"C:\\My Setup\\setup.exe\"");
  CHECK(quoted.HasExeName);
  CHECK(quoted.ExeName == "C:\\My Setup\\setup.exe");
  CHECK(quoted.ResumeFolder == "C:\\T\\X\\");

  TSetupCommandLine plain = ParseSetupCommandLine("setup.exe -EXENAME:D:\\pkg.exe");
  CHECK(plain.HasExeName);
  CHECK(plain.ExeName == "D:\\pkg.exe");

  // Without a / or - prefix the token is an ordinary argument.
  CHECK_FALSE(ParseSetupCommandLine("setup.exe exename:D:\\pkg.exe").HasExeName);
}

TEST_CASE("a repair run knows its second argument, wherever the switch stands")
{
  TSetupCommandLine afterSwitch = ParseSetupCommandLine("setup.exe /repair MyApp");
  CHECK(afterSwitch.ArgumentCount == 2);
  CHECK(afterSwitch.SecondArgument == "MyApp");

  TSetupCommandLine beforeSwitch = ParseSetupCommandLine("setup.exe MyApp /repair");
  CHECK(beforeSwitch.RepairMode);
  // SecondArgument is the raw second word, so here it is the switch itself, yet RepairMode is
  // still set.
  CHECK(beforeSwitch.SecondArgument == "/repair");

  TSetupCommandLine alone = ParseSetupCommandLine("setup.exe /repair");
  CHECK(alone.ArgumentCount == 1);
  CHECK(alone.SecondArgument.empty());
}

TEST_CASE("var switches are kept in command-line order and need a name")
{
  TSetupCommandLine parsed = ParseSetupCommandLine(
      "setup.exe /repair App /var:InstallPath=C:\\Apps -VAR:Mode=a=b /var:=ignored var:Plain=1 \"/var:Sp ace=x y\" /var:Empty=");
  // Seven var tokens give four pairs: "/var:=ignored" has no name and "var:Plain=1" has no prefix.
  REQUIRE(parsed.Variables.size() == 4);
  CHECK(parsed.Variables[0] == std::pair<std::string, std::string>("InstallPath", "C:\\Apps"));
  // The value starts after the first '=', so "Mode=a=b" keeps "a=b".
  CHECK(parsed.Variables[1] == std::pair<std::string, std::string>("Mode", "a=b"));
  // Quotes around the whole token still make it a switch, and the space stays in both name and
  // value.
  CHECK(parsed.Variables[2] == std::pair<std::string, std::string>("Sp ace", "x y"));
  CHECK(parsed.Variables[3] == std::pair<std::string, std::string>("Empty", ""));
}
