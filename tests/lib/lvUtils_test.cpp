#include <doctest/doctest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "lib/lvFileUtils.h"
#include "lib/lvStrUtils.h"
#include "lib/lvUtils.h"
#include "lib/lvUtils2.h"
#include "lib/registration/RegSubject.h"
#include "support/TestProcess.h"

namespace {

// The test type library (tests/lib/registration/regtest.idl).
const char* const TypeLibKey = "TypeLib\\{313F66E7-81B9-4459-90E2-EF5ED07A5397}";
const char* const TypeLibVersionKey = "TypeLib\\{313F66E7-81B9-4459-90E2-EF5ED07A5397}\\1.0";

// "path" (built by appending: GCC 12 misreads "\"" + text as an overlapping copy).
std::string Quoted(const std::string& path)
{
  // Starts as a one-character string holding the opening quote; the path and the closing quote are
  // appended to it.
  std::string quoted(1, '"');
  quoted += path;
  quoted += '"';
  return quoted;
}

std::string Bin()
{
  // Every built subject is addressed as this folder, a backslash and the file name.
  return EnvOrFail("TARVEX_BIN");
}

bool RawKeyExists(HKEY root, const std::string& subKey)
{
  HKEY key;
  // The key is opened only to learn whether it exists, and its handle is closed at once.
  if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// A string value, or "<none>" when the key or value is missing.
std::string RawReadString(HKEY root, const std::string& subKey, const char* name)
{
  HKEY key;
  if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return "<none>";
  char data[1024];
  DWORD size = sizeof data - 1;
  DWORD type = 0;
  LONG status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  // Values of any type other than REG_SZ count as missing, so a DWORD value is never read as text.
  if (status != ERROR_SUCCESS || type != REG_SZ) return "<none>";
  // The stored bytes may or may not end in a terminator; writing one at size terminates the string
  // in both cases.
  data[size] = '\0';
  return data;
}

// Where a self-registering subject says it was registered from; "<none>" when it is not.
std::string ServerRegisteredFrom(const std::string& fileName)
{
  // A subject records itself under a subkey named after its own file name, for example
  // REGTEST_REGISTERED_KEY\regtest_server.dll, in a value called "Path". Callers compare that
  // value with the full path they registered.
  return RawReadString(HKEY_CURRENT_USER, std::string(REGTEST_REGISTERED_KEY "\\") + fileName, "Path");
}

// The file the test type library is registered from; "<none>" when it is not.
std::string TypeLibRegisteredFrom()
{
  // The null value name reads the key's default value. In the standard type library layout, the
  // file is stored under version 1.0, locale 0, platform win32.
  return RawReadString(HKEY_CLASSES_ROOT, std::string(TypeLibVersionKey) + "\\0\\win32", nullptr);
}

// Everything the registration subjects write, removed before and after each test: the
// scratch key under HKCU\Software\TarvexTests and the test type library's key.
class TRegistrationScratch {
public:
  // Cleaning in both the constructor and the destructor means leftovers from an interrupted
  // earlier run cannot change the outcome, and a passing test leaves nothing behind.
  TRegistrationScratch() { Clean(); }
  ~TRegistrationScratch() { Clean(); }
  TRegistrationScratch(const TRegistrationScratch&) = delete;
  TRegistrationScratch& operator=(const TRegistrationScratch&) = delete;

private:
  static void Clean()
  {
    // The scratch tree goes first so that its parent can be empty when the next call tries to
    // delete it. RegDeleteKeyA only removes a key without subkeys, and its result is ignored.
    DeleteRegistryTree(HKEY_CURRENT_USER, REGTEST_SCRATCH_KEY);
    // Refused while another test's key is still there.
    RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\TarvexTests");
    // The whole type library key is removed, with every version under it, not only 1.0.
    DeleteRegistryTree(HKEY_CLASSES_ROOT, TypeLibKey);
  }
};

// A fresh folder of the test's own, removed with its content at the end.
class TScratchFolder {
public:
  // Each folder is named "lib_utils-" plus the caller's name, so different tests get different
  // folders.
  explicit TScratchFolder(const std::string& name) : path_(MakeTestFolder("lib_utils-" + name)) {}
  ~TScratchFolder()
  {
    DeleteFolder(path_, true);
    // The common parent goes when this was the last test folder in it.
    RemoveDirectoryA(ExcludeTrailingBackslash(path_.substr(0, path_.find_last_of('\\'))).c_str());
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;
  const std::string& Path() const { return path_; }
  // Joins with a single backslash. The name may itself hold backslashes to reach a subfolder, as
  // in folder / "deps\\regtest_dependent.dll".
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

private:
  std::string path_;
};

void CopyInto(const std::string& source, const std::string& target)
{
  // Creates every missing folder up to the target's own, so targets such as "My
  // Apps\\regtest_serverexe.exe" can be copied into place.
  ForceFolders(target.substr(0, target.find_last_of('\\')));
  // FALSE lets an existing target be overwritten.
  REQUIRE_MESSAGE(CopyFileA(source.c_str(), target.c_str(), FALSE), "cannot copy " << source << " to " << target);
  // Copies of read-only build outputs must stay removable.
  SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
  WriteTextFile(path, bytes);
}

std::string DwordBytes(DWORD value)
{
  // The DWORD's own memory bytes, low byte first on Windows, which matches the PE field layout; 64
  // becomes a 0x40 byte followed by three zero bytes.
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// A 64-byte DOS header with `magic` and the offset of the image header.
std::string DosHeader(const char* magic, DWORD offset)
{
  // Zero-filled, so only the two magic bytes and the image header offset at byte 60 carry data.
  // DosHeader("MZ", 64) + pe places the signature directly after the 64-byte header.
  std::string header(64, '\0');
  header[0] = magic[0];
  header[1] = magic[1];
  header.replace(60, 4, DwordBytes(offset));
  return header;
}

// DOS date and time (date in the high word) of a local time.
DWORD DosDateTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second)
{
  // The fields are year, month, day of week, day, hour, minute, second and milliseconds. No time
  // zone conversion happens on either call, so the DOS value holds exactly these clock fields.
  const SYSTEMTIME local = {year, month, 0, day, hour, minute, second, 0};  // day of week ignored
  FILETIME localTime;
  REQUIRE(SystemTimeToFileTime(&local, &localTime));
  WORD date = 0;
  WORD time = 0;
  REQUIRE(FileTimeToDosDateTime(&localTime, &date, &time));
  // Date in the high word and time in the low word. DOS time stores seconds divided by two, so
  // 10:20:31 and 10:20:30 give the same value.
  return static_cast<DWORD>(date) << 16 | time;
}

// The state of SeShutdownPrivilege in this process's token: -1 absent, 0 held but
// disabled, 1 enabled.
int ShutdownPrivilegeState()
{
  LUID luid;
  REQUIRE(LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &luid));
  HANDLE token;
  REQUIRE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  // This first call passes no buffer and only learns the size that is needed; its failure is
  // expected and ignored.
  GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  BOOL ok = GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size);
  CloseHandle(token);
  REQUIRE(ok);
  const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
  for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
    const LUID_AND_ATTRIBUTES& entry = privileges->Privileges[i];
    // LUID has no equality operator, so both halves are compared.
    if (entry.Luid.LowPart == luid.LowPart && entry.Luid.HighPart == luid.HighPart)
      return (entry.Attributes & SE_PRIVILEGE_ENABLED) ? 1 : 0;
  }
  // -1 means the token does not list the privilege at all, so it can be neither enabled nor
  // disabled.
  return -1;
}

