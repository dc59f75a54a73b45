// The setup program run for real under Wine, watched from outside.
#include <doctest/doctest.h>

#include <functional>
#include <map>
#include <optional>

#include "UnpackInterface.h"
#include "database/lvXMLParser.h"
#include "engine/PackageFiles.h"
#include "lib/lvHandles.h"
#include "support/MsgBoxWatcher.h"
#include "support/TestProcess.h"

namespace {

// RunProgram returns the exit code as an unsigned DWORD, so a run that exits with -1 reads back as
// 0xFFFFFFFF.
const DWORD ExitFailure = 0xFFFFFFFF;  // -1

std::string SetupExe() { return EnvOrFail("TARVEX_SETUP_EXE"); }
// Keeps the trailing backslash, so callers append file names directly: "C:\bin\setup.exe" gives
// "C:\bin\". With no backslash, npos + 1 wraps to 0 and the result is "".
std::string BinFolder()
{
  std::string exe = SetupExe();
  return exe.substr(0, exe.find_last_of('\\') + 1);
}

// setup.exe carries no package of its own: the runs name one with /exename:. Its
// leading bytes stand in for the setup program.
const std::string PackageStub = "the setup program's own bytes";

// Folder is a fresh test folder holding only Package.exe, which the tests check again after a run.
// Argument is ready to append to a command line.
struct TMainPackage {
  std::string Folder;
  std::string Path;
  std::string Argument;  // the /exename: switch naming it
};

// Reads the fixture cabinet and writes Package.exe as PackageStub followed by the cabinet. The
// stub's length goes to PackageBytes, and its last argument is 1 only for a scrambled cabinet.
TMainPackage MainPackage(const std::string& name, const std::string& cabinetName = "package.cab",
                         bool scrambled = false)
{
  TMainPackage package;
  package.Folder = MakeTestFolder(name);
  package.Path = package.Folder + "\\Package.exe";
  package.Argument = "/exename:\"" + package.Path + "\"";
  std::string cabinet = ReadTextFile(EnvOrFail("TARVEX_PACKAGE_FIXTURES") + "\\" + cabinetName);
  // Each byte is XORed with UnpackScrambleKey, so the package holds the scrambled form that the
  // run must undo.
  if (scrambled)
    for (char& c : cabinet) c = static_cast<char>(c ^ UnpackScrambleKey);
  WriteTextFile(package.Path, PackageBytes(PackageStub, cabinet, static_cast<uint32_t>(PackageStub.size()), 0, 0,
                                           scrambled ? 1 : 0));
  return package;
}

struct TSetupRun {
  DWORD ExitCode = 0;
  std::vector<TBoxRecord> Boxes;
};

// TMP and TEMP both point at tempFolder, so the run's temporary files land there and the tests can
// list them afterwards. The watcher starts before the process and stops after it exits. onBox
// fires while a box is shown, which is when the snapshot lambdas look at the temporary folder.
TSetupRun RunSetupWith(const std::string& program, const std::string& arguments, const std::string& tempFolder,
                       std::function<void(const TBoxRecord&)> onBox = {})
{
  TMsgBoxWatcher watcher({}, std::move(onBox));
  TRunOptions options;
  options.Environment = {{"TMP", tempFolder}, {"TEMP", tempFolder}};
  TSetupRun run;
  run.ExitCode = RunProgram("\"" + program + "\" " + arguments, options);
  watcher.Stop();
  run.Boxes = watcher.Records();
  return run;
}

// True for exactly eight characters, each 0-9 or an upper-case A-V (32 symbols). "0A1V2B3C"
// passes; "ABCDEFGW" fails on W, and lower case always fails.
bool IsUniqueShortName(const std::string& name)
{
  if (name.size() != 8) return false;
  for (char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'V'))) return false;
  return true;
}

// What the temporary folder holds while the run shows a box.
struct TTempSnapshot {
  std::vector<std::string> Top;
  std::vector<std::string> RunFolder;
  std::string Component;
  std::string ResumeCopy;
  std::vector<std::string> PackageFolder;
  std::string Language;
  std::string PresetupNote;
};

