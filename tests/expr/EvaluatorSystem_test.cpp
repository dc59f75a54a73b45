/*
 * Exercises the Windows-backed functions that InstallSystemFunctions plugs into a TkvEvaluator,
 * against real files, registry keys, windows, mutexes, the locale's decimal separator and a worker
 * thread. Each test builds a TFixture, whose database holds only AppName, and compares the text
 * results of Eval; CheckAll runs a table of expression and result pairs. Tests that change
 * process-wide state (the active-window hook, the error mode, the decimal separator, the install
 * worker thread, the evaluator hooks) set it up and undo it themselves before they end.
 */
#include <doctest/doctest.h>

#include "database/KVServices.h"
#include "expr/EvaluatorSystem.h"
#include "install/Install.h"
#include "lib/lvHandles.h"
#include "lib/lvNTSecurity.h"
#include "lib/lvRegIni.h"
#include "lib/lvUtils2.h"
#include "support/MsgBoxWatcher.h"
#include "support/TestProcess.h"

#include <atomic>
#include <memory>
#include <string>

namespace {

// AppName is read back through %AppName% expansion to show that expansion happened, as in the
// "Sample asks" caption and the "Sample1" result.
const char* const kDatabase = R"(<kv2project>
  <variables>
    <var name="AppName" value="Sample"/>
  </variables>
</kv2project>)";

// InstallSystemFunctions gives the platform functions real work to do; without it they throw a
// "needs Windows" error.
struct TFixture {
  std::unique_ptr<TkvMainDatabase> Db = TXMLObject::Create<TkvMainDatabase>(nullptr);
  TkvEvaluator Ev;

  TFixture()
  {
    Db->LoadFromString(kDatabase, "kv2project");
    InstallSystemFunctions(Ev);
  }

  // Expansion is off here, so %...% stays literal unless a function expands it; "stale" exposes a
  // call that never wrote its result.
  std::string Eval(const std::string& expr)
  {
    std::string result = "stale";
    Ev.EvaluateExpression(Db.get(), expr, false, 0, result);
    return result;
  }
};

// Embedded quotation marks are not doubled, so only paths without apostrophes can pass through
// here.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string Bin() { return EnvOrFail("TARVEX_BIN"); }

struct TCase {
  std::string Expr;
  std::string Result;
};

// CAPTURE attaches the expression to a failing CHECK, and the loop goes on after a failure, so one
// run reports every mismatched case.
void CheckAll(TFixture& f, const std::vector<TCase>& cases)
{
  for (const TCase& c : cases) {
    CAPTURE(c.Expr);
    CHECK(f.Eval(c.Expr) == c.Result);
  }
}

}  // namespace

