/*
 * Runs a loader program with and without --harden against a probe DLL planted in the loader's own
 * folder, once under an invented name and once under a system library's name. A '.loaded' file
 * beside the planted copy shows that the copy itself was loaded, and hardening must stop that in
 * both cases. The loader is first copied into the test folder so that its own folder is the one
 * holding the planted files.
 */
#include <doctest/doctest.h>

#include "support/TestProcess.h"

TEST_CASE("after hardening, libraries beside the program are no longer found by name")
{
  std::string bin = EnvOrFail("TARVEX_BIN");
  std::string folder = MakeTestFolder("dll-search");
  REQUIRE(CopyFileA((bin + "\\dll_loader.exe").c_str(), (folder + "\\dll_loader.exe").c_str(), FALSE));

  struct TCase {
    const char* Name;
    bool Harden;
    bool PlantedLoaded;
  } const cases[] = {
      {"planted.dll", false, true},  // the control: without hardening the folder is searched
      {"planted.dll", true, false},
      {"comctl32.dll", false, true},
      {"comctl32.dll", true, false},
  };
  for (const TCase& c : cases) {
    std::string name = c.Name;
    CAPTURE(name);
    CAPTURE(c.Harden);
    std::string planted = folder + "\\" + c.Name;
    REQUIRE(CopyFileA((bin + "\\probe_dll.dll").c_str(), planted.c_str(), FALSE));
    // Removes a marker left by an earlier row or run, so that only this run's load can make the
    // check pass.
    DeleteFileA((planted + ".loaded").c_str());
    std::string command = "\"" + folder + "\\dll_loader.exe\" " + (c.Harden ? "--harden " : "") + c.Name;
    DWORD exitCode = RunProgram(command);
    CHECK(PathExists(planted + ".loaded") == c.PlantedLoaded);
    // A system library is still found, from the system folder.
    if (std::string(c.Name) == "comctl32.dll") CHECK(exitCode == 0);
  }
}