// The fields below Top are filled only when the temporary folder holds exactly one entry, taken to
// be the run folder. Files that do not exist leave their strings empty, so a comparison against
// expected bytes fails instead of the read.
TTempSnapshot SnapshotTemp(const std::string& tempFolder)
{
  TTempSnapshot snapshot;
  snapshot.Top = FolderEntries(tempFolder);
  if (snapshot.Top.size() == 1) {
    std::string runFolder = tempFolder + "\\" + snapshot.Top[0];
    snapshot.RunFolder = FolderEntries(runFolder);
    if (PathExists(runFolder + "\\unpack.dll")) snapshot.Component = ReadTextFile(runFolder + "\\unpack.dll");
    if (PathExists(runFolder + "\\Resume.exe")) snapshot.ResumeCopy = ReadTextFile(runFolder + "\\Resume.exe");
    std::string packageFolder = runFolder + "\\Package\\";
    snapshot.PackageFolder = FolderEntries(packageFolder);
    if (PathExists(packageFolder + "lng\\en.lng")) snapshot.Language = ReadTextFile(packageFolder + "lng\\en.lng");
    if (PathExists(packageFolder + "presetup\\note.txt"))
      snapshot.PresetupNote = ReadTextFile(packageFolder + "presetup\\note.txt");
  }
  return snapshot;
}

// REQUIRE stops the test case when the count is not one, so the indexing below never goes past the
// end.
void CheckErrorBox(const TSetupRun& run, const std::string& text, const std::string& caption = "Error")
{
  REQUIRE(run.Boxes.size() == 1);
  CHECK(run.Boxes[0].Caption == caption);
  CHECK(run.Boxes[0].Text == text);
  CHECK(run.Boxes[0].Icon == TBoxIcon::Error);
}

// Every file below `folder`, by its path inside it, with its bytes.
std::map<std::string, std::string> FolderContents(const std::string& folder)
{
  // Keys are paths relative to folder, so a file in a subfolder becomes "photos\cat.bmp", the same
  // form the tests use for their expected maps.
  std::map<std::string, std::string> contents;
  for (const std::string& name : FolderEntries(folder)) {
    std::string path = folder + "\\" + name;
    if (GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY)
      for (const auto& [inner, bytes] : FolderContents(path)) contents[name + "\\" + inner] = bytes;
    else
      contents[name] = ReadTextFile(path);
  }
  return contents;
}

// Tests that plant files beside setup.exe, or expect the program to delete itself, work on this
// copy and not on the built executable.
std::string CopyOfSetup(const std::string& folder)
{
  std::string copy = folder + "\\setup.exe";
  REQUIRE(CopyFileA(SetupExe().c_str(), copy.c_str(), FALSE));
  return copy;
}

const char* const AppUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App";

// A run that was cut short may have left the registration behind.
void ForgetAppRegistration()
{
  // Both hives are cleared and the results are not checked, so a key that is absent does not fail
  // the test.
  RegDeleteKeyA(HKEY_CURRENT_USER, AppUninstallKey);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, AppUninstallKey);
}

// Creates the key under HKEY_CURRENT_USER with one string value. The destructor deletes the whole
// key, not just the value, so the registration lasts only as long as the object.
class TRegistryValue {
public:
  TRegistryValue(const std::string& keyPath, const std::string& name, const std::string& value) : keyPath_(keyPath)
  {
    HKEY key;
    REQUIRE(RegCreateKeyExA(HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) ==
            ERROR_SUCCESS);
    // The size counts the terminating null as well, so the stored REG_SZ data includes it.
    RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
  }
  ~TRegistryValue() { RegDeleteKeyA(HKEY_CURRENT_USER, keyPath_.c_str()); }

private:
  std::string keyPath_;
};

}  // namespace

// Eight runs: two cabinet forms times four argument strings, where "s" has no prefix and so counts
// as a normal run.
TEST_CASE("a normal or silent run succeeds, writes only to its temporary folder and removes it")
{
  for (bool scrambled : {false, true}) {
    for (const char* arguments : {"", "/S", "-s", "s"}) {
      CAPTURE(arguments);
      CAPTURE(scrambled);
      // Afterwards the temporary folder must be empty and the package folder must still hold only
      // Package.exe.
      TMainPackage package = MainPackage("run-modes-package", "package.cab", scrambled);
      std::string temp = MakeTestFolder("run-modes");
      TSetupRun run = RunSetupWith(SetupExe(), std::string(arguments) + " " + package.Argument, temp);
      CHECK(run.ExitCode == 0);
      CHECK(run.Boxes.empty());
      CHECK(FolderEntries(temp).empty());
      CHECK(FolderEntries(package.Folder) == std::vector<std::string>{"Package.exe"});
    }
  }
}

