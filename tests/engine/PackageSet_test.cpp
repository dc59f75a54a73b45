// The selection the wizard starts from, over small databases, and the package set that
// the selection needs: further packages built by kvpack, located, unpacked and loaded in
// process under Wine; every error box is a real one, read by the watcher.
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "database/KVSelection.h"
#include "database/KVServices.h"
#include "engine/Main.h"
#include "engine/Package.h"
#include "engine/PackageSet.h"
#include "engine/Presetup.h"
#include "expr/EvaluatorSystem.h"
#include "support/MsgBoxWatcher.h"
#include "support/TestProcess.h"

namespace {

// A main database from its document, as Setup's, its conditions evaluated by the engine.
TkvMainDatabase& LoadMainDatabase(const std::string& xml)
{
  // Merges into whatever Setup.MainDatabase already holds. The first test case therefore replaces
  // it before each load, and LoadDatabases relies on it to keep the package 0 it has just added.
  TXMLTag root;
  root.Parse(xml);
  Setup.MainDatabase->MergeFrom(root);
  // Every test case that comes through here turns conditions on, and switches them off again with
  // SetConditionsEnabled(false) at its end.
  StartEngine();
  SetConditionsEnabled(true);
  return *Setup.MainDatabase;
}

// Walks the tree depth first, each parent before its children, and recurses through
// feature.Features at every level. For example, with "app" and "app.help" selected, text becomes
// "app app.help".
void AppendSelected(const TkvFeatures& features, std::string& text)
{
  for (int i = 0; i < features.Count(); ++i) {
    const TkvFeature& feature = *features.Items(i);
    // The separator depends on whether text is still empty, so the result never starts with a
    // space.
    if (feature.Selected) text += (text.empty() ? "" : " ") + feature.ID;
    AppendSelected(*feature.Features, text);
  }
}

// The IDs of the selected features in document order, disabled ones included.
std::string Selected(const TkvMainDatabase& database)
{
  std::string text;
  AppendSelected(*database.Features, text);
  return text;
}

// Four top-level features: "app" has one child, and "legacy" has condition "0". No case expects
// legacy to be selected, not even when the silent settings name it.
const char* const FeatureTree =
    "<features>"
    "<feature id=\"app\"><features><feature id=\"app.help\"/></features></feature>"
    "<feature id=\"docs\"/>"
    "<feature id=\"legacy\" condition=\"0\"/>"
    "<feature id=\"extras\"/>"
    "</features>";
// "full" is the default, but it is disabled.
const char* const TypesWithoutUsableDefault =
    "<installtypes>"
    "<installtype id=\"minimal\"><features><feature id=\"docs\"/></features></installtype>"
    "<installtype id=\"full\" default=\"1\" condition=\"0\"><features><feature id=\"app\"/><feature id=\"docs\"/>"
    "<feature id=\"extras\"/></features></installtype>"
    "</installtypes>";
// TypesWithoutUsableDefault plus a later enabled default, "typical". The cases expect "typical" to
// win over the disabled "full", so a default counts only while its condition holds.
const char* const TypesWithDefault =
    "<installtypes>"
    "<installtype id=\"minimal\"><features><feature id=\"docs\"/></features></installtype>"
    "<installtype id=\"full\" default=\"1\" condition=\"0\"><features><feature id=\"app\"/><feature id=\"docs\"/>"
    "<feature id=\"extras\"/></features></installtype>"
    "<installtype id=\"typical\" default=\"1\"><features><feature id=\"app\"/></features></installtype>"
    "</installtypes>";

// The setup program and the further packages a user has, and the run's temporary folder
// with the cabinet component; the current directory is the program's folder meanwhile.
class TPackageRun {
public:
  // The packages are copied from the folder named by TARVEX_PACKAGESET_PACKAGES. Each failed copy
  // stops the test case through REQUIRE.
  TPackageRun(const std::string& name, const std::vector<std::string>& furtherPackages)
      : Folder(MakeTestFolder(name) + "\\")
  {
    const std::string built = EnvOrFail("TARVEX_PACKAGESET_PACKAGES") + "\\";
    // The main package is named after the setup program, whatever the user calls it.
    REQUIRE(CopyFileA((built + "setup.exe").c_str(), (Folder + "Install.exe").c_str(), FALSE));
    for (const std::string& package : furtherPackages)
      REQUIRE(CopyFileA((built + package).c_str(), (Folder + package).c_str(), FALSE));
    // The temporary folder also gets unpack.dll from TARVEX_BIN, which is why it appears in every
    // expected folder listing.
    Setup.TempFolder = MakeTestFolder(name + "-temp") + "\\";
    REQUIRE(CopyFileA((EnvOrFail("TARVEX_BIN") + "\\unpack.dll").c_str(), (Setup.TempFolder + "unpack.dll").c_str(),
                      FALSE));
    Setup.ExeName = Folder + "Install.exe";
    // Each run starts from a fresh main database. InstallAborted is cleared because a failing case
    // can leave it set.
    Setup.MainDatabase = TXMLObject::Create<TkvMainDatabase>(nullptr);
    InstallAborted = false;
    char current[MAX_PATH];
    // GetCurrentDirectoryA returns the number of characters it wrote, and assign uses that count.
    // The destructor restores this directory.
    savedDirectory_.assign(current, GetCurrentDirectoryA(MAX_PATH, current));
    SetCurrentDirectoryA(Folder.c_str());
  }
  // Restores only the directory and the abort flag; Setup.MainDatabase, Setup.TempFolder and
  // Setup.ExeName keep the values this run gave them.
  ~TPackageRun()
  {
    SetCurrentDirectoryA(savedDirectory_.c_str());
    InstallAborted = false;
  }