void SetShutdownPrivilege(bool enabled)
{
  HANDLE token;
  REQUIRE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
  TOKEN_PRIVILEGES privileges = {};
  privileges.PrivilegeCount = 1;
  // Attributes of 0 disable the privilege. A successful AdjustTokenPrivileges call does not prove
  // that the change happened, which is why the caller reads the state back with
  // ShutdownPrivilegeState.
  privileges.Privileges[0].Attributes = enabled ? SE_PRIVILEGE_ENABLED : 0;
  REQUIRE(LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &privileges.Privileges[0].Luid));
  BOOL ok = AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
  CloseHandle(token);
  REQUIRE(ok);
}

bool IsBase32Name(const std::string& text)
{
  // Accepts only the 32 symbols 0-9 and A-V, uppercase. An empty name is rejected.
  if (text.empty()) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'V'))) return false;
  return true;
}

// A server program's timeout lowered for one test.
class TServerProgramTimeout {
public:
  explicit TServerProgramTimeout(DWORD timeoutMs) { SetServerProgramTimeoutMs(timeoutMs); }
  // The destructor restores DefaultServerProgramTimeoutMs, not whatever value was set before the
  // constructor ran.
  ~TServerProgramTimeout() { SetServerProgramTimeoutMs(DefaultServerProgramTimeoutMs); }
  TServerProgramTimeout(const TServerProgramTimeout&) = delete;
  TServerProgramTimeout& operator=(const TServerProgramTimeout&) = delete;
};

// A window of the test's thread that notes whether each probe message reached it while
// a registration was running on that thread (1) or not (0).
const UINT SentProbe = WM_APP + 1;
const UINT PostedProbe = WM_APP + 2;
const LRESULT SentAnswer = 42;
// Shared between the test and ProbeWindowProc. gRegistering is true only while the registration
// call runs. -1 in the other two means the probe has not arrived yet.
bool gRegistering = false;
int gSentDuring = -1;
int gPostedDuring = -1;

LRESULT CALLBACK ProbeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
  if (message == SentProbe) {
    // The bool becomes 1 when the message was handled inside the registration call, and 0 after
    // it.
    gSentDuring = gRegistering;
    // A distinct answer lets the messenger tell a real reply from a default one.
    return SentAnswer;
  }
  if (message == PostedProbe) {
    gPostedDuring = gRegistering;
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// Another thread sends a message to the window and then posts one.
struct TMessenger {
  HWND Window;
  bool Answered = false;
  DWORD_PTR Answer = 0;

  static DWORD WINAPI Run(void* self)
  {
    auto* messenger = static_cast<TMessenger*>(self);
    // SendMessageTimeoutA blocks until the window's thread handles the message. That can only
    // happen during the registration if the call keeps answering sent messages while it waits.
    // After 60 s the send gives up and Answered stays false.
    messenger->Answered =
        SendMessageTimeoutA(messenger->Window, SentProbe, 0, 0, SMTO_NORMAL, 60000, &messenger->Answer) != 0;
    // Posted only after the send returns, so the window sees it after the sent probe, and only if
    // its thread retrieves and dispatches posted messages.
    PostMessageA(messenger->Window, PostedProbe, 0, 0);
    return 0;
  }
};

// Waits for the thread while this thread still answers what is sent to it, then
// dispatches whatever was posted.
void JoinDispatching(HANDLE thread)
{
  MSG message;
  // WAIT_OBJECT_0 + 1 means input arrived and WAIT_OBJECT_0 means the thread ended, which stops
  // the loop. PeekMessageA also delivers pending sent messages, so the messenger's send is
  // answered while the test waits here.
  while (MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1)
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
}

// The process id a hanging server program recorded; 0 when none did.
DWORD HungProgramId()
{
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, REGTEST_HUNG_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 0;
  DWORD id = 0;
  DWORD size = sizeof id;
  // The result is ignored; id stays 0 when the value is missing.
  RegQueryValueExA(key, "Pid", nullptr, nullptr, reinterpret_cast<BYTE*>(&id), &size);
  RegCloseKey(key);
  return id;
}

// Whether the process still runs; one that does is ended, so that no test leaves it behind.
bool StillRunning(DWORD processId)
{
  TKernelHandle process(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, processId));
  // An id that no longer names a process fails to open and counts as not running. A wait of 0 that
  // is signalled means the process has already exited.
  if (!process || WaitForSingleObject(process.Get(), 0) == WAIT_OBJECT_0) return false;
  TerminateProcess(process.Get(), 1);
  // Waits up to 10 s so the process is gone before the scratch folder holding its program is
  // deleted.
  WaitForSingleObject(process.Get(), 10000);
  return true;
}

}  // namespace

