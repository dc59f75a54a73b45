// The standard wizard in front of a real installation: the example package, run under the
// test display and walked as a person would (its window found, its controls read, its
// buttons pressed); every page kept as a screenshot (TARVEX_SCREENSHOTS).
#include <doctest/doctest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "lib/lvFileUtils.h"
#include "support/MachineSnapshot.h"
#include "support/SetupRun.h"
#include "support/TestProcess.h"
#include "support/WizardWalker.h"
#include "wizard/Resources.h"

namespace {

const char* const AppKey = "Software\\Tarvex Example\\Hello";

std::string Packages() { return EnvOrFail("TARVEX_INTEGRATION_PACKAGES") + "\\"; }
std::string Screenshots() { return EnvOrFail("TARVEX_SCREENSHOTS"); }
std::string InstallFolder() { return EnvOrFail("ProgramFiles") + "\\Tarvex Hello"; }

void RemoveInstallation()
{
  DeleteFolder(InstallFolder(), true);
  DeleteRegistryTree(HKEY_CURRENT_USER, AppKey);
}

TMachineSnapshot Machine()
{
  TMachineSnapshot machine = TakeSnapshot({InstallFolder()}, {std::string("HKCU\\") + AppKey});
  // The records of the run for the uninstaller: the wizard's settings name the folder it showed.
  machine.Forget({InstallFolder() + "\\install.log", InstallFolder() + "\\install.sss"});
  return machine;
}

// The example's setup program started from a medium of its own; the walker plays the user.
class TWizardRun {
public:
  explicit TWizardRun(const std::string& arguments = "")
  {
    const std::string medium = MakeTestFolder("wizard-medium") + "\\";
    REQUIRE(CopyFileA((Packages() + "hello\\setup.exe").c_str(), (medium + "setup.exe").c_str(), FALSE));
    std::string commandLine = "\"" + medium + "setup.exe\" " + arguments;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    REQUIRE(CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, medium.c_str(), &startup,
                           &process));
    CloseHandle(process.hThread);
    process_ = process.hProcess;
  }
  ~TWizardRun()
  {
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
    CloseHandle(process_);
  }
  // The setup program's exit code once it has ended; a failing check when it does not.
  DWORD ExitCode(DWORD timeoutMs = 60000)
  {
    REQUIRE(WaitForSingleObject(process_, timeoutMs) == WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
  }
  TWizardWalker Walker;

  // Waits for the page and keeps its picture.
  void Reach(const std::string& title, const std::string& shot)
  {
    REQUIRE_MESSAGE(Walker.WaitForPage(title, 30000), "still on: " << Walker.Title());
    CHECK(Walker.Screenshot(Screenshots(), shot));
  }

private:
  HANDLE process_ = nullptr;
};

}  // namespace

TEST_CASE("the example installs through every page, as a silent installation installs it")
{
  RemoveInstallation();
  {
    TWizardRun silent("/S");
    CHECK(silent.ExitCode() == 0);
  }
  const TMachineSnapshot silentResult = Machine();
  REQUIRE(PathExists(InstallFolder() + "\\Hello.exe"));
  RemoveInstallation();

  TWizardRun run;
  REQUIRE(run.Walker.WaitForWizard(30000));
  run.Reach("Welcome", "wizard-1-welcome");
  CHECK(run.Walker.PageText(IDC_TEXT).find("installs Hello 1.4 on your computer") != std::string::npos);
  CHECK(run.Walker.PageControlVisible(IDC_LANGUAGE));  // two languages
  CHECK(run.Walker.FrameText(IDC_NEXT) == "&Next >");
  run.Walker.PressFrameButton(IDC_NEXT);

  run.Reach("Destination folder", "wizard-2-folder");
  CHECK(run.Walker.PageText(IDC_FOLDER) == InstallFolder());
  CHECK(run.Walker.PageText(IDC_SPACE).rfind("Free space on the drive:", 0) == 0);
  run.Walker.PressFrameButton(IDC_NEXT);

  run.Reach("Components", "wizard-3-components");
  CHECK(run.Walker.PageControlVisible(IDC_INSTALLTYPE));  // two install types
  run.Walker.PressFrameButton(IDC_NEXT);

  run.Reach("Ready to install", "wizard-4-ready");
  const std::string summary = run.Walker.PageText(IDC_SUMMARY);
  CHECK(summary.find(InstallFolder()) != std::string::npos);
  CHECK(summary.find("Documentation") != std::string::npos);
  CHECK(run.Walker.FrameText(IDC_NEXT) == "&Install");
  run.Walker.PressFrameButton(IDC_NEXT);

  run.Reach("Completed", "wizard-5-finish");
  CHECK(run.Walker.PageText(IDC_TEXT).rfind("Hello has been installed on your computer.", 0) == 0);
  run.Walker.PressFrameButton(IDC_NEXT);
  CHECK(run.ExitCode() == 0);
  CHECK(Listed(silentResult.Differences(Machine())) == "");
  RemoveInstallation();
}