  // Package 0 as the driver has it by now, then the main database merged in.
  TkvMainDatabase& LoadDatabases(const std::string& mainDatabase)
  {
    TkvMainDatabase& database = *Setup.MainDatabase;
    auto created = TXMLObject::Create<TkvPackage>(database.Packages.get());
    // The reference is taken before the owning pointer is moved into the list, because `created`
    // is empty after the move.
    TkvPackage& main = *created;
    main.FullFileName = Setup.ExeName;
    main.Needed = true;
    main.Main = true;
    database.Packages->Add(std::move(created));
    // Package 0 is located, prepared and its database loaded in that order, all before the main
    // database is merged. The first step that fails stops the test case.
    REQUIRE(LocatePackage(main));
    REQUIRE(PreparePackages());
    REQUIRE(LoadPackageDatabase(main));
    return LoadMainDatabase(mainDatabase);
  }

  // Each feature must be selectable, or the case stops. The watcher runs only while
  // ResolvePackages does, and Boxes is replaced on every call, never appended.
  bool Resolve(const std::vector<std::string>& features)
  {
    TkvMainDatabase& database = *Setup.MainDatabase;
    for (const std::string& id : features) REQUIRE(SelectFeature(database, id, true));
    TMsgBoxWatcher watcher;
    bool result = ResolvePackages(database, Setup.ExeName);
    watcher.Stop();
    Boxes = watcher.Records();
    return result;
  }

