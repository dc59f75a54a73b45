// The plug-in host with the real scriptable test plug-in: loading and its refusals,
// delivery of events, events from another thread, the message store, and the services
// as a plug-in calls them.
#include <doctest/doctest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "database/KVServices.h"
#include "expr/Evaluator.h"
#include "lib/lvFileUtils.h"
#include "lib/lvIniFile.h"
#include "plugins/KVPlugins.h"
#include "plugins/PlugImpl.h"
#include "support/MsgBoxWatcher.h"
#include "support/TestProcess.h"

namespace {

const char* const Database = R"(<kv2project>
  <variables>
    <var name="AppName" value="Demo"/>
    <var name="LangID" value="DEU"/>
    <var name="Empty" value=""/>
    <var name="Greeting" value="Hello %AppName%"/>
  </variables>
  <packages>
    <package id="main" main="1">
      <plugins>
        <plugin id="First"/>
        <plugin id="Second">
          <config>
            <paramgroup name="Colors"><param name="Back" value="white"/><param name="Fore" value="black"/></paramgroup>
            <paramgroup name="Texts"><param name="Title" value="Demo"/></paramgroup>
          </config>
          <customconfig mode="wizard"><page n="1"/></customconfig>
        </plugin>
        <plugin id="Never" condition="0"/>
        <plugin id="Configured" configfile="plugin.ini"/>
      </plugins>
    </package>
  </packages>
  <features>
    <feature id="Core" name="%AppName% core" description="Always" required="1">
      <features>
        <feature id="Help" name="Help" description="Manuals"/>
      </features>
    </feature>
    <feature id="Extras" name="Extras" description="More"/>
  </features>
  <installtypes>
    <installtype id="Typical" name="Typical" description="Most" default="1"/>
    <installtype id="Custom" name="Custom" description="Choose" custom="1"/>
  </installtypes>
</kv2project>)";

std::string Bin() { return EnvOrFail("TARVEX_BIN"); }

struct THostFixture {
  std::unique_ptr<TkvMainDatabase> Db = TXMLObject::Create<TkvMainDatabase>(nullptr);
  TkvEvaluator Evaluator;
  std::string Folder;
  std::string LogPath;

  explicit THostFixture(const std::string& name)
  {
    Db->LoadFromString(Database, "");
    UseEvaluatorDirectly(*Db, Evaluator);
    SetConditionsEnabled(true);
    Folder = MakeTestFolder(name) + "\\";
    LogPath = Folder + "events.log";
    SetEnvironmentVariableA("TARVEX_TEST_PLUGIN_LOG", LogPath.c_str());
    Package().TempPath = Folder;
    StartPluginHost(nullptr, *Db);
  }
  ~THostFixture()
  {
    UnloadAll();
    SetConditionsEnabled(false);
    ReleaseAllIniFiles();
  }

  TkvPackage& Package() { return *Db->Packages->Items(0); }

  // A copy of the test plug-in with its script, in `folder` under the test folder.
  std::string Plugin(const std::string& folder, const std::string& name, const std::string& script)
  {
    std::string dir = Folder + folder + "\\";
    ForceFolders(dir);
    std::string dll = dir + name + ".dll";
    REQUIRE(CopyFileA((Bin() + "\\test_plugin.dll").c_str(), dll.c_str(), FALSE));
    WriteTextFile(dir + name + ".script", script);
    return dll;
  }

  std::vector<std::string> Log()
  {
    std::vector<std::string> lines;
    if (!PathExists(LogPath)) return lines;
    std::string text = ReadTextFile(LogPath), line;
    for (char c : text) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else if (c != '\r') {
        line += c;
      }
    }
    return lines;
  }
  bool Logged(const std::string& line)
  {
    auto lines = Log();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::vector<std::string> Events(const std::string& id)
  {
    std::vector<std::string> events;
    for (const std::string& line : Log())
      if (line.rfind(id + " event ", 0) == 0) events.push_back(line.substr(id.size() + 7));
    return events;
  }
};

}  // namespace

TEST_CASE("the message store names the protocol and hands out numbers for new names")
{
  TMsgStore store;
  CHECK(store.IdOf("ev_load") == 2);
  CHECK(store.NameOf(2) == "EV_LOAD");
  CHECK(store.IdOf("CM_CALCACTIONS") == 282);
  CHECK(store.NameOf(269).empty());
  CHECK(store.NameOf(281).empty());
  CHECK(store.IdOf("CM_GETACTIVEWINDOW") == 0);
  CHECK(store.RegisterName("CM_GETACTIVEWINDOW") == 4096);
  CHECK(store.RegisterName("cm_getactivewindow") == 4096);
  CHECK(store.RegisterName("MY_EVENT") == 4097);
  CHECK(store.RegisterName("EV_START") == 4);
  CHECK(store.NameOf(4097) == "MY_EVENT");
}