TEST_CASE("files and folders")
{
  TFixture f;
  const std::string folder = MakeTestFolder("evaluator-files");
  const std::string file = folder + "\\a file.txt";
  WriteTextFile(file, "hello");
  // A fixed local time lets FileDate be compared with an exact month/day/year text, and
  // CompareDate against one second earlier gives 1.
  SetLastWriteLocal(file, 2004, 7, 15, 10, 20, 31);
  const std::string sub = folder + "\\sub";
  REQUIRE(CreateDirectoryA(sub.c_str(), nullptr));
  const std::string missing = folder + "\\missing.txt";
  // The version in the DLL's file name is the one FileVersion is expected to report; the
  // 1.2.40000.0 file shows that a five-digit part comes back whole.
  const std::string versioned = Bin() + "\\regtest_version_1_2_3_4.dll";

  CheckAll(f, {
                  {"FileExists(" + Quoted(file) + ")", "1"},
                  {"FileExists(" + Quoted(sub) + ")", "0"},
                  {"FileExists(" + Quoted(missing) + ")", "0"},
                  {"FileExists('')", "0"},
                  {"FolderExists(" + Quoted(sub) + ")", "1"},
                  {"FolderExists(" + Quoted(sub + "\\") + ")", "1"},
                  {"FolderExists(" + Quoted(file) + ")", "0"},
                  {"FolderExists(" + Quoted(missing) + ")", "0"},
                  {"FolderExists('')", "0"},
                  {"FileSize(" + Quoted(file) + ")", "5"},
                  {"FileSize(" + Quoted(sub) + ")", "-1"},
                  {"FileSize(" + Quoted(missing) + ")", "-1"},
                  {"FileSize(" + Quoted(folder + "\\*.txt") + ")", "-1"},
                  {"FileVersion(" + Quoted(versioned) + ")", "1.2.3.4"},
                  {"FileVersion(" + Quoted(Bin() + "\\regtest_version_1_2_40000_0.dll") + ")", "1.2.40000.0"},
                  {"FileVersion(" + Quoted(file) + ")", ""},
                  {"FileVersion(" + Quoted(missing) + ")", ""},
                  {"CompareVersion(FileVersion(" + Quoted(versioned) + "), '1.2.3.10')", "-1"},
                  {"FileDate(" + Quoted(file) + ")", "07/15/2004 10:20:31"},
                  {"CompareDate(FileDate(" + Quoted(file) + "), '07/15/2004 10:20:30')", "1"},
                  {"FileDate(" + Quoted(missing) + ")", ""},
                  {"FileDate(" + Quoted(folder + "\\*.txt") + ")", ""},
                  {"ShortFileName(" + Quoted(missing) + ")", ""},
              });

  // The short name's tilde suffix is chosen by the system, so the test checks that it has no
  // space, has a tilde, and still reaches the same five-byte file.
  const std::string shortName = f.Eval("ShortFileName(" + Quoted(file) + ")");
  CAPTURE(shortName);
  CHECK(shortName.find(' ') == std::string::npos);
  CHECK(shortName.find('~') != std::string::npos);
  CHECK(f.Eval("FileSize(" + Quoted(shortName) + ")") == "5");

  // Renaming: without overwrite an existing target stays; with it the file replaces it.
  const std::string moved = folder + "\\moved.txt";
  const std::string other = folder + "\\other.txt";
  WriteTextFile(other, "other");
  // "01" shows the source gone and the target present, because & joins the two results as text.
  // Renaming onto an existing file without overwrite, from a missing file, or to an empty name all
  // give 0.
  CheckAll(f, {
                  {"RenameFile(" + Quoted(file) + ", " + Quoted(moved) + ", 0)", "1"},
                  {"FileExists(" + Quoted(file) + ") & FileExists(" + Quoted(moved) + ")", "01"},
                  {"RenameFile(" + Quoted(moved) + ", " + Quoted(other) + ", 0)", "0"},
                  {"RenameFile(" + Quoted(missing) + ", " + Quoted(other) + ", 1)", "0"},
                  {"RenameFile(" + Quoted(moved) + ", '', 1)", "0"},
              });
  CHECK(ReadTextFile(other) == "other");
  // With overwrite 1 the moved file replaces other.txt, whose contents become "hello", and the
  // source disappears.
  CHECK(f.Eval("RenameFile(" + Quoted(moved) + ", " + Quoted(other) + ", 1)") == "1");
  CHECK(ReadTextFile(other) == "hello");
  CHECK_FALSE(PathExists(moved));
}

