/*
 * Copies the built test plug-in DLL into numbered subfolders beside their scripts, loads the
 * copies into a package and reads back the log they all append to, whose path the constructor sets
 * in the process environment.
 */
#include "support/TestPlugins.h"

#include <doctest/doctest.h>

#include <windows.h>

#include <algorithm>

#include "lib/lvFileUtils.h"
#include "lib/lvStrUtils.h"
#include "plugins/KVPlugins.h"
#include "support/TestProcess.h"

TTestPlugins::TTestPlugins(const std::string& folder) : folder_(folder)
{
  // A stale log is removed so that Log and Events see only this fixture's lines.
  DeleteFileA(LogPath().c_str());
  REQUIRE(SetEnvironmentVariableA("TARVEX_TEST_PLUGIN_LOG", LogPath().c_str()));
}

TTestPlugins::~TTestPlugins()
{
  UnloadAll();
  SetEnvironmentVariableA("TARVEX_TEST_PLUGIN_LOG", nullptr);
}

std::string TestBinFolder()
{
  return EnvOrFail("TARVEX_BIN");
}

std::string TTestPlugins::Copy(const std::string& subFolder, const std::string& name, const std::string& script)
{
  const std::string dir = folder_ + subFolder + "\\";
  ForceFolders(dir);
  const std::string dll = dir + name + ".dll";
  REQUIRE(CopyFileA((TestBinFolder() + "\\test_plugin.dll").c_str(), dll.c_str(), FALSE));
  WriteTextFile(dir + name + ".script", script);
  return dll;
}

void TTestPlugins::Load(TkvPackage& package, const std::string& id, const std::string& script)
{
  if (!package.Plugins->FindByID(id)) {
    auto item = TXMLObject::Create<TkvPlugin>(package.Plugins.get());
    item->ID = id;
    package.Plugins->Add(std::move(item));
  }
  // Each copy gets its own subfolder, plugin1, plugin2 and so on, so one ID can be loaded more
  // than once; the package entry is added only when the ID is new.
  const std::string dll = Copy("plugin" + std::to_string(++copies_), id, "id " + id + "\n" + script);
  REQUIRE(LoadPlugin(package, dll));
}

std::vector<std::string> TTestPlugins::Log() const
{
  return PathExists(LogPath()) ? TextLines(ReadTextFile(LogPath())) : std::vector<std::string>();
}

bool TTestPlugins::Logged(const std::string& line) const
{
  const auto lines = Log();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::vector<std::string> TTestPlugins::Events(const std::string& id) const
{
  std::vector<std::string> events;
  const std::string prefix = id + " event ";
  for (const std::string& line : Log())
    if (line.rfind(prefix, 0) == 0) events.push_back(line.substr(prefix.size()));
  return events;
}
