// Finding and checking package files, the resume copy and the package database, in
// process under Wine; every error box is a real one, read by the watcher.
#include <doctest/doctest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "database/Gost.h"
#include "engine/Main.h"
#include "engine/Package.h"
#include "engine/PackageFiles.h"
#include "expr/EvaluatorSystem.h"
#include "lib/lvFileUtils.h"
#include "lib/lvUtils2.h"
#include "plugins/KVPlugins.h"
#include "support/MsgBoxWatcher.h"
#include "support/TestPlugins.h"
#include "support/TestProcess.h"

namespace {

// The cabinet comes from the folder named by TARVEX_PACKAGE_FIXTURES; ReadTextFile returns its
// bytes as a string.
std::string Cabinet() { return ReadTextFile(EnvOrFail("TARVEX_PACKAGE_FIXTURES") + "\\package.cab"); }

// Stands in for the setup program in front of a main package.
std::string Stub()
{
  // "MZ" followed by 5000 bytes of a fixed pattern, 5002 bytes in all. The main-package test
  // expects Resume.exe to hold exactly these bytes.
  std::string stub = "MZ";
  for (int i = 0; i < 5000; ++i) stub += static_cast<char>(i * 7 % 251);
  return stub;
}

// The invalid-package text is InvalidText1, then the package's full path, then InvalidText2.
const std::string InvalidText1 = "Invalid package size!\r\rPackage \"";
const std::string InvalidText2 = "\" has been corrupted, installation impossible.";

// The not-found text names only the file, without its folder.
std::string NotFoundText(const std::string& name)
{
  return "File \"" + name + "\" was not found on your computer. Setup is unable to proceed.\r"
                            "If this problem persists contact the software vendor.";
}

// Requires exactly one box. The owner defaults to nullptr for tests that set no active window.
void CheckBox(const std::vector<TBoxRecord>& boxes, const std::string& caption, const std::string& text,
              HWND owner = nullptr)
{
  REQUIRE(boxes.size() == 1);
  CHECK(boxes[0].Caption == caption);
  CHECK(boxes[0].Text == text);
  CHECK(boxes[0].Icon == TBoxIcon::Error);
  CHECK(boxes[0].Owner == owner);
}

// A run's folders: where the package lies and the setup's temporary folder.
struct TRunFolders {
  std::string Packages;
  std::string Temp;
  // Packages has no trailing backslash, but Temp does. Setting Setup.TempFolder and clearing
  // InstallAborted here gives each run fresh global state.
  explicit TRunFolders(const std::string& name)
      : Packages(MakeTestFolder(name + "-packages")), Temp(MakeTestFolder(name + "-temp") + "\\")
  {
    Setup.TempFolder = Temp;
    InstallAborted = false;
  }
};

// The package has no parent; only its path and main flag are set. Locate is expected to fill in
// FileName, TempPath, the trailer's numbers and, when needed, FullFileName.
std::unique_ptr<TkvPackage> NewPackage(const std::string& path, bool main)
{
  auto package = TXMLObject::Create<TkvPackage>(nullptr);
  package->FullFileName = path;
  package->Main = main;
  return package;
}

struct TLocated {
  bool Result = false;
  std::vector<TBoxRecord> Boxes;
};

// The watcher runs only around LocatePackage, so Boxes holds just the boxes that call raised.
TLocated Locate(TkvPackage& package)
{
  TMsgBoxWatcher watcher;
  TLocated located;
  located.Result = LocatePackage(package);
  watcher.Stop();
  located.Boxes = watcher.Records();
  return located;
}

// The real test plug-in in this process: "Asker" answers EV_GETPACKAGE with the folders
// given, one per request, then with 0, and names `activeWindow` as its active window;
// "Other", loaded after it, only listens.
class TPackagePlugins {
public:
  // Asker's script gets one "answer-once EV_GETPACKAGE" line per folder, in order. It also gets an
  // answer to CM_GETACTIVEWINDOW carrying the handle as an integer when a window is given.
  // loadEvents_ is taken after both plug-ins have loaded.
  explicit TPackagePlugins(const std::vector<std::string>& folders, HWND activeWindow = nullptr)
      : plugins_(MakeTestFolder("package-plugins") + "\\")
  {
    StartPluginHost(nullptr, *Setup.MainDatabase);
    std::string script;
    for (const std::string& folder : folders) script += "answer-once EV_GETPACKAGE \"" + folder + "\"\n";
    if (activeWindow) script += "answer CM_GETACTIVEWINDOW " + std::to_string(reinterpret_cast<intptr_t>(activeWindow)) + "\n";
    plugins_.Load(*package_, "Asker", script);
    plugins_.Load(*package_, "Other");
    loadEvents_ = plugins_.Events("Asker").size();
  }
  // Clears the active window hook so that later tests start without one.
  ~TPackagePlugins() { SetActiveWindowHook(nullptr); }