TEST_CASE("registry keys and values")
{
  TFixture f;
  const std::string subKey = "Software\\TarvexTests\\Evaluator";
  // Deleting the key first keeps a leftover from an earlier run from making a check pass.
  DeleteRegistryTree(HKEY_CURRENT_USER, subKey);
  const std::string key = "HKCU\\" + subKey;
  REQUIRE(RegWriteString(key, "Name", "Value"));
  REQUIRE(RegWriteInteger(key, "Count", 7));
  REQUIRE(RegWriteString(key, "", "default"));
  // The HKCU abbreviation and the full root name both reach the key, and value names match
  // regardless of case. RegParam writes the DWORD 7 as text, reads the default value through the
  // empty name, and falls back to its third argument for a missing value or key.
  CheckAll(f, {
                  {"RegKeyExists(" + Quoted(key) + ")", "1"},
                  {"RegKeyExists(" + Quoted("HKEY_CURRENT_USER\\" + subKey) + ")", "1"},
                  {"RegKeyExists(" + Quoted(key + "\\Nope") + ")", "0"},
                  {"RegKeyExists('')", "0"},
                  {"RegParamExists(" + Quoted(key) + ", 'name')", "1"},
                  {"RegParamExists(" + Quoted(key) + ", 'Nope')", "0"},
                  {"RegParamExists(" + Quoted(key + "\\Nope") + ", 'Name')", "0"},
                  {"RegParam(" + Quoted(key) + ", 'Name', 'd')", "Value"},
                  {"RegParam(" + Quoted(key) + ", 'Count', 'd')", "7"},
                  {"RegParam(" + Quoted(key) + ", '', 'd')", "default"},
                  {"RegParam(" + Quoted(key) + ", 'Nope', 'd')", "d"},
                  {"RegParam(" + Quoted(key + "\\Nope") + ", 'Name', 'd')", "d"},
                  {"RegParamExists('', '')", "0"},
                  {"RegParam('', '', 'd')", "d"},
              });
  DeleteRegistryTree(HKEY_CURRENT_USER, "Software\\TarvexTests\\Evaluator");
  CHECK(f.Eval("RegKeyExists(" + Quoted(key) + ")") == "0");
}

TEST_CASE("a registered .NET Framework")
{
  TFixture f;
  const std::string ndp = "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP";
  const std::string before = f.Eval("DotNetInstalled");
  REQUIRE(before == "0");  // the test prefix has no framework
  // A version key under NDP counts when its Install value is 1, directly or in its Full or Client
  // subkey; Install 0, or a key whose name does not start with v, does not.
  struct {
    const char* SubKey;
    const char* Value;
    int Install;
    const char* Result;
  } const cases[] = {
      {"\\v9.9.99999", "Install", 1, "1"},
      {"\\v9.9.99999", "Install", 0, "0"},
      {"\\v9.9\\Full", "Install", 1, "1"},
      {"\\v9.9\\Client", "Install", 1, "1"},
      {"\\x9.9", "Install", 1, "0"},
  };
  for (const auto& c : cases) {
    CAPTURE(c.SubKey);
    const std::string key = ndp + c.SubKey;
    REQUIRE(RegWriteInteger("HKLM\\" + key, c.Value, c.Install));
    CHECK(f.Eval("DotNetInstalled") == c.Result);
    // Drops the leading backslash and cuts at the next one, so "\v9.9\Full" removes the whole v9.9
    // key before the next case runs.
    const std::string version = std::string(c.SubKey + 1);
    DeleteRegistryTree(HKEY_LOCAL_MACHINE, ndp + "\\" + version.substr(0, version.find('\\')));
  }
  // A value under the v1.0 policy key is a second way to count as installed, apart from the NDP
  // keys.
  const std::string policy = "SOFTWARE\\Microsoft\\.NETFramework\\Policy\\v1.0";
  REQUIRE(RegWriteString("HKLM\\" + policy, "3705", "3321-3705"));
  CHECK(f.Eval("DotNetInstalled") == "1");
  DeleteRegistryTree(HKEY_LOCAL_MACHINE, policy);
  CHECK(f.Eval("DotNetInstalled") == "0");
}

namespace {
LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
  return DefWindowProcA(window, message, wParam, lParam);
}
}  // namespace

