// The setup program's whole flow as its plug-ins see it: setup.exe built by kvpack with
// three copies of the scriptable test plug-in (UI and Helper in the main package, ExtrasUI
// in the further package that the "Extras" feature needs), run for real under Wine. What
// the plug-ins received is read from their log; boxes from the message-box watcher.
#include <doctest/doctest.h>

#include <windows.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/lvFileUtils.h"
#include "lib/lvHandles.h"
#include "lib/lvStrUtils.h"
#include "support/MachineSnapshot.h"
#include "support/MsgBoxWatcher.h"
#include "support/SetupRun.h"
#include "support/TestProcess.h"

namespace {

// The exit code of a failed run; casting -1 to DWORD gives 0xFFFFFFFF, which is what ExitCode is
// compared with.
const DWORD Failed = static_cast<DWORD>(-1);
// The HKCU uninstall entry whose SilentSettings value the repair subcase writes and then deletes;
// its last part is the AppID that "/repair TarvexFlowCheck" names.
const char* const UninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TarvexFlowCheck";

// The flow packages' folder, built from TARVEX_INTEGRATION_PACKAGES, with a trailing backslash so
// that file names can be appended directly.
std::string Packages() { return EnvOrFail("TARVEX_INTEGRATION_PACKAGES") + "\\flow\\"; }

// The lines after each plug-in's "id".
struct TScripts {
  // The defaulted arguments let a test write RunFlow({}) for three empty scripts, or
  // RunFlow({ask}) to script only the UI plug-in while Helper and ExtrasUI stay empty.
  TScripts(std::string ui = "", std::string helper = "", std::string extrasUi = "")
      : UI(std::move(ui)), Helper(std::move(helper)), ExtrasUI(std::move(extrasUi))
  {
  }
  // One script per plug-in copy, matched by position to the ids in RunFlow's Plugins list.
  std::string UI, Helper, ExtrasUI;
};

// setup.exe (with extras.kvp beside it when `withExtras`) in a fresh folder, run with
// `arguments`; the plug-ins play `scripts`.
TSetupRun RunFlow(const TScripts& scripts, const std::string& arguments = "", bool withExtras = true,
                 std::deque<int> buttons = {}, std::function<void(const TBoxRecord&)> onBox = {})
{
  // Each run gets a fresh folder, so an earlier run's extras.kvp or moved program cannot leak into
  // it; the trailing backslash is for appending names.
  const std::string folder = MakeTestFolder("flow-run") + "\\";
  // REQUIRE ends the test if the copy fails, since every later check would then describe a run
  // that never happened.
  REQUIRE(CopyFileA((Packages() + "setup.exe").c_str(), (folder + "setup.exe").c_str(), FALSE));
  // Leaving extras.kvp out is how a test makes the further package missing; the default full
  // install needs it, as the "needed and missing" subcase shows.
  if (withExtras) REQUIRE(CopyFileA((Packages() + "extras.kvp").c_str(), (folder + "extras.kvp").c_str(), FALSE));
  TSetupRunOptions options;
  // Each entry pairs a key with the plug-in's id and the script it plays; the ids are the names
  // later passed to run.Events and seen at the start of log lines.
  options.Plugins = {{"ui", {"UI", scripts.UI}}, {"helper", {"Helper", scripts.Helper}},
                     {"extras_ui", {"ExtrasUI", scripts.ExtrasUI}}};
  options.Arguments = arguments;
  // Moved in so the caller's queue is handed over whole; the cancel subcase passes {IDCANCEL}
  // here.
  options.Buttons = std::move(buttons);
  // The callback sees each box as it comes; the OK subcase uses it to count boxes and put the
  // program back on the second one.
  options.OnBox = std::move(onBox);
  // The copied setup.exe is run, not the package folder's, so the program's own folder is the
  // fresh one and the move test's %SourcePath% points there.
  return RunScriptedSetup(folder + "setup.exe", options);
}

void CheckWarning(const TSetupRun& run, const std::string& caption, const std::string& text)
{
  // REQUIRE comes before indexing Boxes[0], so a run without a box ends the check instead of
  // reading out of range, and a second box fails it.
  REQUIRE(run.Boxes.size() == 1);
  CHECK(run.Boxes[0].Caption == caption);
  CHECK(run.Boxes[0].Text == text);
  CHECK(run.Boxes[0].Icon == TBoxIcon::Warning);
}

// What a plug-in of the main package receives from loading to the launch checks.
const std::vector<std::string> Loaded = {"EV_SETSTARTUPINFO number=1 version=197888", "EV_LOAD p=0",
                                         "EV_LANGUAGECHANGED p=\"ENU\""};

// The installation's phases, each framed by its item kind: applications before, files,
// servers, registry, ini files, fonts, shortcuts, applications after.
const std::vector<std::string> Phases = {
    "EV_BEFOREPROCESSITEMS kind=6", "EV_AFTERPROCESSITEMS kind=6", "EV_BEFOREPROCESSITEMS kind=0",
    "EV_AFTERPROCESSITEMS kind=0",  "EV_BEFOREPROCESSITEMS kind=4", "EV_AFTERPROCESSITEMS kind=4",
    "EV_BEFOREPROCESSITEMS kind=1", "EV_AFTERPROCESSITEMS kind=1",  "EV_BEFOREPROCESSITEMS kind=2",
    "EV_AFTERPROCESSITEMS kind=2",  "EV_BEFOREPROCESSITEMS kind=5", "EV_AFTERPROCESSITEMS kind=5",
    "EV_BEFOREPROCESSITEMS kind=3", "EV_AFTERPROCESSITEMS kind=3",  "EV_BEFOREPROCESSITEMS kind=6",
    "EV_AFTERPROCESSITEMS kind=6"};

// The events of the flow's steps, without those about single items and their progress.
std::vector<std::string> StepEvents(const TSetupRun& run, const std::string& id)
{
  std::vector<std::string> events;
  for (const std::string& event : run.Events(id)) {
    // The name is the text before the first space; for an event with no space, find gives npos and
    // substr keeps the whole string. The comparison is exact, so "EV_BEFOREPROCESSITEMS kind=0" (a
    // phase frame) stays while "EV_BEFOREPROCESSITEM ..." for a single item is dropped.
    const std::string name = event.substr(0, event.find(' '));
    if (name != "EV_BEFOREPROCESSITEM" && name != "EV_AFTERPROCESSITEM" && name != "EV_PROCESSITEM" &&
        name != "EV_FILEINSTALLPROGRESS")
      events.push_back(event);
  }
  return events;
}

// The first list is taken by value and appended to, so the caller's list is untouched;
// Joined(Joined(x, y), z) yields x, then y, then z.
std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}


}  // namespace