TEST_CASE("cancel on any page before the installation leaves nothing behind")
{
  const std::vector<std::string> pages = {"Welcome", "Destination folder", "Components", "Ready to install"};
  for (size_t stop = 0; stop < pages.size(); ++stop) {
    CAPTURE(pages[stop]);
    RemoveInstallation();
    const TMachineSnapshot before = Machine();
    TWizardRun run;
    REQUIRE(run.Walker.WaitForWizard(30000));
    for (size_t i = 0; i < stop; ++i) {
      REQUIRE(run.Walker.WaitForPage(pages[i], 30000));
      run.Walker.PressFrameButton(IDC_NEXT);
    }
    REQUIRE(run.Walker.WaitForPage(pages[stop], 30000));
    run.Walker.PressFrameButton(IDCANCEL);
    CHECK(run.Walker.AnswerBox(IDYES, 10000) == "Do you want to cancel the installation of Hello?");
    CHECK(run.ExitCode() != 0);
    CHECK(Listed(before.Differences(Machine())) == "");
  }
  RemoveInstallation();
}

TEST_CASE("choosing German on the welcome page turns every text of the wizard German")
{
  RemoveInstallation();
  TWizardRun run;
  REQUIRE(run.Walker.WaitForWizard(30000));
  run.Reach("Welcome", "wizard-welcome-english");
  run.Walker.Choose(IDC_LANGUAGE, 1);  // the package lists ENU, then DEU
  run.Reach("Willkommen", "wizard-welcome-german");
  CHECK(run.Walker.FrameText(IDC_NEXT) == "&Weiter >");
  CHECK(run.Walker.FrameText(IDCANCEL) == "Abbrechen");
  CHECK(run.Walker.PageText(IDC_LANGLABEL) == "Sprache:");
  run.Walker.PressFrameButton(IDC_NEXT);
  run.Reach("Zielordner", "wizard-folder-german");
  run.Walker.PressFrameButton(IDCANCEL);
  CHECK(run.Walker.AnswerBox(IDYES, 10000) == "M" "\xF6" "chten Sie die Installation von Hello abbrechen?");
  CHECK(run.ExitCode() != 0);
}

TEST_CASE("a folder that cannot be used is refused with a message, and the user stays on the page")
{
  RemoveInstallation();
  TWizardRun run;
  REQUIRE(run.Walker.WaitForWizard(30000));
  REQUIRE(run.Walker.WaitForPage("Welcome", 30000));
  run.Walker.PressFrameButton(IDC_NEXT);
  REQUIRE(run.Walker.WaitForPage("Destination folder", 30000));
  run.Walker.SetPageText(IDC_FOLDER, "relative\\folder");
  run.Walker.PressFrameButton(IDC_NEXT);
  CHECK(run.Walker.AnswerBox(IDOK, 10000).rfind("This folder cannot be used.", 0) == 0);
  CHECK(run.Walker.WaitForPage("Destination folder", 5000));
  run.Walker.PressFrameButton(IDCANCEL);
  run.Walker.AnswerBox(IDYES, 10000);
  CHECK(run.ExitCode() != 0);
}
