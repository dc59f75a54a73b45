// The server and font phases on Wine: real self-registering libraries and type libraries,
// real TrueType fonts from the DejaVu family, the fonts key of the machine, with the test
// plug-in watching and vetoing. The action log is filled as the file phase leaves it;
// rollback is judged by snapshots of the machine.
#include <doctest/doctest.h>

#include <windows.h>

#include <sstream>
#include <string>
#include <vector>

#include "database/KVServices.h"
#include "install/Actions.h"
#include "install/Engine.h"
#include "install/Install.h"
#include "install/Registrations.h"
#include "lib/lvFileUtils.h"
#include "lib/lvIniFile.h"
#include "lib/lvRegIni.h"
#include "lib/lvStrUtils.h"
#include "plugins/KVPlugins.h"
#include "plugins/PlugImpl.h"
#include "support/MachineSnapshot.h"
#include "support/MsgBoxWatcher.h"
#include "support/TestPlugins.h"
#include "support/TestProcess.h"

namespace {

// Key of the test type library; the tests read the win32 path of its version 1.0, locale 0 below
// it.
const char* const TypeLibKey = "HKCR\\TypeLib\\{313F66E7-81B9-4459-90E2-EF5ED07A5397}";
// Each test server records itself below this key in a subkey named after its file, with a Path
// value. Its first five characters, "HKCU\\", are cut off where the key is created.
const char* const RegisteredKey = "HKCU\\Software\\TarvexTests\\lib_utils\\Registered";
// The machine's fonts key, whose values map a display name with " (TrueType)" to a file. The file
// is bare for the Fonts folder and a full path elsewhere, as the font tests check.
const char* const FontsKeyNT = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
const char* const SansName = "Tarvex Sans (TrueType)";
const char* const SerifName = "Tarvex Serif (TrueType)";

// Path of a built test binary in the test bin folder.
std::string Bin(const std::string& name) { return TestBinFolder() + "\\" + name; }

// A DejaVu font of the machine renamed "Tarvex" throughout its name table: a real TrueType
// font that neither the system's font list nor the fonts key knows yet, so that what the
// font phase adds shows. Written to the test's `folder` under `fileName`; returns its path.
std::string TarvexFont(const std::string& dejaVuFile, const std::string& folder, const std::string& fileName)
{
  // The name table holds names both as single-byte text and as big-endian UTF-16, a zero byte
  // before each character. The length 12 keeps the embedded zeros that a C-string constructor
  // would stop at. Both words have six characters, so the replacement leaves every offset and
  // length in the font file unchanged.
  const std::string wideDejaVu("\0D\0e\0j\0a\0V\0u", 12);
  const std::string wideTarvex("\0T\0a\0r\0v\0e\0x", 12);
  const std::string font = ReadTextFile(EnvOrFail("TARVEX_DEJAVU") + "\\" + dejaVuFile);
  const std::string path = folder + "\\" + fileName;
  WriteTextFile(path, ReplaceAll(ReplaceAll(font, "DejaVu", "Tarvex"), wideDejaVu, wideTarvex));
  return path;
}

// Each line gets its own "\n"; an empty list gives "", which is what the rollback comparisons
// expect when nothing differs.
std::string Lines(const std::vector<std::string>& lines)
{
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string Text(const std::string& key, const std::string& name)
{
  std::string text;
  // "<missing>" is returned when the value is absent, so a check against a path fails with a
  // readable result.
  RegReadText(key, name, "<missing>", text);
  return text;
}

void Copy(const std::string& source, const std::string& target)
{
  INFO(source, " -> ", target);
  // FALSE lets the copy overwrite an existing target; a failed copy stops the test with both paths
  // shown.
  REQUIRE(CopyFileA(source.c_str(), target.c_str(), FALSE));
}

// Splits on any whitespace; an empty text gives an empty list.
std::vector<std::string> SplitWords(const std::string& text)
{
  std::istringstream words(text);
  std::vector<std::string> list;
  for (std::string word; words >> word;) list.push_back(word);
  return list;
}

int CALLBACK CountFamily(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM found)
{
  // Called once for each face of the family; returning nonzero keeps the enumeration going, so
  // `found` ends as the count of faces.
  ++*reinterpret_cast<int*>(found);
  return 1;
}

// Whether the system lists the font family for drawing.
bool FamilyEnumerable(const std::string& family)
{
  HDC screen = GetDC(nullptr);
  int found = 0;
  // Given a family name, only that family's faces reach the callback, so the count is zero for an
  // unknown family.
  EnumFontFamiliesA(screen, family.c_str(), CountFamily, reinterpret_cast<LPARAM>(&found));
  ReleaseDC(nullptr, screen);
  return found > 0;
}

// A main database whose first package's temporary folder is the test's; its Fonts folder
// is the test's own, so that the machine's fonts stay as they are. The action log backs up
// into the test's folder and a test plug-in watches every event with `script`.
struct TRegsRun {
  // Members initialize in declaration order, so Folder is made before the paths built from it.
  std::string Folder = MakeTestFolder("regs");
  std::string App = Folder + "\\app";
  std::string Fonts = Folder + "\\Fonts";
  std::string TempFonts = Folder + "\\tmpfonts";
  std::string Sources = Folder + "\\src";
  std::unique_ptr<TkvMainDatabase> Db = TXMLObject::Create<TkvMainDatabase>(nullptr);
  TkvEvaluator Evaluator;
  // Made in the constructor only after the plug-in host has started; released first in the
  // destructor.
  std::unique_ptr<TTestPlugins> Plugins;
  std::string Sans, Serif;  // the fonts "Tarvex Sans" and "Tarvex Serif"

  explicit TRegsRun(const std::string& script = "")
  {
    // Creates the backup and package folders too, which the database paths set below point into.
    for (const std::string& folder : {App, Fonts, TempFonts, Sources, Folder + "\\backup", Folder + "\\pkg"})
      ForceFolders(folder);
    // The test servers record themselves below this key and leave it when they unregister;
    // made here so that the comparisons see the servers' own keys only, whatever ran before.
    HKEY key = nullptr;
    // RegCreateKeyA opens the key if it already exists, so a key left by an earlier run is kept.
    REQUIRE(RegCreateKeyA(HKEY_CURRENT_USER, std::string(RegisteredKey).substr(5).c_str(), &key) == ERROR_SUCCESS);
    RegCloseKey(key);
    // The fonts are written to the sources folder, outside Fonts, so only the font phase puts
    // anything into Fonts.
    Sans = TarvexFont("DejaVuSans.ttf", Sources, "TarvexSans.ttf");
    Serif = TarvexFont("DejaVuSerif.ttf", Sources, "TarvexSerif.ttf");
    // The Fonts variable points at the test's own folder; one package, marked main.
    Db->LoadFromString("<kv2project><variables><var name=\"Fonts\" value=\"" + Fonts +
                           "\"/></variables><packages><package id=\"main\" main=\"1\"/></packages></kv2project>",
                       "");
    // The temporary, backup and fonts paths are given with a trailing backslash.
    Package().TempPath = Folder + "\\pkg\\";
    Db->TempBackupPath = Folder + "\\backup\\";
    Db->TempFontsPath = TempFonts + "\\";
    // Engine and the install actions are shared globals; the destructor detaches them again so the
    // next run starts clean.
    Engine.Database = Db.get();
    Engine.RepairMode = false;
    InstallActions().Database = Db.get();
    InstallEvaluatorHooks(*Db, Evaluator);
    Plugins = std::make_unique<TTestPlugins>(Folder + "\\");
    StartPluginHost(nullptr, *Db);
    Plugins->Load(Package(), "Watch", script);
  }
  ~TRegsRun()
  {
    // Unloads the plug-ins first, then undoes whatever the test left in the action log, then
    // detaches the globals and drops cached ini files.
    Plugins.reset();
    InstallActions().RollbackAll();
    InstallActions().Database = nullptr;
    Engine.Database = nullptr;
    Engine.RepairMode = false;
    ReleaseAllIniFiles();
  }

  // The first package, the only one declared.
  TkvPackage& Package() { return *Db->Packages->Items(0); }

  // A server file the file phase copied: backed up and recorded, then written.
  void CopiedServer(const std::string& source, const std::string& target)
  {
    // Records the target before writing it, as the file phase backs up before copying; a null
    // action fails the test.
    TInstallFile* action = InstallActions().AddFile(target, FlagBit(TkvFlag::reg_server), true);
    REQUIRE(action != nullptr);
    Copy(source, target);
  }
  // A server file the file phase kept because it was up to date.
  void KeptServer(const std::string& source, const std::string& target)
  {
    // Copied first and then recorded with Log false and DontRollback true. The file then leaves no
    // install-log record and survives rollback, which the kept-server test checks.
    Copy(source, target);
    TInstallFile* action = InstallActions().AddAction<TInstallFile>();
    action->FileName = target;
    action->Flags = FlagBit(TkvFlag::reg_server);
    action->Log = false;
    action->DontRollback = true;
  }
  // A font the file phase extracted to the temporary fonts folder for `target`.
  void PlacedFont(const std::string& source, const std::string& target, const std::string& fontName,
                  TkvFlags flags = 0)
  {
    // Keeps only the file name of the target under the temporary fonts folder. For example,
    // Fonts\TarvexSans.ttf is placed as tmpfonts\TarvexSans.ttf.
    const std::string temporary = TempFonts + "\\" + target.substr(ExtractFilePath(target).size());
    Copy(source, temporary);
    TInstallFile* action = InstallActions().AddAction<TInstallFile>();
    action->FileName = target;
    action->TmpFileName = temporary;
    // The caller's flags are kept and reg_font is added; an empty FontName is allowed and tested.
    action->Flags = flags | FlagBit(TkvFlag::reg_font);
    action->FontName = fontName;
    // The placement itself is not undone; only what the font phase does from it is.
    action->DontRollback = true;
  }

  // The item events of the plug-in, without their thread.
  std::vector<std::string> ItemEvents() const
  {
    std::vector<std::string> events;
    // "PROCESSITEM " matches both before and after events. When " thread=" is absent, rfind gives
    // npos and the whole event is kept.
    for (const std::string& event : Plugins->Events("Watch"))
      if (event.find("PROCESSITEM ") != std::string::npos) events.push_back(event.substr(0, event.rfind(" thread=")));
    return events;
  }

  // The machine as the phases may change it.
  TMachineSnapshot Machine() const
  {
    // Only these two folders and four keys are compared, so other changes elsewhere on the machine
    // do not count.
    return TakeSnapshot({App, Fonts}, {"HKCR\\TypeLib", "HKCR\\CLSID", RegisteredKey, FontsKeyNT});
  }
  // Rolls the log back; what differs then from `before`, one line per difference.
  std::string RolledBackFrom(const TMachineSnapshot& before) const
  {
    // Rolls back first, then compares; "" means the watched folders and keys are back as they
    // were.
    InstallActions().RollbackAll();
    return Lines(before.Differences(Machine()));
  }
};

std::string Event(const char* name, int kind, const std::string& fileName)
{
  // Before-events carry " 12", every other event " 13". Example: Event("EV_AFTERPROCESSITEM", 4,
  // "x") gives EV_AFTERPROCESSITEM 13 kind=4 {"x"}. Servers use kind 4 and fonts kind 5 in these
  // tests.
  return std::string(name) + (std::string(name) == "EV_BEFOREPROCESSITEM" ? " 12" : " 13") + " kind=" +
         std::to_string(kind) + " {\"" + fileName + "\"}";
}

}  // namespace

TEST_CASE("a server library and a type library copied by the run are registered, and rollback unregisters them")
{
  TRegsRun run;
  const std::string server = run.App + "\\regs_server.dll";
  const std::string typeLib = run.App + "\\regs.tlb";
  // Taken before any action is added, so rollback must undo the copies as well as the
  // registrations.
  const TMachineSnapshot before = run.Machine();
  run.CopiedServer(Bin("regtest_server.dll"), server);
  run.CopiedServer(Bin("regtest.tlb"), typeLib);

  REQUIRE(RegisterServers());

  CHECK(Text(std::string(RegisteredKey) + "\\regs_server.dll", "Path") == server);
  // The later registration of the same library names its file.
  CHECK(Text(std::string(TypeLibKey) + "\\1.0\\0\\win32", "") == typeLib);
  const std::vector<std::string> events = run.ItemEvents();
  INFO(Lines(events));
  CHECK(events == std::vector<std::string>{Event("EV_BEFOREPROCESSITEM", 4, server),
                                           Event("EV_AFTERPROCESSITEM", 4, server),
                                           Event("EV_BEFOREPROCESSITEM", 4, typeLib),
                                           Event("EV_AFTERPROCESSITEM", 4, typeLib)});
  // The ini cache is released before reading so the written log is on disk. Sections use CRLF
  // lines, and keys appear in the order the files were added.
  const std::string log = run.Folder + "\\install.log";
  InstallActions().WriteLog(log);
  ReleaseAllIniFiles();
  CHECK(ReadTextFile(log) == "[CopyFiles]\r\n" + server + "=\r\n" + typeLib + "=\r\n\r\n[RegServers]\r\n" + server +
                                 "=\r\n" + typeLib + "=\r\n\r\n");

  CHECK(run.RolledBackFrom(before) == "");
}

TEST_CASE("a server file kept as up to date is registered, stays registered and leaves no install-log record")
{
  TRegsRun run;
  const std::string kept = run.App + "\\regs_kept.dll";
  run.KeptServer(Bin("regtest_server.dll"), kept);
  REQUIRE(RegisterServers());
  CHECK(Text(std::string(RegisteredKey) + "\\regs_kept.dll", "Path") == kept);

  const std::string log = run.Folder + "\\install.log";
  InstallActions().WriteLog(log);
  // With only unlogged actions, no log file is written at all.
  CHECK_FALSE(PathExists(log));
  InstallActions().RollbackAll();
  CHECK(Text(std::string(RegisteredKey) + "\\regs_kept.dll", "Path") == kept);
  CHECK(PathExists(kept));
  // Rollback keeps this registration, so the test removes the server's key itself.
  DeleteRegistryTree(HKEY_CURRENT_USER, "Software\\TarvexTests\\lib_utils\\Registered\\regs_kept.dll");
}

TEST_CASE("a file that does not register ends its phase with the error box")
{
  const struct {
    const char* Name;
    const char* Source;
    bool Font;
    const char* Box;
  } cases[] = {
      {"no entry and no type library", "regtest_version_1_2_3_4.dll", false, "Cannot register \"%s\"."},
      {"a server whose entry fails", "regtest_server.dll", false, "Cannot register \"%s\"."},
      {"a font file that is no font", "regtest.tlb", true, "Cannot register font \"Not A Font\"."},
  };
  for (const auto& c : cases) {
    CAPTURE(c.Name);
    TRegsRun run;
    // The second file is never reached.
    const std::string failing = (c.Font ? run.Fonts : run.App) + "\\regs_fail.dll";
    const std::string next = run.App + "\\regs_next.dll";
    const TMachineSnapshot before = run.Machine();
    if (c.Font)
      run.PlacedFont(Bin(c.Source), failing, "Not A Font");
    else
      run.CopiedServer(Bin(c.Source), failing);
    run.CopiedServer(Bin("regtest_server.dll"), next);
    // A good font placed after the failure lets the checks show that the phase stopped before it.
    run.PlacedFont(run.Sans, run.Fonts + "\\TarvexSans.ttf", "Tarvex Sans");

    // Records message boxes while the phase runs; stopped before its records are read.
    TMsgBoxWatcher watcher;
    const bool done = c.Font ? InstallFonts() : RegisterServers();
    watcher.Stop();
    CHECK_FALSE(done);

    const std::vector<TBoxRecord> boxes = watcher.Records();
    REQUIRE(boxes.size() == 1);
    std::string text = c.Box;
    // Fills the file path into the server boxes; the font box names the display name and has no
    // %s.
    if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, failing);
    CHECK(boxes[0].Caption == "Error");
    CHECK(boxes[0].Text == text);
    CHECK(boxes[0].Icon == TBoxIcon::Error);
    CHECK_FALSE(RegHasKey(std::string(RegisteredKey) + "\\regs_next.dll"));
    CHECK_FALSE(RegHasValue(FontsKeyNT, SansName));
    CHECK(run.RolledBackFrom(before) == "");
  }
}