TEST_CASE("a normal run: every plug-in hears every step, on the main thread, and goes last loaded first")
{
  // With every script empty, no plug-in answers anything, extras.kvp lies beside the program, and
  // the flow should run to success.
  const TSetupRun run = RunFlow({});
  CHECK(run.ExitCode == 0);
  CHECK(run.Boxes.empty());
  // On success EV_SHOWDIALOGS and EV_FINISH carry p=1; the cancelled and failing runs below expect
  // EV_FINISH p=0.
  const std::vector<std::string> closing = {"EV_AFTERINSTALL p=0", "EV_SHOWDIALOGS p=1", "EV_FINISH p=1",
                                            "EV_UNLOAD p=0"};
  // Before the dialogs, the applications kind (6) is framed once; Phases frames it twice more,
  // before and after the other kinds.
  const std::vector<std::string> afterLaunch =
      Joined(Joined({"EV_CHECKLAUNCHCONDITIONS p=0", "EV_START p=0", "EV_BEFOREPROCESSITEMS kind=6",
                     "EV_AFTERPROCESSITEMS kind=6", "EV_SHOWDIALOGS p=0", "EV_BEFOREINSTALL p=0"},
                    Phases),
             closing);
  // The default install type is chosen after both plug-ins loaded: they hear of it.
  const std::vector<std::string> selection = {"EV_FEATURESTATECHANGED p=\"Core\"", "EV_FEATURESTATECHANGED p=\"Extras\"",
                                              "EV_INSTALLTYPECHANGED p=\"full\""};
  // The UI's expected order: loading, then the default selection's events, then everything from
  // the launch checks on.
  CHECK(Listed(StepEvents(run, "UI")) == Listed(Joined(Joined(Loaded, selection), afterLaunch)));
  std::vector<std::string> helperLoaded = Loaded;
  // Helper is the second plug-in loaded, so it differs from UI only in its startup number: 2
  // instead of 1.
  helperLoaded[0] = "EV_SETSTARTUPINFO number=2 version=197888";
  CHECK(Listed(StepEvents(run, "Helper")) == Listed(Joined(Joined(helperLoaded, selection), afterLaunch)));
  // The further package's plug-in comes once the selection needs its package.
  CHECK(Listed(StepEvents(run, "ExtrasUI")) ==
        Listed(Joined(Joined({"EV_SETSTARTUPINFO number=3 version=197888", "EV_LOAD p=0",
                              "EV_LANGUAGECHANGED p=\"ENU\"", "EV_BEFOREINSTALL p=0"},
                             Phases),
                      closing)));

  std::vector<std::string> unloads;
  // The raw log holds every line, item events included, so the thread check covers events that
  // StepEvents filtered out.
  for (const std::string& line : run.Log) {
    // CHECK_MESSAGE prints the offending line, so a single event delivered off the main thread is
    // named in the failure.
    if (line.find(" event ") != std::string::npos) CHECK_MESSAGE(line.find(" thread=main") != std::string::npos, line);
    // The plug-in's id is the log line's text before its first space.
    if (line.find(" event EV_UNLOAD ") != std::string::npos) unloads.push_back(line.substr(0, line.find(' ')));
  }
  // The reverse of the load order seen in EV_SETSTARTUPINFO: UI was number 1, Helper 2, ExtrasUI
  // 3.
  CHECK(unloads == std::vector<std::string>{"ExtrasUI", "Helper", "UI"});
}