TEST_CASE("IsPEFile reads the DOS header and the image signature it points to")
{
  TScratchFolder folder("pe");
  // The length argument keeps both zero bytes; built from the literal alone, the string would stop
  // at the first one.
  const std::string pe("PE\0\0", 4);
  struct {
    const char* Name;
    std::string Bytes;
    bool IsPE;
  } const cases[] = {
      {"ten-bytes.txt", "0123456789", false},
      {"empty.bin", "", false},
      {"63-bytes.bin", DosHeader("MZ", 0).substr(0, 63), false},
      {"image.bin", DosHeader("MZ", 64) + pe + "rest", true},
      {"image-exact-end.bin", DosHeader("MZ", 64) + pe, true},
      {"offset-zero.bin", DosHeader("MZ", 0) + pe, false},
      {"offset-at-end.bin", DosHeader("MZ", 68) + pe, false},
      {"offset-beyond-end.bin", DosHeader("MZ", 1000) + pe, false},
      {"offset-huge.bin", DosHeader("MZ", 0xFFFFFFF0) + pe, false},
      {"signature-cut.bin", DosHeader("MZ", 64) + pe.substr(0, 2), false},
      {"signature-wrong.bin", DosHeader("MZ", 64) + std::string("PE\0\1", 4), false},
      {"signature-ne.bin", DosHeader("MZ", 64) + std::string("NE\0\0", 4), false},
      {"no-mz.bin", DosHeader("ZM", 64) + pe, false},
      {"mz-lower.bin", DosHeader("mz", 64) + pe, false},
  };
  for (const auto& c : cases) {
    CAPTURE(std::string(c.Name));
    std::string path = folder / c.Name;
    WriteBytes(path, c.Bytes);
    // Starting from the opposite of the expected answer proves that the call actually wrote isPE.
    bool isPE = !c.IsPE;
    // The return value reports that the file could be read. It is true even for the empty and
    // short files, whose answer is simply false.
    CHECK(IsPEFile(path, isPE));
    CHECK(isPE == c.IsPE);
  }

  SUBCASE("built files")
  {
    struct {
      const char* Name;
      bool IsPE;
    } const built[] = {
        {"regtest_server.dll", true},
        {"regtest_serverexe.exe", true},
        {"regtest_version_1_2_3_4.dll", true},
        {"regtest.tlb", false},
    };
    for (const auto& c : built) {
      CAPTURE(std::string(c.Name));
      bool isPE = !c.IsPE;
      // Read in place from the build folder. The type library file is the one non-PE output.
      CHECK(IsPEFile(Bin() + "\\" + c.Name, isPE));
      CHECK(isPE == c.IsPE);
    }
  }

  SUBCASE("files that cannot be opened for reading give false")
  {
    bool isPE = true;
    CHECK_FALSE(IsPEFile(folder / "missing.dll", isPE));
    CHECK_FALSE(isPE);
    isPE = true;
    // A folder cannot be read as a file either. In both failures isPE is reset to false.
    CHECK_FALSE(IsPEFile(folder.Path(), isPE));
    CHECK_FALSE(isPE);
  }

  SUBCASE("a file someone is writing is not read; one only being read is")
  {
    // doctest runs the whole test case again for each subcase, so the loop above has just
    // recreated image.bin with a valid image.
    std::string path = folder / "image.bin";
    {
      // The open handle is a writer that shares read and write access. If IsPEFile's own open
      // shares only reading, Windows refuses it with a sharing violation, and the call reports
      // failure.
      HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
      REQUIRE(writer != INVALID_HANDLE_VALUE);
      bool isPE = true;
      CHECK_FALSE(IsPEFile(path, isPE));
      CloseHandle(writer);
    }
    // This handle only reads and shares reading, so a second reader can still open the file.
    HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    REQUIRE(reader != INVALID_HANDLE_VALUE);
    bool isPE = false;
    CHECK(IsPEFile(path, isPE));
    CHECK(isPE);
    CloseHandle(reader);
  }
}