TEST_CASE("a plug-in vetoes one server and one font; the others are registered")
{
  // Answers 1 only to the first before-event of kind 4 and of kind 5, which this test treats as a
  // veto. The second file of each kind gets no scripted answer.
  TRegsRun run("answer-once EV_BEFOREPROCESSITEM@4 1\nanswer-once EV_BEFOREPROCESSITEM@5 1\n");
  const std::string vetoedServer = run.App + "\\regs_vetoed.dll";
  const std::string server = run.App + "\\regs_server.dll";
  const std::string vetoedFont = run.Fonts + "\\TarvexSerif.ttf";
  const std::string font = run.Fonts + "\\TarvexSans.ttf";
  run.CopiedServer(Bin("regtest_server.dll"), vetoedServer);
  run.CopiedServer(Bin("regtest_server.dll"), server);
  run.PlacedFont(run.Serif, vetoedFont, "Tarvex Serif");
  run.PlacedFont(run.Sans, font, "Tarvex Sans");

  REQUIRE(RegisterServers());
  REQUIRE(InstallFonts());

  CHECK_FALSE(RegHasKey(std::string(RegisteredKey) + "\\regs_vetoed.dll"));
  CHECK(Text(std::string(RegisteredKey) + "\\regs_server.dll", "Path") == server);
  // The vetoed font was never copied from its temporary placement into Fonts.
  CHECK_FALSE(PathExists(vetoedFont));
  CHECK_FALSE(RegHasValue(FontsKeyNT, SerifName));
  // In the Fonts folder the key holds the bare file name.
  CHECK(Text(FontsKeyNT, SansName) == "TarvexSans.ttf");
  const std::vector<std::string> events = run.ItemEvents();
  INFO(Lines(events));
  // A vetoed item gets a before-event but no after-event.
  CHECK(events == std::vector<std::string>{
                      Event("EV_BEFOREPROCESSITEM", 4, vetoedServer), Event("EV_BEFOREPROCESSITEM", 4, server),
                      Event("EV_AFTERPROCESSITEM", 4, server), Event("EV_BEFOREPROCESSITEM", 5, vetoedFont),
                      Event("EV_BEFOREPROCESSITEM", 5, font), Event("EV_AFTERPROCESSITEM", 5, font)});
  // Neither the vetoed font's placement nor its copy is an install-log record.
  const std::string log = run.Folder + "\\install.log";
  InstallActions().WriteLog(log);
  ReleaseAllIniFiles();
  CHECK(ReadTextFile(log).find(vetoedFont) == std::string::npos);
}