// A repair run with no registration stops at the error box, and SnapshotTemp captures the unpacked
// package at that moment.
TEST_CASE("the main package is unpacked before its databases are loaded, the application's files left in it")
{
  // A repair run without saved settings stops at a box: the moment to look inside.
  ForgetAppRegistration();
  TMainPackage package = MainPackage("unpacked-package");
  std::string temp = MakeTestFolder("unpacked");
  TTempSnapshot during;
  TSetupRun run = RunSetupWith(SetupExe(), "/repair " + package.Argument, temp,
                               [&](const TBoxRecord&) { during = SnapshotTemp(temp); });
  CheckErrorBox(run, "Cannot repair application!");
  // Resume.exe holds exactly the leading stub bytes, the length MainPackage gave to PackageBytes.
  CHECK(during.ResumeCopy == PackageStub);
  CHECK(during.PackageFolder == std::vector<std::string>{"db.pdb", "lng", "main.pdb", "presetup"});
  CHECK(during.Language == "[Strings]\r\n21=Another instance of %s setup is running.\r\n");
  std::string note;
  // 2000 copies of a 28-byte line give 56,000 bytes, so the pre-setup file has some size.
  for (int i = 0; i < 2000; ++i) note += "unpacked before the wizard\r\n";
  CHECK(during.PresetupNote == note);
  CHECK(FolderEntries(temp).empty());
}

TEST_CASE("a main package that cannot be used ends the run with its error")
{
  // Parsing broken.xml here yields the parser's own message, so the expected box text follows the
  // parser. REQUIRE_FALSE makes sure the parse really failed.
  std::string broken = ReadTextFile(EnvOrFail("TARVEX_PACKAGE_SOURCES") + "\\broken.xml");
  std::string parserError;
  try {
    TXMLTag().Parse(broken);
  } catch (const TXMLParserError& error) {
    parserError = error.what();
  }
  REQUIRE_FALSE(parserError.empty());

  // A damaged cabinet gives the prepare message, while the two cabinets with broken databases must
  // show that parser text in an "Error" box.
  struct TCase {
    const char* Cabinet;
    const char* Caption;
    std::string Text;
  } const cases[] = {
      {"damaged.cab", "Error",
       "Cannot prepare main package.\rProbably incorrect TMP/TEMP variables or there is no execute permission for "
       "temporary folder."},
      {"broken-db.cab", "Error", parserError},
      {"broken-main.cab", "Error", parserError},
  };
  for (const TCase& c : cases) {
    CAPTURE(c.Cabinet);
    TMainPackage package = MainPackage("unusable-package", c.Cabinet);
    std::string temp = MakeTestFolder("unusable");
    TSetupRun run = RunSetupWith(SetupExe(), package.Argument, temp);
    CHECK(run.ExitCode == ExitFailure);
    CheckErrorBox(run, c.Text, c.Caption);
    CHECK(FolderEntries(temp).empty());
    CHECK(FolderEntries(package.Folder) == std::vector<std::string>{"Package.exe"});
  }
}

// With no /exename: switch, the copy names itself in the size message. With a missing package,
// only the file name "Missing.exe" appears.
TEST_CASE("a setup program without a package, or naming none that exists, stops at once")
{
  std::string folder = MakeTestFolder("no-package");
  std::string program = CopyOfSetup(folder);
  struct TCase {
    std::string Arguments;
    const char* Caption;
    std::string Text;
  } const cases[] = {
      {"", "Invalid package",
       "Invalid package size!\r\rPackage \"" + program + "\" has been corrupted, installation impossible."},
      {"/exename:\"" + folder + "\\Missing.exe\"", "File not found",
       "File \"Missing.exe\" was not found on your computer. Setup is unable to proceed.\r"
       "If this problem persists contact the software vendor."},
  };
  for (const TCase& c : cases) {
    CAPTURE(c.Arguments);
    std::string temp = MakeTestFolder("no-package-temp");
    TSetupRun run = RunSetupWith(program, c.Arguments, temp);
    CHECK(run.ExitCode == ExitFailure);
    CheckErrorBox(run, c.Text, c.Caption);
    CHECK(FolderEntries(temp).empty());
    // The program's folder must still hold only the copy: nothing is left beside it.
    CHECK(FolderEntries(folder) == std::vector<std::string>{"setup.exe"});
  }
}