TEST_CASE("LoadLibrarySafe")
{
  TScratchFolder folder("load");

  SUBCASE("loads a library and restores the caller's error mode, also on failure")
  {
    // SetErrorMode returns the previous mode. A known mode is set first, and after each load it is
    // read back by setting it again, which shows whether LoadLibrarySafe put it back.
    UINT original = SetErrorMode(SEM_NOGPFAULTERRORBOX);
    for (const std::string& path : {Bin() + "\\regtest_server.dll", folder / "missing.dll"}) {
      CAPTURE(path);
      bool exists = PathExists(path);
      TModule module = LoadLibrarySafe(path, false);
      CHECK(static_cast<bool>(module) == exists);
      // Finding the export shows that the loaded module is really regtest_server.dll.
      if (exists) CHECK(reinterpret_cast<void*>(GetProcAddress(module.Get(), "DllRegisterServer")) != nullptr);
      UINT during = SetErrorMode(SEM_NOGPFAULTERRORBOX);
      CHECK(during == SEM_NOGPFAULTERRORBOX);
    }
    SetErrorMode(original);
  }

  SUBCASE("with the altered search path the library's own folder serves its dependencies")
  {
    // Both libraries are copied away from the build folder, so only the dependent's own folder can
    // supply the dependency.
    for (const char* name : {"regtest_dependent.dll", "regtest_dependency.dll"})
      CopyInto(Bin() + "\\regtest-deps\\" + name, folder / std::string("deps\\") + name);
    std::string dependent = Quoted(folder / "deps\\regtest_dependent.dll");
    std::string probe = Quoted(Bin() + "\\load_probe.exe");
    // The table expects the probe to exit 1 when it loads with the plain search order and 0 with
    // the altered search path.
    CHECK(RunProgram(probe + " plain " + dependent) == 1);
    CHECK(RunProgram(probe + " altered " + dependent) == 0);
  }
}

TEST_CASE("HasRegisterEntry loads the library and looks for DllRegisterServer")
{
  TScratchFolder folder("entry");
  // Has the .dll extension but holds text, so it cannot load.
  WriteTextFile(folder / "notes.dll", "not a library");
  struct {
    std::string Path;
    bool Loads;
    bool Has;
  } const cases[] = {
      {Bin() + "\\regtest_server.dll", true, true},
      {Bin() + "\\regtest_typelib.dll", true, false},
      {Bin() + "\\probe_dll.dll", true, false},
      {Bin() + "\\regtest_serverexe.exe", true, false},
      {Bin() + "\\regtest.tlb", false, false},
      {folder / "notes.dll", false, false},
      {folder / "missing.dll", false, false},
  };
  for (const auto& c : cases) {
    CAPTURE(c.Path);
    bool has = !c.Has;
    // The return value reports whether the file loaded; has reports whether it exports the entry.
    // The program file loads but has no entry, for example.
    CHECK(HasRegisterEntry(c.Path, has) == c.Loads);
    CHECK(has == c.Has);
    // Freed again: nothing of it stays loaded.
    std::string name = c.Path.substr(c.Path.find_last_of('\\') + 1);
    // Looked up by file name alone, which finds any loaded module of that name.
    CHECK(GetModuleHandleA(name.c_str()) == nullptr);
  }
}

TEST_CASE("RegisterServer and UnregisterServer")
{
  TRegistrationScratch registry;
  TScratchFolder folder("servers");
  CopyInto(Bin() + "\\regtest_server.dll", folder / "regtest_server.dll");
  // Identical binaries copied under different names. The table expects different outcomes for
  // these names, and each subject records itself under its own file name.
  CopyInto(Bin() + "\\regtest_server.dll", folder / "regtest_fail.dll");
  CopyInto(Bin() + "\\regtest_serverexe.exe", folder / "regtest_serverexe.exe");
  CopyInto(Bin() + "\\regtest_serverexe.exe", folder / "regtest_failexe.exe");
  CopyInto(Bin() + "\\regtest_serverexe.exe", folder / "REGTEST_UPPER.EXE");
  CopyInto(Bin() + "\\probe_dll.dll", folder / "probe_dll.dll");
  WriteTextFile(folder / "notes.exe", "not a program");

  struct {
    const char* Name;
    bool Result;
  } const cases[] = {
      {"regtest_server.dll", true},     // DllRegisterServer
      {"regtest_fail.dll", false},      // DllRegisterServer fails, not a program
      {"regtest_serverexe.exe", true},  // no entry: "/REGSERVER"
      {"REGTEST_UPPER.EXE", true},      // the extension in any letter case
      {"regtest_failexe.exe", false},   // the program reports a failure code
      {"probe_dll.dll", false},         // no entry, not a program
      {"notes.exe", false},             // cannot be started
      {"missing.exe", false},
  };
  for (const auto& c : cases) {
    CAPTURE(std::string(c.Name));
    std::string path = folder / c.Name;
    CHECK(RegisterServer(path) == c.Result);
    // A program has finished registering by the time the call returns.
    CHECK(ServerRegisteredFrom(c.Name) == (c.Result ? path : std::string("<none>")));
  }
  // Unregistering runs after all the registrations and expects the same result per file. Every
  // record must be gone afterwards, even for files that failed.
  for (const auto& c : cases) {
    CAPTURE(std::string(c.Name));
    CHECK(UnregisterServer(folder / c.Name) == c.Result);
    CHECK(ServerRegisteredFrom(c.Name) == "<none>");
  }

  SUBCASE("a program in a folder with spaces is started, not a namesake of the folder's first word")
  {
    std::string program = folder / "My Apps\\regtest_serverexe.exe";
    CopyInto(Bin() + "\\regtest_serverexe.exe", program);
    // Started without quotes, "...\My Apps\x.exe /REGSERVER" would run this one.
    CopyInto(Bin() + "\\regtest_serverexe.exe", folder / "My.exe");
    REQUIRE(RegisterServer(program));
    CHECK(ServerRegisteredFrom("regtest_serverexe.exe") == program);
    CHECK(ServerRegisteredFrom("My.exe") == "<none>");
    CHECK(UnregisterServer(program));
    CHECK(ServerRegisteredFrom("regtest_serverexe.exe") == "<none>");
  }
}