  const std::string Folder;
  std::vector<TBoxRecord> Boxes;

private:
  std::string savedDirectory_;
};

// The main database as the tests' installation has it: components that only name their
// package ("saw" in other letter case), and one, "local", that no package defines.
const char* const PackageSetDatabase =
    "<kv2project>"
    "<packages><package id=\"tools\" filename=\"tools\"/><package id=\"docs\" filename=\"docs\"/>"
    "<package id=\"spare\" filename=\"spare\"/></packages>"
    "<components>"
    "<component id=\"core\" name=\"named by the main database\"/>"
    "<component id=\"hammer\" package=\"tools\" name=\"named by the main database\"/>"
    "<component id=\"saw\" package=\"TOOLS\"/>"
    "<component id=\"manual\" package=\"docs\"/>"
    "<component id=\"leftover\" package=\"spare\"/>"
    "<component id=\"local\" name=\"only here\"/>"
    "<component id=\"never\" package=\"spare\" condition=\"0\"/>"
    "<component id=\"stray\" package=\"nowhere\"/>"
    "</components>"
    "<features>"
    "<feature id=\"base\"><components><component id=\"core\"/><component id=\"local\"/>"
    "<component id=\"never\"/></components></feature>"
    "<feature id=\"tools\"><components><component id=\"hammer\"/><component id=\"saw\"/></components></feature>"
    "<feature id=\"docs\"><components><component id=\"manual\"/></components></feature>"
    "<feature id=\"spare\"><components><component id=\"leftover\"/></components></feature>"
    "<feature id=\"broken\"><components><component id=\"ghost\"/></components></feature>"
    "<feature id=\"stray\"><components><component id=\"stray\"/></components></feature>"
    "</features>"
    "</kv2project>";

// "ID@package=name/number of files" for each component.
std::string Components(const TkvComponents& components)
{
  // A component with ID hammer, package tools, name Hammer and one file gives
  // "hammer@tools=Hammer/1". Entries follow the list's order.
  std::string text;
  for (int i = 0; i < components.Count(); ++i) {
    const TkvComponent& c = *components.Items(i);
    text += (text.empty() ? "" : " ") + c.ID() + "@" + c.Package + "=" + c.Name + "/" +
            std::to_string(c.Files->Count());
  }
  return text;
}

std::string PackageNames(const TkvPackages& packages)
{
  std::string text;
  // Package FileNames in list order, separated by spaces, for example "Install tools docs".
  for (int i = 0; i < packages.Count(); ++i) text += (text.empty() ? "" : " ") + packages.Items(i)->FileName;
  return text;
}

}  // namespace

// For each case, a fresh database is built from the saved install type, FeatureTree and the case's
// install types. The silent settings are then loaded and InitialSelection runs with the repair and
// resume flags. Finally the selected IDs and the active install type's ID are compared.
TEST_CASE("the initial selection comes from the install types, the features or the silent settings")
{
  struct TCase {
    const char* Name;
    const char* InstallTypes;
    const char* SavedInstallType;  // the database's, as a resumed run restores it
    const char* SilentSettings;
    bool Repair;
    bool Resume;
    // The expected Selected() string; an empty string means nothing is selected.
    const char* Selected;
    // The expected ID of the active install type, or "" when none is active.
    const char* Active;
  } const cases[] = {
      {"no install types: every enabled top-level feature", "", "", "<silentsettings/>", false, false,
       "app app.help docs extras", ""},
      {"a disabled default: the first install type", TypesWithoutUsableDefault, "", "<silentsettings/>", false, false,
       "docs", "minimal"},
      {"the first enabled default", TypesWithDefault, "", "<silentsettings/>", false, false, "app app.help",
       "typical"},
      {"the silent settings' install type", TypesWithDefault, "", "<silentsettings activeinstalltype=\"MINIMAL\"/>",
       false, false, "docs", "minimal"},
      {"silent features add to the install type's; disabled and unknown ones are passed over", TypesWithDefault, "",
       "<silentsettings><features><feature id=\"docs\"/><feature id=\"legacy\"/><feature id=\"unknown\"/>"
       "</features></silentsettings>",
       false, false, "app app.help docs", "typical"},
      {"a silent feature in a sub-tree", TypesWithoutUsableDefault, "",
       "<silentsettings><features><feature id=\"app.help\"/></features></silentsettings>", false, false,
       "app.help docs", "minimal"},
      {"a silent feature without ID names none", TypesWithoutUsableDefault, "",
       "<silentsettings><features><feature/></features></silentsettings>", false, false, "docs", "minimal"},
      {"repair: the silent settings' install type, their features only", TypesWithDefault, "typical",
       "<silentsettings activeinstalltype=\"minimal\"><features><feature id=\"extras\"/></features></silentsettings>",
       true, false, "extras", "minimal"},
      {"repair without a saved install type", TypesWithDefault, "typical",
       "<silentsettings><features><feature id=\"extras\"/></features></silentsettings>", true, false, "extras",
       ""},
      {"resume: the saved install type, no silent features", TypesWithDefault, "typical",
       "<silentsettings activeinstalltype=\"minimal\"><features><feature id=\"extras\"/></features></silentsettings>",
       false, true, "", "typical"},
      {"repair and resume: the silent settings' install type wins", TypesWithDefault, "typical",
       "<silentsettings activeinstalltype=\"minimal\"><features><feature id=\"extras\"/></features></silentsettings>",
       true, true, "", "minimal"},
  };
  for (const TCase& c : cases) {
    CAPTURE(c.Name);
    Setup.MainDatabase = TXMLObject::Create<TkvMainDatabase>(nullptr);
    // An empty SavedInstallType still writes activeinstalltype="" on the root tag.
    TkvMainDatabase& database = LoadMainDatabase(std::string("<kv2project activeinstalltype=\"") +
                                                 c.SavedInstallType + "\">" + FeatureTree + c.InstallTypes +
                                                 "</kv2project>");
    auto silent = TXMLObject::Create<TkvSilentSettings>(nullptr);
    silent->LoadFromString(c.SilentSettings, "silentsettings");

    // The cases show the rules. Repair takes only the silent features and the silent settings'
    // install type, and leaves none active when the settings name none. Resume keeps the saved
    // type and adds no features, and repair's choice of type outranks it.
    InitialSelection(database, *silent, c.Repair, c.Resume);
    CHECK(Selected(database) == c.Selected);
    // Active can be null, as in the case without install types, so the ternary maps null to "".
    const TkvInstallType* active = database.InstallTypes->Active;
    CHECK((active ? active->ID : "") == c.Active);
  }
  // Switched off once after all cases, so later test cases start without condition evaluation.
  SetConditionsEnabled(false);
}

