// The file phase on Wine: packages packed by kvpack, extracted through the real cabinet
// component into real folders, with the test plug-in watching, answering and vetoing.
// Results are judged by the files on disk; rollback by snapshots of the machine.
#include <doctest/doctest.h>

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "database/KVServices.h"
#include "engine/PackageTrailer.h"
#include "install/Actions.h"
#include "install/Engine.h"
#include "install/Files.h"
#include "install/Install.h"
#include "lib/lvFileUtils.h"
#include "lib/lvIniFile.h"
#include "lib/lvRegIni.h"
#include "plugins/KVPlugins.h"
#include "plugins/PlugImpl.h"
#include "support/MachineSnapshot.h"
#include "support/MsgBoxWatcher.h"
#include "support/TestPlugins.h"
#include "support/TestProcess.h"

namespace {

// The shared-file counts live under this key, with one value per full file path.
const char* const SharedDlls = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

std::string Packages() { return EnvOrFail("TARVEX_FILES_PACKAGES"); }
std::string Sources() { return EnvOrFail("TARVEX_FILES_SOURCES"); }
std::string PlainPackage() { return Packages() + "\\plain\\setup.exe"; }

// Last-write time as the package carries it: a DOS date and time in UTC.
DWORD DosTimeOf(const std::string& path)
{
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  REQUIRE(GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data));
  WORD date = 0, time = 0;
  FileTimeToDosDateTime(&data.ftLastWriteTime, &date, &time);
  // The date goes in the high 16 bits and the time in the low ones. Equal values mean the same
  // time to the 2-second resolution of DOS time.
  return static_cast<DWORD>(date) << 16 | time;
}

void SetDosTime(const std::string& path, DWORD dosTime)
{
  FILETIME time = {};
  // SetDosTime is the inverse split. Only the last-write time is set; the creation and access
  // times are left alone.
  DosDateTimeToFileTime(static_cast<WORD>(dosTime >> 16), static_cast<WORD>(dosTime), &time);
  HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  REQUIRE(file != INVALID_HANDLE_VALUE);
  SetFileTime(file, nullptr, nullptr, &time);
  CloseHandle(file);
}

// A main database whose component "core" holds `items` (inner elements of <files>), its
// package read from `packageFile`; the action log backs up into the test's folder and a
// test plug-in watches every event with `script` (none without one).
struct TFilesRun {
  std::string Folder = MakeTestFolder("files");
  std::string Target = Folder + "\\app";
  std::unique_ptr<TkvMainDatabase> Db = TXMLObject::Create<TkvMainDatabase>(nullptr);
  TkvEvaluator Evaluator;
  // Stays null when the run has no script.
  std::unique_ptr<TTestPlugins> Plugins;