TEST_CASE("silent and repair runs tell the plug-ins through SilentMode")
{
  // Only the UI asks; the logged answer's text field carries the value read, "1" for the silent
  // runs and "2" for the repair run.
  const std::string ask = "on EV_START call CM_GETVARIABLE \"SilentMode\" buf\n";
  SUBCASE("silent")
  {
    // Both spellings of the switch must lead to the same silent run.
    for (const char* argument : {"/S", "-s"}) {
      // CAPTURE names the argument in any failure, since both iterations run the same checks.
      CAPTURE(argument);
      const TSetupRun run = RunFlow({ask}, argument);
      CHECK(run.ExitCode == 0);
      CHECK(run.Boxes.empty());
      CHECK(run.Logged("UI call CM_GETVARIABLE answer=2 then=0 text=\"1\" terminated=1 guard=1"));
    }
  }
  SUBCASE("repair: the saved settings choose, the AppID must match")
  {
    // The saved settings pick the compact install type, which needs no further package.
    const std::string settings = MakeTestFolder("flow-repair") + "\\saved.sss";
    WriteTextFile(settings, "<silentsettings activeinstalltype=\"compact\"/>");
    HKEY key = nullptr;
    // The entry must exist under the AppID before the run, so that setup finds SilentSettings and
    // reads the saved file from it.
    REQUIRE(RegCreateKeyExA(HKEY_CURRENT_USER, UninstallKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) ==
            ERROR_SUCCESS);
    // The size counts the terminating NUL, as REG_SZ data includes it.
    RegSetValueExA(key, "SilentSettings", 0, REG_SZ, reinterpret_cast<const BYTE*>(settings.c_str()),
                   static_cast<DWORD>(settings.size() + 1));
    RegCloseKey(key);

    // Compact needs no further package: none lies beside the program, and none is asked for.
    TSetupRun run = RunFlow({ask}, "/repair TarvexFlowCheck", false);
    CHECK(run.ExitCode == 0);
    CHECK(run.Boxes.empty());
    CHECK(run.Logged("UI call CM_GETVARIABLE answer=2 then=0 text=\"2\" terminated=1 guard=1"));
    // ExtrasUI never loaded, which shows the saved compact choice really kept the further package
    // out.
    CHECK(run.Events("ExtrasUI").empty());

    // The same entry still exists, but the argument names an AppID that has no entry, so the
    // repair is refused.
    run = RunFlow({ask}, "/repair SomethingElse");
    CHECK(run.ExitCode == Failed);
    REQUIRE(run.Boxes.size() == 1);
    CHECK(run.Boxes[0].Text == "Cannot repair application!");
    CHECK(run.Boxes[0].Icon == TBoxIcon::Error);
    // An empty log means the refusal came before any plug-in loaded.
    CHECK(run.Log.empty());  // before any plug-in loads
    // Removes the entry so that later runs find no saved settings for this AppID.
    DeleteRegistryTree(HKEY_CURRENT_USER, UninstallKey);
  }
}

