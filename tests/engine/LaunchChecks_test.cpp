// The launch checks: the system and its version as Wine reports them to a probe program,
// administrative rights as a limited user, launch conditions and the plug-ins' objection,
// with the real boxes they show.
#include <doctest/doctest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "engine/LaunchChecks.h"
#include "engine/StartupFixture.h"
#include "support/MsgBoxWatcher.h"

namespace {

// The texts of messages 13 and 10 of ENU.lng, as the boxes show them.
const char* const Unsupported = "This operating system is not supported.";
const char* const NoAdmin = "You need to have administrative rights on this computer to install this application.";

std::string TooOld(const std::string& version)
{
  // Message 14 as its box shows it: "||" becomes a line break, %s the version as written and
  // %AppName% "Demo".
  return "Your operating system version is too old.\r\nVersion " + version + " or newer is needed for Demo.";
}

struct TProbeRun {
  // Passed is true when the probe exits with 0; Boxes holds every box it showed.
  bool Passed;
  std::vector<TBoxRecord> Boxes;
};

// The checks in the probe program, with the example's language files and `variable`.
TProbeRun RunProbe(const std::string& variable, HANDLE token = nullptr)
{
  TStartupFixture f("launch-probe", StartupDatabase(""));
  TRunOptions options;
  options.Token = token;
  TMsgBoxWatcher boxes;
  // The folder's trailing backslash is doubled so that it does not escape the quote.
  const std::string program = EnvOrFail("TARVEX_BIN") + "\\launch_probe.exe";
  const std::string command = "\"" + program + "\" \"" + f.Folder + "\\\" AppName=Demo \"" + variable + "\"";
  DWORD exitCode = RunProgram(command, options);
  boxes.Stop();
  // Any exit code other than 0 or 1 ends the test.
  REQUIRE(exitCode <= 1);
  return {exitCode == 0, boxes.Records()};
}

void CheckOneWarning(const std::vector<TBoxRecord>& boxes, const std::string& caption, const std::string& text)
{
  // Exactly one box, with the given caption and text and a warning icon.
  REQUIRE(boxes.size() == 1);
  CHECK(boxes[0].Caption == caption);
  CHECK(boxes[0].Text == text);
  CHECK(boxes[0].Icon == TBoxIcon::Warning);
}

}  // namespace

TEST_CASE("SupportedOS and MinOSVersion against the versions Wine reports")
{
  // Wine's versions: 95 4.0.950, 98 4.10.2222, Me 4.90.3000, NT 4.0.1381, 2000 5.0.2195, XP 5.1.2600.
  struct TCase {
    const char* Version;
    const char* Variable;
    const char* Warning;  // nullptr: the checks pass
  };
  const std::string tooOld51 = TooOld("5.1"), tooOldBuild = TooOld("4.0.1382"), tooOld5 = TooOld("5"),
                    tooOldX2 = TooOld("x.2"), tooOldPercent = TooOld("9.1.%");
  // Names are matched as whole words and without case ("2k", "nt4", "9x"); 9X takes in 98.
  const TCase cases[] = {
      {"winxp", "SupportedOS=NT", nullptr},
      {"winxp", "SupportedOS=2K", Unsupported},
      {"winxp", "SupportedOS=9X, XP", nullptr},
      {"winxp", "SupportedOS=NTX,XPS", Unsupported},  // whole words only
      {"win2k", "SupportedOS=2k", nullptr},
      {"win2k", "SupportedOS=NT4,XP", Unsupported},
      {"nt40", "SupportedOS=2K,XP", Unsupported},
      {"nt40", "SupportedOS=nt4", nullptr},
      {"win95", "SupportedOS=95", nullptr},
      {"win95", "SupportedOS=NT", Unsupported},
      {"win98", "SupportedOS=9x", nullptr},
      {"win98", "SupportedOS=98", nullptr},
      {"win98", "SupportedOS=95,ME", Unsupported},
      {"winme", "SupportedOS=ME", nullptr},
      {"winme", "SupportedOS=98", Unsupported},
      {"win2k", "MinOSVersion=5", nullptr},
      {"win2k", "MinOSVersion=5.1", tooOld51.c_str()},
      {"winxp", "MinOSVersion=5.1", nullptr},
      {"nt40", "MinOSVersion=4.0.1381", nullptr},
      {"nt40", "MinOSVersion=4.0.1382", tooOldBuild.c_str()},
      {"nt40", "MinOSVersion=3.51.9999", nullptr},  // the build counts only when the rest is equal
      {"win98", "MinOSVersion=4.10.2222", nullptr},
      {"win98", "MinOSVersion=5", tooOld5.c_str()},
      {"winxp", "MinOSVersion=5.1.build", nullptr},  // a part that is no number is the system's own
      {"winxp", "MinOSVersion=x.2", tooOldX2.c_str()},
      {"winxp", "MinOSVersion=9.1.%", tooOldPercent.c_str()},  // the version's "%" is no reference
  };
  for (const TCase& c : cases) {
    const std::string version = c.Version, variable = c.Variable;
    CAPTURE(version);
    CAPTURE(variable);
    TReportedWindowsVersion reported("launch_probe.exe", c.Version);
    TProbeRun run = RunProbe(c.Variable);
    // The probe passes exactly when no warning is expected, and a passing run shows no box.
    CHECK(run.Passed == (c.Warning == nullptr));
    if (c.Warning) CheckOneWarning(run.Boxes, "Warning", c.Warning);
    else CHECK(run.Boxes.empty());
  }
}

