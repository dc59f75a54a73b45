// The standard wizard in front of a real installation: the example package, run under the
// test display and walked as a person would (its window found, its controls read, its
// buttons pressed); every page kept as a screenshot (TARVEX_SCREENSHOTS).
#include <doctest/doctest.h>

#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/lvFileUtils.h"
#include "support/MachineSnapshot.h"
#include "support/SetupRun.h"
#include "support/TestProcess.h"
#include "support/WizardWalker.h"
#include "wizard/Resources.h"

namespace {

// Registry key under HKEY_CURRENT_USER that RemoveInstallation deletes and Machine snapshots; the
// snapshot names it with an "HKCU\\" prefix, the deletion with the root handle.
const char* const AppKey = "Software\\Tarvex Example\\Hello";

// Each value comes from the environment through EnvOrFail; Packages ends with a backslash so that
// callers append a package name directly, as in Packages() + "hello".
std::string Packages() { return EnvOrFail("TARVEX_INTEGRATION_PACKAGES") + "\\"; }
std::string Screenshots() { return EnvOrFail("TARVEX_SCREENSHOTS"); }
// The wizard's destination field is compared with this path, so it has to be the folder the
// example package installs to by default.
std::string InstallFolder() { return EnvOrFail("ProgramFiles") + "\\Tarvex Hello"; }

// Called before and after the tests so that each one starts from, and leaves, a machine with
// neither the example's folder nor its key; snapshots taken afterwards then compare against
// nothing installed.
void RemoveInstallation()
{
  DeleteFolder(InstallFolder(), true);
  DeleteRegistryTree(HKEY_CURRENT_USER, AppKey);
}

// EnumWindows callback: `data` points to a pair of the process id sought and a found flag.
// Returning FALSE stops the enumeration at the first visible top-level window of that process;
// TRUE lets it go on to the next window.
BOOL CALLBACK FindVisibleWindow(HWND window, LPARAM data)
{
  auto* search = reinterpret_cast<std::pair<DWORD, bool>*>(data);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == search->first && IsWindowVisible(window)) {
    search->second = true;
    return FALSE;
  }
  return TRUE;
}

// Only top-level windows are seen, as EnumWindows reports them; the pair lives on this stack
// frame, which is enough because the enumeration runs synchronously inside the call.
bool HasVisibleWindow(DWORD process)
{
  std::pair<DWORD, bool> search(process, false);
  // EnumWindows also returns FALSE when the callback stops it early, so its result is not a
  // success test; the flag carries the answer.
  EnumWindows(FindVisibleWindow, reinterpret_cast<LPARAM>(&search));
  return search.second;
}

TMachineSnapshot Machine()
{
  // Only the install folder and the app key are covered, so changes elsewhere on the machine never
  // appear in a comparison.
  TMachineSnapshot machine = TakeSnapshot({InstallFolder()}, {std::string("HKCU\\") + AppKey});
  // The records of the run for the uninstaller: the wizard's settings name the folder it showed.
  machine.Forget({InstallFolder() + "\\install.log", InstallFolder() + "\\install.sss"});
  return machine;
}

