// The action log on Wine's files, registry, ini files and environment: every rollback is
// judged by snapshots of the machine taken before and after, not by the log itself.
#include <doctest/doctest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "database/KVServices.h"
#include "install/Actions.h"
#include "lib/lvFileUtils.h"
#include "lib/lvIniFile.h"
#include "lib/lvRegIni.h"
#include "lib/lvStrUtils.h"
#include "lib/lvUtils2.h"
#include "support/MachineSnapshot.h"
#include "support/MsgBoxWatcher.h"
#include "support/TestProcess.h"

namespace {

// Both test keys are removed when the fixture ends. The snapshots cover this key and the
// environment key only, so anything that rollback leaves below them shows up as a difference.
const char* const TestKey = "HKCU\\Software\\TarvexTest\\Actions";
const char* const EnvironmentKey = "HKCU\\Environment";
// The constructor sets the old variable to "before" and removes the new one. Install then changes
// the first and adds the second, so rollback must both restore a value and delete one.
const char* const OldEnvVar = "TARVEX_ACTIONS_OLD";
const char* const NewEnvVar = "TARVEX_ACTIONS_NEW";

// Each line gets its own trailing newline, so an empty list gives an empty string. The tests
// search this text for value names and print it when a check fails.
std::string Lines(const std::vector<std::string>& lines)
{
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A machine with settings of every kind already in place, and a log bound to a database
// whose backups go to a folder of their own.
struct TMachine {
  // Members are initialised in declaration order, so App and Ini can build on Folder. App ends in
  // a backslash so that file names are appended to it directly.
  std::string Folder = MakeTestFolder("actions");
  std::string App = Folder + "\\app\\";
  std::string Ini = App + "settings.ini";
  // Log is declared after Database, so it is destroyed first. Its Database pointer never outlives
  // the object it points to.
  std::unique_ptr<TkvMainDatabase> Database = TXMLObject::Create<TkvMainDatabase>(nullptr);
  std::unique_ptr<TInstallActions> Log = TXMLObject::Create<TInstallActions>(nullptr);

  TMachine()
  {
    ForceFolders(App);
    ForceFolders(Folder + "\\backup");
    // Backup copies of replaced files land here. The failing-backup test points this at a folder
    // that does not exist.
    Database->TempBackupPath = Folder + "\\backup\\";
    Log->Database = Database.get();

    WriteTextFile(App + "a.txt", "old a");
    // The file gets a fixed old write time, unlike the files written during the test.
    SetLastWriteUtc(App + "a.txt", 2001, 2, 3, 4, 5, 6, 7);
    WriteTextFile(App + "readonly.txt", "kept as it was");
    // The read-only and hidden attributes make the file awkward to replace and to put back exactly
    // as it was.
    SetFileAttributesA((App + "readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    // Install changes S/old, adds the section New, and removes S/keep and Other/x, which leaves
    // Other with no parameters.
    WriteTextFile(Ini, "[S]\r\nold=1\r\nkeep=2\r\n[Other]\r\nx=y\r\n");

    // Leftovers from an earlier run are cleared, so the before snapshot starts from the values
    // written below.
    DeleteRegistryTree(HKEY_CURRENT_USER, "Software\\TarvexTest\\Actions");
    const std::string key = TestKey;
    REQUIRE(RegWriteString(key, "str", "old text"));
    REQUIRE(RegWriteInteger(key, "int", 5));
    REQUIRE(RegWriteBinaryHex(key, "bin", "0102FF"));
    REQUIRE(RegWriteMultiText(key, "mstr", "one\r\ntwo"));
    REQUIRE(RegWriteString(key, "gone", "removed by the installation"));
    REQUIRE(RegWriteExpandString(key + "\\Tree", "expand", "%WINDIR%\\x"));
    // This writes a REG_NONE value with no data at all: zero length and a null pointer.
    REQUIRE(RegWriteData(key + "\\Tree", "none", REG_NONE, 0, nullptr));
    // The empty name makes this the default value of Sub.
    REQUIRE(RegWriteInteger(key + "\\Tree\\Sub", "", 3));
    // Writing a value and then removing it leaves Tree\Empty as a key with no values. Removing
    // Tree must still record that key, so that rollback can create it again.
    REQUIRE(RegWriteString(key + "\\Tree\\Empty", "v", ""));
    REQUIRE(RegRemoveValue(key + "\\Tree\\Empty", "v"));

    REQUIRE(RegWriteString(EnvironmentKey, OldEnvVar, "before"));
    // Not required to succeed, since the variable is normally absent already.
    RegRemoveValue(EnvironmentKey, NewEnvVar);
  }
  ~TMachine()
  {
    // The later tests read ini files back only after this call, so it is what puts pending ini
    // writes on disk. It runs before the keys and variables are cleaned up.
    ReleaseAllIniFiles();
    DeleteRegistryTree(HKEY_CURRENT_USER, "Software\\TarvexTest\\Actions");
    RegRemoveValue(EnvironmentKey, OldEnvVar);
    RegRemoveValue(EnvironmentKey, NewEnvVar);
  }

  // Only the test folder and the two keys are compared. Changes anywhere else on the machine are
  // not judged.
  TMachineSnapshot Snapshot() const { return TakeSnapshot({Folder}, {TestKey, EnvironmentKey}); }

  // As the file phase installs a file: the old one goes, the new content takes its place.
  void InstallFile(const std::string& path, const std::string& content)
  {
    // Folders first: rollback, walking backwards, then finds them empty again.
    Log->CreateDirs(ExtractFilePath(path), true);
    // With nothing holding the file, InUse must be false. That is what makes writing the new
    // content straight to path the right next step.
    TInstallFile* file = Log->AddFile(path, 0, true);
    REQUIRE(file != nullptr);
    REQUIRE_FALSE(file->InUse);
    WriteTextFile(path, content);
  }

  // As the registry phase writes a value, with what rollback needs to put back the old one.
  void WriteReg(const std::string& key, const std::string& name, int type, const std::string& text)
  {
    // CreateKeys records each key it makes. For New\Deep that means both New and New\Deep, so
    // rollback can delete them again.
    Log->CreateKeys(key, true);
    TInstallReg* reg = Log->AddAction<TInstallReg>();
    reg->Key = key;
    reg->Param = name;
    // When Existed is false, rollback has to delete the value rather than rewrite it. This applies
    // to the default value and to New\Deep's "fresh".
    reg->Existed = RegHasValue(key, name);
    if (reg->Existed) {
      reg->OldType = RegValueType(key, name);
      // The old value is kept as text together with its type, so the text form can be written back
      // as the same type.
      RegReadText(key, name, "", reg->OldValue);
    }
    // The DWORD text 4000000000 is above the signed 32-bit range but within the unsigned one.
    REQUIRE(RegWriteText(key, name, type, text));
  }

  // As the ini phase writes a parameter: the file is backed up before its first change.
  void WriteIni(const std::string& section, const std::string& param, const std::string& value)
  {
    // The file is added to the log before its first write, so the backup holds the original text.
    // Later calls find it in the log and add nothing more.
    if (Log->FindFile(Ini) == nullptr) REQUIRE(Log->AddFile(Ini, FlagBit(TkvFlag::dont_log), false) != nullptr);
    REQUIRE(WriteIniString(Ini, section, param, value));
    TInstallIni* ini = Log->AddAction<TInstallIni>();
    ini->IniFile = Ini;
    ini->Section = section;
    ini->Param = param;
  }

  // As the environment step sets a user variable.
  void WriteEnv(const std::string& name, const std::string& value)
  {
    TInstallEnvVar* env = Log->AddAction<TInstallEnvVar>();
    env->Name = name;
    env->Value = value;
    // The old value is read before the write; for the new variable there is nothing to read.
    // Rollback uses it to put back "before".
    env->OldValue = ReadEnvVar(name, false);
    REQUIRE(WriteEnvVar(name, value, false));
  }

  // Changes of every kind, each recorded in the log as it is made.
  void Install()
  {
    // a.txt exists and grows, readonly.txt keeps its attributes while being replaced, new.txt is
    // new, and deep.txt needs two folders that are made first.
    InstallFile(App + "a.txt", "new a, longer than before");
    InstallFile(App + "readonly.txt", "replaced");
    InstallFile(App + "new.txt", "a file the installation adds");
    InstallFile(App + "sub1\\sub2\\deep.txt", "in folders the installation makes");

    const std::string key = TestKey;
    WriteReg(key, "str", REG_SZ, "new text");
    WriteReg(key, "int", REG_DWORD, "4000000000");
    WriteReg(key, "bin", REG_BINARY, "00AA");
    WriteReg(key, "mstr", REG_MULTI_SZ, "three\r\nfour\r\nfive");
    // The empty name writes the key's default value, which did not exist before. In the
    // differences it appears as "[]".
    WriteReg(key, "", REG_SZ, "the default value");
    WriteReg(key + "\\New\\Deep", "fresh", REG_DWORD, "1");
    // Both removals record what they take away before deleting it. Tree carries an expand string,
    // a REG_NONE value, a subkey default and an empty key.
    REQUIRE(Log->RemoveRegValue(key, "gone"));
    REQUIRE(Log->RemoveRegKey(key + "\\Tree"));

    WriteIni("S", "old", "changed");
    WriteIni("New", "param", "1");
    REQUIRE(Log->RemoveIniParam(Ini, "S", "keep"));
    REQUIRE(Log->RemoveIniParam(Ini, "Other", "x"));

    WriteEnv(OldEnvVar, "after");
    WriteEnv(NewEnvVar, "added");
    // The ini changes are flushed to disk so that the snapshot taken next sees them.
    ReleaseAllIniFiles();
  }
};

}  // namespace

TEST_CASE("rollback leaves the machine as it was before the installation")
{
  TMachine machine;
  const TMachineSnapshot before = machine.Snapshot();
  machine.Install();

  // Every change reached the machine, the removals too.
  const TMachineSnapshot installed = machine.Snapshot();
  // Snapshot differences name files by path and registry values in brackets, so a substring check
  // per name is enough to show that each change happened.
  const std::string changes = Lines(before.Differences(installed));
  for (const char* change : {"a.txt", "readonly.txt", "new.txt", "deep.txt", "settings.ini", "[str]", "[int]", "[bin]",
                             "[mstr]", "[]", "[gone]", "Tree", "New\\Deep", OldEnvVar, NewEnvVar}) {
    CAPTURE(change);
    CHECK(changes.find(change) != std::string::npos);
  }
  std::string removed;
  // The default "missing" comes back only if the parameter is really gone.
  ReadIniString(machine.Ini, "S", "keep", removed, "missing");
  CHECK(removed == "missing");
  CHECK_FALSE(RegHasKey(std::string(TestKey) + "\\Tree"));

  // The watcher catches every message box shown while rollback runs. An empty record means no step
  // reported a failure that way.
  TMsgBoxWatcher boxes;
  machine.Log->RollbackAll();
  boxes.Stop();
  CHECK(boxes.Records().empty());
  // RollbackAll empties the log as it undoes it.
  CHECK(machine.Log->Count() == 0);
  const std::vector<std::string> left = before.Differences(machine.Snapshot());
  INFO(Lines(left));
  CHECK(left.empty());
}

TEST_CASE("removed settings are recorded for rollback only, never for the install log")
{
  TMachine machine;
  REQUIRE(machine.Log->RemoveRegValue(TestKey, "gone"));
  REQUIRE(machine.Log->RemoveRegKey(std::string(TestKey) + "\\Tree"));
  REQUIRE(machine.Log->RemoveIniParam(machine.Ini, "S", "keep"));
  // Nothing that is not there is recorded.
  const int recorded = machine.Log->Count();
  // Removing settings that do not exist still succeeds, but the count check below shows that
  // nothing is recorded for them.
  REQUIRE(machine.Log->RemoveRegValue(TestKey, "never there"));
  REQUIRE(machine.Log->RemoveRegKey(std::string(TestKey) + "\\Never"));
  REQUIRE(machine.Log->RemoveIniParam(machine.Folder + "\\absent.ini", "S", "x"));
  CHECK(machine.Log->Count() == recorded);
  // Each removal record has Log false. WriteLog therefore has nothing to write, and the file never
  // appears even after the ini flush.
  for (int i = 0; i < recorded; ++i) CHECK_FALSE(machine.Log->Items(i)->Log);

  const std::string installLog = machine.Folder + "\\install.log";
  machine.Log->WriteLog(installLog);
  ReleaseAllIniFiles();
  CHECK_FALSE(PathExists(installLog));
  machine.Log->RollbackAll();
}

TEST_CASE("a file whose backup copy fails is neither deleted nor overwritten, and the call reports it")
{
  TMachine machine;
  // The backup folder is gone: no copy of the old file can be made.
  machine.Database->TempBackupPath = machine.Folder + "\\no such folder\\";
  const TMachineSnapshot before = machine.Snapshot();
  for (bool remove : {true, false}) {
    CAPTURE(remove);
    // The result is the same whether or not the old file was to be removed: no action is returned
    // and the file is untouched.
    CHECK(machine.Log->AddFile(machine.App + "a.txt", 0, remove) == nullptr);
    CHECK(machine.Log->AddFile(machine.Ini, FlagBit(TkvFlag::dont_log), remove) == nullptr);
    // Removing an ini parameter needs a backup of the ini file first, so it fails too.
    CHECK(machine.Log->RemoveIniParam(machine.Ini, "S", "keep") == false);
  }
  // Failed calls leave no record behind, which is why the rollback below has nothing to undo and
  // shows no box.
  CHECK(machine.Log->Count() == 0);
  CHECK(ReadTextFile(machine.App + "a.txt") == "old a");
  TMsgBoxWatcher boxes;
  machine.Log->RollbackAll();
  boxes.Stop();
  CHECK(boxes.Records().empty());
  const std::vector<std::string> left = before.Differences(machine.Snapshot());
  INFO(Lines(left));
  CHECK(left.empty());
}

TEST_CASE("a file in use keeps its place; its new content waits beside it and rollback drops only that")
{
  TMachine machine;
  const std::string path = machine.App + "a.txt";
  const TMachineSnapshot before = machine.Snapshot();
  {
    // Open without delete sharing, as a running program holds its files.
    TFileHandle held(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    REQUIRE(held);
    TInstallFile* file = machine.Log->AddFile(path, 0, true);
    REQUIRE(file != nullptr);
    CHECK(file->InUse);
    // The waiting file sits in the same folder as its target, with a name that begins with "kv".
    CHECK(SameTextAscii(ExtractFilePath(file->TmpFileName), machine.App));
    CHECK(file->TmpFileName.substr(machine.App.size(), 2) == "kv");
    CHECK(PathExists(file->TmpFileName));
    // A file left waiting for a restart sets the Reboot variable.
    CHECK(GetVariableBool(machine.Database.get(), "Reboot", false));
    WriteTextFile(file->TmpFileName, "the new content");
    CHECK(ReadTextFile(path) == "old a");
    // Rollback runs while the handle is still open, so it must remove only the waiting file. The
    // handle closes at the end of the block, before the snapshot.
    machine.Log->RollbackAll();
  }
  const std::vector<std::string> left = before.Differences(machine.Snapshot());
  INFO(Lines(left));
  CHECK(left.empty());
}

TEST_CASE("rollback walks the log backwards and skips what must stay")
{
  TMachine machine;
  const std::string outer = machine.App + "outer";
  const std::string inner = outer + "\\inner";
  // App exists already, so only outer and inner are made and recorded, outer first.
  machine.Log->CreateDirs(inner + "\\", true);
  REQUIRE(machine.Log->Count() == 2);
  CHECK(dynamic_cast<TInstallFolder*>(machine.Log->Items(0))->Folder == outer);
  CHECK(dynamic_cast<TInstallFolder*>(machine.Log->Items(1))->Folder == inner);
  // Made without a record: rollback leaves it.
  machine.Log->CreateDirs(machine.App + "unlogged", false);
  CHECK(machine.Log->Count() == 2);

  const std::string key = std::string(TestKey) + "\\Made";
  machine.Log->CreateKeys(key + "\\\"a\\b\"\\c\\", true);
  // The quoted part is one step of the path, but two keys to the registry: both recorded.
  const std::vector<std::string> keys = {key, key + "\\\"a", key + "\\\"a\\b\"", key + "\\\"a\\b\"\\c"};
  // Two folder records plus four key records, because Made did not exist before either.
  REQUIRE(machine.Log->Count() == 6);
  for (size_t i = 0; i < keys.size(); ++i)
    CHECK(dynamic_cast<TInstallRegKey*>(machine.Log->Items(static_cast<int>(i) + 2))->Key == keys[i]);

  TInstallFile* kept = machine.Log->AddFile(machine.App + "kept.txt", 0, true);
  // DontRollback makes rollback leave this new file in place.
  kept->DontRollback = true;
  WriteTextFile(machine.App + "kept.txt", "stays");
  // Undoing from the end deletes inner before outer and the deepest key first, so each folder and
  // key is empty when its turn comes.
  machine.Log->RollbackAll();
  CHECK(machine.Log->Count() == 0);
  CHECK(PathExists(machine.App + "kept.txt"));
  // The unlogged folder sits directly in App, not under outer, so it survives.
  CHECK(PathExists(machine.App + "unlogged"));
  CHECK_FALSE(PathExists(outer));
  CHECK_FALSE(RegHasKey(key));
}

TEST_CASE("logged actions write their install-log records; unlogged ones none")
{
  TMachine machine;
  TInstallActions& log = *machine.Log;
  TInstallFile* font = log.AddAction<TInstallFile>();
  font->FileName = "C:\\App\\face.ttf";
  font->FontName = "Face";
  // One action with both flags yields three records: CopyFiles, RegFonts keyed by the font name,
  // and RegServers.
  font->Flags = FlagBit(TkvFlag::reg_font) | FlagBit(TkvFlag::reg_server);
  TInstallFile* unlogged = log.AddAction<TInstallFile>();
  unlogged->FileName = "C:\\App\\quiet.txt";
  // With Log false the file gets no record. The last row of the table expects the "(none)" default
  // for it.
  unlogged->Log = false;
  TInstallReg* reg = log.AddAction<TInstallReg>();
  reg->Key = "HKLM\\Software\\App";
  reg->Param = "Name";
  TInstallIni* ini = log.AddAction<TInstallIni>();
  ini->IniFile = "C:\\App\\app.ini";
  ini->Section = "Main";
  ini->Param = "Size";
  log.AddAction<TInstallShortcut>()->LinkFile = "C:\\Menu\\App.lnk";
  log.AddAction<TInstallFolder>()->Folder = "C:\\App";
  log.AddAction<TInstallRegKey>()->Key = "HKLM\\Software\\App";
  TInstallEnvVar* path = log.AddAction<TInstallEnvVar>();
  path->Name = "PATH";
  path->Value = "C:\\App\\bin";
  // An AddPath variable is written as "1," followed by its value. A plain one is written as "0,"
  // with nothing after the comma, as the APPHOME row expects.
  path->AddPath = true;
  path->SysVar = true;
  TInstallEnvVar* plain = log.AddAction<TInstallEnvVar>();
  plain->Name = "APPHOME";
  plain->Value = "C:\\App";

  const std::string installLog = machine.Folder + "\\install.log";
  log.WriteLog(installLog);
  // The log file is flushed before the records are read back.
  REQUIRE(ReleaseAllIniFiles());
  const struct {
    const char* Section;
    const char* Key;
    const char* Value;
  } records[] = {{"CopyFiles", "C:\\App\\face.ttf", ""},
                 {"RegFonts", "Face", "C:\\App\\face.ttf"},
                 {"RegServers", "C:\\App\\face.ttf", ""},
                 {"AddReg", "HKLM\\Software\\App\\'Name'", ""},
                 {"AddIni", "'C:\\App\\app.ini','Main','Size'", ""},
                 {"Shortcuts", "C:\\Menu\\App.lnk", ""},
                 {"CreateDirs", "C:\\App", ""},
                 {"CreateKeys", "HKLM\\Software\\App", ""},
                 {"EnvVars", "PATH", "1,C:\\App\\bin"},
                 {"EnvVars", "APPHOME", "0,"},
                 {"CopyFiles", "C:\\App\\quiet.txt", "(none)"}};
  for (const auto& record : records) {
    CAPTURE(record.Key);
    std::string value;
    ReadIniString(installLog, record.Section, record.Key, value, "(none)");
    CHECK(value == record.Value);
  }
  // Clear drops the actions without undoing them; their paths were never made on this machine.
  log.Clear();
}

TEST_CASE("the action log's document keeps each action with its class and fields")
{
  auto log = TXMLObject::Create<TInstallActions>(nullptr);
  TInstallFile* file = log->AddAction<TInstallFile>();
  file->FileName = "C:\\App\\a.dll";
  file->BackupFileName = "C:\\Temp\\ABCDEFGH";
  // The table below expects the flags written as names in the order dont_log,shared.
  file->Flags = FlagBit(TkvFlag::shared) | FlagBit(TkvFlag::dont_log);
  file->Existed = true;
  // InUse is run-time state and must not be saved, which the second list of checks confirms.
  file->InUse = true;
  TInstallReg* reg = log->AddAction<TInstallReg>();
  reg->Key = "HKCU\\Software\\App";
  reg->OldType = 4;
  reg->OldValue = "7";
  reg->Log = false;
  log->AddAction<TInstallRemovedRegKey>()->Key = "HKCU\\Software\\App\\Old";
  log->AddAction<TInstallEnvVar>()->DontRollback = true;

  const std::string text = log->SaveToString(InstallActionsRoot);
  for (const char* part : {"<installactions>", "<file ", "flags=\"dont_log,shared\"", "existed=\"1\"", "<reg ",
                           "oldtype=\"4\"", "log=\"0\"", "<removedregkey ", "<envvar ", "dontrollback=\"1\""}) {
    CAPTURE(part);
    CHECK(text.find(part) != std::string::npos);
  }
  // Defaults and run-time state are left out.
  for (const char* part : {"log=\"1\"", "inuse", "tmpfilename", "param="}) {
    CAPTURE(part);
    CHECK(text.find(part) == std::string::npos);
  }

  auto loaded = TXMLObject::Create<TInstallActions>(nullptr);
  loaded->LoadFromString(text, InstallActionsRoot);
  // Loading and saving again must give exactly the same text.
  CHECK(loaded->SaveToString(InstallActionsRoot) == text);
  REQUIRE(loaded->Count() == 4);
  CHECK(dynamic_cast<TInstallFile*>(loaded->Items(0))->BackupFileName == "C:\\Temp\\ABCDEFGH");
  CHECK_FALSE(dynamic_cast<TInstallFile*>(loaded->Items(0))->InUse);
  CHECK(dynamic_cast<TInstallReg*>(loaded->Items(1))->Log == false);
  CHECK(dynamic_cast<TInstallRemovedRegKey*>(loaded->Items(2)) != nullptr);
  CHECK(loaded->Items(3)->DontRollback);

  // The unknown element is skipped along with its nested reg, so only the folder and the regkey
  // are loaded.
  loaded->LoadFromString("<installactions><folder folder=\"C:\\x\"/><unknown a=\"1\"><reg/></unknown>"
                         "<regkey key=\"HKCU\\k\"/></installactions>",
                         InstallActionsRoot);
  REQUIRE(loaded->Count() == 2);
  CHECK(dynamic_cast<TInstallFolder*>(loaded->Items(0))->Folder == "C:\\x");
  CHECK(dynamic_cast<TInstallRegKey*>(loaded->Items(1))->Key == "HKCU\\k");
}

TEST_CASE("saved state loads in a new process, whose rollback restores the machine")
{
  TMachine machine;
  const std::string state = MakeTestFolder("actions-state") + "\\";
  SetVariable(machine.Database.get(), "AppID", "ActionsTest");
  const TMachineSnapshot before = machine.Snapshot();
  machine.Install();
  // Saving writes the database and the action documents into the state folder.
  REQUIRE(machine.Log->SaveInstallState(state));
  CHECK(PathExists(state + MainDBFile));
  CHECK(PathExists(state + InstallActionsFile));
  // This process is gone as far as the machine is concerned: its log is dropped unrolled.
  machine.Log->Clear();

  std::string probe(1, '"');
  // The command line quotes the probe's path and the state folder, and the folder loses its
  // trailing backslash.
  probe += EnvOrFail("TARVEX_BIN") + "\\actions_probe.exe\" \"" + ExcludeTrailingBackslash(state) + '"';
  // Exit code 0 means the probe loaded the state and rolled it back; the snapshot then confirms
  // that the machine matches.
  REQUIRE(RunProgram(probe) == 0);
  const std::vector<std::string> left = before.Differences(machine.Snapshot());
  INFO(Lines(left));
  CHECK(left.empty());

  // A folder whose documents do not load is refused.
  WriteTextFile(state + InstallActionsFile, "<notactions/>");
  // Exit code 1 when the actions document does not load.
  CHECK(RunProgram(probe) == 1);
}