TEST_CASE("fonts are installed under their names with \" (TrueType)\", bare in the Fonts folder, and rolled back")
{
  TRegsRun run;
  const std::string sans = run.Fonts + "\\TarvexSans.ttf";
  // Placed outside the Fonts folder, so its key value is the full path.
  const std::string serif = run.App + "\\serif.ttf";
  const std::string nameless = run.Fonts + "\\TarvexMono.ttf";
  const TMachineSnapshot before = run.Machine();
  // The families must be unknown before the run, or the later checks would prove nothing.
  REQUIRE_FALSE(FamilyEnumerable("Tarvex Sans"));
  REQUIRE_FALSE(FamilyEnumerable("Tarvex Serif"));
  run.PlacedFont(run.Sans, sans, "Tarvex Sans");
  run.PlacedFont(run.Serif, serif, "Tarvex Serif");
  // Without a display name the font stays where the file phase put it.
  run.PlacedFont(TarvexFont("DejaVuSansMono.ttf", run.Sources, "TarvexMono.ttf"), nameless, "");

  REQUIRE(InstallFonts());

  CHECK(ReadTextFile(sans) == ReadTextFile(run.Sans));
  CHECK(ReadTextFile(serif) == ReadTextFile(run.Serif));
  // The nameless font also has no item events and no key value.
  CHECK_FALSE(PathExists(nameless));
  CHECK(Text(FontsKeyNT, SansName) == "TarvexSans.ttf");
  CHECK(Text(FontsKeyNT, SerifName) == serif);
  // The system loaded them: the families are there to draw with.
  CHECK(FamilyEnumerable("Tarvex Sans"));
  CHECK(FamilyEnumerable("Tarvex Serif"));
  const std::vector<std::string> events = run.ItemEvents();
  INFO(Lines(events));
  CHECK(events == std::vector<std::string>{Event("EV_BEFOREPROCESSITEM", 5, sans), Event("EV_AFTERPROCESSITEM", 5, sans),
                                           Event("EV_BEFOREPROCESSITEM", 5, serif),
                                           Event("EV_AFTERPROCESSITEM", 5, serif)});
  // The copies are the install-log records; the temporary placements are not.
  const std::string log = run.Folder + "\\install.log";
  InstallActions().WriteLog(log);
  ReleaseAllIniFiles();
  // The [RegFonts] keys are the display names with " (TrueType)" and the values are full target
  // paths, whatever the fonts key holds.
  CHECK(ReadTextFile(log) == "[CopyFiles]\r\n" + sans + "=\r\n" + serif + "=\r\n\r\n[RegFonts]\r\n" +
                                 std::string(SansName) + "=" + sans + "\r\n" + SerifName + "=" + serif + "\r\n\r\n");

  CHECK(run.RolledBackFrom(before) == "");
  // Rollback also unloads the fonts, so the families are gone again.
  CHECK_FALSE(FamilyEnumerable("Tarvex Sans"));
  CHECK_FALSE(FamilyEnumerable("Tarvex Serif"));
}

