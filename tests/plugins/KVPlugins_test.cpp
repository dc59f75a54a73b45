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
#include "install/Install.h"
#include "lib/lvFileUtils.h"
#include "lib/lvIniFile.h"
#include "plugins/KVPlugins.h"
#include "plugins/PlugImpl.h"
#include "support/MsgBoxWatcher.h"
#include "support/TestPlugins.h"
#include "support/TestProcess.h"

namespace {

// The project the host runs on: one main package whose six plug-in items are listed in the order
// the tests index them (Second carries two parameter groups and a custom configuration, Never a
// false condition), a two-level feature tree with a required root, and two install types. The
// services test reads its variables, features and install types back in exactly this order.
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
        <plugin id="Minimal"/>
        <plugin id="Third"/>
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

// Folder of the built test binaries, where probe_dll.dll and minimal_plugin.dll are found.
std::string Bin() { return TestBinFolder(); }

// Builds one host for one test: it loads the project, hooks the evaluator into it, points the
// global ServiceLinks at it, makes a scratch folder for plug-in copies and starts the plug-in
// host. The destructor resets those globals so the next fixture begins from the same state.
struct THostFixture {
  std::unique_ptr<TkvMainDatabase> Db = TXMLObject::Create<TkvMainDatabase>(nullptr);
  TkvEvaluator Evaluator;
  std::string Folder;
  std::unique_ptr<TTestPlugins> Plugins;

  explicit THostFixture(const std::string& name)
  {
    // The project must be loaded before the evaluator hooks are installed on it and before the
    // host starts on it.
    Db->LoadFromString(Database, "");
    InstallEvaluatorHooks(*Db, Evaluator);
    ServiceLinks.Evaluator = &Evaluator;
    ServiceLinks.CalcExpression = [](TXMLObject* scope, const std::string& expression, int32_t context,
                                     std::string& result) { CalcExpression(scope, expression, true, context, result); };
    // With conditions on, the Never item's condition="0" is evaluated, which the refusal test
    // relies on.
    SetConditionsEnabled(true);
    // Folder ends in a backslash, so file names are appended to it directly.
    Folder = MakeTestFolder(name) + "\\";
    Plugins = std::make_unique<TTestPlugins>(Folder);
    Package().TempPath = Folder;
    // Started without a main window; the thread tests start it again with one.
    StartPluginHost(nullptr, *Db);
  }
  ~THostFixture()
  {
    // The plug-in copies go first, before the links and conditions they were started with are
    // cleared.
    Plugins.reset();
    ServiceLinks = {};
    SetConditionsEnabled(false);
    ReleaseAllIniFiles();
  }

  // The project has a single package, the main one.
  TkvPackage& Package() { return *Db->Packages->Items(0); }
  // Copies the scriptable test plug-in into folder under name, gives it script and returns the
  // library's path.
  std::string Plugin(const std::string& folder, const std::string& name, const std::string& script)
  {
    return Plugins->Copy(folder, name, script);
  }
  std::vector<std::string> Log() { return Plugins->Log(); }
  bool Logged(const std::string& line) { return Plugins->Logged(line); }
  // Compared with Log's lines, these lack the leading id and "event".
  std::vector<std::string> Events(const std::string& id) { return Plugins->Events(id); }
};

}  // namespace

// Known protocol names map to fixed numbers in any letter case and are named back in capitals;
// numbers between them can be unnamed. IdOf only looks up and gives 0 for a new name, while
// RegisterName hands out 4096, 4097 and so on, once per name whatever its case, and keeps a known
// name's own number.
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