TEST_CASE("a server program that does not finish in time has failed and is ended; the caller's windows answer "
          "meanwhile")
{
  TRegistrationScratch registry;
  TScratchFolder folder("hanging");
  std::string program = folder / "regtest_hang.exe";
  CopyInto(Bin() + "\\regtest_serverexe.exe", program);
  // Lowered so that each hanging call fails after 3 s. It stays lowered through the loop and the
  // subcase, and is reset when the test case ends.
  TServerProgramTimeout timeout(3000);

  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = ProbeWindowProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "TarvexRegistrationProbe";
  // The class is unregistered at the end of each run, so doctest's rerun for the subcase can
  // register it again.
  RegisterClassA(&windowClass);
  TWindow window(CreateWindowExA(0, windowClass.lpszClassName, "probe", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 windowClass.hInstance, nullptr));
  REQUIRE(window);

  struct {
    const char* Name;
    bool (*Call)(const std::string&);
  } const calls[] = {{"RegisterServer", RegisterServer}, {"UnregisterServer", UnregisterServer}};
  for (const auto& c : calls) {
    CAPTURE(std::string(c.Name));
    // Clears the process id recorded by the previous call, so HungProgramId reads only this call's
    // id.
    DeleteRegistryTree(HKEY_CURRENT_USER, REGTEST_HUNG_KEY);
    gSentDuring = gPostedDuring = -1;
    TMessenger messenger{window.Get()};
    TKernelHandle thread(CreateThread(nullptr, 0, TMessenger::Run, &messenger, 0, nullptr));
    REQUIRE(thread);
    // The flag brackets the registration call alone, so a probe recorded as 1 was handled during
    // the call.
    gRegistering = true;
    bool result = c.Call(program);
    gRegistering = false;
    JoinDispatching(thread.Get());

    CHECK_FALSE(result);
    DWORD processId = HungProgramId();
    REQUIRE(processId != 0);
    // false means the registration call already ended the program. If it were still running,
    // StillRunning would end it and this check would fail.
    CHECK_FALSE(StillRunning(processId));
    CHECK(messenger.Answered);
    CHECK(messenger.Answer == static_cast<DWORD_PTR>(SentAnswer));
    // Both at 1 shows that, while waiting for the program, the call answered the sent probe and
    // dispatched the posted one.
    CHECK(gSentDuring == 1);
    CHECK(gPostedDuring == 1);
  }

  SUBCASE("a quit message taken meanwhile is left for the caller's own loop")
  {
    DeleteRegistryTree(HKEY_CURRENT_USER, REGTEST_HUNG_KEY);
    // Sets this thread's quit state with code 7 before the call, so any message loop inside it can
    // retrieve WM_QUIT. The check below requires WM_QUIT, with the same code, to be waiting for
    // the caller afterwards.
    PostQuitMessage(7);
    CHECK_FALSE(RegisterServer(program));
    MSG message;
    REQUIRE(PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    CHECK(message.wParam == 7);
    CHECK_FALSE(StillRunning(HungProgramId()));
  }
  // The window is destroyed before its class is unregistered, because UnregisterClassA fails while
  // windows of the class exist.
  window.Reset();
  UnregisterClassA(windowClass.lpszClassName, windowClass.hInstance);
}

TEST_CASE("type libraries are registered with their help folder and unregistered by their identity")
{
  TRegistrationScratch registry;
  TScratchFolder folder("typelibs");
  CopyInto(Bin() + "\\regtest.tlb", folder / "regtest.tlb");
  CopyInto(Bin() + "\\regtest_typelib.dll", folder / "regtest_typelib.dll");
  CopyInto(Bin() + "\\probe_dll.dll", folder / "probe_dll.dll");
  WriteTextFile(folder / "notes.tlb", "not a type library");

  for (const char* name : {"regtest.tlb", "regtest_typelib.dll"}) {
    CAPTURE(std::string(name));
    std::string path = folder / name;
    // Each iteration starts with nothing registered, which relies on the previous iteration's
    // unregistration.
    REQUIRE(TypeLibRegisteredFrom() == "<none>");
    REQUIRE(RegisterTypeLibrary(path));
    CHECK(TypeLibRegisteredFrom() == path);
    CHECK(RawReadString(HKEY_CLASSES_ROOT, std::string(TypeLibVersionKey) + "\\HELPDIR", nullptr) ==
          "C:\\TarvexHelp");
    CHECK(RawReadString(HKEY_CLASSES_ROOT, TypeLibVersionKey, nullptr) == "Tarvex registration test library");
    CHECK(UnregisterTypeLibrary(path));
    // Unregistering removes the version key, so the next file starts clean.
    CHECK_FALSE(RawKeyExists(HKEY_CLASSES_ROOT, TypeLibVersionKey));
  }

  SUBCASE("files without a type library")
  {
    for (const char* name : {"notes.tlb", "probe_dll.dll", "missing.tlb"}) {
      CAPTURE(std::string(name));
      CHECK_FALSE(RegisterTypeLibrary(folder / name));
      CHECK_FALSE(UnregisterTypeLibrary(folder / name));
    }
    // Failed attempts leave not even the library's top key behind.
    CHECK_FALSE(RawKeyExists(HKEY_CLASSES_ROOT, TypeLibKey));
  }
}

TEST_CASE("RegisterFile registers the server, then the type library the file holds")
{
  TRegistrationScratch registry;
  TScratchFolder folder("files");
  CopyInto(Bin() + "\\regtest.tlb", folder / "regtest.tlb");
  CopyInto(Bin() + "\\regtest_server.dll", folder / "regtest_server.dll");
  CopyInto(Bin() + "\\regtest_server.dll", folder / "regtest_fail.dll");
  CopyInto(Bin() + "\\regtest_typelib.dll", folder / "regtest_typelib.dll");
  CopyInto(Bin() + "\\regtest_serverexe.exe", folder / "regtest_serverexe.exe");
  CopyInto(Bin() + "\\regtest_serverexe.exe", folder / "regtest_failexe.exe");
  CopyInto(Bin() + "\\probe_dll.dll", folder / "probe_dll.dll");
  WriteTextFile(folder / "notes.txt", "neither a library nor a type library");

  struct {
    const char* Name;
    bool Result;
    bool Server;   // the subject's own registration happened
    bool TypeLib;  // the test type library is registered from this file
  } const cases[] = {
      {"regtest.tlb", true, false, true},             // the type library only
      {"regtest_server.dll", true, true, true},       // server and embedded type library
      {"regtest_fail.dll", false, false, false},      // failed server: no type library step
      {"regtest_typelib.dll", true, false, true},     // no entry, type library only
      {"regtest_serverexe.exe", true, true, false},   // "/REGSERVER"
      {"regtest_failexe.exe", false, false, false},
      {"probe_dll.dll", false, false, false},         // neither entry nor type library
      {"notes.txt", false, false, false},
      {"missing.dll", false, false, false},
  };
  for (const auto& c : cases) {
    CAPTURE(std::string(c.Name));
    std::string path = folder / c.Name;
    // Each file is registered and then unregistered in the same iteration, so the next case starts
    // with no server record and no type library. Unregistering is expected to give the same result
    // as registering.
    CHECK(RegisterFile(path) == c.Result);
    CHECK(ServerRegisteredFrom(c.Name) == (c.Server ? path : std::string("<none>")));
    CHECK(TypeLibRegisteredFrom() == (c.TypeLib ? path : std::string("<none>")));

    CHECK(UnregisterFile(path) == c.Result);
    CHECK(ServerRegisteredFrom(c.Name) == "<none>");
    CHECK_FALSE(RawKeyExists(HKEY_CLASSES_ROOT, TypeLibVersionKey));
  }
}

TEST_CASE("file versions come from the fixed part of the version resource")
{
  TScratchFolder folder("versions");
  WriteTextFile(folder / "notes.txt", "1.2.3.4");
  struct {
    std::string Path;
    bool Has;
    DWORD MS, LS;
    const char* Text;
  } const cases[] = {
      {Bin() + "\\regtest_version_1_2_3_4.dll", true, 0x00010002, 0x00030004, "1.2.3.4"},
      {Bin() + "\\regtest_version_1_2_3_5.dll", true, 0x00010002, 0x00030005, "1.2.3.5"},
      {Bin() + "\\regtest_version_1_2_0_0.dll", true, 0x00010002, 0x00000000, "1.2.0.0"},
      {Bin() + "\\regtest_version_1_2_40000_0.dll", true, 0x00010002, 0x9C400000, "1.2.40000.0"},
      {Bin() + "\\regtest_version_40000_0_0_0.dll", true, 0x9C400000, 0x00000000, "40000.0.0.0"},
      {Bin() + "\\probe_dll.dll", false, 0, 0, ""},
      {Bin() + "\\regtest.tlb", false, 0, 0, ""},
      {folder / "notes.txt", false, 0, 0, ""},
      {folder / "missing.dll", false, 0, 0, ""},
  };
  for (const auto& c : cases) {
    CAPTURE(c.Path);
    // Sentinels show that a failed call resets both halves to 0; "stale" likewise shows the text
    // is emptied.
    DWORD ms = 0xDEAD;
    DWORD ls = 0xBEEF;
    CHECK(GetFileVersion(c.Path, ms, ls) == c.Has);
    CHECK(ms == c.MS);
    CHECK(ls == c.LS);
    std::string text = "stale";
    CHECK(FileVersionText(c.Path, text) == c.Has);
    CHECK(text == c.Text);
  }
}

TEST_CASE("IsInstalledNewer and IsInstalledSame compare versions when both are known")
{
  struct {
    const char* File;
    const char* Text;
    bool Newer, Same;
  } const cases[] = {
      {"1_2_3_5", "1.2.3.4", true, false},
      {"1_2_0_0", "1.2", false, true},
      {"1_2_3_4", "1.2.3.4", false, true},
      {"1_2_3_4", "1.2.3.5", false, false},
      {"1_2_3_4", "1.2.3", true, false},
      {"1_2_3_4", "1.3", false, false},
      {"1_2_3_4", "2", false, false},
      {"1_2_3_4", "1.2.3.4.9", false, true},
      {"1_2_3_4", "1.x.3.4", true, false},
      // Parts of 32768 and more are large, not negative.
      {"1_2_40000_0", "1.2.3.4", true, false},
      {"1_2_3_4", "1.2.40000.0", false, false},
      {"40000_0_0_0", "1.2.3.4", true, false},
      {"1_2_3_4", "40000", false, false},
  };
  for (const auto& c : cases) {
    std::string path = Bin() + "\\regtest_version_" + c.File + ".dll";
    CAPTURE(path);
    CAPTURE(std::string(c.Text));
    // The file's date plays no part.
    for (DWORD date : {DWORD(0), DWORD(0xFFFFFFFF), DosDateTime(2005, 6, 1, 12, 0, 0)}) {
      CAPTURE(date);
      CHECK(IsInstalledNewer(c.Text, path, date) == c.Newer);
      CHECK(IsInstalledSame(c.Text, path, date) == c.Same);
    }
  }
}

TEST_CASE("IsInstalledNewer and IsInstalledSame compare last-write times otherwise")
{
  TScratchFolder folder("dates");
  std::string plain = folder / "plain.txt";
  std::string versioned = folder / "versioned.dll";
  WriteTextFile(plain, "no version resource");
  CopyInto(Bin() + "\\regtest_version_1_2_3_4.dll", versioned);
  // 10:20:31.5 UTC, the convention of package times; the test runs in another time zone
  // so that local time would differ. DOS times count whole pairs of seconds.
  for (const std::string& path : {plain, versioned}) SetLastWriteUtc(path, 2004, 7, 15, 10, 20, 31, 500);
  // DosDateTime copies these clock fields unchanged, so this is the DOS form of the file's UTC
  // time. The 31.5 s written to the file falls in the same two-second pair as 30.
  DWORD fileTime = DosDateTime(2004, 7, 15, 10, 20, 30);

  struct {
    const char* Name;
    std::string Path;
    // For the plain file the text is ignored. For the versioned file the text is empty, so both
    // cases fall back to the dates.
    const char* Text;  // empty, or ignored because the file has no version
  } const files[] = {
      {"no text, no version", plain, ""},
      {"text, no version", plain, "1.2.3.4"},
      {"no text, version", versioned, ""},
  };
  struct {
    const char* Name;
    DWORD Date;
    bool Newer, Same;
  } const dates[] = {
      {"same instant", fileTime, false, true},
      {"the odd second of the same pair", DosDateTime(2004, 7, 15, 10, 20, 31), false, true},
      {"two seconds earlier", DosDateTime(2004, 7, 15, 10, 20, 28), true, false},
      {"two seconds later", DosDateTime(2004, 7, 15, 10, 20, 32), false, false},
      {"a day earlier", DosDateTime(2004, 7, 14, 10, 20, 30), true, false},
      {"a year later", DosDateTime(2005, 7, 15, 10, 20, 30), false, false},
      {"a later hour on an earlier day", DosDateTime(2004, 7, 14, 23, 59, 58), true, false},
  };
  for (const auto& f : files) {
    CAPTURE(std::string(f.Name));
    for (const auto& d : dates) {
      CAPTURE(std::string(d.Name));
      CHECK(IsInstalledNewer(f.Text, f.Path, d.Date) == d.Newer);
      CHECK(IsInstalledSame(f.Text, f.Path, d.Date) == d.Same);
    }
  }

  SUBCASE("nothing there: neither newer nor the same")
  {
    // A missing file, a folder and a wildcard pattern are none of them a file. Even a date of 0,
    // or exactly fileTime, gives false for both questions.
    for (const std::string& path : {folder / "missing.dll", folder.Path(), folder / "*.dll"}) {
      CAPTURE(path);
      for (const char* text : {"", "1.2.3.4"}) {
        CHECK_FALSE(IsInstalledNewer(text, path, 0));
        CHECK_FALSE(IsInstalledSame(text, path, 0));
        CHECK_FALSE(IsInstalledSame(text, path, fileTime));
      }
    }
  }
}

TEST_CASE("the shutdown privilege is enabled before the session is ended")
{
  int original = ShutdownPrivilegeState();
  // The state is saved here and restored at the end: enabled only if it was enabled at the start.
  REQUIRE_MESSAGE(original >= 0, "the test prefix's token does not hold SeShutdownPrivilege");

  // Disabling first proves that EnableShutdownPrivilege is what enables it.
  SetShutdownPrivilege(false);
  REQUIRE(ShutdownPrivilegeState() == 0);
  CHECK(EnableShutdownPrivilege());
  CHECK(ShutdownPrivilegeState() == 1);
  // Enabling what is enabled changes nothing and succeeds.
  CHECK(EnableShutdownPrivilege());
  CHECK(ShutdownPrivilegeState() == 1);
  SetShutdownPrivilege(original == 1);
}

// Only refusals are exercised: a request that Wine accepted would end the Wine session
// that every test of the run shares. The probe takes the privilege out of its own token
// and asks only once it has made sure the token refuses it.
TEST_CASE("ExitWindowsWith asks nothing when the token refuses the privilege")
{
  for (const char* mode : {"restart", "restart-force", "shutdown", "poweroff"}) {
    CAPTURE(std::string(mode));
    // The probe's exit code 3 means it could not remove the privilege from its token, so nothing
    // was tested; 0 is the expected refusal.
    DWORD exitCode = RunProgram(Quoted(Bin() + "\\shutdown_probe.exe") + " " + mode);
    CHECK_MESSAGE(exitCode != 3, "the probe could not take SeShutdownPrivilege away, so it asked nothing");
    CHECK(exitCode == 0);
  }
}

TEST_CASE("ModuleFileName is the running program's full path")
{
  std::string path = ModuleFileName();
  CAPTURE(path);
  CHECK(path.size() > 3);
  // 14 is the length of the backslash plus "lib_utils.exe".
  CHECK(path.substr(path.size() - 14) == "\\lib_utils.exe");
  CHECK(PathExists(path));
  char full[MAX_PATH];
  // GetFullPathNameA returns the length without its terminator. Matching length and content shows
  // the path is already full and normalized.
  CHECK(GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr) == path.size());
  CHECK(path == full);
}