  // What a plug-in was sent after both loaded, apart from the requests for the active window.
  std::vector<std::string> Events(const std::string& id) const
  {
    std::vector<std::string> all = plugins_.Events(id), events;
    // Skips the first loadEvents_ records of either plug-in. rfind(..., 0) == 0 is a prefix test
    // that drops the active window requests.
    for (size_t i = loadEvents_; i < all.size(); ++i)
      if (all[i].rfind("CM_GETACTIVEWINDOW", 0) != 0) events.push_back(all[i]);
    return events;
  }

private:
  std::unique_ptr<TkvPackage> package_ = TXMLObject::Create<TkvPackage>(nullptr);
  TTestPlugins plugins_;
  size_t loadEvents_ = 0;  // each plug-in's own, as it loads
};

// The record a plug-in keeps for a request for disk2.kvp. The tests pass the buffer folder with a
// trailing backslash.
std::string GetPackageEvent(const std::string& folder)
{
  return "EV_GETPACKAGE 19 p=\"disk2.kvp\" buffer=\"" + folder + "\" zero-filled=1 thread=main";
}
const std::string AbortEvent = "EV_ABORTINSTALL 23 p=0 q=0 thread=main";


// The file's key is derived from the text's length. `folder` must end with a backslash, and is
// returned for chaining.
std::string WithDatabase(const std::string& folder, const std::string& text)
{
  WriteTextFile(folder + "db.pdb", EncipherText(text, DatabasePassphrase(text.size())));
  return folder;
}

std::string VariableValue(const TkvPackage& package, const std::string& name)
{
  const auto* variable = static_cast<const TkvVariable*>(package.Variables->FindParam(name));
  return variable ? variable->Value : "<none>";
}

}  // namespace

// The trailer's stub size equals the stub's length, so exactly the stub is copied to Resume.exe.
// The presetup size, data size and flags (123456, 654321, 5) are read back from the trailer.
// FileName is the file's name without its extension, and TempPath is the temporary folder plus
// FileName and a backslash.
TEST_CASE("a main package is found, checked and gives the resume copy of the setup program")
{
  TRunFolders folders("main-package");
  std::string stub = Stub();
  std::string path = folders.Packages + "\\Setup.exe";
  WriteTextFile(path, PackageBytes(stub, Cabinet(), static_cast<uint32_t>(stub.size()), 123456, 654321, 5));
  Setup.ExeName = path;
  auto package = NewPackage(path, true);

  TLocated located = Locate(*package);
  CHECK(located.Result);
  CHECK(located.Boxes.empty());
  CHECK(package->FullFileName == path);
  CHECK(package->FileName == "Setup");
  CHECK(package->TempPath == folders.Temp + "Setup\\");
  CHECK(package->PresetupSize == 123456);
  CHECK(package->DataSize == 654321);
  CHECK(package->Flags == 5);
  CHECK(ReadTextFile(folders.Temp + "Resume.exe") == stub);
  // Nothing else is written, neither beside the package nor in the temporary folder.
  CHECK(FolderEntries(folders.Packages) == std::vector<std::string>{"Setup.exe"});
  CHECK(FolderEntries(folders.Temp) == std::vector<std::string>{"Resume.exe"});
}

TEST_CASE("a further package is checked without a resume copy; its leading bytes are its own")
{
  TRunFolders folders("further-package");
  std::string path = folders.Packages + "\\extra.kvp";
  // The stub size is nonsense here and must not matter.
  WriteTextFile(path, PackageBytes("any prefix", Cabinet(), 0xFFFFFFF0, 7, 8, 2));
  // Locating a further package succeeds even though ExeName names a file that does not exist.
  Setup.ExeName = folders.Packages + "\\missing-setup.exe";
  auto package = NewPackage(path, false);

  TLocated located = Locate(*package);
  CHECK(located.Result);
  CHECK(located.Boxes.empty());
  CHECK(package->FileName == "extra");
  CHECK(package->TempPath == folders.Temp + "extra\\");
  CHECK(package->PresetupSize == 7);
  CHECK(package->DataSize == 8);
  CHECK(package->Flags == 2);
  // A further package gets no Resume.exe, so the temporary folder stays empty.
  CHECK(FolderEntries(folders.Temp).empty());
}