// The log order is fixed: the information call, then EV_SETSTARTUPINFO, EV_LOAD and
// EV_LANGUAGECHANGED during LoadPlugin, the events sent, EV_UNLOAD from UnloadAll and the
// library's detach.
TEST_CASE("a plug-in's life: information, start-up record, load, language, events, unload")
{
  THostFixture f("plugins_life");
  std::string dll = f.Plugin("0", "ui", "id First\n");
  REQUIRE(LoadPlugin(f.Package(), dll));
  REQUIRE(PluginHost.Plugins.size() == 1);
  CHECK(PluginHost.Plugins[0]->Number == 1);
  // A first argument of 0 excludes no plug-in; true sends to every plug-in instead of stopping at
  // the first that answers.
  SendEvent(0, EV_START, 0, 0, true);
  UnloadAll();
  CHECK(PluginHost.Plugins.empty());
  auto log = f.Log();
  // Exactly seven lines: nothing else reaches the plug-in.
  REQUIRE(log.size() == 7);
  CHECK(log[0] == "First info magic=65536");
  // version=197888 is 0x30500, the engine version the refusal cases compare against; LangID's
  // value arrives with EV_LANGUAGECHANGED.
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
  // A required version of 0x30501 is one above the engine's 0x30500 and refused, while an equal
  // one passes. The last two cases make LoadPlugin report success although the plug-in does not
  // stay in the list.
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
    // A fresh fixture per case, so the plug-in list, the log and the numbering start empty.
    THostFixture f("plugins_refusal");
    std::string dll = f.Plugin("0", "ui", c.Script);
    CHECK(LoadPlugin(f.Package(), dll) == c.Loads);
    CHECK((PluginHost.Plugins.size() == 1) == c.InList);
    // The plug-in's id is the script text between "id " and the first newline, e.g. "id
    // First\nrefuse 1\n" gives substr(3, 8 - 3) = "First"; started says whether that plug-in got
    // EV_SETSTARTUPINFO.
    bool started = f.Logged(std::string(c.Script).substr(3, std::string(c.Script).find('\n') - 3) +
                            " event EV_SETSTARTUPINFO 1 number=1 version=197888 config=\"\" thread=main");
    // Only a plug-in of the package whose condition holds ever receives an event.
    CHECK(started == (c.InList || std::string(c.Name).rfind("declined", 0) == 0));
    UnloadAll();
  }

  // A library without the plug-in entry points and a file that does not exist are both refused and
  // leave the list empty.
  THostFixture f("plugins_noexport");
  CHECK_FALSE(LoadPlugin(f.Package(), Bin() + "\\probe_dll.dll"));
  CHECK_FALSE(LoadPlugin(f.Package(), f.Folder + "missing.dll"));
  CHECK(PluginHost.Plugins.empty());
}

TEST_CASE("a package's plug-ins: the first library of a folder that loads ends the search")
{
  THostFixture f("plugins_package");
  // Deleted from the highest index down so each remaining index still names its item; only First
  // and Second stay.
  f.Package().Plugins->Delete(5);  // Third
  f.Package().Plugins->Delete(4);  // Minimal
  f.Package().Plugins->Delete(3);  // Configured
  f.Package().Plugins->Delete(2);  // Never
  // Folder plugins\N holds the libraries tried for item N; the a_, b_ and c_ prefixes put the
  // stranger ahead of the two First libraries.
  f.Plugin("plugins\\0", "a_stranger", "id Stranger\n");
  f.Plugin("plugins\\0", "b_first", "id First\n");
  f.Plugin("plugins\\0", "c_first_again", "id First\n");
  f.Plugin("plugins\\1", "second", "id Second\n");
  // Records every message box shown meanwhile; a successful run must show none.
  TMsgBoxWatcher boxes;
  CHECK(LoadPackagePlugins(f.Package()));
  boxes.Stop();
  CHECK(boxes.Records().empty());
  REQUIRE(PluginHost.Plugins.size() == 2);
  CHECK(PluginHost.Plugins[0]->FileName == f.Folder + "plugins\\0\\b_first.dll");
  // Numbers follow load order, so Second, loaded from plugins\1, is 2.
  CHECK(PluginHost.Plugins[1]->Number == 2);
  auto log = f.Log();
  // Each info line appears once: the stranger was tried and passed over, and c_first_again was
  // never opened because b_first ended its folder's search.
  CHECK(std::count(log.begin(), log.end(), "Stranger info magic=65536") == 1);
  CHECK(std::count(log.begin(), log.end(), "First info magic=65536") == 1);
}