TEST_CASE("a font whose file name another font holds is installed under a numbered name")
{
  const struct {
    const char* Name;
    std::vector<std::string> Taken;
    const char* Installed;
  } cases[] = {
      {"the base name cut to seven characters and 0", {"TarvexSans.ttf"}, "TarvexS0.ttf"},
      {"the next free number", {"TarvexSans.ttf", "TarvexS0.ttf"}, "TarvexS1.ttf"},
  };
  for (const auto& c : cases) {
    CAPTURE(c.Name);
    TRegsRun run;
    for (const std::string& taken : c.Taken) WriteTextFile(run.Fonts + "\\" + taken, "another font's file");
    const TMachineSnapshot before = run.Machine();
    // The placement targets the taken name, so the phase must pick another.
    run.PlacedFont(run.Sans, run.Fonts + "\\TarvexSans.ttf", "Tarvex Sans");

    REQUIRE(InstallFonts());

    for (const std::string& taken : c.Taken) CHECK(ReadTextFile(run.Fonts + "\\" + taken) == "another font's file");
    CHECK(ReadTextFile(run.Fonts + "\\" + c.Installed) == ReadTextFile(run.Sans));
    // The fonts key names the numbered file, bare, because it is in the Fonts folder.
    CHECK(Text(FontsKeyNT, SansName) == c.Installed);
    CHECK(run.RolledBackFrom(before) == "");
  }

  const struct {
    const char* Path;
    const char* Taken;
    const char* Alternative;
  } names[] = {
      {"a.ttf", "", "a0.ttf"},
      {"NoExtension", "", "NoExten0"},
      {"LongName.fon", "LongName0.fon LongNam0.fon", "LongNam1.fon"},
      {"Eight8xx.ttf", "Eight8x0.ttf Eight8x1.ttf Eight8x2.ttf Eight8x3.ttf Eight8x4.ttf Eight8x5.ttf "
                       "Eight8x6.ttf Eight8x7.ttf Eight8x8.ttf Eight8x9.ttf",
       "Eight810.ttf"},
  };
  // One folder serves all cases; their taken names do not overlap.
  const std::string folder = MakeTestFolder("regs-names");
  for (const auto& n : names) {
    CAPTURE(n.Path);
    for (const std::string& taken : SplitWords(n.Taken)) WriteTextFile(folder + "\\" + taken, "");
    CHECK(AlternativeFontName(folder + "\\" + n.Path) == folder + "\\" + n.Alternative);
  }
}