  TFilesRun(const std::string& items, const std::optional<std::string>& script,
            const std::string& packageFile = PlainPackage())
  {
    // The language file supplies messages 11 and 20. The failure tests see them as box texts with
    // %s replaced.
    for (const char* sub : {"\\app", "\\backup", "\\gac", "\\fonts", "\\pkg\\lng"}) ForceFolders(Folder + sub);
    WriteTextFile(Folder + "\\pkg\\lng\\ENU.lng",
                  "[Strings]\r\n11=Cannot install file \"%s\".\r\n20=Cannot register shared file \"%s\".\r\n");
    // Items use %Target%, %Source% and %Folder%. There is one main package and one component,
    // core.
    Db->LoadFromString("<kv2project><variables><var name=\"Target\" value=\"" + Target +
                           "\"/><var name=\"Source\" value=\"" + Sources() + "\"/><var name=\"Folder\" value=\"" +
                           Folder + "\"/></variables><packages><package id=\"main\" main=\"1\"/></packages>"
                           "<components><component id=\"core\"><files>" + items +
                           "</files></component></components></kv2project>",
                       "");
    TkvPackage& package = Package();
    package.FullFileName = packageFile;
    package.TempPath = Folder + "\\pkg\\";
    const std::string bytes = ReadTextFile(packageFile);
    // Only a file that ends in a readable trailer gets its pre-setup and data sizes set. A plain
    // cabinet such as pack1.cab keeps the defaults.
    if (const auto marker = FindTrailerMarker(bytes); marker && bytes.size() >= TrailerSize) {
      const TPackageTrailer trailer = DecodeTrailer(std::string_view(bytes).substr(bytes.size() - TrailerSize));
      package.PresetupSize = static_cast<int32_t>(trailer.PresetupSize);
      package.DataSize = static_cast<int32_t>(trailer.DataSize);
    }
    Db->TempBackupPath = Folder + "\\backup\\";
    Db->TempGACPath = Folder + "\\gac\\";
    Db->TempFontsPath = Folder + "\\fonts\\";
    // The engine, the action log and InstallAborted are shared by every run, so each run sets them
    // up here and resets them in the destructor.
    Engine.Database = Db.get();
    Engine.UnpackerPath = TestBinFolder() + "\\unpack.dll";
    Engine.RepairMode = false;
    Engine.LogOn = false;
    InstallAborted = false;
    InstallActions().Database = Db.get();
    InstallEvaluatorHooks(*Db, Evaluator);
    SetConditionsEnabled(true);
    StartPluginHost(nullptr, *Db);
    // An empty script still loads the watching plug-in, which then answers nothing; no script
    // loads none.
    if (!script) return;
    Plugins = std::make_unique<TTestPlugins>(Folder + "\\");
    Plugins->Load(package, "Watch", *script);
  }
  // The plug-ins go first, then whatever is left in the log is rolled back. The database pointers
  // are cleared before the members, Db among them, are destroyed.
  ~TFilesRun()
  {
    Plugins.reset();
    SetConditionsEnabled(false);
    InstallActions().RollbackAll();
    InstallActions().Database = nullptr;
    Engine.Database = nullptr;
    Engine.LogOn = false;
    InstallAborted = false;
    ReleaseAllIniFiles();
  }

  TkvPackage& Package() { return *Db->Packages->Items(0); }

  // The events of the plug-in whose line begins with `name`, without their thread.
  std::vector<std::string> Events(const std::string& name) const
  {
    std::vector<std::string> events;
    for (const std::string& event : Plugins->Events("Watch"))
      if (event.rfind(name + " ", 0) == 0) events.push_back(event.substr(0, event.rfind(" thread=")));
    return events;
  }
  bool Sent(const std::string& line) const
  {
    // The first word of the line selects the events to search, and the match must be exact.
    const std::string name = line.substr(0, line.find(' '));
    const std::vector<std::string> events = Events(name);
    return std::find(events.begin(), events.end(), line) != events.end();
  }
};

std::string Lines(const std::vector<std::string>& lines)
{
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string Source(const std::string& name) { return Sources() + "\\" + name; }

}  // namespace