TEST_CASE("the self-deleting batch file")
{
  // Each script loops at ":try", deleting the program until it is gone, since the program may not
  // yet have exited. It then removes each folder in the order given, and deletes the batch file
  // last. A trailing backslash is dropped, as "C:\\Vendor\\App\\" becomes rd "C:\\Vendor\\App".
  // Each % is doubled so the command processor does not expand %TEMP%.
  struct {
    const char* Program;
    const char* Batch;
    std::vector<std::string> Folders;
    const char* Script;
  } const cases[] = {
      {"C:\\App\\Setup.exe", "C:\\0ABCDEFG.bat", {},
       ":try\r\n"
       "del \"C:\\App\\Setup.exe\"\r\n"
       "if exist \"C:\\App\\Setup.exe\" goto try\r\n"
       "del \"C:\\0ABCDEFG.bat\"\r\n"},
      {"C:\\App\\Setup.exe", "C:\\0ABCDEFG.bat", {"C:\\App"},
       ":try\r\n"
       "del \"C:\\App\\Setup.exe\"\r\n"
       "if exist \"C:\\App\\Setup.exe\" goto try\r\n"
       "rd \"C:\\App\"\r\n"
       "del \"C:\\0ABCDEFG.bat\"\r\n"},
      {"C:\\Vendor\\App\\Uninstall.exe", "C:\\0ABCDEFG.bat", {"C:\\Vendor\\App\\", "C:\\Vendor"},
       ":try\r\n"
       "del \"C:\\Vendor\\App\\Uninstall.exe\"\r\n"
       "if exist \"C:\\Vendor\\App\\Uninstall.exe\" goto try\r\n"
       "rd \"C:\\Vendor\\App\"\r\n"
       "rd \"C:\\Vendor\"\r\n"
       "del \"C:\\0ABCDEFG.bat\"\r\n"},
      {"C:\\100% Sure\\%TEMP%\\a b.exe", "C:\\100% Sure\\X%.bat", {"C:\\100% Sure\\%TEMP%"},
       ":try\r\n"
       "del \"C:\\100%% Sure\\%%TEMP%%\\a b.exe\"\r\n"
       "if exist \"C:\\100%% Sure\\%%TEMP%%\\a b.exe\" goto try\r\n"
       "rd \"C:\\100%% Sure\\%%TEMP%%\"\r\n"
       "del \"C:\\100%% Sure\\X%%.bat\"\r\n"},
  };
  for (const auto& c : cases) {
    CAPTURE(std::string(c.Program));
    CAPTURE(c.Folders.size());
    CHECK(SelfDeleteScript(c.Program, c.Batch, c.Folders) == c.Script);
  }
}