// A package's setup program started from a medium of its own, with the further packages
// beside it but those in `leftOut`; the walker plays the user.
class TWizardRun {
public:
  // Copies every file of the package folder to a fresh medium folder, skipping the exact names in
  // `leftOut`, then starts setup.exe there with the medium as working directory. For example,
  // package "wizard" with leftOut {"extras.kvp"} gives a medium without that file. A failed copy
  // or start ends the test through REQUIRE.
  explicit TWizardRun(const std::string& arguments = "", const std::string& package = "hello",
                      const std::vector<std::string>& leftOut = {})
  {
    const std::string medium = MakeTestFolder("wizard-medium") + "\\";
    for (const std::string& name : FolderEntries(Packages() + package)) {
      if (std::find(leftOut.begin(), leftOut.end(), name) != leftOut.end()) continue;
      // FALSE for bFailIfExists lets a file of the same name be overwritten.
      REQUIRE(CopyFileA((Packages() + package + "\\" + name).c_str(), (medium + name).c_str(), FALSE));
    }
    // The program path is quoted in case the medium path holds spaces; with no arguments the line
    // ends in a single trailing space.
    std::string commandLine = "\"" + medium + "setup.exe\" " + arguments;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // CreateProcessA takes a non-const command line, hence the pointer into the string's own
    // buffer rather than a literal.
    REQUIRE(CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, medium.c_str(), &startup,
                           &process));
    // Only the process handle is needed, to wait on and to read the exit code, so the thread
    // handle is closed at once.
    CloseHandle(process.hThread);
    process_ = process.hProcess;
  }
  ~TWizardRun()
  {
    // A zero wait that times out means setup is still running, for instance after a failed
    // REQUIRE; it is terminated with code 99 so that it cannot linger into the next test.
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
    CloseHandle(process_);
  }
  // The setup program's exit code once it has ended; a failing check when it does not.
  DWORD ExitCode(DWORD timeoutMs = 60000)
  {
    // REQUIRE ends the test if the program is still running after `timeoutMs`.
    REQUIRE(WaitForSingleObject(process_, timeoutMs) == WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
  }
  // Waits for the end of the run; true when it showed any window on the way.
  bool ShowedAWindow(DWORD timeoutMs = 60000)
  {
    bool shown = false;
    // Polls in 20 ms steps: each step looks for a window and then waits up to 20 ms for the end,
    // and `shown` stays true once set. The limit counts steps, so the default 60000 means 3000
    // steps, and the real time also includes the enumeration's own duration.
    for (DWORD waited = 0; waited < timeoutMs; waited += 20) {
      shown = shown || HasVisibleWindow(GetProcessId(process_));
      if (WaitForSingleObject(process_, 20) == WAIT_OBJECT_0) return shown;
    }
    // FAIL ends the test case, so the return after it only satisfies the function's return type.
    FAIL("the run did not end");
    return shown;
  }
  // Public so that each test drives the pages through it directly.
  TWizardWalker Walker;

  // Ticks "I accept" on the licence page and waits for Next to follow.
  void AcceptLicence()
  {
    Walker.PressPageButton(IDC_ACCEPT);
    // Up to 100 tries of 50 ms, about five seconds; a timeout is not reported here, so the caller
    // checks Next itself when it matters.
    for (int waited = 0; waited < 100 && !Walker.FrameControlEnabled(IDC_NEXT); ++waited) Sleep(50);
  }

  // Next on every page before the installation, up to Install.
  void NextToInstall()
  {
    // The licence page is absent from this list, so it fits only packages without one, as the
    // "wizard" package its callers use. The Next pressed on "Ready to install" starts the
    // installation.
    for (const char* page : {"Welcome", "Destination folder", "Components", "Ready to install"}) {
      REQUIRE_MESSAGE(Walker.WaitForPage(page, 30000), "still on: " << Walker.Title());
      Walker.PressFrameButton(IDC_NEXT);
    }
  }

  // Waits for the page and keeps its picture.
  void Reach(const std::string& title, const std::string& shot)
  {
    REQUIRE_MESSAGE(Walker.WaitForPage(title, 30000), "still on: " << Walker.Title());
    // CHECK rather than REQUIRE: a screenshot that cannot be saved is recorded as a failure, but
    // the walk goes on.
    CHECK(Walker.Screenshot(Screenshots(), shot));
  }

private:
  // Owned by the run and closed by the destructor.
  HANDLE process_ = nullptr;
};

}  // namespace