TEST_CASE("cabinet entries go to the items that take them, exactly and by wildcard, at the sources' times")
{
  TFilesRun run(R"(<file id="readme" src="readme.txt" dst="%Target%\readme.txt"/>
      <file id="notes" src="notes" dst="%Target%\docs\Notes"/>
      <file id="libs" src="lib\*.dll" dst="%Target%\lib\*.dll"/>
      <file id="assets" src="ASSETS\*" dst="%Target%\art\"/>
      <file id="never" src="asm.dll" dst="%Target%\never.dll" condition="0"/>)",
                "");
  // An older readme at the target must be replaced.
  WriteTextFile(run.Target + "\\readme.txt", "an older readme");
  SetLastWriteUtc(run.Target + "\\readme.txt", 1999, 1, 1, 0, 0, 0);
  const TMachineSnapshot before = TakeSnapshot({run.Target}, {});

  REQUIRE(CopyPackageFiles());

  const struct {
    const char* Installed;
    const char* Source;
  } files[] = {
      {"readme.txt", "readme.txt"},        {"docs\\Notes", "NOTES"},
      {"lib\\one.dll", "lib\\one.dll"},    {"lib\\two.dll", "lib\\two.dll"},
      {"art\\a.txt", "assets\\a.txt"},     {"art\\sub\\b.txt", "assets\\sub\\b.txt"},
      {"art\\sub\\deep\\c.dat", "assets\\sub\\deep\\c.dat"},
  };
  for (const auto& file : files) {
    CAPTURE(std::string(file.Installed));
    const std::string installed = run.Target + "\\" + file.Installed;
    CHECK(ReadTextFile(installed) == ReadTextFile(Source(file.Source)));
    CHECK(DosTimeOf(installed) == DosTimeOf(Source(file.Source)));
  }
  // Exactly four entries, so the item with condition 0 installed nothing.
  CHECK(FolderEntries(run.Target) == std::vector<std::string>{"art", "docs", "lib", "readme.txt"});
  // Entries no item takes are reported as skipped and still counted.
  CHECK(run.Sent(R"(EV_PROCESSITEM 14 skipped=1 {"data\core\asm.dll" size=13 remove=0})"));
  const std::vector<std::string> processed = run.Events("EV_PROCESSITEM");
  CHECK(std::any_of(processed.begin(), processed.end(), [](const std::string& event) {
    // Only the start of the line is matched here; the rest of db.pdb's event is not checked.
    return event.rfind(R"(EV_PROCESSITEM 14 skipped=1 {"db.pdb" )", 0) == 0;
  }));
  CHECK(run.Sent("EV_PROCESSITEM 14 skipped=0 {\"" + run.Target + "\\lib\\two.dll\" size=30 remove=0}"));
  CHECK(run.Sent("EV_AFTERPROCESSITEM 13 kind=0 {\"" + run.Target + "\\art\\sub\\deep\\c.dat\" size=21 remove=0}"));
  // Progress only when a percentage changes, and all of it at the end.
  const std::vector<std::string> progress = run.Events("EV_FILEINSTALLPROGRESS");
  REQUIRE(!progress.empty());
  // No two progress events in a row are equal.
  CHECK(std::adjacent_find(progress.begin(), progress.end()) == progress.end());
  CHECK(progress.back() == "EV_FILEINSTALLPROGRESS 15 p=100 q=100");

  InstallActions().RollbackAll();
  CHECK(before.Differences(TakeSnapshot({run.Target}, {})).empty());
}

TEST_CASE("the copy rules by time, size, flags and the version-conflict answers")
{
  enum TExisting { Older, Newer, Same, SameTimeOtherSize };
  const struct {
    const char* Name;
    const char* Flags;
    TExisting Existing;
    bool Repair;
    const char* Script;
    bool Copied;
    size_t Conflicts;
  } cases[] = {
      {"older", "", Older, false, "", true, 0},
      {"newer, dont_ask", "dont_ask", Newer, false, "answer EV_VERSIONCONFLICT 2", false, 0},
      {"newer, kept by answer 1", "", Newer, false, "answer EV_VERSIONCONFLICT 1", false, 1},
      {"newer, no answer keeps it", "", Newer, false, "", false, 1},
      {"newer, overwritten by answer 2", "", Newer, false, "answer EV_VERSIONCONFLICT 2", true, 1},
      {"same time and size", "", Same, false, "", false, 0},
      {"same time and size, repair", "", Same, true, "", true, 0},
      {"same time, other size", "", SameTimeOtherSize, false, "", true, 0},
      {"newer, no_version", "no_version", Newer, false, "", true, 0},
      {"older, dont_overwrite", "dont_overwrite", Older, false, "", false, 0},
  };
  for (const auto& c : cases) {
    CAPTURE(std::string(c.Name));
    // Each case gets a fresh run, so plug-in events and the log do not carry over between cases.
    TFilesRun run(std::string("<file id=\"readme\" src=\"readme.txt\" dst=\"%Target%\\readme.txt\" flags=\"") + c.Flags +
                      "\"/>",
                  c.Script);
    const std::string target = run.Target + "\\readme.txt";
    const std::string source = ReadTextFile(Source("readme.txt"));
    // "Same" is an exact copy of the source, "SameTimeOtherSize" is one byte longer, and the
    // others differ outright.
    const std::string existing = c.Existing == Same ? source : c.Existing == SameTimeOtherSize ? source + "!" : "mine";
    WriteTextFile(target, existing);
    const DWORD sourceTime = DosTimeOf(Source("readme.txt"));
    if (c.Existing == Older) SetLastWriteUtc(target, 1999, 1, 1, 0, 0, 0);
    else if (c.Existing == Newer) SetLastWriteUtc(target, 2099, 1, 1, 0, 0, 0);
    else SetDosTime(target, sourceTime);
    // RepairMode is global state; the next run's constructor sets it back to false.
    Engine.RepairMode = c.Repair;

    REQUIRE(CopyPackageFiles());
    CHECK(ReadTextFile(target) == (c.Copied ? source : existing));
    CHECK(run.Events("EV_VERSIONCONFLICT").size() == c.Conflicts);
    if (c.Conflicts) CHECK(run.Sent("EV_VERSIONCONFLICT 18 p=\"" + target + "\" q=0"));
  }
}

