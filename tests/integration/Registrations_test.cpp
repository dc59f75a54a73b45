// Registrations by a real setup.exe built with kvpack: a self-registering COM server with its
// type library and a TrueType font, under Wine with the test plug-in as the user interface.
// A failed server registration rolls the machine back (judged by snapshots).
#include <doctest/doctest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "lib/lvFileUtils.h"
#include "lib/lvRegIni.h"
#include "support/MachineSnapshot.h"
#include "support/MsgBoxWatcher.h"
#include "support/SetupRun.h"
#include "support/TestProcess.h"

namespace {

// Fonts are checked as one value under this key, named by FontName, whose data is the font's file
// name.
const char* const FontsKey = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
const char* const FontName = "Tarvex Sans (TrueType)";
const char* const TypeLibKey = "HKCR\\TypeLib\\{313F66E7-81B9-4459-90E2-EF5ED07A5397}";
const char* const RegisteredKey = "HKCU\\Software\\TarvexTests\\lib_utils\\Registered";

std::string Packages() { return EnvOrFail("TARVEX_INTEGRATION_PACKAGES") + "\\"; }
std::string InstallFolder() { return EnvOrFail("ProgramFiles") + "\\Tarvex Regs Check"; }
std::string FontsFolder() { return EnvOrFail("windir") + "\\Fonts"; }

// Passes "(missing)" as the fallback, so a value that is absent cannot pass for an empty one.
std::string Text(const std::string& key, const std::string& name)
{
  std::string text;
  RegReadText(key, name, "(missing)", text);
  return text;
}

// Each run copies the package into a fresh test folder as setup.exe; the script is the UI
// plug-in's answers, and an empty script leaves the plug-in with no scripted answers.
TSetupRun Install(const std::string& script)
{
  const std::string medium = MakeTestFolder("regs-medium") + "\\";
  REQUIRE(CopyFileA((Packages() + "registrations\\setup.exe").c_str(), (medium + "setup.exe").c_str(), FALSE));
  TSetupRunOptions options;
  options.Plugins = {{"ui", {"UI", script}}};
  return RunScriptedSetup(medium + "setup.exe", options);
}

// The "(missing)" default tells a key that is absent from a key with an empty value, which the
// RegServers check relies on; values are cut at MAX_PATH - 1 characters.
std::string IniText(const std::string& file, const std::string& section, const std::string& key)
{
  char value[MAX_PATH] = "";
  GetPrivateProfileStringA(section.c_str(), key.c_str(), "(missing)", value, sizeof value, file.c_str());
  return value;
}

// Covers the folders and keys an installation writes, so comparing two snapshots shows anything a
// run left behind.
TMachineSnapshot Machine()
{
  return TakeSnapshot({InstallFolder(), FontsFolder()},
                      {FontsKey, TypeLibKey, std::string(RegisteredKey) + "\\regs_e2e.dll"});
}

// Undoes an installation as its uninstaller would, so that each case starts clean.
void RemoveInstallation()
{
  // Runs before and after each case, so a case that failed half way does not leave state that
  // makes the next one pass or fail.
  DeleteFolder(InstallFolder(), true);
  DeleteFileA((FontsFolder() + "\\TarvexSans.ttf").c_str());
  RegRemoveValue(FontsKey, FontName);
  DeleteRegistryTree(HKEY_CLASSES_ROOT, "TypeLib\\{313F66E7-81B9-4459-90E2-EF5ED07A5397}");
  DeleteRegistryTree(HKEY_CURRENT_USER, "Software\\TarvexTests\\lib_utils\\Registered\\regs_e2e.dll");
}

}  // namespace

TEST_CASE("a real installation registers its COM server, type library and font")
{
  RemoveInstallation();
  const TSetupRun run = Install("");
  CHECK(run.ExitCode == 0);
  CHECK(run.Boxes.empty());

  const std::string server = InstallFolder() + "\\regs_e2e.dll";
  const std::string font = FontsFolder() + "\\TarvexSans.ttf";
  CHECK(Text(std::string(RegisteredKey) + "\\regs_e2e.dll", "Path") == server);
  CHECK(Text(std::string(TypeLibKey) + "\\1.0\\0\\win32", "") == server);
  // kvpack took the display name from the font file.
  CHECK(Text(FontsKey, FontName) == "TarvexSans.ttf");
  CHECK(ReadFileToString(font) == ReadFileToString(Packages() + "sources\\TarvexSans.ttf"));
  // Kind 4 is the server and kind 5 the font; each must be reported both before (event 12) and
  // after (event 13) it is processed.
  for (const std::string& item : {"kind=4 {\"" + server + "\"}", "kind=5 {\"" + font + "\"}"}) {
    CAPTURE(item);
    CHECK(run.Received("UI", "EV_BEFOREPROCESSITEM 12 " + item));
    CHECK(run.Received("UI", "EV_AFTERPROCESSITEM 13 " + item));
  }

  // The uninstaller's records of both.
  const std::string log = InstallFolder() + "\\install.log";
  // An empty string, not "(missing)", means the server is listed under RegServers with no value.
  CHECK(IniText(log, "RegServers", server) == "");
  CHECK(IniText(log, "RegFonts", FontName) == font);
  RemoveInstallation();
}

TEST_CASE("a server that does not register fails the installation, and rollback unregisters what was registered")
{
  RemoveInstallation();
  const TMachineSnapshot before = Machine();
  // At EV_START the plug-in sets Inject to "server", and the test expects the plain server's
  // registration to fail.
  const TSetupRun run = Install("on EV_START call CM_SETVARIABLE \"Inject\" \"server\"\n");
  CHECK(run.ExitCode == static_cast<DWORD>(-1));
  REQUIRE(run.Boxes.size() == 1);
  CHECK(run.Boxes[0].Text == "Cannot register \"" + InstallFolder() + "\\regs_e2e_plain.dll\".");
  // An empty list means rollback also undid the regs_e2e.dll registration made before the failure.
  const std::vector<std::string> left = before.Differences(Machine());
  INFO(Listed(left));
  CHECK(left.empty());
  RemoveInstallation();
}