TEST_CASE("the example installs through every page, as a silent installation installs it")
{
  RemoveInstallation();
  {
    // Scoped so that the destructor has finished with the silent run before the machine is
    // snapshotted.
    TWizardRun silent("/S");
    CHECK(silent.ExitCode() == 0);
  }
  // This silent result is the reference that the wizard installation must reproduce.
  const TMachineSnapshot silentResult = Machine();
  // Without this, an empty difference at the end could also come from two runs that both installed
  // nothing.
  REQUIRE(PathExists(InstallFolder() + "\\Hello.exe"));
  RemoveInstallation();

  TWizardRun run;
  REQUIRE(run.Walker.WaitForWizard(30000));
  run.Reach("Welcome", "wizard-1-welcome");
  CHECK(run.Walker.PageText(IDC_TEXT).find("installs Hello 1.4 on your computer") != std::string::npos);
  CHECK(run.Walker.PageControlVisible(IDC_LANGUAGE));  // two languages
  CHECK(run.Walker.PageControlVisible(IDC_SIDE));      // the example's side picture
  // Frame buttons are shared by all pages, so their captions, with the & of the access key, are
  // read from the frame rather than the page.
  CHECK(run.Walker.FrameText(IDC_NEXT) == "&Next >");
  run.Walker.PressFrameButton(IDC_NEXT);

  run.Reach("Licence agreement", "wizard-2-licence");
  CHECK(run.Walker.PageText(IDC_LICENCE).rfind("Licence of Hello", 0) == 0);  // the RTF's text
  // Next stays disabled until the licence is accepted.
  CHECK_FALSE(run.Walker.FrameControlEnabled(IDC_NEXT));
  run.AcceptLicence();
  CHECK(run.Walker.FrameControlEnabled(IDC_NEXT));
  run.Walker.PressFrameButton(IDC_NEXT);

  run.Reach("Destination folder", "wizard-3-folder");
  CHECK(run.Walker.PageText(IDC_FOLDER) == InstallFolder());
  const std::string space = run.Walker.PageText(IDC_SPACE);
  // Only the fixed words are compared, since the sizes differ between machines; the two lines are
  // separated by CRLF.
  CHECK_MESSAGE(space.rfind("Space needed: ", 0) == 0, space);
  CHECK(space.find(" KB\r\nFree space on the drive: ") != std::string::npos);
  CHECK(run.Walker.FrameControlVisible(IDC_HEADERPICTURE));
  run.Walker.PressFrameButton(IDC_NEXT);

  run.Reach("Components", "wizard-4-components");
  CHECK(run.Walker.PageControlVisible(IDC_INSTALLTYPE));  // two install types
  CHECK(run.Walker.PageText(IDC_INSTALLTYPE) == "Typical");  // the active one
  run.Walker.PressFrameButton(IDC_NEXT);

  run.Reach("Ready to install", "wizard-5-ready");
  const std::string summary = run.Walker.PageText(IDC_SUMMARY);
  CHECK(summary.find(InstallFolder()) != std::string::npos);
  CHECK(summary.find("Documentation") != std::string::npos);
  // On the last page before installing, the Next button's caption changes to Install.
  CHECK(run.Walker.FrameText(IDC_NEXT) == "&Install");
  run.Walker.PressFrameButton(IDC_NEXT);

  run.Reach("Completed", "wizard-6-finish");
  CHECK(run.Walker.PageText(IDC_TEXT).rfind("Hello has been installed on your computer.", 0) == 0);
  // On the Completed page Next ends the wizard, so the process is expected to exit right after.
  run.Walker.PressFrameButton(IDC_NEXT);
  CHECK(run.ExitCode() == 0);
  // An empty listing means the wizard left the same files and registry values as the silent run,
  // apart from the two run records that Machine forgets.
  CHECK(Listed(silentResult.Differences(Machine())) == "");
  RemoveInstallation();
}

