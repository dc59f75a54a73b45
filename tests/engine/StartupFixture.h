// A main database from an inline document, the example's real language files in its main
// package's folder, and copies of the scriptable test plug-in loaded as its plug-ins.
#pragma once
#include <windows.h>

#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "database/KVServices.h"
#include "engine/Languages.h"
#include "install/Install.h"
#include "lib/lvFileUtils.h"
#include "lib/lvIniFile.h"
#include "lib/lvStrUtils.h"
#include "lib/lvUtils2.h"
#include "plugins/KVPlugins.h"
#include "support/TestProcess.h"

// The package offers the plug-ins "First" and "Second".
inline std::string StartupDatabase(const std::string& variables, const std::string& launchConditions = "")
{
  return "<kv2project><variables>" + variables +
         "</variables><packages><package id=\"main\" main=\"1\"><plugins><plugin id=\"First\"/>"
         "<plugin id=\"Second\"/></plugins></package></packages><launchconditions>" +
         launchConditions + "</launchconditions></kv2project>";
}

struct TStartupFixture {
  std::unique_ptr<TkvMainDatabase> Db = TXMLObject::Create<TkvMainDatabase>(nullptr);
  TkvEvaluator Evaluator;
  std::string Folder;  // the main package's, with trailing backslash
  std::string LogPath;

  TStartupFixture(const std::string& name, const std::string& document)
  {
    Db->LoadFromString(document, "");
    InstallEvaluatorHooks(*Db, Evaluator);
    SetConditionsEnabled(true);
    Folder = MakeTestFolder(name) + "\\";
    ForceFolders(Folder + "lng");
    const std::string languages = EnvOrFail("TARVEX_LANGUAGE_FILES");
    for (const char* file : {"ENU.lng", "DEU.lng"})
      REQUIRE(CopyFileA((languages + "\\" + file).c_str(), (Folder + "lng\\" + file).c_str(), FALSE));
    LogPath = Folder + "events.log";
    SetEnvironmentVariableA("TARVEX_TEST_PLUGIN_LOG", LogPath.c_str());
    Db->Packages->Items(0)->TempPath = Folder;
    StartPluginHost(nullptr, *Db);
  }
  ~TStartupFixture()
  {
    UnloadAll();
    SetConditionsEnabled(false);
    ReleaseAllIniFiles();
    LanguageList.clear();
    MessageBoxSettings = {};
  }

  // A copy of the test plug-in reporting `id`, loaded with its script; the events it
  // received while loading are forgotten.
  void LoadTestPlugin(const std::string& id, const std::string& script = "")
  {
    ForceFolders(Folder + "plugins");
    const std::string dll = Folder + "plugins\\" + id + ".dll";
    REQUIRE(CopyFileA((EnvOrFail("TARVEX_BIN") + "\\test_plugin.dll").c_str(), dll.c_str(), FALSE));
    WriteTextFile(Folder + "plugins\\" + id + ".script", "id " + id + "\n" + script);
    REQUIRE(LoadPlugin(*Db->Packages->Items(0), dll));
    DeleteFileA(LogPath.c_str());
  }

  // The events `id` logged, without the ID.
  std::vector<std::string> Events(const std::string& id) const
  {
    std::vector<std::string> events;
    if (!PathExists(LogPath)) return events;
    for (const std::string& line : TextLines(ReadTextFile(LogPath)))
      if (line.rfind(id + " event ", 0) == 0) events.push_back(line.substr(id.size() + 7));
    return events;
  }

  std::string Variable(const std::string& name) const { return GetVariable(Db.get(), name, "(none)"); }
};