TEST_CASE("versions decide before times: the package's version against the installed file's resource")
{
  const struct {
    const char* Name;
    const char* Installed;  // the version of the library that stands at the target
    const char* Packed;     // the version the package records for the entry ("": none)
    int InstalledYear;
    bool Copied;
    size_t Conflicts;
  } cases[] = {
      {"a higher version replaces a newer file", "1_2_3_4", "1.2.3.5", 2099, true, 0},
      {"a lower version asks even over an older file", "1_2_3_5", "1.2.3.4", 1999, false, 1},
      {"the same version with another size replaces it", "1_2_3_4", "1.2.3.4", 2099, true, 0},
      {"without a packed version the times decide", "1_2_3_4", "", 2099, false, 1},
  };
  for (const auto& c : cases) {
    CAPTURE(std::string(c.Name));
    TFilesRun run(R"(<file id="readme" src="readme.txt" dst="%Target%\readme.txt"/>)", "");
    // The package records a version for the entry core\readme.txt. An empty version counts as
    // none.
    auto info = TXMLObject::Create<TkvFileInfo>(run.Package().FileInfos.get());
    info->SetName("core\\readme.txt");
    info->Version = c.Packed;
    run.Package().FileInfos->Add(std::move(info));
    const std::string target = run.Target + "\\readme.txt";
    const std::string library = TestBinFolder() + "\\regtest_version_" + c.Installed + ".dll";
    // The file at the target is a library whose version resource gives the installed version.
    REQUIRE(CopyFileA(library.c_str(), target.c_str(), FALSE));
    SetLastWriteUtc(target, static_cast<WORD>(c.InstalledYear), 1, 1, 0, 0, 0);

    REQUIRE(CopyPackageFiles());
    CHECK(ReadTextFile(target) == (c.Copied ? ReadTextFile(Source("readme.txt")) : ReadTextFile(library)));
    CHECK(run.Events("EV_VERSIONCONFLICT").size() == c.Conflicts);
  }
}

TEST_CASE("after the answers 3 and 4 no further version conflict is asked")
{
  const struct {
    const char* Answer;
    bool Copied;
  } cases[] = {{"3", false}, {"4", true}};
  for (const auto& c : cases) {
    CAPTURE(std::string(c.Answer));
    TFilesRun run(R"(<file id="readme" src="readme.txt" dst="%Target%\readme.txt"/>
        <file id="notes" src="NOTES" dst="%Target%\NOTES"/>)",
                  std::string("answer EV_VERSIONCONFLICT ") + c.Answer);
    for (const char* name : {"readme.txt", "NOTES"}) {
      WriteTextFile(run.Target + "\\" + name, "mine");
      SetLastWriteUtc(run.Target + "\\" + name, 2099, 1, 1, 0, 0, 0);
    }
    REQUIRE(CopyPackageFiles());
    // Both targets are newer, yet the question is asked only once. With 3 NOTES stays as it was;
    // with 4 it is replaced.
    CHECK(run.Events("EV_VERSIONCONFLICT").size() == 1);
    CHECK((ReadTextFile(run.Target + "\\NOTES") == ReadTextFile(Source("NOTES"))) == c.Copied);
  }
}