TEST_CASE("cancel on any page before the installation leaves nothing behind")
{
  const std::vector<std::string> pages = {"Welcome", "Licence agreement", "Destination folder", "Components",
                                          "Ready to install"};
  // For each stop index, the earlier pages are walked and the stop page is cancelled. For example,
  // stop 2 passes Welcome and Licence agreement (accepting it) and cancels on Destination folder.
  for (size_t stop = 0; stop < pages.size(); ++stop) {
    CAPTURE(pages[stop]);
    RemoveInstallation();
    // Taken afresh in each round, after the removal, so that each cancel is compared with an empty
    // machine.
    const TMachineSnapshot before = Machine();
    // Declared inside the loop, so its destructor ends the process before the next round starts
    // its own run.
    TWizardRun run;
    REQUIRE(run.Walker.WaitForWizard(30000));
    for (size_t i = 0; i < stop; ++i) {
      REQUIRE(run.Walker.WaitForPage(pages[i], 30000));
      if (pages[i] == "Licence agreement") {
        run.AcceptLicence();
      }
      run.Walker.PressFrameButton(IDC_NEXT);
    }
    REQUIRE(run.Walker.WaitForPage(pages[stop], 30000));
    run.Walker.PressFrameButton(IDCANCEL);
    // Yes confirms the cancel; the full question text is compared.
    CHECK(run.Walker.AnswerBox(IDYES, 10000) == "Do you want to cancel the installation of Hello?");
    // A cancelled run exits with a non-zero code.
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
  // Index 1 is the second entry of the language list.
  run.Walker.Choose(IDC_LANGUAGE, 1);  // the package lists ENU, then DEU
  // The title changes, so the page is shown again in the new language before any further check.
  run.Reach("Willkommen", "wizard-welcome-german");
  CHECK(run.Walker.FrameText(IDC_NEXT) == "&Weiter >");
  CHECK(run.Walker.FrameText(IDCANCEL) == "Abbrechen");
  CHECK(run.Walker.PageText(IDC_LANGLABEL) == "Sprache:");
  run.Walker.PressFrameButton(IDC_NEXT);
  run.Reach("Lizenzvertrag", "wizard-licence-german");
  run.Walker.PressFrameButton(IDCANCEL);
  // The literal is split so that the hex escape ends before the following "c", which would
  // otherwise be read as one more hex digit.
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
  REQUIRE(run.Walker.WaitForPage("Licence agreement", 30000));
  run.AcceptLicence();
  run.Walker.PressFrameButton(IDC_NEXT);
  REQUIRE(run.Walker.WaitForPage("Destination folder", 30000));
  // A relative path, which the folder page must refuse.
  run.Walker.SetPageText(IDC_FOLDER, "relative\\folder");
  run.Walker.PressFrameButton(IDC_NEXT);
  // OK dismisses the refusal; only its opening sentence is compared.
  CHECK(run.Walker.AnswerBox(IDOK, 10000).rfind("This folder cannot be used.", 0) == 0);
  // After the refusal the wizard stays on the folder page instead of moving on.
  CHECK(run.Walker.WaitForPage("Destination folder", 5000));
  run.Walker.PressFrameButton(IDCANCEL);
  // The confirmation's text is not checked here; Yes only ends the run.
  run.Walker.AnswerBox(IDYES, 10000);
  CHECK(run.ExitCode() != 0);
}

namespace {

// The package that names no plug-in, so that kvpack packed the standard wizard.
const char* const CheckKey = "Software\\Tarvex Wizard Check";
// Folder of the check package's installation, built from ProgramFiles like InstallFolder.
std::string CheckFolder() { return EnvOrFail("ProgramFiles") + "\\Tarvex Wizard Check"; }
// Ends with a backslash so that file names are appended directly.
std::string Bin() { return EnvOrFail("TARVEX_BIN") + "\\"; }

void RemoveCheck()
{
  DeleteFolder(CheckFolder(), true);
  DeleteRegistryTree(HKEY_CURRENT_USER, CheckKey);
}

// Unlike Machine, nothing is forgotten here, so every file in the folder counts in a comparison.
TMachineSnapshot CheckMachine() { return TakeSnapshot({CheckFolder()}, {std::string("HKCU\\") + CheckKey}); }

// A newer build of the library the package installs, already where it goes; its bytes.
std::string PlaceNewerLibrary()
{
  // The result is not checked, since the folder may already exist; the copy after it overwrites
  // any earlier file.
  CreateDirectoryA(CheckFolder().c_str(), nullptr);
  REQUIRE(CopyFileA((Bin() + "regtest_version_1_2_3_5.dll").c_str(), (CheckFolder() + "\\Versioned.dll").c_str(),
                    FALSE));
  // Read from the source in Bin, so that comparing it with the installed copy after a run shows
  // the placed file was left as it was.
  return ReadTextFile(Bin() + "regtest_version_1_2_3_5.dll");
}

}  // namespace

TEST_CASE("a newer library on the computer: the wizard asks and Keep keeps it; silent, it is kept without a word")
{
  RemoveCheck();
  std::string newer = PlaceNewerLibrary();
  {
    TWizardRun run("", "wizard");
    REQUIRE(run.Walker.WaitForWizard(30000));
    run.NextToInstall();
    // Presses the Keep button on the question box and returns the box's text.
    const std::string question = run.Walker.AnswerBox(IDC_KEEP, 30000);
    CHECK(question.rfind("The file on your computer is newer than the one Setup would install.", 0) == 0);
    CHECK(question.find("Versioned.dll") != std::string::npos);
    run.Reach("Completed", "check-finish-kept");
    CHECK(run.Walker.PageText(IDC_TEXT).rfind("Wizard Check has been installed on your computer.", 0) == 0);
    run.Walker.PressFrameButton(IDC_NEXT);
    CHECK(run.ExitCode() == 0);
  }
  // Keep left the placed newer file unchanged.
  CHECK(ReadTextFile(CheckFolder() + "\\Versioned.dll") == newer);
  // The run went on after the question and also installed a file of the further package.
  CHECK(PathExists(CheckFolder() + "\\extra.txt"));  // from the further package

  RemoveCheck();
  // Placed again because RemoveCheck deleted the folder along with the file.
  newer = PlaceNewerLibrary();
  TWizardRun silent("/S", "wizard");
  // Waits for the end of the silent run; no window at all also means no question was shown.
  CHECK_FALSE(silent.ShowedAWindow());
  // The process has already ended, so this returns at once.
  CHECK(silent.ExitCode() == 0);
  CHECK(ReadTextFile(CheckFolder() + "\\Versioned.dll") == newer);
  CHECK(PathExists(CheckFolder() + "\\readme.txt"));
  RemoveCheck();
}

TEST_CASE("a missing further package: the wizard asks for its folder, and without one everything is undone")
{
  RemoveCheck();
  const TMachineSnapshot before = CheckMachine();
  {
    // The medium lacks the further package, which the installation needs.
    TWizardRun run("", "wizard", {"extras.kvp"});
    REQUIRE(run.Walker.WaitForWizard(30000));
    run.NextToInstall();
    // The first box asks for the missing package; Cancel declines to point to a folder.
    CHECK(run.Walker.AnswerBox(IDCANCEL, 30000).find("Setup needs the package file") != std::string::npos);
    // The second box reports that the file was not found; OK dismisses it.
    CHECK(run.Walker.AnswerBox(IDOK, 30000).find("extras.kvp\" was not found on your computer") !=
          std::string::npos);
    run.Reach("Completed", "check-finish-failed");
    CHECK(run.Walker.PageText(IDC_TEXT).rfind("Wizard Check was not installed.", 0) == 0);
    run.Walker.PressFrameButton(IDC_NEXT);
    CHECK(run.ExitCode() != 0);
  }
  // The failed run left the folder and key as they were before it.
  CHECK(Listed(before.Differences(CheckMachine())) == "");

  // Silent, the wizard asks for no medium; the setup program's own error still shows.
  TWizardRun silent("/S", "wizard", {"extras.kvp"});
  // Even under /S this error box appears, and OK dismisses it.
  CHECK(silent.Walker.AnswerBox(IDOK, 30000).find("extras.kvp\" was not found on your computer") !=
        std::string::npos);
  CHECK(silent.ExitCode() != 0);
  CHECK(Listed(before.Differences(CheckMachine())) == "");
}

TEST_CASE("clearing the feature of a missing further package installs the rest without asking for it")
{
  RemoveCheck();
  TWizardRun run("", "wizard", {"extras.kvp"});
  REQUIRE(run.Walker.WaitForWizard(30000));
  // The check package has no licence page, so Destination folder follows Welcome.
  for (const char* page : {"Welcome", "Destination folder"}) {
    REQUIRE(run.Walker.WaitForPage(page, 30000));
    run.Walker.PressFrameButton(IDC_NEXT);
  }
  run.Reach("Components", "check-components");
  // Index 1 is Extras by the order in the comment, the feature whose package is missing from the
  // medium.
  run.Walker.ToggleFeature(1);  // Core, Extras, Many files
  // The description of the feature clicked, with the space it needs when its package is open.
  for (int waited = 0; waited < 100 && run.Walker.PageText(IDC_DESCRIPTION).empty(); ++waited) Sleep(50);
  // The description is the one of the clicked feature, Extras.
  CHECK(run.Walker.PageText(IDC_DESCRIPTION) == "A further file from the second package.");
  run.Walker.PressFrameButton(IDC_NEXT);
  run.Reach("Ready to install", "check-ready-without-extras");
  const std::string summary = run.Walker.PageText(IDC_SUMMARY);
  CHECK(summary.find("Core") != std::string::npos);
  // The cleared feature no longer appears in the summary.
  CHECK(summary.find("Extras") == std::string::npos);
  run.Walker.PressFrameButton(IDC_NEXT);
  run.Reach("Completed", "check-finish-without-extras");
  run.Walker.PressFrameButton(IDC_NEXT);
  CHECK(run.ExitCode() == 0);
  CHECK(PathExists(CheckFolder() + "\\Versioned.dll"));
  // The missing package's file is absent, and no question about it was answered, so the run never
  // asked for that package.
  CHECK_FALSE(PathExists(CheckFolder() + "\\extra.txt"));
  RemoveCheck();
}

TEST_CASE("cancel during the file phase undoes what was copied")
{
  RemoveCheck();
  const TMachineSnapshot before = CheckMachine();
  TWizardRun run("", "wizard");
  REQUIRE(run.Walker.WaitForWizard(30000));
  for (const char* page : {"Welcome", "Destination folder"}) {
    REQUIRE(run.Walker.WaitForPage(page, 30000));
    run.Walker.PressFrameButton(IDC_NEXT);
  }
  REQUIRE(run.Walker.WaitForPage("Components", 30000));
  // Index 1 is Everything, which includes the feature with thousands of small files.
  run.Walker.Choose(IDC_INSTALLTYPE, 1);  // Everything: thousands of small files
  // Waits until the box shows the new type, so that Next is pressed only after the choice has
  // taken effect.
  for (int waited = 0; waited < 100 && run.Walker.PageText(IDC_INSTALLTYPE) != "Everything"; ++waited) Sleep(50);
  run.Walker.PressFrameButton(IDC_NEXT);
  REQUIRE(run.Walker.WaitForPage("Ready to install", 30000));
  // The chosen type brought the Many files feature into the summary.
  CHECK(run.Walker.PageText(IDC_SUMMARY).find("Many files") != std::string::npos);
  run.Walker.PressFrameButton(IDC_NEXT);
  run.Reach("Installing", "check-progress");
  // Cancelled once files are being copied.
  for (int waited = 0; waited < 600 && run.Walker.PageText(IDC_ITEM).find("f0") == std::string::npos; ++waited)
    Sleep(50);
  // This file exists before the cancel, so the later empty comparison shows it was removed again.
  CHECK(PathExists(CheckFolder() + "\\Versioned.dll"));  // copied before the cancel
  run.Walker.PressFrameButton(IDCANCEL);
  // Yes confirms the cancel; the question names the package's own product.
  CHECK(run.Walker.AnswerBox(IDYES, 10000) == "Do you want to cancel the installation of Wizard Check?");
  run.Reach("Completed", "check-finish-cancelled");
  CHECK(run.Walker.PageText(IDC_TEXT).rfind("Wizard Check was not installed.", 0) == 0);
  run.Walker.PressFrameButton(IDC_NEXT);
  CHECK(run.ExitCode() != 0);
  // Every copied file, including Versioned.dll, was taken away again.
  CHECK(Listed(before.Differences(CheckMachine())) == "");
}

TEST_CASE("a project as kvpack new makes it installs silently as it stands, and its uninstaller removes it")
{
  const std::string folder = EnvOrFail("ProgramFiles") + "\\Tarvex New";
  char programs[MAX_PATH] = "";
  // CSIDL_PROGRAMS gives the user's Programs folder of the Start menu; FALSE means the folder is
  // not created when missing.
  REQUIRE(SHGetSpecialFolderPathA(nullptr, programs, CSIDL_PROGRAMS, FALSE));
  const std::string group = std::string(programs) + "\\Tarvex New";
  const std::string link = group + "\\Tarvex New.lnk";
  // Clears any earlier installation so that the checks below see only this run's files.
  DeleteFolder(folder, true);
  TWizardRun run("/S", "new");
  CHECK_FALSE(run.ShowedAWindow());
  CHECK(run.ExitCode() == 0);
  // The installed program has the same bytes as the one in Bin.
  CHECK(ReadTextFile(folder + "\\Hello.exe") == ReadTextFile(Bin() + "Hello.exe"));
  // The project name on the readme's first line is checked.
  CHECK(ReadTextFile(folder + "\\readme.txt").rfind("Tarvex New\r\n", 0) == 0);
  CHECK(PathExists(link));
  // And its uninstaller takes it all away again.
  CHECK(RunProgram("\"" + folder + "\\Uninstall.exe\" \"" + folder + "\\install.log\" /S") == 0);
  // The folder may still exist when RunProgram returns, so it is polled for up to 200 tries of 50
  // ms, about ten seconds.
  for (int waited = 0; waited < 200 && PathExists(folder); ++waited) Sleep(50);
  CHECK_FALSE(PathExists(folder));
  CHECK_FALSE(PathExists(link));
  // Cleanup whatever the checks found, so that later runs start without the folder, link or group.
  DeleteFolder(folder, true);
  DeleteFileA(link.c_str());
  RemoveDirectoryA(group.c_str());
}