// With P bytes after good, the marker starts 6 + P bytes from the end. P = 65530 puts it at
// exactly 65536, the first byte searched, while 65531 puts it one byte outside the search. The
// size cases keep good's length but claim one byte more or less.
TEST_CASE("the trailer is found from the end of the file and its size must match")
{
  const std::string cabinet = Cabinet();
  const std::string good = PackageBytes("lead", cabinet, 0, 1, 2, 0);
  const uint32_t goodSize = static_cast<uint32_t>(good.size());
  const std::string bogusTrailer = PackageTrailer(0, 12345, 0, 0, 0);
  struct TCase {
    const char* Name;
    std::string Bytes;
    bool Valid;
  } const cases[] = {
      {"good", good, true},
      {"extra bytes after the trailer", good + std::string(100, 'x'), true},
      {"marker at the first byte of the last 64 KB", good + std::string(65536 - 6, 'x'), true},
      {"marker one byte further out", good + std::string(65536 - 5, 'x'), false},
      {"an earlier marker before the last one", PackageBytes("lead" + bogusTrailer, cabinet, 0), true},
      {"a marker in the extra bytes counts last", good + "xx" + bogusTrailer, false},
      {"a lower-case marker", good.substr(0, good.size() - 6) + "kvpend", false},
      {"no marker at all", good.substr(0, good.size() - 1), false},
      {"package size one too large", PackageBytes("lead", cabinet, 0).substr(0, 4 + cabinet.size()) +
                                          PackageTrailer(0, goodSize + 1, 0, 0, 0), false},
      {"package size one too small", PackageBytes("lead", cabinet, 0).substr(0, 4 + cabinet.size()) +
                                          PackageTrailer(0, goodSize - 1, 0, 0, 0), false},
      {"bytes missing inside the cabinet", good.substr(0, 200) + good.substr(300), false},
      {"truncated before the trailer", good.substr(0, good.size() - 30), false},
      {"empty file", "", false},
      {"five bytes", "KVPEN", false},
      {"only the marker", "KVPEND", false},
      {"a trailer's worth of bytes", PackageTrailer(0, 26, 0, 0, 0), true},
      {"marker without room for a trailer", "1234567KVPEND", false},
  };
  TRunFolders folders("trailers");
  for (const TCase& c : cases) {
    CAPTURE(c.Name);
    std::string path = folders.Packages + "\\case.kvp";
    WriteTextFile(path, c.Bytes);
    auto package = NewPackage(path, false);
    TLocated located = Locate(*package);
    CHECK(located.Result == c.Valid);
    // Every invalid case expects the same "Invalid package" box naming the full path.
    if (c.Valid) CHECK(located.Boxes.empty());
    else CheckBox(located.Boxes, "Invalid package", InvalidText1 + path + InvalidText2);
    // Checking a further package writes nothing to the temporary folder, whether it passes or
    // fails.
    CHECK(FolderEntries(folders.Temp).empty());
  }
}

TEST_CASE("a package larger than 2 GB is checked like any other")
{
  TRunFolders folders("large");
  // 0x80000100 is 256 bytes past 2^31, too large for a signed 32-bit size.
  const uint32_t size = 0x80000100;
  for (bool sizeMatches : {true, false}) {
    CAPTURE(sizeMatches);
    std::string path = folders.Packages + "\\large.kvp";
    {
      // Sparse: only the trailer at the end takes room on the disk.
      TFileHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
      REQUIRE(file);
      LONG high = 0;
      // With a non-null high part, SetFilePointer treats low and high as one 64-bit offset, so the
      // cast to LONG does not turn the offset negative. It returns the new low part. The file ends
      // up exactly `size` bytes long.
      REQUIRE(SetFilePointer(file.Get(), static_cast<LONG>(size - 26), &high, FILE_BEGIN) == size - 26);
      std::string trailer = PackageTrailer(0, sizeMatches ? size : size - 1, 0, 0, 0);
      DWORD written = 0;
      REQUIRE(WriteFile(file.Get(), trailer.data(), 26, &written, nullptr));
    }
    auto package = NewPackage(path, false);
    TLocated located = Locate(*package);
    CHECK(located.Result == sizeMatches);
    CHECK(located.Boxes.size() == (sizeMatches ? 0u : 1u));
    // Deleted after each pass, so the second pass creates a fresh file.
    DeleteFileA(path.c_str());
  }
}