// Each case copies its further packages, loads package 0 and PackageSetDatabase, then selects the
// features and resolves. It expects no box, the remaining components with their names and file
// counts, the package list, and the temporary folder's entries.
TEST_CASE("the selected features decide which components and packages remain")
{
  struct TCase {
    const char* Name;
    std::vector<std::string> Features;
    std::vector<std::string> Files;  // further packages beside the setup program
    const char* Components;
    const char* Packages;
    std::vector<std::string> Unpacked;  // the temporary folder afterwards
  } const cases[] = {
      {"two components of one further package, and another package",
       {"base", "tools", "docs"},
       {"tools.kvp", "docs.kvp"},
       "core@Install=Core/1 hammer@tools=Hammer/1 saw@TOOLS=Saw/1 manual@docs=Manual/1 local@Install=only here/0",
       "Install tools docs",
       {"Install", "Resume.exe", "docs", "tools", "unpack.dll"}},
      {"a further package beside the program that nothing needs stays packed",
       {"tools"},
       {"tools.kvp", "docs.kvp"},
       "hammer@tools=Hammer/1 saw@TOOLS=Saw/1",
       "Install tools",
       {"Install", "Resume.exe", "tools", "unpack.dll"}},
      {"the main package alone", {"base"}, {}, "core@Install=Core/1 local@Install=only here/0", "Install",
       {"Install", "Resume.exe", "unpack.dll"}},
  };
  for (const TCase& c : cases) {
    CAPTURE(c.Name);
    TPackageRun run("package-set", c.Files);
    TkvMainDatabase& database = run.LoadDatabases(PackageSetDatabase);
    CHECK(run.Resolve(c.Features));
    CHECK(run.Boxes.empty());
    CHECK(Components(*database.Components) == c.Components);
    CHECK(PackageNames(*database.Packages) == c.Packages);
    CHECK(FolderEntries(Setup.TempFolder) == c.Unpacked);
    // Starts at 1 to skip package 0, the main package, which is Install.exe rather than a .kvp
    // file.
    for (int i = 1; i < database.Packages->Count(); ++i) {
      const TkvPackage& package = *database.Packages->Items(i);
      CAPTURE(package.FileName);
      // A further package is found beside the setup program as its FileName plus ".kvp".
      CHECK(package.FullFileName == run.Folder + package.FileName + ".kvp");
      CHECK(package.Prepared);
      // Only the package database is expected in each further package's temporary path.
      CHECK(FolderEntries(package.TempPath) == std::vector<std::string>{"db.pdb"});
      // Loaded once: a second load would have added its components again.
      CHECK(package.Components->Count() == (package.FileName == "tools" ? 2 : 1));
    }
  }
  SetConditionsEnabled(false);
}