TEST_CASE("a plug-in's life: information, start-up record, load, language, events, unload")
{
  THostFixture f("plugins_life");
  std::string dll = f.Plugin("0", "ui", "id First\n");
  REQUIRE(LoadPlugin(f.Package(), dll));
  REQUIRE(PluginHost.Plugins.size() == 1);
  CHECK(PluginHost.Plugins[0]->Number == 1);
  SendEvent(0, EV_START, 0, 0, true);
  UnloadAll();
  CHECK(PluginHost.Plugins.empty());
  auto log = f.Log();
  REQUIRE(log.size() == 7);
  CHECK(log[0] == "First info magic=65536");
  CHECK(log[1] == "First event EV_SETSTARTUPINFO 1 number=1 version=197888 config=\"\" thread=main");
  CHECK(log[2] == "First event EV_LOAD 2 p=0 q=0 thread=main");
  CHECK(log[3] == "First event EV_LANGUAGECHANGED 7 p=\"DEU\" q=0 thread=main");
  CHECK(log[4] == "First event EV_START 4 p=0 q=0 thread=main");
  CHECK(log[5] == "First event EV_UNLOAD 3 p=0 q=0 thread=main");
  CHECK(log[6] == "First detach");
}

TEST_CASE("a library that is not a plug-in of the package is passed over")
{
  struct TCase {
    const char* Name;
    const char* Script;
    bool Loads;     // LoadPlugin's result
    bool InList;    // stays loaded
  };
  const TCase cases[] = {
      {"required version one above the engine's", "id First\nrequires 0x30501\n", false, false},
      {"required version the engine's", "id First\nrequires 0x30500\n", true, true},
      {"refuse byte", "id First\nrefuse 1\n", false, false},
      {"unknown ID", "id Stranger\n", false, false},
      {"empty ID", "id \"\"\n", false, false},
      {"condition false: skipped, counts as loaded", "id Never\n", true, false},
      {"declined at EV_LOAD: counts as loaded", "id First\nanswer EV_LOAD 1\n", true, false},
  };
  for (const TCase& c : cases) {
    const std::string name = c.Name;
    CAPTURE(name);
    THostFixture f("plugins_refusal");
    std::string dll = f.Plugin("0", "ui", c.Script);
    CHECK(LoadPlugin(f.Package(), dll) == c.Loads);
    CHECK((PluginHost.Plugins.size() == 1) == c.InList);
    bool started = f.Logged(std::string(c.Script).substr(3, std::string(c.Script).find('\n') - 3) +
                            " event EV_SETSTARTUPINFO 1 number=1 version=197888 config=\"\" thread=main");
    // Only a plug-in of the package whose condition holds ever receives an event.
    CHECK(started == (c.InList || std::string(c.Name).rfind("declined", 0) == 0));
    UnloadAll();
  }

  THostFixture f("plugins_noexport");
  CHECK_FALSE(LoadPlugin(f.Package(), Bin() + "\\probe_dll.dll"));
  CHECK_FALSE(LoadPlugin(f.Package(), f.Folder + "missing.dll"));
  CHECK(PluginHost.Plugins.empty());
}

TEST_CASE("a package's plug-ins: the first library of a folder that loads ends the search")
{
  THostFixture f("plugins_package");
  f.Package().Plugins->Delete(3);  // Configured
  f.Package().Plugins->Delete(2);  // Never
  f.Plugin("plugins\\0", "a_stranger", "id Stranger\n");
  f.Plugin("plugins\\0", "b_first", "id First\n");
  f.Plugin("plugins\\0", "c_first_again", "id First\n");
  f.Plugin("plugins\\1", "second", "id Second\n");
  TMsgBoxWatcher boxes;
  CHECK(LoadPackagePlugins(f.Package()));
  boxes.Stop();
  CHECK(boxes.Records().empty());
  REQUIRE(PluginHost.Plugins.size() == 2);
  CHECK(PluginHost.Plugins[0]->FileName == f.Folder + "plugins\\0\\b_first.dll");
  CHECK(PluginHost.Plugins[1]->Number == 2);
  auto log = f.Log();
  CHECK(std::count(log.begin(), log.end(), "Stranger info magic=65536") == 1);
  CHECK(std::count(log.begin(), log.end(), "First info magic=65536") == 1);
}

TEST_CASE("an item without a library that loads ends the run with its box")
{
  THostFixture f("plugins_missing");
  f.Package().Plugins->Delete(3);
  f.Package().Plugins->Delete(2);
  f.Plugin("plugins\\0", "ui", "id First\n");
  f.Plugin("plugins\\1", "ui", "id Stranger\n");
  TMsgBoxWatcher boxes;
  CHECK_FALSE(LoadPackagePlugins(f.Package()));
  boxes.Stop();
  auto records = boxes.Records();
  REQUIRE(records.size() == 1);
  CHECK(records[0].Caption == "Error");
  CHECK(records[0].Text == "Cannot load \"Second\" plug-in.");
  CHECK(records[0].Icon == TBoxIcon::Error);
}