TEST_CASE("windows, mutexes and rights")
{
  // Each object lives in its own block, so it is gone before the check that then expects 0.
  TFixture f;
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = PlainWindowProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "TarvexEvaluatorTestClass";
  REQUIRE(RegisterClassA(&windowClass));
  {
    TWindow window(CreateWindowExA(0, windowClass.lpszClassName, "Tarvex evaluator test window", WS_POPUP, 0, 0, 10,
                                   10, nullptr, nullptr, windowClass.hInstance, nullptr));
    REQUIRE(window);
    CheckAll(f, {
                    {"WindowExists('TarvexEvaluatorTestClass')", "1"},
                    {"WindowExists('Tarvex evaluator test window')", "1"},
                    {"WindowExists('Tarvex no such window')", "0"},
                    {"WindowExists('')", "0"},
                });
  }
  CHECK(f.Eval("WindowExists('TarvexEvaluatorTestClass')") == "0");
  // The class is unregistered only after its window is destroyed, since Windows refuses to
  // unregister a class that still has windows.
  UnregisterClassA(windowClass.lpszClassName, windowClass.hInstance);

  {
    TKernelHandle mutex(CreateMutexA(nullptr, FALSE, "TarvexEvaluatorTestMutex"));
    REQUIRE(mutex);
    CheckAll(f, {
                    {"MutexExists('TarvexEvaluatorTestMutex')", "1"},
                    {"MutexExists('TarvexEvaluatorNoMutex')", "0"},
                    {"MutexExists('')", "0"},
                });
  }
  // Closing the only handle removes the named mutex.
  CHECK(f.Eval("MutexExists('TarvexEvaluatorTestMutex')") == "0");

  // Compared with the process's own admin check, because the answer depends on how the tests are
  // run.
  CHECK(f.Eval("HasAdminRights") == (IsUserAdmin() ? "1" : "0"));
}

namespace {
// The window the active-window hook reports; a global, because the hook is given a function that
// takes no arguments.
HWND gOwner = nullptr;
HWND OwnerWindow() { return gOwner; }
}  // namespace

TEST_CASE("AskUser shows a real message box unless the setup runs silently")
{
  TFixture f;
  TWindow owner(CreateWindowExA(0, "STATIC", "owner", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr, nullptr,
                                nullptr));
  REQUIRE(owner);
  gOwner = owner.Get();
  SetActiveWindowHook(OwnerWindow);
  // Button and icon names match regardless of case, and an empty icon gives no icon. The silent
  // answer is the first button of each set, whatever button was pressed interactively.
  struct {
    const char* Buttons;
    const char* Icon;
    int Press;
    const char* Answer;
    TBoxIcon BoxIcon;
    const char* SilentAnswer;
  } const cases[] = {
      {"yesno", "question", IDNO, "no", TBoxIcon::Question, "yes"},
      {"OKCANCEL", "info", IDCANCEL, "cancel", TBoxIcon::Information, "ok"},
      {"abortretryignore", "warning", IDIGNORE, "ignore", TBoxIcon::Warning, "abort"},
      {"retrycancel", "error", IDRETRY, "retry", TBoxIcon::Error, "retry"},
      {"yesnocancel", "", IDYES, "yes", TBoxIcon::None, "yes"},
      {"ok", "", IDOK, "ok", TBoxIcon::None, "ok"},
  };
  for (const auto& c : cases) {
    const std::string expr = std::string("AskUser('%AppName% asks', 'Go on?', '") + c.Buttons + "', '" + c.Icon + "')";
    CAPTURE(expr);
    SetVariable(f.Db.get(), "SilentMode", "0");
    {
      TMsgBoxWatcher watcher({c.Press});
      std::string answer;
      // Expansion is on, unlike in Eval, so the caption's %AppName% becomes Sample.
      f.Ev.EvaluateExpression(f.Db.get(), expr, true, 0, answer);
      watcher.Stop();
      CHECK(answer == c.Answer);
      const std::vector<TBoxRecord> boxes = watcher.Records();
      REQUIRE(boxes.size() == 1);
      CHECK(boxes[0].Caption == "Sample asks");
      CHECK(boxes[0].Text == "Go on?");
      CHECK(boxes[0].Icon == c.BoxIcon);
      CHECK(boxes[0].Owner == owner.Get());
    }
    SetVariable(f.Db.get(), "SilentMode", "1");
    {
      TMsgBoxWatcher watcher;
      CHECK(f.Eval(expr) == c.SilentAnswer);
      watcher.Stop();
      CHECK(watcher.Records().empty());
    }
  }
  SetActiveWindowHook(nullptr);
}