TEST_CASE("a cancelled wizard installs nothing and ends in failure")
{
  // The UI answers 1 to every EV_SHOWDIALOGS; the first of these, the dialogs before installing
  // (p=0), ends the run.
  const TSetupRun run = RunFlow({"answer EV_SHOWDIALOGS 1\n"});
  CHECK(run.ExitCode == Failed);
  CHECK(run.Boxes.empty());
  const std::vector<std::string> events = run.Events("UI");
  // At least three events are needed so that events.end() - 3 stays within the vector.
  REQUIRE(events.size() >= 3);
  CHECK(std::vector<std::string>(events.end() - 3, events.end()) ==
        std::vector<std::string>{"EV_SHOWDIALOGS p=0", "EV_FINISH p=0", "EV_UNLOAD p=0"});
  // The answer of the first plug-in ends the round: the Helper is not asked.
  for (const std::string& event : run.Events("Helper")) CHECK(event.rfind("EV_SHOWDIALOGS", 0) != 0);
  // ExtrasUI loads only at the installation (see the normal run), which a cancelled wizard never
  // reaches.
  CHECK(run.Events("ExtrasUI").empty());
}

TEST_CASE("the launch checks end the run before EV_START")
{
  struct TCase {
    const char* Name;
    std::string Script;
    const char* Box;  // nullptr: none
  };
  // Every script acts on EV_LOAD or answers the launch check itself, so the variables are set
  // before the launch checks read them; the box texts are the package's own.
  const TCase cases[] = {
      {"a plug-in objects", "answer EV_CHECKLAUNCHCONDITIONS 1\n", nullptr},
      {"a launch condition without a message", "on EV_LOAD call CM_SETVARIABLE \"FlowBlock\" \"quietly\"\n", nullptr},
      {"a launch condition with its message", "on EV_LOAD call CM_SETVARIABLE \"FlowBlock\" \"loudly\"\n",
       "Flow Check cannot be installed here."},
      {"an unsupported system", "on EV_LOAD call CM_SETVARIABLE \"SupportedOS\" \"9x, NT4\"\n",
       "This operating system is not supported."},
      {"a system too old", "on EV_LOAD call CM_SETVARIABLE \"MinOSVersion\" \"6.0\"\n",
       "Your operating system version is too old.\r\nVersion 6.0 or newer is needed for Flow Check."},
  };
  for (const TCase& c : cases) {
    CAPTURE(std::string(c.Name));
    const TSetupRun run = RunFlow({c.Script});
    CHECK(run.ExitCode == Failed);
    // CheckWarning requires exactly one box, with the caption "Flow Check" and the warning icon.
    if (c.Box) CheckWarning(run, "Flow Check", c.Box);
    else CHECK(run.Boxes.empty());
    // ExtrasUI is left out: it loads only at the installation, after EV_START, so its event list
    // would be empty and back() on it undefined.
    for (const char* id : {"UI", "Helper"}) {
      for (const std::string& event : run.Events(id)) {
        // rfind(x, 0) == 0 is a prefix test; unlike a cancelled wizard, a failed launch check
        // sends neither EV_START nor EV_FINISH.
        CHECK(event.rfind("EV_START", 0) != 0);
        CHECK(event.rfind("EV_FINISH", 0) != 0);
      }
      // Both plug-ins loaded before the checks, so their lists are not empty, and each must end
      // with its unload.
      CHECK(run.Events(id).back() == "EV_UNLOAD p=0");
    }
  }
}