TEST_CASE("a new file is recorded as new, an installed one is backed up, with or without plug-ins")
{
  for (const bool installed : {false, true})
    for (const bool watched : {false, true}) {
      CAPTURE(installed);
      CAPTURE(watched);
      TFilesRun run(R"(<file id="readme" src="readme.txt" dst="%Target%\readme.txt"/>)",
                    watched ? std::optional<std::string>("") : std::nullopt);
      const std::string target = run.Target + "\\readme.txt";
      if (installed) {
        WriteTextFile(target, "the user's own readme");
        SetLastWriteUtc(target, 1999, 1, 1, 0, 0, 0);
      }
      const TMachineSnapshot before = TakeSnapshot({run.Target}, {});

      REQUIRE(CopyPackageFiles());
      CHECK(ReadTextFile(target) == ReadTextFile(Source("readme.txt")));
      const TInstallFile* action = InstallActions().FindFile(target);
      REQUIRE(action != nullptr);
      // A new file has no backup and an existing one has, so the two checks agree in every
      // combination.
      CHECK(action->Existed == installed);
      CHECK(action->BackupFileName.empty() != installed);
      InstallActions().RollbackAll();
      CHECK(before.Differences(TakeSnapshot({run.Target}, {})).empty());
    }
}

TEST_CASE("what the phase put into a folder it made is there for later items, with or without plug-ins")
{
  const struct {
    const char* Name;
    const char* Items;
    bool Installed;
    const char* Kept;  // below the target: the file that comes out, and its source
    const char* Source;
    const char* Box;  // the error box's text, if any
  } cases[] = {
      {"the same target twice", R"(<file id="one" src="lib\one.dll" dst="%Target%\new\same.dll"/>
          <file id="two" src="lib\two.dll" dst="%Target%\new\SAME.DLL" flags="dont_overwrite"/>)",
       true, "new\\same.dll", "lib\\one.dll", nullptr},
      // The entries come in the order readme.txt, NOTES, lib\one.dll.
      {"a file where a folder was made", R"(<file id="readme" src="readme.txt" dst="%Target%\new\readme.txt"/>
          <file id="notes" src="NOTES" dst="%Target%\new\x\NOTES"/>
          <file id="one" src="lib\one.dll" dst="%Target%\new\x"/>)",
       false, "new\\x\\NOTES", "NOTES", "Cannot install file \"x\"."},
  };
  for (const auto& c : cases)
    for (const bool watched : {false, true}) {
      CAPTURE(std::string(c.Name));
      CAPTURE(watched);
      TFilesRun run(c.Items, watched ? std::optional<std::string>("") : std::nullopt);
      TMsgBoxWatcher watcher;
      CHECK(CopyPackageFiles() == c.Installed);
      watcher.Stop();
      CHECK(ReadTextFile(run.Target + "\\" + c.Kept) == ReadTextFile(Source(c.Source)));
      const std::vector<TBoxRecord> boxes = watcher.Records();
      REQUIRE(boxes.size() == (c.Box ? 1u : 0u));
      if (c.Box) CHECK(boxes[0].Text == c.Box);
    }
}

TEST_CASE("a file whose backup fails stays untouched and fails the phase with message 11")
{
  TFilesRun run(R"(<file id="readme" src="readme.txt" dst="%Target%\readme.txt"/>)", "");
  const std::string target = run.Target + "\\readme.txt";
  WriteTextFile(target, "the user's own readme");
  SetLastWriteUtc(target, 1999, 1, 1, 0, 0, 0);
  // The existing readme needs a backup, which now cannot be made.
  run.Db->TempBackupPath = run.Folder + "\\no such folder\\";
  const TMachineSnapshot before = TakeSnapshot({run.Target}, {});

  TMsgBoxWatcher watcher;
  CHECK_FALSE(CopyPackageFiles());
  watcher.Stop();

  CHECK(ReadTextFile(target) == "the user's own readme");
  const std::vector<TBoxRecord> boxes = watcher.Records();
  REQUIRE(boxes.size() == 1);
  // Message 11 names only the file, not its full path.
  CHECK(boxes[0].Text == "Cannot install file \"readme.txt\".");
  CHECK(boxes[0].Icon == TBoxIcon::Error);
  // This failure also sends the abort event, unlike a missing external file.
  CHECK(run.Sent("EV_ABORTINSTALL 23 p=0 q=0"));
  InstallActions().RollbackAll();
  CHECK(before.Differences(TakeSnapshot({run.Target}, {})).empty());
}