TEST_CASE("computed numbers follow the user's decimal separator and read back as written")
{
  TFixture f;
  char saved[8] = {};
  REQUIRE(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, saved, sizeof saved) > 0);
  REQUIRE(SetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, ","));
  // Quotients are written with the comma, yet comparisons between computed numbers still hold.
  // '1.5' reads as well as '1,5', but '1,5,0' is no number and counts as 0; equality compares
  // texts, so '1,5' and '1.5' differ.
  const std::vector<TCase> cases = {
      {"5 / 2", "2,5"},
      {"(5 / 2) + 1", "3,5"},
      {"5 / 2 > 2", "1"},
      {"0.5 + 0.5 = 1", "1"},
      {"(1 / 4) * 4 = 1", "1"},
      {"Round(7 / 2)", "4"},
      {"'1,5' * 2", "3"},
      {"'1.5' + 1", "2,5"},
      {"'1,5,0' + 1", "1"},
      {"'1,5' = '1.5'", "0"},
  };
  // Results are only collected here, so that the user's separator is back in place before any
  // assertion runs.
  std::vector<std::string> results;
  for (const TCase& c : cases)
    results.push_back(f.Eval(c.Expr));
  SetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, saved);
  for (size_t i = 0; i < cases.size(); ++i) {
    CAPTURE(cases[i].Expr);
    CHECK(results[i] == cases[i].Result);
  }
  // After the restore, the result carries the user's own separator, so the setting is read on each
  // evaluation.
  CHECK(f.Eval("5 / 2") == std::string("2") + saved + "5");
}

namespace {
std::string ErrorModeDuringCall(const std::vector<std::string>&)
{
  // The error mode can only be read by setting it, so it is set to 0 and put straight back.
  const UINT mode = SetErrorMode(0);
  SetErrorMode(mode);
  return (mode & SEM_FAILCRITICALERRORS) ? "1" : "0";
}
}  // namespace

// The probe stands in for FileExists. Starting from a mode without SEM_FAILCRITICALERRORS, it
// shows the flag set during the call, and the value SetErrorMode returns afterwards shows the
// earlier mode restored.
TEST_CASE("function calls run without critical-error boxes and restore the mode")
{
  TFixture f;
  REQUIRE(f.Ev.SetSystemFunction("FileExists", ErrorModeDuringCall));
  const UINT before = SetErrorMode(SEM_NOGPFAULTERRORBOX);
  CHECK(f.Eval("FileExists('a')") == "1");
  CHECK(SetErrorMode(before) == SEM_NOGPFAULTERRORBOX);
}

namespace {
std::atomic<long> gTicks{0};
std::atomic<bool> gStop{false};
// Counts about one tick per millisecond until told to stop; a frozen count means the thread is
// suspended.
DWORD WINAPI Worker(void*)
{
  while (!gStop) {
    ++gTicks;
    Sleep(1);
  }
  return 0;
}
// Whether the worker advances within a while.
bool Advancing()
{
  const long before = gTicks;
  Sleep(100);
  return gTicks != before;
}
}  // namespace