TEST_CASE("AdminRights: a user without administrative rights is told and stopped")
{
  // The limited user's token runs the probe: with AdminRights=1 it fails with the one NoAdmin box,
  // with AdminRights=0 it passes silently.
  TKernelHandle limited = LimitedUserToken();
  TProbeRun asLimited = RunProbe("AdminRights=1", limited.Get());
  CHECK_FALSE(asLimited.Passed);
  CheckOneWarning(asLimited.Boxes, "Warning", NoAdmin);

  TProbeRun notNeeded = RunProbe("AdminRights=0", limited.Get());
  CHECK(notNeeded.Passed);
  CHECK(notNeeded.Boxes.empty());

  TProbeRun asAdmin = RunProbe("AdminRights=1");  // the prefix's user is an administrator
  CHECK(asAdmin.Passed);
  CHECK(asAdmin.Boxes.empty());
}

TEST_CASE("launch conditions: the first that fails shows its message, if any, and stops")
{
  struct TCase {
    const char* Name;
    const char* Conditions;
    const char* Warning;   // nullptr: no box
    bool Passed;
  };
  // A condition without a condition attribute holds; a failing one without a message, or one whose
  // message expands to nothing, stops the checks silently, so later messages are never shown.
  const TCase cases[] = {
      {"all hold", "<launchcondition condition=\"1\" msg=\"never\"/><launchcondition msg=\"no condition\"/>", nullptr,
       true},
      {"the first failing one speaks",
       "<launchcondition condition=\"1\" msg=\"never\"/>"
       "<launchcondition condition=\"%Flag% = 1\" msg=\"%AppName% needs the flag.\"/>"
       "<launchcondition condition=\"0\" msg=\"too late\"/>",
       "Demo needs the flag.", false},
      {"without a message: silent", "<launchcondition condition=\"0\"/><launchcondition condition=\"0\" msg=\"x\"/>",
       nullptr, false},
      {"a message that expands to nothing: silent", "<launchcondition condition=\"0\" msg=\"%Nothing%\"/>", nullptr,
       false},
  };
  for (const TCase& c : cases) {
    const std::string name = c.Name;
    CAPTURE(name);
    TStartupFixture f("launch-conditions",
                      StartupDatabase("<var name=\"AppName\" value=\"Demo\"/><var name=\"Flag\" value=\"0\"/>"
                                      "<var name=\"Nothing\" value=\"\"/>",
                                      c.Conditions));
    f.LoadTestPlugin("First");
    // SetLanguage sets the box caption "Demo"; deleting the log then drops the language-change
    // event it caused, so Events holds only what the checks ask.
    SetLanguage(*f.Db, "ENU");
    DeleteFileA(f.LogPath.c_str());
    // A small popup window becomes MainWindow, and the box must be owned by it.
    TWindow main(CreateWindowExA(0, "STATIC", "main", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr));
    MessageBoxSettings.MainWindow = main.Get();
    TMsgBoxWatcher boxes;
    CHECK(RunLaunchChecks(*f.Db) == c.Passed);
    boxes.Stop();
    if (c.Warning) {
      CheckOneWarning(boxes.Records(), "Demo", c.Warning);
      CHECK(boxes.Records()[0].Owner == main.Get());
    } else {
      CHECK(boxes.Records().empty());
    }
    // The plug-ins are asked only after every condition held.
    const std::vector<std::string> asked = {"EV_CHECKLAUNCHCONDITIONS 20 p=0 q=0 thread=main"};
    // The plug-in's event appears only when every condition held and the checks passed.
    CHECK(f.Events("First") == (c.Passed ? asked : std::vector<std::string>{}));
  }
}

TEST_CASE("a plug-in that objects stops the checks without a box; the first objection ends the asking")
{
  TStartupFixture f("launch-objection", StartupDatabase("<var name=\"AppName\" value=\"Demo\"/>"));
  // The first plug-in answers 1 to the launch-condition event, which fails the checks without a
  // box, so the second plug-in is never asked.
  f.LoadTestPlugin("First", "answer EV_CHECKLAUNCHCONDITIONS 1\n");
  f.LoadTestPlugin("Second");
  TMsgBoxWatcher boxes;
  CHECK_FALSE(RunLaunchChecks(*f.Db));
  boxes.Stop();
  CHECK(boxes.Records().empty());
  const std::vector<std::string> asked = {"EV_CHECKLAUNCHCONDITIONS 20 p=0 q=0 thread=main"};
  CHECK(f.Events("First") == asked);
  CHECK(f.Events("Second").empty());
}