// While the repair error box shows, the temporary folder holds one run folder with an
// eight-character name. Inside it are three more such folders plus Package, Resume.exe and
// unpack.dll.
TEST_CASE("the run's temporary folder holds the component and three unique folders while it runs")
{
  // A repair run without saved settings stops at a box: the moment to look inside.
  ForgetAppRegistration();
  TMainPackage package = MainPackage("run-layout-package");
  std::string temp = MakeTestFolder("run-layout");
  TTempSnapshot during;
  TSetupRun run = RunSetupWith(SetupExe(), "/repair " + package.Argument, temp,
                               [&](const TBoxRecord&) { during = SnapshotTemp(temp); });
  CHECK(run.ExitCode == ExitFailure);
  CheckErrorBox(run, "Cannot repair application!");

  REQUIRE(during.Top.size() == 1);
  CHECK(IsUniqueShortName(during.Top[0]));
  std::vector<std::string> others;
  int uniqueFolders = 0;
  for (const std::string& name : during.RunFolder) {
    if (IsUniqueShortName(name)) ++uniqueFolders;
    else others.push_back(name);
  }
  CHECK(uniqueFolders == 3);
  CHECK(others == std::vector<std::string>{"Package", "Resume.exe", "unpack.dll"});
  // The extracted component must match the built unpack.dll byte for byte.
  CHECK(during.Component == ReadTextFile(BinFolder() + "unpack.dll"));
  CHECK(FolderEntries(temp).empty());
}

// setup_without_unpack.exe cannot extract its component, yet when the box shows its run folder
// already holds three entries.
TEST_CASE("a setup program without its cabinet component stops with an error")
{
  std::string program = BinFolder() + "setup_without_unpack.exe";
  std::string temp = MakeTestFolder("no-unpack-temp");
  TTempSnapshot during;
  TSetupRun run = RunSetupWith(program, "", temp, [&](const TBoxRecord&) { during = SnapshotTemp(temp); });
  CHECK(run.ExitCode == ExitFailure);
  CheckErrorBox(run, "Can't extract UNPACK.DLL");
  REQUIRE(during.Top.size() == 1);
  CHECK(during.RunFolder.size() == 3);
  CHECK(FolderEntries(temp).empty());
}

// TMP and TEMP point beneath an ordinary file, so no folder can be made there. The file itself
// must come through unchanged.
TEST_CASE("an unusable temporary folder is reported, not ignored")
{
  std::string folder = MakeTestFolder("bad-temp");
  WriteTextFile(folder + "\\file", "not a folder");
  TSetupRun run = RunSetupWith(SetupExe(), "", folder + "\\file\\sub");
  CHECK(run.ExitCode == ExitFailure);
  CheckErrorBox(run, "Can't extract UNPACK.DLL");
  CHECK(ReadTextFile(folder + "\\file") == "not a folder");
}

// The state folder holds a minimal MainDB and InstallActions, and the run resumes from them. The
// run must succeed silently, delete the state folder, make no folder in the temporary folder, and
// remove the program copy.
TEST_CASE("a resumed run continues in the folder it names, removes it, and deletes its own copy")
{
  for (bool quoted : {true, false}) {
    CAPTURE(quoted);
    std::string state = MakeTestFolder("resume-state");
    WriteTextFile(state + "\\MainDB", "<kv2project/>");
    WriteTextFile(state + "\\InstallActions", "<installactions/>");
    std::string copyFolder = MakeTestFolder("resume-copy");
    std::string program = CopyOfSetup(copyFolder);
    std::string argument = quoted ? "/resume:\"" + state + "\"" : "/resume:" + state;
    std::string temp = MakeTestFolder("resume-temp");
    TSetupRun run = RunSetupWith(program, argument, temp);
    CHECK(run.ExitCode == 0);
    CHECK(run.Boxes.empty());
    CHECK_FALSE(PathExists(state));
    CHECK(FolderEntries(temp).empty());  // no folder of its own
    // The copy goes after it has ended; its folder stays.
    for (int i = 0; i < 100 && PathExists(program); ++i) Sleep(100);
    // The polling just above waits up to 100 × 100 ms, ten seconds, for the copy to disappear
    // after the process has exited.
    CHECK_FALSE(PathExists(program));
    CHECK(PathExists(copyFolder));
  }
}