TEST_CASE("SuspendInstall and ResumeInstall act on the worker thread, nesting")
{
  TFixture f;
  CHECK(f.Eval("SuspendInstall & ResumeInstall") == "");  // no worker: nothing happens
  gStop = false;
  TKernelHandle worker(CreateThread(nullptr, 0, Worker, nullptr, 0, nullptr));
  REQUIRE(worker);
  SetInstallWorkerThread(worker.Get());
  CHECK(Advancing());
  CHECK(f.Eval("SuspendInstall") == "");
  CHECK_FALSE(Advancing());
  f.Eval("SuspendInstall");
  f.Eval("ResumeInstall");
  CHECK_FALSE(Advancing());  // two suspensions need two resumptions
  CHECK(f.Eval("ResumeInstall") == "");
  CHECK(Advancing());
  // The thread is unregistered first, and it has to be running rather than suspended to see gStop
  // and end within the wait.
  SetInstallWorkerThread(nullptr);
  gStop = true;
  CHECK(WaitForSingleObject(worker.Get(), 10000) == WAIT_OBJECT_0);
}

TEST_CASE("engine evaluation: failures show the error box and end in the silent abort")
{
  TFixture f;
  // Connects the fixture's evaluator to the engine's wrapper. Successes show no box; failures show
  // an error box owned by the active window and then throw ESilentAbort.
  InstallEvaluatorHooks(*f.Db, f.Ev);
  TWindow owner(CreateWindowExA(0, "STATIC", "owner", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr, nullptr,
                                nullptr));
  gOwner = owner.Get();
  SetActiveWindowHook(OwnerWindow);

  {
    TMsgBoxWatcher watcher;
    std::string result;
    // With a null database the wrapper still reaches the fixture's database, as the expansion of
    // %AppName% to Sample shows.
    CalcExpression(nullptr, "'%AppName%' & 1", true, 0, result);
    CHECK(result == "Sample1");
    CHECK(CalcBoolExpression(nullptr, "'%AppName%' = 'Sample'", true, 0));
    CHECK_FALSE(CalcBoolExpression(f.Db.get(), "'%AppName%' = 'Sample'", false, 0));
    // The database services reach the same evaluator.
    EvaluateExpressionHook()(nullptr, "2 * 3", true, result, 0);
    CHECK(result == "6");
    watcher.Stop();
    CHECK(watcher.Records().empty());
  }

  const struct {
    const char* Expr;
    std::string Message;
  } failures[] = {
      {"1 +", "Expression expected.\r\n\r\nExpression: 1 +\r\nPosition: 4"},
      {"1 / 0", "Floating point division by zero"},
      {"FileVersion('a', 'b')", "Too many parameters.\r\n\r\nExpression: FileVersion('a', 'b')\r\nPosition: 21"},
  };
  for (const auto& c : failures) {
    CAPTURE(c.Expr);
    TMsgBoxWatcher watcher;
    std::string result = "stale";
    CHECK_THROWS_AS(CalcExpression(nullptr, c.Expr, true, 0, result), ESilentAbort);
    CHECK(result.empty());
    CHECK_THROWS_AS(CalcBoolExpression(nullptr, c.Expr, true, 0), ESilentAbort);
    watcher.Stop();
    const std::vector<TBoxRecord> boxes = watcher.Records();
    // One box for CalcExpression and one for CalcBoolExpression; each failure shows its own.
    REQUIRE(boxes.size() == 2);
    for (const TBoxRecord& box : boxes) {
      CHECK(box.Caption == "Expression evaluation error");
      CHECK(box.Text == c.Message);
      CHECK(box.Icon == TBoxIcon::Error);
      CHECK(box.Owner == owner.Get());
    }
  }

  // A condition of the database goes through the same wrapper.
  SetConditionsEnabled(true);
  auto object = TXMLObject::Create<TkvVariable>(nullptr);
  object->Condition = "1 = 1";
  CHECK(IsConditionTrue(object.get()));
  object->Condition = "(";
  {
    TMsgBoxWatcher watcher;
    CHECK_THROWS_AS(IsConditionTrue(object.get()), ESilentAbort);
    watcher.Stop();
    CHECK(watcher.Records().size() == 1);
  }
  // Clears the condition switch, the evaluator hooks and the window hook, so later tests run with
  // no evaluator and no test window.
  SetConditionsEnabled(false);
  SetEvaluatorHooks(nullptr, nullptr);
  SetActiveWindowHook(nullptr);
}
