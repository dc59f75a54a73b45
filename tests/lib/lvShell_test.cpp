// Starting programs and documents and waiting for them, with the stand-in program that
// records how it was started (TARVEX_BIN\standin.exe).
#include <doctest/doctest.h>

#include <windows.h>

#include <string>

#include "lib/lvShell.h"
#include "lib/lvStrUtils.h"
#include "support/TestProcess.h"

namespace {

std::string Standin() { return EnvOrFail("TARVEX_BIN") + "\\standin.exe"; }

std::string InQuotes(const std::string& text)
{
  std::string quoted(1, '"');
  quoted += text;
  quoted += '"';
  return quoted;
}

// The record lines the stand-in wrote during `body`.
template <class TBody>
std::string Recorded(TBody body)
{
  const std::string record = MakeTestFolder("shell-record") + "\\record.txt";
  TEnvVar variable("TARVEX_STANDIN_RECORD", record);
  body();
  return PathExists(record) ? ReadTextFile(record) : "";
}

std::string CurrentFolder()
{
  char folder[MAX_PATH] = "";
  GetCurrentDirectoryA(MAX_PATH, folder);
  return folder;
}

}  // namespace

TEST_CASE("a program is started directly with its arguments, folder and show command, and its exit code returned")
{
  const std::string folder = MakeTestFolder("shell-folder");
  int code = 0;
  const std::string record =
      Recorded([&] { code = RunAndWait(nullptr, Standin(), "one \"two words\" exit=7", SW_SHOWMINNOACTIVE, folder); });
  CHECK(code == 7);
  // The record holds the program name, the arguments as passed, the working folder and the exit
  // code, separated by bars, so this proves that the quoted argument and the folder reached the
  // program unchanged.
  CHECK(record == "standin.exe|one \"two words\" exit=7|" + folder + "|7\r\n");

  // A folder in double quotes is taken without them.
  const std::string quoted = Recorded([&] { RunAndWait(nullptr, Standin(), "", SW_HIDE, InQuotes(folder)); });
  CHECK(quoted == "standin.exe||" + folder + "|0\r\n");
}

TEST_CASE("nothing started gives -1")
{
  // A fresh folder has no such file, so no process starts and there is no exit code to return.
  CHECK(RunAndWait(nullptr, MakeTestFolder("shell-missing") + "\\missing.exe", "", SW_SHOWNORMAL, "") == -1);
}

TEST_CASE("a document is opened with the program associated with its type, and waited for")
{
  // Keys left behind by an earlier run are removed before the association is registered.
  DeleteRegistryTree(HKEY_CLASSES_ROOT, ".tvtestdoc");
  DeleteRegistryTree(HKEY_CLASSES_ROOT, "TarvexTest.Document");
  HKEY key = nullptr;
  REQUIRE(RegCreateKeyA(HKEY_CLASSES_ROOT, ".tvtestdoc", &key) == ERROR_SUCCESS);
  RegSetValueA(key, nullptr, REG_SZ, "TarvexTest.Document", 0);
  RegCloseKey(key);
  REQUIRE(RegCreateKeyA(HKEY_CLASSES_ROOT, "TarvexTest.Document\\shell\\open\\command", &key) ==
          ERROR_SUCCESS);
  const std::string command = InQuotes(Standin()) + " opened \"%1\" exit=4";
  RegSetValueA(key, nullptr, REG_SZ, command.c_str(), 0);
  RegCloseKey(key);

  const std::string document = MakeTestFolder("shell-document") + "\\notes.tvtestdoc";
  WriteTextFile(document, "notes\r\n");
  int code = 0;
  const std::string record = Recorded([&] { code = RunAndWait(nullptr, document, "", SW_SHOWNORMAL, ""); });
  CHECK(code == 4);
  // Only the start and the end of the arguments are compared, not the full document path between
  // them.
  CHECK(record.rfind("standin.exe|opened \"", 0) == 0);
  CHECK(record.find("notes.tvtestdoc\" exit=4|") != std::string::npos);
  DeleteRegistryTree(HKEY_CLASSES_ROOT, ".tvtestdoc");
  DeleteRegistryTree(HKEY_CLASSES_ROOT, "TarvexTest.Document");
}

TEST_CASE("the wait ends at once when the session ends, and a program started without waiting runs on its own")
{
  const std::string release = MakeTestFolder("shell-release") + "\\release";
  struct TStopper {
    static DWORD WINAPI Run(void*)
    {
      Sleep(300);
      StopWaiting = true;
      return 0;
    }
  };
  // StopWaiting is cleared before the stopper thread starts, so a leftover true cannot end the
  // wait before the 300 ms pass.
  StopWaiting = false;
  HANDLE stopper = CreateThread(nullptr, 0, TStopper::Run, nullptr, 0, nullptr);
  REQUIRE(stopper != nullptr);
  const DWORD start = GetTickCount();
  // The stand-in waits for the release file, which comes only after the wait was stopped.
  CHECK(RunAndWait(nullptr, Standin(), "wait=" + release + " exit=9", SW_HIDE, "") == 0);
  CHECK(GetTickCount() - start < 20000);
  WaitForSingleObject(stopper, INFINITE);
  CloseHandle(stopper);
  // Cleared again so that later waits are not cut short.
  StopWaiting = false;

  // Still waiting for its release when ShellStart has returned; it records itself meanwhile.
  const std::string record = MakeTestFolder("shell-detached") + "\\record.txt";
  {
    TEnvVar variable("TARVEX_STANDIN_RECORD", record);
    CHECK(ShellStart(nullptr, Standin(), "detached wait=" + release, SW_HIDE, ""));
  }
  // Polls up to 100 times at 100 ms, about 10 seconds, until the record holds a complete line.
  for (int i = 0; i < 100 && (!PathExists(record) || ReadTextFile(record).find('\n') == std::string::npos); ++i)
    Sleep(100);
  CHECK(ReadTextFile(record) == "standin.exe|detached wait=" + release + "|" + CurrentFolder() + "|0\r\n");
  WriteTextFile(release, "");
}