TEST_CASE("a file in use is extracted beside its target for the restart")
{
  TFilesRun run(R"(<file id="readme" src="readme.txt" dst="%Target%\readme.txt"/>)", "");
  const std::string target = run.Target + "\\readme.txt";
  WriteTextFile(target, "in use");
  SetLastWriteUtc(target, 1999, 1, 1, 0, 0, 0);
  const TMachineSnapshot before = TakeSnapshot({run.Target}, {});
  HANDLE held = CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  REQUIRE(held != INVALID_HANDLE_VALUE);

  const bool copied = CopyPackageFiles();
  // The action is looked up and the handle closed before any REQUIRE, so a failing check does not
  // leave the file held.
  TInstallFile* action = InstallActions().FindFile(target);
  CloseHandle(held);

  REQUIRE(copied);
  REQUIRE(action != nullptr);
  CHECK(action->InUse);
  CHECK(ExtractFilePath(action->TmpFileName) == run.Target + "\\");
  CHECK(ReadTextFile(action->TmpFileName) == ReadTextFile(Source("readme.txt")));
  CHECK(ReadTextFile(target) == "in use");
  CHECK(GetVariableBool(run.Db.get(), "Reboot", false));
  InstallActions().RollbackAll();
  CHECK(before.Differences(TakeSnapshot({run.Target}, {})).empty());
}

TEST_CASE("shared files are counted once per installation, an uncounted existing file as used already")
{
  const struct {
    const char* Name;
    bool Exists;
    bool InLog;
    int Count;
  } cases[] = {
      {"new file", false, false, 1},
      {"existing uncounted file", true, false, 2},
      {"already in this installation's log", true, true, 0},
  };
  for (const auto& c : cases) {
    CAPTURE(std::string(c.Name));
    TFilesRun run(R"(<file id="readme" src="readme.txt" dst="%Target%\readme.txt" flags="shared"/>)", "");
    const std::string target = run.Target + "\\readme.txt";
    // Windows always has the key; a fresh Wine prefix may not.
    HKEY key = nullptr;
    // The key is created if it is missing, so that the counts can be read and compared.
    REQUIRE(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs", &key) ==
            ERROR_SUCCESS);
    RegCloseKey(key);
    // Any count left by an earlier case is removed first.
    RegRemoveValue(SharedDlls, target);
    if (c.Exists) {
      WriteTextFile(target, "old");
      SetLastWriteUtc(target, 1999, 1, 1, 0, 0, 0);
    }
    Engine.LogOn = true;
    Engine.InstallLogPath = run.Folder + "\\install.log";
    // A target already listed under SharedFiles is not counted again: RegReadInteger's default 0
    // means no count was written.
    if (c.InLog) WriteTextFile(Engine.InstallLogPath, "[SharedFiles]\r\n" + target + "=\r\n");
    const TMachineSnapshot before = TakeSnapshot({run.Target}, {SharedDlls});

    REQUIRE(CopyPackageFiles());
    CHECK(RegReadInteger(SharedDlls, target, 0) == c.Count);
    std::string logged;
    ReadIniString(Engine.InstallLogPath, "SharedFiles", target, logged, "<missing>");
    // With the "<missing>" default, an empty result means the entry is present with no value in
    // every case.
    CHECK(logged.empty());
    ReleaseAllIniFiles();

    InstallActions().RollbackAll();
    CHECK(Lines(before.Differences(TakeSnapshot({run.Target}, {SharedDlls}))) == "");
  }
}

TEST_CASE("remove items take the files their mask matches, a plug-in may keep one, and rollback restores them")
{
  TFilesRun run(R"(<file id="old" dst="%Target%\old\*.tmp" action="remove"/>
      <file id="never" dst="%Target%\old\*.txt" action="remove" condition="0"/>)",
                "answer-once EV_BEFOREPROCESSITEM 1");
  ForceFolders(run.Target + "\\old");
  for (const char* name : {"a.tmp", "b.tmp", "c.tmp", "keep.txt"}) WriteTextFile(run.Target + "\\old\\" + name, name);
  const TMachineSnapshot before = TakeSnapshot({run.Target}, {});

  REQUIRE(ForEachComponent(RemoveFileItems, 0));
  // The two left are the vetoed .tmp file and keep.txt. The .txt mask's item has condition 0 and
  // removes nothing.
  CHECK(FolderEntries(run.Target + "\\old").size() == 2);  // the vetoed one and keep.txt
  CHECK(PathExists(run.Target + "\\old\\keep.txt"));
  CHECK(run.Events("EV_BEFOREPROCESSITEM").size() == 3);
  CHECK(run.Events("EV_AFTERPROCESSITEM").size() == 2);
  CHECK(run.Events("EV_BEFOREPROCESSITEM")[0].find("remove=1}") != std::string::npos);

  InstallActions().RollbackAll();
  CHECK(before.Differences(TakeSnapshot({run.Target}, {})).empty());
}