TEST_CASE("a package file that cannot be opened is reported as an invalid package")
{
  TRunFolders folders("locked");
  std::string path = folders.Packages + "\\locked.kvp";
  WriteTextFile(path, PackageBytes("", Cabinet(), 0));
  // Share mode 0 keeps the file exclusively open, so LocatePackage cannot open it while
  // `exclusive` lives.
  TFileHandle exclusive(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  REQUIRE(exclusive);
  auto package = NewPackage(path, false);
  TLocated located = Locate(*package);
  CHECK_FALSE(located.Result);
  CheckBox(located.Boxes, "Invalid package", InvalidText1 + path + InvalidText2);
}

TEST_CASE("the resume copy needs the whole stub")
{
  struct TCase {
    const char* Name;
    uint32_t StubExcess;  // added to the stub's real size in the trailer
    bool TargetIsFolder;
  } const cases[] = {
      {"stub size beyond the end of the file", 0x7FFFFFFF, false},
      {"stub size one byte beyond the end of the file", 0, false},
      {"Resume.exe cannot be written", 0, true},
  };
  for (const TCase& c : cases) {
    CAPTURE(c.Name);
    TRunFolders folders("resume-copy");
    std::string path = folders.Packages + "\\Setup.exe";
    std::string stub = Stub();
    std::string body = stub + Cabinet();
    uint32_t fileSize = static_cast<uint32_t>(body.size() + 26);
    // The first two cases claim fileSize + 1 + excess. With excess 0 that is one byte past the
    // end; with 0x7FFFFFFF it is far beyond it. The third case uses the real stub size.
    uint32_t stubSize = c.TargetIsFolder ? static_cast<uint32_t>(stub.size()) : fileSize + 1 + c.StubExcess;
    WriteTextFile(path, body + PackageTrailer(stubSize, fileSize, 0, 0, 0));
    // Creates a folder named Resume.exe, so writing the copy fails.
    if (c.TargetIsFolder) ForceFolders(folders.Temp + "Resume.exe");
    Setup.ExeName = path;
    auto package = NewPackage(path, true);
    TLocated located = Locate(*package);
    CHECK_FALSE(located.Result);
    CheckBox(located.Boxes, "Error", "Cannot prepare for resuming.");
    CHECK(IsFolder(folders.Temp + "Resume.exe") == c.TargetIsFolder);
    // Only the folder from the third case remains, so a failed copy leaves no partial Resume.exe
    // behind.
    CHECK(FolderEntries(folders.Temp).size() == (c.TargetIsFolder ? 1u : 0u));
  }
}

TEST_CASE("a missing package is offered to the plug-ins before the installation is aborted")
{
  TRunFolders folders("missing");
  std::string elsewhere = MakeTestFolder("missing-elsewhere") + "\\";
  std::string empty = MakeTestFolder("missing-empty") + "\\";
  WriteTextFile(elsewhere + "disk2.kvp", PackageBytes("", Cabinet(), 0, 3, 4, 0));
  // The package is expected where nothing lies. Its real copy is in `elsewhere`, with presetup
  // size 3.
  std::string expectedPath = folders.Packages + "\\disk2.kvp";

  SUBCASE("no plug-in loaded")
  {
    auto package = NewPackage(expectedPath, false);
    TLocated located = Locate(*package);
    CHECK_FALSE(located.Result);
    CHECK(InstallAborted);
    CheckBox(located.Boxes, "File not found", NotFoundText("disk2.kvp"));
  }
  SUBCASE("no plug-in answers: each is asked, each hears of the abort")
  {
    TPackagePlugins plugins({});
    auto package = NewPackage(expectedPath, false);
    TLocated located = Locate(*package);
    CHECK_FALSE(located.Result);
    CHECK(InstallAborted);
    CheckBox(located.Boxes, "File not found", NotFoundText("disk2.kvp"));
    // The request carries the folder where the package was expected, with a trailing backslash,
    // and the abort follows it.
    const std::vector<std::string> expected = {GetPackageEvent(folders.Packages + "\\"), AbortEvent};
    CHECK(plugins.Events("Asker") == expected);
    CHECK(plugins.Events("Other") == expected);
  }
  SUBCASE("a plug-in names the folder, after one that does not hold it; its answer ends the round")
  {
    // Asker first answers with `empty`, which lacks the file, and then with `elsewhere` without
    // its backslash. The located path shows the backslash is added back. Asker's second request
    // carries the folder tried before.
    TPackagePlugins plugins({empty, ExcludeTrailingBackslash(elsewhere)});
    auto package = NewPackage(expectedPath, false);
    TLocated located = Locate(*package);
    CHECK(located.Result);
    CHECK_FALSE(InstallAborted);
    CHECK(located.Boxes.empty());
    CHECK(package->FullFileName == elsewhere + "disk2.kvp");
    CHECK(package->PresetupSize == 3);
    CHECK(plugins.Events("Asker") ==
          std::vector<std::string>{GetPackageEvent(folders.Packages + "\\"), GetPackageEvent(empty)});
    // Asker answers both requests, so Other is never asked.
    CHECK(plugins.Events("Other").empty());
  }
}

TEST_CASE("error boxes belong to the plug-ins' active window")
{
  TRunFolders folders("owned");
  HWND window = CreateWindowExA(0, "STATIC", "active", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  REQUIRE(window);
  std::string path = folders.Packages + "\\bad.kvp";
  // These bytes have no marker, so the package is invalid.
  WriteTextFile(path, "not a package");
  {
    TPackagePlugins plugins({}, window);
    auto package = NewPackage(path, false);
    TLocated located = Locate(*package);
    // The box is owned by the window Asker names in answer to CM_GETACTIVEWINDOW.
    CheckBox(located.Boxes, "Invalid package", InvalidText1 + path + InvalidText2, window);
  }
  DestroyWindow(window);
}

TEST_CASE("the package database is merged into the package and names the pre-setup folder")
{
  TRunFolders folders("database");
  auto package = NewPackage(folders.Packages + "\\Setup.exe", true);
  package->TempPath = folders.Temp;
  package->FileName = "Setup";
  package->Variables->SetParam("Earlier", "kept");

  SUBCASE("a database")
  {
    WithDatabase(folders.Temp,
                 "<anything presetupsize=\"99\"><variables><var name=\"PackageNote\" value=\"from db.pdb\"/>"
                 "<var name=\"Presetup\" value=\"replaced\"/></variables></anything>");
    // The database's variables are merged in, but Presetup is set to TempPath plus "presetup" even
    // when the database gives another value. The presetupsize attribute sets PresetupSize.
    CHECK(LoadPackageDatabase(*package));
    CHECK(VariableValue(*package, "PackageNote") == "from db.pdb");
    CHECK(VariableValue(*package, "Presetup") == folders.Temp + "presetup");
    CHECK(package->PresetupSize == 99);
  }
  SUBCASE("no database file loads nothing")
  {
    CHECK(LoadPackageDatabase(*package));
    CHECK(VariableValue(*package, "Presetup") == folders.Temp + "presetup");
    // Two variables: Earlier and Presetup.
    CHECK(package->Variables->Count() == 2);
  }
  SUBCASE("a broken database raises the parser's error")
  {
    WithDatabase(folders.Temp, "<package><variables></package>");
    // The parser's error reaches the caller as an exception, not as a box.
    CHECK_THROWS_AS(LoadPackageDatabase(*package), TXMLParserError);
  }
  // Whichever subcase ran, FileName and variables set before the load stay as they were.
  CHECK(package->FileName == "Setup");
  CHECK(VariableValue(*package, "Earlier") == "kept");
}

TEST_CASE("a package database file is read whole and deciphered")
{
  std::string folder = MakeTestFolder("database-file") + "\\";
  const std::string text = "<setup>\r\n\t<variables/>\r\n</setup>\r\n";
  WithDatabase(folder, text);
  // The stored bytes differ from the text, but reading them back returns it exactly, including CR
  // LF and the tab. A missing file gives an empty string.
  CHECK(ReadTextFile(folder + "db.pdb") != text);
  CHECK(ReadPackageDatabaseFile(folder + "db.pdb") == text);
  CHECK(ReadPackageDatabaseFile(folder + "none.pdb").empty());
}

TEST_CASE("functions the engine evaluates tell the plug-ins")
{
  // The plug-in host is started before the engine, so both plug-ins hear the evaluated functions.
  TPackagePlugins plugins({});
  StartEngine();
  const std::string appName = MessageBoxSettings.AppName;
  InstallAborted = false;
  std::string result;
  // The result string is not checked; only the effects on InstallAborted and on the plug-ins are.
  Setup.Evaluator->EvaluateExpression(Setup.MainDatabase.get(), "AbortInstall", false, 0, result);
  CHECK(InstallAborted);
  Setup.Evaluator->EvaluateExpression(Setup.MainDatabase.get(), "SetLanguage('FRA')", false, 0, result);
  // Every plug-in hears of both.
  for (const char* id : {"Asker", "Other"})
    CHECK(plugins.Events(id) ==
          std::vector<std::string>{AbortEvent, "EV_LANGUAGECHANGED 7 p=\"FRA\" q=0 thread=main"});
  InstallAborted = false;
  // AppName and the abort flag are put back, so later tests see the values they had before.
  MessageBoxSettings.AppName = appName;
}