TEST_CASE("DeleteSelf removes the program, and the folders it is asked to, after the program has ended")
{
  TScratchFolder reports("selfdel-reports");
  struct {
    const char* Folder;  // the program's, below the scratch folder
    const char* Mode;    // keep: no folder; remove: its own; tree: its own and the one above
    bool OtherFile;      // something else in the program's folder
    bool ReadOnly;       // the program file is read-only
    bool FolderGone;
  } const cases[] = {
      {"App", "keep", false, false, false},
      {"App", "remove", false, false, true},
      {"My App 100% %TEMP%", "remove", false, false, true},
      {"App", "remove", true, false, false},  // rd leaves a folder that is not empty
      {"App", "remove", false, true, true},
      {"Vendor\\App", "tree", false, false, true},
      {"Vendor\\App", "tree", true, false, false},
  };
  int index = 0;
  for (const auto& c : cases) {
    ++index;
    CAPTURE(index);
    CAPTURE(std::string(c.Folder));
    CAPTURE(std::string(c.Mode));
    // Each case gets its own numbered folder, so one case's leftovers cannot affect another.
    TScratchFolder parent("selfdel-" + std::to_string(index));
    std::string folder = parent / c.Folder;
    std::string program = folder + "\\selfdel_probe.exe";
    CopyInto(Bin() + "\\selfdel_probe.exe", program);
    if (c.OtherFile) WriteTextFile(folder + "\\data.txt", "keep me");
    if (c.ReadOnly) REQUIRE(SetFileAttributesA(program.c_str(), FILE_ATTRIBUTE_READONLY));
    std::string report = reports / ("report-" + std::to_string(index) + ".txt");
    const std::string mode = c.Mode;
    std::vector<std::string> folders;
    if (mode != "keep") folders.push_back(folder);
    // For "tree" the list is the program's folder and then the one above it, such as
    // parent\Vendor\App and then parent\Vendor.
    if (mode == "tree") folders.push_back(ExcludeTrailingBackslash(ExtractFilePath(folder)));

    REQUIRE(RunProgram(Quoted(program) + " " + mode + " " + Quoted(report)) == 0);

    // While the program ran, its batch file lay in the scratch folder, above every folder it removes.
    std::string written = ReadTextFile(report);
    size_t lineEnd = written.find('\n');
    REQUIRE(lineEnd != std::string::npos);
    // The probe's report holds the batch file name on its first line, followed by the script it
    // wrote.
    std::string batchName = written.substr(0, lineEnd);
    CAPTURE(batchName);
    // Twelve characters: eight base32 symbols and ".bat".
    REQUIRE(batchName.size() == 12);
    CHECK(IsBase32Name(batchName.substr(0, 8)));
    CHECK(batchName.substr(8) == ".bat");
    std::string batchPath = parent / batchName;
    // The report holds the script as written to disk, in the OEM code page, so the expected text
    // is converted the same way.
    CHECK(written.substr(lineEnd + 1) == StrToOem(SelfDeleteScript(program, batchPath, folders)));
    // The case "My App 100% %TEMP%" shows the folder appears with its percent signs doubled.
    CHECK(written.substr(lineEnd + 1).find(ReplaceAll(folder, "%", "%%")) != std::string::npos);

    // The batch file deletes itself last.
    DWORD start = GetTickCount();
    while ((PathExists(program) || PathExists(batchPath)) && GetTickCount() - start < 30000) Sleep(100);
    CHECK_FALSE(PathExists(program));
    CHECK_FALSE(PathExists(batchPath));
    if (c.FolderGone) {
      // When the folders are removed, the numbered parent is left empty; in the tree case Vendor
      // is gone as well.
      CHECK(FolderEntries(parent.Path()).empty());
    } else {
      CHECK(PathExists(folder));
      // rd leaves the folder in place, holding only data.txt, or nothing at all in the "keep"
      // case.
      CHECK(FolderEntries(folder) == (c.OtherFile ? std::vector<std::string>{"data.txt"} : std::vector<std::string>{}));
    }
  }
}