TEST_CASE("external files: one, by wildcard with subfolders, an empty folder, and a missing one")
{
  SUBCASE("copied")
  {
    // External sources are read from disk rather than the package, with a single file, a wildcard
    // tree and an empty folder.
    TFilesRun run(R"(<file id="one" src="%Source%\readme.txt" dst="%Target%\ext\read.me" flags="external"/>
        <file id="tree" src="%Source%\assets\*" dst="%Target%\ext\art\" flags="external"/>
        <file id="empty" src="%Folder%\empty\*" dst="%Target%\ext\empty\" flags="external"/>)",
                  "");
    ForceFolders(run.Folder + "\\empty");
    const TMachineSnapshot before = TakeSnapshot({run.Target}, {});
    REQUIRE(CopyPackageFiles());
    for (const auto& [installed, source] : std::vector<std::pair<std::string, std::string>>{
             {"read.me", "readme.txt"}, {"art\\a.txt", "assets\\a.txt"}, {"art\\sub\\b.txt", "assets\\sub\\b.txt"},
             {"art\\sub\\deep\\c.dat", "assets\\sub\\deep\\c.dat"}}) {
      CAPTURE(installed);
      CHECK(ReadTextFile(run.Target + "\\ext\\" + installed) == ReadTextFile(Source(source)));
      CHECK(DosTimeOf(run.Target + "\\ext\\" + installed) == DosTimeOf(Source(source)));
    }
    // The empty source folder still yields an empty target folder.
    CHECK(IsFolder(run.Target + "\\ext\\empty"));
    InstallActions().RollbackAll();
    CHECK(before.Differences(TakeSnapshot({run.Target}, {})).empty());
  }
  SUBCASE("missing")
  {
    TFilesRun run(R"(<file id="gone" src="%Folder%\gone.txt" dst="%Target%\gone.txt" flags="external"/>)", "");
    TMsgBoxWatcher watcher;
    CHECK_FALSE(CopyPackageFiles());
    watcher.Stop();
    const std::vector<TBoxRecord> boxes = watcher.Records();
    REQUIRE(boxes.size() == 1);
    // For an external file the box names the full source path.
    CHECK(boxes[0].Text == "Cannot install file \"" + run.Folder + "\\gone.txt\".");
    CHECK(boxes[0].Caption == "Error");
    // The phase fails, but the install is not aborted and no abort event is sent.
    CHECK_FALSE(InstallAborted);
    CHECK(run.Events("EV_ABORTINSTALL").empty());
  }
}

TEST_CASE("the next cabinet of a spanning package comes from the folder a plug-in names")
{
  const std::string items = R"(<file id="one" src="one.txt" dst="%Target%\one.txt"/>
      <file id="split" src="split.bin" dst="%Target%\split.bin"/>)";
  SUBCASE("answered")
  {
    // The plug-in's answer names the folder where the next cabinet can be found.
    TFilesRun run(items, "answer EV_GETPACKAGE \"" + Packages() + "\\disk2\"", Packages() + "\\span\\pack1.cab");
    REQUIRE(CopyPackageFiles());
    for (const char* name : {"one.txt", "split.bin"})
      CHECK(ReadTextFile(run.Target + "\\" + name) == ReadTextFile(Packages() + "\\sources\\" + name));
    // The request names pack2.cab, and its buffer arrives pre-filled with the folder of the
    // current cabinet.
    CHECK(run.Sent("EV_GETPACKAGE 19 p=\"pack2.cab\" buffer=\"" + Packages() + "\\span\\\" zero-filled=1"));
  }
  SUBCASE("unanswered")
  {
    TFilesRun run(items, "", Packages() + "\\span\\pack1.cab");
    const TMachineSnapshot before = TakeSnapshot({run.Target}, {});
    // Without an answer the next cabinet cannot be found, so the phase fails and sends the abort
    // event.
    CHECK_FALSE(CopyPackageFiles());
    CHECK_FALSE(run.Events("EV_ABORTINSTALL").empty());
    InstallActions().RollbackAll();
    CHECK(before.Differences(TakeSnapshot({run.Target}, {})).empty());
  }
}