TEST_CASE("the systems Wine reports are checked as the package asks")
{
  struct TCase {
    const char* Version;
    const char* SupportedOS;
    const char* MinOSVersion;
    bool Passes;
  };
  // Each case pairs the system Wine reports with the package's two checks; for example, win2k
  // fails MinOSVersion 5.1 while winxp passes 5.1.2600.
  const TCase cases[] = {
      {"win98", "NT", "", false},  {"win98", "98", "", true},       {"win98", "9X", "", true},
      {"nt40", "2K,XP", "", false}, {"nt40", "nt4", "", true},      {"win2k", "2K", "5.0", true},
      {"win2k", "", "5.1", false}, {"winxp", "XP", "5.1.2600", true}, {"nt40", "", "4.0.1382", false},
  };
  for (const TCase& c : cases) {
    CAPTURE(std::string(c.Version));
    CAPTURE(std::string(c.SupportedOS));
    CAPTURE(std::string(c.MinOSVersion));
    // Declared inside the loop, so it is destroyed at the end of each iteration and each case runs
    // with its own reported version for setup.exe.
    TReportedWindowsVersion reported("setup.exe", c.Version);
    // Two script lines, both on EV_LOAD, set SupportedOS and MinOSVersion to the case's values.
    const TSetupRun run = RunFlow({"on EV_LOAD call CM_SETVARIABLE \"SupportedOS\" \"" + std::string(c.SupportedOS) +
                                  "\"\non EV_LOAD call CM_SETVARIABLE \"MinOSVersion\" \"" + c.MinOSVersion + "\"\n"});
    CHECK(run.ExitCode == (c.Passes ? 0 : Failed));
    // A failed check shows exactly one box; a passing one shows none.
    CHECK(run.Boxes.size() == (c.Passes ? 0u : 1u));
  }
}

TEST_CASE("a second instance is refused with the package's message")
{
  // Creates and owns the named mutex, as a setup instance already running would; `first` holds it
  // until the test case ends.
  TKernelHandle first(CreateMutexA(nullptr, TRUE, "TarvexFlowCheck setup"));
  REQUIRE(first);
  const TSetupRun run = RunFlow({});
  CHECK(run.ExitCode == Failed);
  CheckWarning(run, "Flow Check", "Another instance of Flow Check setup is running.");
  // An empty log means the refusal came before any plug-in loaded.
  CHECK(run.Log.empty());  // refused before any plug-in loads
}

TEST_CASE("further packages are looked for only when the selection needs them")
{
  SUBCASE("not needed: the wizard chose the compact install, no extras.kvp anywhere")
  {
    // The UI switches to compact during the dialogs, so the run never needs extras.kvp, which is
    // absent.
    const TSetupRun run = RunFlow({"on EV_SHOWDIALOGS call CM_SETINSTALLTYPE \"compact\" 0\n"}, "", false);
    CHECK(run.ExitCode == 0);
    CHECK(run.Boxes.empty());
    CHECK(run.Events("ExtrasUI").empty());
  }
  SUBCASE("needed and missing: the plug-ins are asked, then the run ends")
  {
    // The default type is full and includes Extras (see the normal run's selection events), so
    // without extras.kvp the run must fail.
    const TSetupRun run = RunFlow({}, "", false);
    CHECK(run.ExitCode == Failed);
    REQUIRE(run.Boxes.size() == 1);
    CHECK(run.Boxes[0].Caption == "File not found");
    const std::vector<std::string> events = run.Events("UI");
    // EV_GETPACKAGE with the package's name shows the plug-ins were asked for it before the run
    // gave up.
    CHECK(std::find(events.begin(), events.end(), "EV_GETPACKAGE p=\"extras.kvp\"") != events.end());
    CHECK(events.back() == "EV_UNLOAD p=0");
    // The failure is reported as EV_FINISH p=0, immediately before the final unload.
    CHECK(events[events.size() - 2] == "EV_FINISH p=0");
  }
}