TEST_CASE("an item without a library that loads ends the run with its box")
{
  THostFixture f("plugins_missing");
  f.Package().Plugins->Delete(5);
  f.Package().Plugins->Delete(4);
  f.Package().Plugins->Delete(3);
  f.Package().Plugins->Delete(2);
  f.Plugin("plugins\\0", "ui", "id First\n");
  // Item 1's folder holds only a library for an id the package does not list, so Second has
  // nothing to load.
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

TEST_CASE("events reach every plug-in or the first that answers, never the excluded one")
{
  THostFixture f("plugins_delivery");
  // Each answer line makes the plug-in return that value for the named event.
  REQUIRE(LoadPlugin(f.Package(), f.Plugin("a", "first", "id First\nanswer EV_BEFOREINSTALL 5\nanswer EV_START 7\n")));
  REQUIRE(LoadPlugin(f.Package(), f.Plugin("b", "second", "id Second\nanswer EV_BEFOREINSTALL 9\nanswer EV_START 8\n")));

  CHECK(SendEvent(0, EV_BEFOREINSTALL, 0, 0, false) == 5);  // stops at First
  CHECK(SendEvent(0, EV_START, 0, 0, true) == 8);           // the last answer
  CHECK(SendEvent(1, EV_BEFOREINSTALL, 0, 0, false) == 9);  // First excluded
  CHECK(SendEvent(0, 9999, 0, 0, true) == 0);               // no name: never delivered
  // First has one EV_BEFOREINSTALL line, because the third send excluded it, and no line for 9999.
  CHECK(f.Events("First") == std::vector<std::string>{
                                 "EV_SETSTARTUPINFO 1 number=1 version=197888 config=\"\" thread=main",
                                 "EV_LOAD 2 p=0 q=0 thread=main",
                                 "EV_LANGUAGECHANGED 7 p=\"DEU\" q=0 thread=main",
                                 "EV_BEFOREINSTALL 8 p=0 q=0 thread=main",
                                 "EV_START 4 p=0 q=0 thread=main"});
  CHECK(f.Events("Second").size() == 5);  // its three, EV_START, the second EV_BEFOREINSTALL
  CHECK(f.Events("Second")[3] == "EV_START 4 p=0 q=0 thread=main");

  // Sent by name: a name the store does not know yet gets a number and reaches everyone.
  CHECK(SendEventByName("CM_SHOWSTATUSTEXT", reinterpret_cast<intptr_t>("Working"), 750, true) == 0);
  // Looked up afterwards: sending by name registered the name.
  const int32_t number = PluginHost.Messages.IdOf("CM_SHOWSTATUSTEXT");
  CHECK(number >= TV_FIRST_REGISTERED_MESSAGE);
  // The text pointer arrives as its numeric value.
  CHECK(f.Events("Second").back() == "CM_SHOWSTATUSTEXT " + std::to_string(number) + " p=" +
                                         std::to_string(reinterpret_cast<intptr_t>("Working")) + " q=750 thread=main");
}

namespace {

// Handed to the worker thread, which writes Answer before it ends; the test reads it only after
// the thread is done.
struct TThreadEvent {
  int32_t Message;
  intptr_t Answer = 0;
};

DWORD WINAPI RaiseEvent(void* param)
{
  // Sends to the first plug-in that answers, with p=3 and q=4, from the worker thread.
  auto* event = static_cast<TThreadEvent*>(param);
  event->Answer = SendEvent(0, event->Message, 3, 4, false);
  return 0;
}

}  // namespace

TEST_CASE("an event raised on another thread is delivered on the main thread, which waits for it")
{
  THostFixture f("plugins_threads");
  // A message-only window stands in for the main window that receives WM_PLUGINEVENT.
  HWND window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  REQUIRE(window);
  // The main window's procedure as the driver installs it.
  SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
                      // The event request carried in wParam is delivered here, on the thread that
                      // owns the window, and its result becomes the window procedure's result.
                      if (m == WM_PLUGINEVENT) return DeliverEventRequest(wp);
                      return DefWindowProcA(w, m, wp, lp);
                    }));
  // Restarted with the window, so events raised on another thread can be routed through it.
  StartPluginHost(window, *f.Db);
  REQUIRE(LoadPlugin(f.Package(), f.Plugin("a", "first", "id First\nanswer EV_FILEINSTALLPROGRESS 42\n")));

  TThreadEvent event{EV_FILEINSTALLPROGRESS};
  HANDLE thread = CreateThread(nullptr, 0, RaiseEvent, &event, 0, nullptr);
  REQUIRE(thread);
  // The main thread pumps messages until the worker is done, as the run does.
  while (MsgWaitForMultipleObjects(1, &thread, FALSE, 10000, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
    // MsgWaitForMultipleObjects returns WAIT_OBJECT_0 + 1 while messages wait, so the loop
    // dispatches them and stops once the thread ends or ten seconds pass; the check below tells
    // those two apart.
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  CHECK(WaitForSingleObject(thread, 0) == WAIT_OBJECT_0);
  CloseHandle(thread);
  CHECK(event.Answer == 42);
  // thread=main shows the plug-in was called on the main thread, with the worker's p and q.
  CHECK(f.Events("First").back() == "EV_FILEINSTALLPROGRESS 15 p=3 q=4 thread=main");
  DestroyWindow(window);
}

namespace {

DWORD WINAPI RaiseProgressAround(void* param)
{
  // Queues three progress events without waiting, then sends one that needs an answer, then queues
  // a fourth that nothing delivers until DeliverLaterEvents.
  auto* answer = static_cast<intptr_t*>(param);
  for (intptr_t percent : {1, 2, 3}) SendEventLater(EV_FILEINSTALLPROGRESS, percent, 0);
  *answer = SendEvent(0, EV_VERSIONCONFLICT, 0, 0, false);
  SendEventLater(EV_FILEINSTALLPROGRESS, 4, 0);
  return 0;
}

}  // namespace

TEST_CASE("progress from another thread reaches the plug-ins in order, before the next event that is answered")
{
  THostFixture f("plugins_later");
  HWND window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  REQUIRE(window);
  SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
                      if (m == WM_PLUGINEVENT) return DeliverEventRequest(wp);
                      return DefWindowProcA(w, m, wp, lp);
                    }));
  StartPluginHost(window, *f.Db);
  REQUIRE(LoadPlugin(f.Package(), f.Plugin("a", "first", "id First\nanswer EV_VERSIONCONFLICT 2\n")));
  // Startup events already logged; only what follows them is compared.
  const size_t loaded = f.Events("First").size();

  intptr_t answer = 0;
  HANDLE thread = CreateThread(nullptr, 0, RaiseProgressAround, &answer, 0, nullptr);
  REQUIRE(thread);
  while (MsgWaitForMultipleObjects(1, &thread, FALSE, 10000, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  CloseHandle(thread);
  // What waits when the thread ends is delivered then, as the run does.
  DeliverLaterEvents();
  CHECK(answer == 2);
  const std::vector<std::string> events = f.Events("First");
  // Progress 1 to 3 arrive before EV_VERSIONCONFLICT, whose delivery waited for them, and 4 after
  // it.
  CHECK(std::vector<std::string>(events.begin() + static_cast<ptrdiff_t>(loaded), events.end()) ==
        std::vector<std::string>{"EV_FILEINSTALLPROGRESS 15 p=1 q=0 thread=main",
                                 "EV_FILEINSTALLPROGRESS 15 p=2 q=0 thread=main",
                                 "EV_FILEINSTALLPROGRESS 15 p=3 q=0 thread=main",
                                 "EV_VERSIONCONFLICT 18 p=null q=0 thread=main",
                                 "EV_FILEINSTALLPROGRESS 15 p=4 q=0 thread=main"});
  DestroyWindow(window);
}

TEST_CASE("services as a plug-in calls them: texts and blocks by the size protocol")
{
  THostFixture f("plugins_services");
  std::vector<std::pair<std::string, std::string>> languages = {{"ENU", "English"}, {"DEU", "Deutsch"}, {"FRA", "Francais"}};
  // A local list; the pointer is cleared once the event has run, before the list goes away.
  ServiceLinks.Languages = &languages;
  // Every "on EV_START" line runs in turn when EV_START arrives; buf asks for a text by the size
  // protocol, walk steps through a list entry by entry, and param reads a configuration parameter
  // with a default.
  const std::string script = "id Second\n"
                             "on EV_START call CM_GETVARIABLE \"Greeting\" buf\n"
                             "on EV_START call CM_GETVARIABLE \"Empty\" buf\n"
                             "on EV_START call CM_GETVARIABLE \"Nothing\" buf\n"
                             "on EV_START call CM_PARSETEXT \"[%AppName%]\" buf\n"
                             "on EV_START call CM_SETVARIABLE \"Fresh\" \"new value\"\n"
                             "on EV_START call CM_GETVARIABLE \"Fresh\" buf\n"
                             "on EV_START walk CM_GETLANGUAGE\n"
                             "on EV_START call CM_GETLANGUAGE \"xyz\" buf\n"
                             "on EV_START walk CM_GETFEATURE\n"
                             "on EV_START walk CM_GETINSTALLTYPE\n"
                             "on EV_START call CM_GETFEATURESTATE \"Core\" 0\n"
                             "on EV_START call CM_SETFEATURESTATE \"Core\" 1\n"
                             "on EV_START call CM_GETFEATURESTATE \"Core\" 0\n"
                             "on EV_START call CM_SETFEATURESTATE \"Core\" 0\n"
                             "on EV_START call CM_GETFEATURESTATE \"Core\" 0\n"
                             "on EV_START call CM_SETFEATURESTATE \"Extras\" 1\n"
                             "on EV_START call CM_GETFEATURESTATE \"Extras\" 0\n"
                             "on EV_START call CM_SETFEATURESTATE \"Nowhere\" 1\n"
                             "on EV_START param \"Colors\" \"Back\" \"none\"\n"
                             "on EV_START param \"Colors\" \"Edge\" \"none\"\n"
                             "on EV_START call CM_GETPCGROUPNAMES buf 0\n"
                             "on EV_START call CM_GETPCPARAMNAMES \"Colors\" buf\n"
                             "on EV_START call CM_GETPCCUSTOMCONFIG buf 0\n"
                             "on EV_START call CM_CALCACTIONS \"<actions><action expression=\"\"SetVariable('Acted', 'yes')\"\"/>"
                             "<action expression=\"\"Return(GetVariable('Acted'))\"\"/></actions>\" 0\n"
                             "on EV_START call CM_CALCEXPRESSION \"5 * 5\" 0\n"
                             "on EV_START call CM_CALCBOOLEXPRESSION \"%AppName% = 'Demo'\" 0\n";
  REQUIRE(LoadPlugin(f.Package(), f.Plugin("a", "second", script)));
  SendEvent(0, EV_START, 0, 0, true);
  ServiceLinks.Languages = nullptr;

  std::vector<std::string> calls;
  // Keeps Second's service lines and drops their "Second " prefix, 7 characters.
  for (const std::string& line : f.Log())
    if (line.rfind("Second call ", 0) == 0 || line.rfind("Second walk ", 0) == 0 || line.rfind("Second param ", 0) == 0)
      calls.push_back(line.substr(7));
  // A text answer is its length with the terminating zero: "Hello Demo" gives 11,
  // "Colors\r\nTexts" 14, and an empty value 0. Worked sizes: the English entry is 3 + 7 + 14 + 4
  // = 28; feature Help is 4 + 4 + 7 + 27 plus "Core" and "Extras" with their zeros, 5 + 7, giving
  // 54; install type Typical is 7 + 7 + 4 + 23 + 7 = 48, and Custom, without a next entry, 41.
  const std::vector<std::string> expected = {
      "call CM_GETVARIABLE answer=11 then=0 text=\"Hello Demo\" terminated=1 guard=1",
      "call CM_GETVARIABLE answer=0",  // an empty value copies nothing
      "call CM_GETVARIABLE answer=0",
      "call CM_PARSETEXT answer=7 then=0 text=\"[Demo]\" terminated=1 guard=1",
      "call CM_SETVARIABLE answer=0",
      "call CM_GETVARIABLE answer=10 then=0 text=\"new value\" terminated=1 guard=1",
      // Sizes: code + name + 14, and 4 more with a next entry.
      "walk CM_GETLANGUAGE size=28 answer=0 0:\"ENU\" 4:\"English\" 8:\"DEU\"",
      "walk CM_GETLANGUAGE size=28 answer=0 0:\"DEU\" 4:\"Deutsch\" 8:\"FRA\"",
      "walk CM_GETLANGUAGE size=25 answer=0 0:\"FRA\" 4:\"Francais\" 8=0",
      "call CM_GETLANGUAGE answer=0",
      // Depth first; the three texts + 27, parent and next each with their zero.
      "walk CM_GETFEATURE size=51 answer=0 0:\"Core\" 4:\"Demo core\" 8:\"Always\" 12=-1 16=0 20:\"Help\"",
      "walk CM_GETFEATURE size=54 answer=0 0:\"Help\" 4:\"Help\" 8:\"Manuals\" 12=0 16:\"Core\" 20:\"Extras\"",
      "walk CM_GETFEATURE size=43 answer=0 0:\"Extras\" 4:\"Extras\" 8:\"More\" 12=0 16=0 20=0",
      "walk CM_GETINSTALLTYPE size=48 answer=0 0:\"Typical\" 4:\"Typical\" 8:\"Most\" 12=0 16:\"Custom\"",
      "walk CM_GETINSTALLTYPE size=41 answer=0 0:\"Custom\" 4:\"Custom\" 8:\"Choose\" 12=-1 16=0",
      "call CM_GETFEATURESTATE answer=0",
      "call CM_SETFEATURESTATE answer=0",
      "call CM_GETFEATURESTATE answer=1",
      "call CM_SETFEATURESTATE answer=-1",  // a required feature stays selected
      "call CM_GETFEATURESTATE answer=1",
      "call CM_SETFEATURESTATE answer=0",
      "call CM_GETFEATURESTATE answer=1",
      "call CM_SETFEATURESTATE answer=-1",
      "param Colors/Back size=6 text=\"white\"",
      "param Colors/Edge size=5 text=\"none\"",
      "call CM_GETPCGROUPNAMES answer=14 then=0 text=\"Colors\\r\\nTexts\" terminated=1 guard=1",
      "call CM_GETPCPARAMNAMES answer=11 then=0 text=\"Back\\r\\nFore\" terminated=1 guard=1",
      "call CM_GETPCCUSTOMCONFIG answer=64 then=0 text=\"<customconfig mode=\"wizard\">\\r\\n\t<page n=\"1\"/>\\r\\n"
      "</customconfig>\\r\\n\" terminated=1 guard=1",
      "call CM_CALCACTIONS answer=address text=\"yes\"",
      "call CM_CALCEXPRESSION answer=address text=\"25\"",
      "call CM_CALCBOOLEXPRESSION answer=1",
  };
  // Core starts unselected and can be selected, but clearing it answers -1 because it is required;
  // an unknown feature also answers -1. A missing parameter gives its default, "none" with size 5.
  CHECK(calls == expected);
  // The CM_SETVARIABLE call changed the project's own variable.
  CHECK(GetVariable(f.Db.get(), "Fresh", "") == "new value");
}

TEST_CASE("the example plug-in of the plug-in guide asks its question and reports the answer")
{
  THostFixture f("plugins_example");
  // The built example plug-in from the binaries folder, not a scripted copy.
  REQUIRE(LoadPlugin(f.Package(), Bin() + "\\minimal_plugin.dll"));
  for (int button : {IDNO, IDYES}) {
    CAPTURE(button);
    // The watcher presses the given button on the box it sees.
    TMsgBoxWatcher boxes({button});
    const intptr_t left = SendEvent(0, EV_SHOWDIALOGS, 0, 0, false);
    boxes.Stop();
    auto records = boxes.Records();
    REQUIRE(records.size() == 1);
    CHECK(records[0].Caption == "Setup");
    CHECK(records[0].Text == "Install Demo now?");
    CHECK(records[0].Icon == TBoxIcon::Question);
    // The event's answer is 1 after No and 0 after Yes.
    CHECK(left == (button == IDNO ? 1 : 0));
  }
}

TEST_CASE("a name a plug-in registers reaches every other plug-in, never the sender")
{
  THostFixture f("plugins_custom");
  // First sends to all, then to the first that answers; Second and Third answer it.
  REQUIRE(LoadPlugin(f.Package(), f.Plugin("a", "first", "id First\n"
                                                        "on EV_START register \"MY_NOTE\"\n"
                                                        "on EV_START call MY_NOTE 7 0 1\n"
                                                        "on EV_START call MY_NOTE 8 0 0\n"
                                                        "on EV_START call EV_NOBODY_KNOWS 9 0 1\n")));
  // Second and Third answer MY_NOTE with 21 and 22; First only sends it while handling EV_START.
  REQUIRE(LoadPlugin(f.Package(), f.Plugin("b", "second", "id Second\nanswer MY_NOTE 21\n")));
  REQUIRE(LoadPlugin(f.Package(), f.Plugin("c", "third", "id Third\nanswer MY_NOTE 22\n")));
  SendEvent(0, EV_START, 0, 0, true);

  // MY_NOTE got a registered number; EV_NOBODY_KNOWS, never registered, still gets one when sent
  // by name, as the lookup below shows.
  const int32_t number = PluginHost.Messages.IdOf("MY_NOTE");
  CHECK(number >= TV_FIRST_REGISTERED_MESSAGE);
  CHECK(f.Logged("First register MY_NOTE number=" + std::to_string(number)));
  // To all: the last answer; to the first: Second's answer ends the round.
  CHECK(f.Logged("First call MY_NOTE answer=22"));
  // To the first that answers: Second's 21 ends the round, so Third never gets p=8.
  CHECK(f.Logged("First call MY_NOTE answer=21"));
  const std::string note = "MY_NOTE " + std::to_string(number);
  // Second's three startup lines, then First's three sends, all before Second's own EV_START,
  // because First makes them while EV_START is being delivered to it first.
  CHECK(f.Events("Second") ==
        std::vector<std::string>{f.Events("Second")[0], f.Events("Second")[1], f.Events("Second")[2],
                                 note + " p=7 q=0 thread=main", note + " p=8 q=0 thread=main",
                                 "EV_NOBODY_KNOWS " + std::to_string(PluginHost.Messages.IdOf("EV_NOBODY_KNOWS")) +
                                     " p=9 q=0 thread=main",
                                 "EV_START 4 p=0 q=0 thread=main"});
  std::vector<std::string> third = f.Events("Third");
  CHECK(std::count(third.begin(), third.end(), note + " p=7 q=0 thread=main") == 1);
  CHECK(std::count(third.begin(), third.end(), note + " p=8 q=0 thread=main") == 0);
  // The sender never gets its own message.
  for (const std::string& event : f.Events("First")) CHECK(event.rfind("MY_NOTE", 0) != 0);

  // A number that is not a loaded plug-in's sends nothing on.
  CHECK(ServiceSendCommandByName(99, "MY_NOTE", 1, 0, 1) == 0);
  // Second's log ends as before, so nothing was delivered.
  CHECK(f.Events("Second").back() == "EV_START 4 p=0 q=0 thread=main");
}