TEST_CASE("fonts are placed in their temporary folder and recorded, assemblies handed to gacutil from theirs")
{
  TFilesRun run(R"(<file id="face" src="face.txt" dst="%Target%\fonts\face.txt" flags="reg_font"/>
      <file id="asm" src="asm.dll" dst="%GAC%\asm.dll"/>)",
                "");
  // The package's gacutil.exe is the stand-in, which records its arguments.
  REQUIRE(CopyFileA((TestBinFolder() + "\\standin.exe").c_str(), (run.Folder + "\\pkg\\gacutil.exe").c_str(), FALSE));
  const std::string record = run.Folder + "\\record.txt";
  TEnvVar recordVariable("TARVEX_STANDIN_RECORD", record);
  SetVariable(run.Db.get(), "AppID", "TarvexFiles");
  SetVariable(run.Db.get(), "AppName", "Files Check");
  REQUIRE(CopyPackageFiles());
  CHECK(ReadTextFile(run.Folder + "\\fonts\\face.txt") == ReadTextFile(Source("readme.txt")));
  // A font goes only to the temporary fonts folder; the action's temporary name points there.
  CHECK_FALSE(PathExists(run.Target + "\\fonts\\face.txt"));
  const TInstallFile* font = InstallActions().FindFile(run.Target + "\\fonts\\face.txt");
  REQUIRE(font != nullptr);
  CHECK(font->TmpFileName == run.Folder + "\\fonts\\face.txt");
  const std::vector<std::string> gac = FolderEntries(run.Folder + "\\gac");
  REQUIRE(gac.size() == 1);
  // The assembly is placed one level down, in a folder whose name has 8 characters.
  CHECK(gac[0].size() == 8);
  const std::string assembly = run.Folder + "\\gac\\" + gac[0] + "\\asm.dll";
  CHECK(ReadTextFile(assembly) == ReadTextFile(Source("lib\\one.dll")));
  const std::string arguments = "/ir \"" + assembly + "\" OPAQUE \"TarvexFiles\" \"Files Check\"";
  // The record must begin with the program name and the exact arguments, each followed by "|".
  CHECK(ReadTextFile(record).rfind("gacutil.exe|" + arguments + "|", 0) == 0);
}

TEST_CASE("a plug-in vetoes one item, and its abort stops the walk")
{
  const std::string items = R"(<file id="readme" src="readme.txt" dst="%Target%\readme.txt"/>
      <file id="notes" src="NOTES" dst="%Target%\NOTES"/>)";
  SUBCASE("veto")
  {
    // The veto skips readme.txt but not NOTES, and the phase still succeeds.
    TFilesRun run(items, "answer-once EV_BEFOREPROCESSITEM 1");
    REQUIRE(CopyPackageFiles());
    CHECK_FALSE(PathExists(run.Target + "\\readme.txt"));
    CHECK(PathExists(run.Target + "\\NOTES"));
    CHECK(run.Sent("EV_PROCESSITEM 14 skipped=1 {\"" + run.Target + "\\readme.txt\" size=25 remove=0}"));
  }
  SUBCASE("abort")
  {
    // The abort after the first item leaves readme.txt installed, keeps NOTES from being made, and
    // fails the phase.
    TFilesRun run(items, "on EV_AFTERPROCESSITEM call CM_ABORTINSTALL 0 0");
    CHECK_FALSE(CopyPackageFiles());
    CHECK(PathExists(run.Target + "\\readme.txt"));
    CHECK_FALSE(PathExists(run.Target + "\\NOTES"));
  }
}