TEST_CASE("a resumed run that fails rolls back what the first run recorded, telling the plug-ins")
{
  // The first run made a key and a value and a file, and was suspended: its state lies in a
  // folder with its package's language file and plug-in, as the first run left them.
  const std::string appFolder = MakeTestFolder("flow-resume-app");
  const std::string key = "HKCU\\Software\\Tarvex Flow Resume";
  // Taken before the fake first run makes its changes, so the final comparison shows whether
  // rollback returned the machine to this state.
  const TMachineSnapshot before = TakeSnapshot({appFolder}, {key});

  const std::string state = MakeTestFolder("flow-resume-state") + "\\";
  const std::string package = state + "setup\\";
  // The package's temporary folder, with the language and plug-in subfolders that MainDB's
  // temppath points at.
  ForceFolders(package + "lng");
  ForceFolders(package + "plugins\\0");
  REQUIRE(CopyFileA((Packages() + "..\\sources\\ui.dll").c_str(), (package + "plugins\\0\\ui.dll").c_str(), FALSE));
  REQUIRE(CopyFileA((EnvOrFail("TARVEX_INTEGRATION_FIXTURES") + "\\lang\\ENU.lng").c_str(),
                    (package + "lng\\ENU.lng").c_str(), FALSE));
  // The saved project names the main package, its temppath and its one plug-in, UI, which is all
  // the resumed run loads.
  WriteTextFile(state + "MainDB", "<kv2project><variables><var name=\"AppName\" value=\"Flow Check\"/>"
                                  "<var name=\"AppID\" value=\"TarvexFlowResume\"/></variables>"
                                  "<packages><package id=\"main\" main=\"1\" temppath=\"" + package +
                                      "\"><plugins><plugin id=\"UI\"/></plugins></package></packages></kv2project>");
  // The recorded actions that rollback must undo: the key, its value Added, the folder sub and the
  // file new.txt in it.
  WriteTextFile(state + "InstallActions",
                "<installactions><regkey key=\"" + key + "\"/><reg key=\"" + key + "\" param=\"Added\"/>"
                "<folder folder=\"" + appFolder + "\\sub\"/><file filename=\"" + appFolder + "\\sub\\new.txt\"/>"
                "</installactions>");
  HKEY made = nullptr;
  // The changes are really made, so that rollback has something to undo and the snapshot can tell.
  REQUIRE(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Tarvex Flow Resume", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                          &made, nullptr) == ERROR_SUCCESS);
  RegSetValueExA(made, "Added", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2);
  RegCloseKey(made);
  ForceFolders(appFolder + "\\sub");
  WriteTextFile(appFolder + "\\sub\\new.txt", "installed before the restart");
  // Guards the final check: had the fake first run changed nothing, an empty difference at the end
  // would prove nothing.
  REQUIRE_FALSE(before.Differences(TakeSnapshot({appFolder}, {key})).empty());

  // The closing dialogs say no: the run fails after the restart.
  const std::string copyFolder = MakeTestFolder("flow-resume-copy") + "\\";
  // The program runs under another name, Resume.exe, from its own folder.
  REQUIRE(CopyFileA((Packages() + "setup.exe").c_str(), (copyFolder + "Resume.exe").c_str(), FALSE));
  const std::string scriptFolder = MakeTestFolder("flow-resume-scripts");
  // The UI answers 1 to EV_SHOWDIALOGS, so the closing dialogs refuse and the resumed run fails.
  WriteTextFile(scriptFolder + "\\ui.script", "id UI\nanswer EV_SHOWDIALOGS 1\n");
  TRunOptions options;
  // RunProgram is used directly instead of RunScriptedSetup, so the plug-in's script folder and
  // its log are passed through these two variables.
  options.Environment = {{"TARVEX_TEST_PLUGIN_SCRIPTS", scriptFolder},
                         {"TARVEX_TEST_PLUGIN_LOG", scriptFolder + "\\events.log"}};
  // The watcher runs around the program and is stopped before its records are read.
  TMsgBoxWatcher watcher;
  // substr drops the state folder's trailing backslash before it is quoted after /resume:.
  const DWORD exitCode = RunProgram("\"" + copyFolder + "Resume.exe\" /resume:\"" +
                                        state.substr(0, state.size() - 1) + "\"", options);
  watcher.Stop();
  CHECK(exitCode == Failed);
  CHECK(watcher.Records().empty());

  // Rollback must have removed the key, the value, the folder and the file, leaving no difference
  // from the first snapshot.
  const std::vector<std::string> differences = before.Differences(TakeSnapshot({appFolder}, {key}));
  CHECK_MESSAGE(differences.empty(), Listed(differences));
  const std::vector<std::string> log = TextLines(ReadTextFile(scriptFolder + "\\events.log"));
  std::vector<std::string> tail;
  for (const std::string& line : log)
    if (line.find("STATUSTEXT") != std::string::npos || line.find("EV_FINISH") != std::string::npos)
      tail.push_back(line.substr(0, line.find(" thread=")));
  // Exactly three lines are expected: the status text shown, then hidden, then the failed finish.
  REQUIRE(tail.size() == 3);
  CHECK(tail[0].rfind("UI event CM_SHOWSTATUSTEXT ", 0) == 0);
  CHECK(tail[0].find(" q=750") != std::string::npos);
  CHECK(tail[1].rfind("UI event CM_HIDESTATUSTEXT ", 0) == 0);
  // p=0 marks the finish as failed.
  CHECK(tail[2] == "UI event EV_FINISH 5 p=0 q=0");
  // The resumed run deletes its state folder when it ends, even on failure.
  CHECK_FALSE(PathExists(state));  // the run's folder, now its own, is gone
}

TEST_CASE("the setup program must stay there to install from: OK looks again, Cancel fails and rolls back")
{
  // The UI moves the running program away just before the installation.
  const std::string moveAway =
      "on EV_BEFOREINSTALL call CM_CALCEXPRESSION \"RenameFile('%SourcePath%\\setup.exe', "
      "'%SourcePath%\\moved.exe', 0)\" 0\n";
  const std::string installFolder = EnvOrFail("ProgramFiles") + "\\Tarvex Flow Check";
  // Only the install folder is compared, to show that the cancelled run left nothing in it.
  const TMachineSnapshot before = TakeSnapshot({installFolder}, {});
  // The start of the box's text; the rest is the program's path, which the OK subcase cuts out.
  const std::string expectedText = "Please insert a first setup disk or map network drive with file ";

  SUBCASE("cancel")
  {
    // The first and only box is answered Cancel.
    const TSetupRun run = RunFlow({moveAway}, "", true, {IDCANCEL});
    CHECK(run.ExitCode == Failed);
    REQUIRE(run.Boxes.size() == 1);
    CHECK(run.Boxes[0].Caption == "Flow Check");
    CHECK(run.Boxes[0].Text.rfind(expectedText, 0) == 0);
    CHECK(run.Boxes[0].Text.find("\\setup.exe") != std::string::npos);
    CHECK(run.Boxes[0].Icon == TBoxIcon::Warning);
    const std::vector<std::string> events = run.Events("UI");
    // Nothing of the files phase began, and the run ended as a failure.
    CHECK(std::find(events.begin(), events.end(), "EV_BEFOREPROCESSITEMS kind=0") == events.end());
    CHECK(std::find(events.begin(), events.end(), "EV_FINISH p=0") != events.end());
    CHECK(before.Differences(TakeSnapshot({installFolder}, {})).empty());
  }
  SUBCASE("OK asks again until the program is back")
  {
    // Captured by reference, so the callback counts the boxes across the whole run.
    int boxes = 0;
    const TSetupRun run = RunFlow({moveAway}, "", true, {}, [&](const TBoxRecord& box) {
      // The second box: the medium is back.
      if (++boxes == 2) {
        const std::string exe = box.Text.substr(expectedText.size());
        MoveFileA((ExtractFilePath(exe) + "moved.exe").c_str(), exe.c_str());
      }
    });
    CHECK(run.ExitCode == 0);
    REQUIRE(run.Boxes.size() == 2);
    // Both boxes name the same file, since the same look was repeated.
    CHECK(run.Boxes[0].Text == run.Boxes[1].Text);
    const std::vector<std::string> events = run.Events("UI");
    CHECK(std::find(events.begin(), events.end(), "EV_FINISH p=1") != events.end());
  }
}