TEST_CASE("a registered font is replaced in its own file by the copy rules, or kept with the phase succeeding")
{
  enum TExisting { Older, Newer, Same };
  const struct {
    const char* Name;
    TExisting Existing;
    const char* Flags;
    bool Repair;
    bool Replaced;
  } cases[] = {
      {"an older font", Older, "", false, true},
      {"a newer font", Newer, "", false, false},
      {"the same font", Same, "", false, false},
      {"the same font in repair mode", Same, "", true, true},
      {"an older font with dont_overwrite", Older, "dont_overwrite", false, false},
      {"a newer font with no_version", Newer, "no_version", false, true},
  };
  for (const auto& c : cases) {
    CAPTURE(c.Name);
    TRegsRun run;
    const std::string mine = run.Fonts + "\\Mine.ttf";
    // Older and Newer hold the other font's bytes, so a replacement shows as changed content; Same
    // holds the placed font's bytes.
    Copy(c.Existing == Same ? run.Sans : run.Serif, mine);
    // Older and Newer stamp the existing file before or after the placed copy, whose stamp is set
    // below to the middle year used for Same.
    const WORD year = c.Existing == Older ? 2001 : c.Existing == Newer ? 2021 : 2011;
    SetLastWriteUtc(mine, year, 6, 1, 12, 0, 0);
    // The display name is already registered to Mine.ttf, so the phase must work on that file
    // rather than add one.
    REQUIRE(RegWriteString(FontsKeyNT, SansName, "Mine.ttf"));
    const std::string existing = ReadTextFile(mine);
    const TMachineSnapshot before = run.Machine();
    run.PlacedFont(run.Sans, run.Fonts + "\\TarvexSans.ttf", "Tarvex Sans",
                   *c.Flags ? FlagBit(std::string(c.Flags) == "no_version" ? TkvFlag::no_version
                                                                           : TkvFlag::dont_overwrite)
                            : 0);
    // Fixes the placed copy's stamp so the comparison with the existing file is decided by the
    // year chosen above.
    SetLastWriteUtc(run.TempFonts + "\\TarvexSans.ttf", 2011, 6, 1, 12, 0, 0);
    Engine.RepairMode = c.Repair;

    REQUIRE(InstallFonts());

    // Never a second file for the same font.
    CHECK_FALSE(PathExists(run.Fonts + "\\TarvexSans.ttf"));
    CHECK(Text(FontsKeyNT, SansName) == "Mine.ttf");
    // Only a replacement is recorded as a file action, which is what lets rollback restore the old
    // content.
    CHECK((InstallActions().FindFile(mine) != nullptr) == c.Replaced);
    CHECK(ReadTextFile(mine) == (c.Replaced ? ReadTextFile(run.Sans) : existing));
    CHECK(run.RolledBackFrom(before) == "");
    // This value was written before the snapshot, so rollback leaves it and the test removes it
    // itself.
    RegRemoveValue(FontsKeyNT, SansName);
  }
}