TEST_CASE("a folder whose saved installation does not load is not resumed, and nothing of it is deleted")
{
  const std::map<std::string, std::string> userFiles = {{"letter.txt", "user data"},
                                                        {"photos\\cat.bmp", std::string("BM\0\x01\xFF", 5)}};
  struct TCase {
    std::string Name;
    std::map<std::string, std::string> Saved;
  } const cases[] = {
      {"nothing saved", {}},
      {"both documents garbage", {{"MainDB", "garbage\r\n\x01\x02"}, {"InstallActions", "more garbage"}}},
      {"the database does not parse",
       {{"MainDB", "<kv2project><a></kv2project>"}, {"InstallActions", "<installactions/>"}}},
      {"the action log does not parse",
       {{"MainDB", "<kv2project/>"}, {"InstallActions", "<installactions><file></reg></installactions>"}}},
      {"the database under another root", {{"MainDB", "<installactions/>"}, {"InstallActions", "<installactions/>"}}},
      {"the action log under another root", {{"MainDB", "<kv2project/>"}, {"InstallActions", "<kv2project/>"}}},
      {"only the database", {{"MainDB", "<kv2project/>"}}},
      {"only the action log", {{"InstallActions", "<installactions/>"}}},
  };
  std::vector<std::string> programs;
  for (const TCase& c : cases) {
    CAPTURE(c.Name);
    std::string state = MakeTestFolder("resume-foreign");
    CreateDirectoryA((state + "\\photos").c_str(), nullptr);
    std::map<std::string, std::string> before = userFiles;
    before.insert(c.Saved.begin(), c.Saved.end());
    for (const auto& [name, bytes] : before) WriteTextFile(state + "\\" + name, bytes);
    // Confirms the fixture was written as intended, so the comparison after the run means
    // something.
    REQUIRE(FolderContents(state) == before);
    std::string temp = MakeTestFolder("resume-foreign-temp");
    // Each case gets its own folder for its copy, so every copy can be checked for self-deletion
    // once all the runs are done.
    programs.push_back(CopyOfSetup(MakeTestFolder("resume-foreign-copy-" + std::to_string(programs.size()))));

    TSetupRun run = RunSetupWith(programs.back(), "/resume:\"" + state + "\"", temp);
    CHECK(run.ExitCode == ExitFailure);
    CheckErrorBox(run, "Cannot resume installation.");
    CHECK(FolderContents(state) == before);
    CHECK(FolderEntries(temp).empty());
  }
  // Not a resumed copy: none of them deletes itself once it has ended.
  Sleep(1000);
  for (const std::string& program : programs) {
    CAPTURE(program);
    CHECK(PathExists(program));
  }
}

// Only the registered "/repair App" succeeds: an unregistered App, another id, or "app" in a
// different case all fail. In "App -REPAIR" the second argument is the switch, not the id.
TEST_CASE("a repair run needs the application's id and its saved settings")
{
  std::string folder = MakeTestFolder("repair");
  TMainPackage package = MainPackage("repair-package");
  std::string settings = folder + "\\App.sss";
  WriteTextFile(settings, "<silentsettings/>");
  ForgetAppRegistration();

  struct TCase {
    const char* Arguments;
    bool Registered;
    bool Succeeds;
  } const cases[] = {
      {"/repair", false, false},    {"/repair App", false, false}, {"/repair Other", true, false},
      {"/repair app", true, false}, {"/repair App", true, true},   {"App -REPAIR", false, false},
      // The switch naming the package is the second argument here, and it is not the AppID.
      {"/repair", true, false},
  };
  for (const TCase& c : cases) {
    CAPTURE(c.Arguments);
    CAPTURE(c.Registered);
    // The optional registers the key only for this case. Its destructor deletes the key at the end
    // of the iteration, so the next case starts clean.
    std::optional<TRegistryValue> registered;
    if (c.Registered) registered.emplace(AppUninstallKey, "SilentSettings", settings);
    std::string temp = MakeTestFolder("repair-temp");
    TSetupRun run = RunSetupWith(SetupExe(), std::string(c.Arguments) + " " + package.Argument, temp);
    if (c.Succeeds) {
      CHECK(run.ExitCode == 0);
      CHECK(run.Boxes.empty());
    } else {
      CHECK(run.ExitCode == ExitFailure);
      CheckErrorBox(run, "Cannot repair application!");
    }
    CHECK(FolderEntries(temp).empty());
  }
}