// Without a feature tree, the components are chosen by their conditions alone. "leftover" has
// condition "0", so "spare" drops out of the package list even though the main database declares
// it. Its file is never copied, and no box is raised.
TEST_CASE("without features every component whose condition holds is installed")
{
  TPackageRun run("package-set-no-features", {"tools.kvp"});
  TkvMainDatabase& database = run.LoadDatabases(
      "<kv2project><packages><package id=\"tools\" filename=\"tools\"/><package id=\"spare\" filename=\"spare\"/>"
      "</packages><components><component id=\"core\"/><component id=\"hammer\" package=\"tools\"/>"
      "<component id=\"leftover\" package=\"spare\" condition=\"0\"/></components></kv2project>");
  // Resolve with an empty list selects nothing and goes straight to ResolvePackages.
  CHECK(run.Resolve({}));
  CHECK(run.Boxes.empty());
  CHECK(Components(*database.Components) == "core@Install=Core/1 hammer@tools=Hammer/1");
  CHECK(PackageNames(*database.Packages) == "Install tools");
  SetConditionsEnabled(false);
}

// Every case expects Resolve to fail with exactly one error box, owned by the window the hook
// returns. Located tells apart the first two cases, which fail before tools.kvp is reached, from
// the last two, which fail after it.
TEST_CASE("a selection that cannot be supplied stops with its box, owned by the active window")
{
  struct TCase {
    const char* Name;
    std::vector<std::string> Features;
    std::vector<std::string> Files;
    const char* Caption;
    const char* Text;
    bool Located;  // whether the further package was reached
  } const cases[] = {
      {"a selected feature names a component the database lacks", {"tools", "broken"}, {"tools.kvp"}, "Error",
       "Component ID=\"ghost\" not found.", false},
      {"a component of a package the database lacks", {"tools", "stray"}, {"tools.kvp"}, "Error",
       "Can't find package \"nowhere\" in main database.", false},
      {"a needed package is not beside the program", {"tools", "docs"}, {"tools.kvp"}, "File not found",
       "File \"docs.kvp\" was not found on your computer. Setup is unable to proceed.\r"
       "If this problem persists contact the software vendor.",
       true},
      {"a needed package's cabinet is broken", {"tools"}, {"tools.kvp"}, "Error", "Cannot prepare packages.", true},
  };
  // The window is static, so the capture-less lambda passed to the hook can use it.
  static HWND activeWindow = CreateWindowExA(0, "STATIC", "active", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                             nullptr, nullptr);
  REQUIRE(activeWindow);
  SetActiveWindowHook([] { return activeWindow; });
  for (const TCase& c : cases) {
    CAPTURE(c.Name);
    TPackageRun run("package-set-failure", c.Files);
    // The broken-cabinet case is picked out by its expected text, and its tools.kvp is altered
    // before any database loads.
    if (std::string(c.Text) == "Cannot prepare packages.") {
      // The trailer still fits; the cabinet's signature is gone.
      std::string bytes = ReadTextFile(run.Folder + "tools.kvp");
      // Checks that the built package starts with the cabinet. Four bytes are then replaced by
      // four, so the file length, and with it the trailer's package size, still agree.
      REQUIRE(bytes.substr(0, 4) == "MSCF");
      WriteTextFile(run.Folder + "tools.kvp", "XXXX" + bytes.substr(4));
    }
    TkvMainDatabase& database = run.LoadDatabases(PackageSetDatabase);
    // Looked up before resolving. In the missing docs.kvp case, tools is expected to be located
    // already when docs fails.
    const TkvPackage* tools = database.Packages->FindByFileName("tools");
    REQUIRE(tools);
    CHECK_FALSE(run.Resolve(c.Features));
    CHECK((tools->FullFileName == run.Folder + "tools.kvp") == c.Located);
    REQUIRE(run.Boxes.size() == 1);
    CHECK(run.Boxes[0].Caption == c.Caption);
    CHECK(run.Boxes[0].Text == c.Text);
    CHECK(run.Boxes[0].Icon == TBoxIcon::Error);
    CHECK(run.Boxes[0].Owner == activeWindow);
  }
  // The hook is removed and the window destroyed only after all cases, since every case's box is
  // expected to be owned by it.
  SetActiveWindowHook(nullptr);
  DestroyWindow(activeWindow);
  SetConditionsEnabled(false);
}