TEST_CASE("setup.exe carries its icon and the cabinet component")
{
  // LOAD_LIBRARY_AS_DATAFILE maps the image to read its resources without running any of its code.
  HMODULE image = LoadLibraryExA(SetupExe().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  REQUIRE(image);
  // The component is the resource named UNPACK of type 10, RT_RCDATA.
  HRSRC component = FindResourceA(image, "UNPACK", MAKEINTRESOURCEA(10));
  REQUIRE(component);
  std::string embedded(static_cast<const char*>(LockResource(LoadResource(image, component))),
                       SizeofResource(image, component));
  CHECK(embedded == ReadTextFile(BinFolder() + "unpack.dll"));
  CHECK(FindResourceA(image, "MAINICON", MAKEINTRESOURCEA(14) /* group icon */));
  FreeLibrary(image);
}

TEST_CASE("libraries planted beside setup.exe are not loaded")
{
  std::string folder = MakeTestFolder("planted");
  std::string program = CopyOfSetup(folder);
  // The planted comctl32.dll is a copy of probe_dll. The test takes the absence of a
  // comctl32.dll.loaded file beside it as a sign the copy was not loaded.
  REQUIRE(CopyFileA((BinFolder() + "probe_dll.dll").c_str(), (folder + "\\comctl32.dll").c_str(), FALSE));
  std::string temp = MakeTestFolder("planted-temp");
  TSetupRun run = RunSetupWith(program, MainPackage("planted-package").Argument, temp);
  CHECK(run.ExitCode == 0);
  CHECK_FALSE(PathExists(folder + "\\comctl32.dll.loaded"));
}

// Saved variables are applied first and var: switches after them, so Both shows "a=b". Hidden,
// with condition 0, is never set and stays as %Hidden% in the text. Each case's boxes must match
// in count and caption, and the exit code must match.
TEST_CASE("the package's AppID names the mutex and the repair's saved settings, which set variables before the "
          "var: switches")
{
  // The package's variable Probe asks the user, with the variables' values, whenever it is set.
  const std::string appId = "Tarvex Runtime Test";
  const std::string repair = "/repair \"" + appId + "\" ";
  const std::string savedVariables = "<var name=\"Saved\" value=\"from file\"/>"
                                     "<var name=\"Both\" value=\"from file\"/>"
                                     "<var name=\"Hidden\" value=\"never\" condition=\"0\"/>";
  // The package asks for a restart; the run starts with none asked.
  const std::string probeText = "Saved=from file Both=a=b First=one Hidden=%Hidden% SilentMode=0 Reboot=0";
  struct TBox {
    const char* Caption;
    std::string Text;
  };
  struct TCase {
    std::string Arguments;
    std::string Settings;
    DWORD ExitCode;
    std::vector<TBox> Boxes;
  } const cases[] = {
      {repair + "-VAR:First=one /var:Both=a=b /var:=ignored /var:Probe=asked",
       "<silentsettings><variables>" + savedVariables + "</variables></silentsettings>", 0, {{"Probe", probeText}}},
      // The switches come after the saved values and win.
      {repair + "/var:First=one /var:Both=a=b /var:Probe=asked",
       "<silentsettings><variables>" + savedVariables + "<var name=\"First\" value=\"late\"/></variables></silentsettings>",
       0, {{"Probe", probeText}}},
      // A silent run does not ask.
      {repair + "/s /var:Probe=asked", "<silentsettings/>", 0, {}},
      {"/repair App", "<silentsettings/>", ExitFailure, {{"Error", "Cannot repair application!"}}},
      {repair, "<silentsettings><variables></silentsettings>", ExitFailure, {{"Error", "Cannot repair application!"}}},
      {repair, "<other/>", ExitFailure, {{"Error", "Cannot repair application!"}}},
      {repair,
       "<silentsettings><variables><var name=\"Bad\" value=\"1\" condition=\"1 +\"/></variables></silentsettings>",
       ExitFailure, {{"Expression evaluation error", ""}}},
  };
  const std::string settings = MakeTestFolder("runtime-repair") + "\\Runtime.sss";
  // Registration is under the package's AppID. ForgetAppRegistration deletes only the App key, so
  // "/repair App" fails while this key stays.
  TRegistryValue registered(std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + appId,
                            "SilentSettings", settings);
  ForgetAppRegistration();
  for (const TCase& c : cases) {
    CAPTURE(c.Arguments);
    CAPTURE(c.Settings);
    TMainPackage package = MainPackage("runtime-package", "runtime.cab");
    WriteTextFile(settings, c.Settings);
    std::string temp = MakeTestFolder("runtime-temp");
    // Each box adds two entries: whether "<appId> setup" exists, then whether "App setup" exists.
    // Box i reads indices 2i and 2i+1.
    std::vector<bool> mutexes;
    TSetupRun run = RunSetupWith(SetupExe(), c.Arguments + " " + package.Argument, temp, [&](const TBoxRecord&) {
      for (std::string name : {appId + " setup", std::string("App setup")}) {
        // OpenMutexA succeeds only while a mutex with that name exists, here while the run is held
        // at its box.
        HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
        mutexes.push_back(mutex != nullptr);
        if (mutex) CloseHandle(mutex);
      }
    });
    CHECK(run.ExitCode == c.ExitCode);
    REQUIRE(run.Boxes.size() == c.Boxes.size());
    for (size_t i = 0; i < c.Boxes.size(); ++i) {
      CHECK(run.Boxes[i].Caption == c.Boxes[i].Caption);
      // The evaluator's own message is not this test's subject.
      if (!c.Boxes[i].Text.empty()) CHECK(run.Boxes[i].Text == c.Boxes[i].Text);
      // The mutex must be named after the package's AppID and never after App.
      CHECK(mutexes[2 * i]);
      CHECK_FALSE(mutexes[2 * i + 1]);
    }
    CHECK(FolderEntries(temp).empty());
  }
}

TEST_CASE("saved settings that another program is writing are not read")
{
  const std::string appId = "Tarvex Runtime Test";
  const std::string settings = MakeTestFolder("runtime-held-settings") + "\\Runtime.sss";
  TRegistryValue registered(std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + appId,
                            "SilentSettings", settings);
  ForgetAppRegistration();
  WriteTextFile(settings, "<silentsettings/>");
  for (bool held : {false, true}) {
    CAPTURE(held);
    TFileHandle writer;
    if (held) {
      // The handle writes and shares both reading and writing, so the setup could still open the
      // file. With it held, the run must still fail with the repair error.
      writer.Reset(CreateFileA(settings.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      REQUIRE(writer);
    }
    TMainPackage package = MainPackage("runtime-held-package", "runtime.cab");
    std::string temp = MakeTestFolder("runtime-held-temp");
    TSetupRun run = RunSetupWith(SetupExe(), "/repair \"" + appId + "\" /s " + package.Argument, temp);
    if (held) {
      CHECK(run.ExitCode == ExitFailure);
      CheckErrorBox(run, "Cannot repair application!");
    } else {
      CHECK(run.ExitCode == 0);
      CHECK(run.Boxes.empty());
    }
    CHECK(FolderEntries(temp).empty());
  }
}

// For each of the three contents of Package.sss beside Package.exe, the run must end with exit
// code 0 and show no box.
TEST_CASE("silent settings beside the setup program that cannot be read are ignored")
{
  for (const char* settings : {"<silentsettings><variables></silentsettings>", "<other/>", "<silentsettings/>"}) {
    CAPTURE(settings);
    TMainPackage package = MainPackage("unread-settings-package");
    WriteTextFile(package.Folder + "\\Package.sss", settings);
    std::string temp = MakeTestFolder("unread-settings");
    TSetupRun run = RunSetupWith(SetupExe(), package.Argument, temp);
    CHECK(run.ExitCode == 0);
    CHECK(run.Boxes.empty());
  }
}
