// Packages made by the package builder, taken through the setup's steps in process:
// located, unpacked before the wizard, their databases loaded.
#include <doctest/doctest.h>

#include "install/KVUnpacker.h"
#include "engine/Main.h"
#include "engine/Package.h"
#include "engine/Presetup.h"
#include "support/MsgBoxWatcher.h"
#include "support/TestProcess.h"

namespace {

// The reference is taken while `created` still points at the new package, before it is moved into
// the database's package list, which holds it from then on.
TkvPackage& AddPackage(TkvMainDatabase& database)
{
  auto created = TXMLObject::Create<TkvPackage>(database.Packages.get());
  TkvPackage& package = *created;
  database.Packages->Add(std::move(created));
  return package;
}

// Joins the two 32-bit halves of a FILETIME into one 64-bit count of 100-nanosecond ticks, so that
// times can be compared and subtracted as plain integers.
uint64_t Ticks(const FILETIME& time) { return uint64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime; }

uint64_t LastWriteTicks(const std::string& path)
{
  WIN32_FILE_ATTRIBUTE_DATA data;
  // REQUIRE ends the test if the file's attributes cannot be read, so the returned time is never
  // read from an unfilled structure.
  REQUIRE(GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data));
  return Ticks(data.ftLastWriteTime);
}

std::string VariableValue(const TkvVariables& variables, const std::string& name)
{
  const auto* variable = static_cast<const TkvVariable*>(variables.FindParam(name));
  return variable ? variable->Value : "<none>";
}

}  // namespace

TEST_CASE("a main package and a further one built by kvpack are located, unpacked and loaded")
{
  // The built setup.exe and second.kvp are copied into a fresh folder; the test works on the
  // copies, and the last check shows that nothing was written beside them.
  std::string built = EnvOrFail("TARVEX_BUILT_PACKAGES") + "\\";
  std::string folder = MakeTestFolder("built-packages") + "\\";
  for (const char* name : {"setup.exe", "second.kvp"})
    REQUIRE(CopyFileA((built + name).c_str(), (folder + name).c_str(), FALSE));
  // The setup's temp folder gets its own copy of unpack.dll before any package is located or
  // prepared.
  Setup.TempFolder = MakeTestFolder("built-temp") + "\\";
  REQUIRE(CopyFileA((EnvOrFail("TARVEX_BIN") + "\\unpack.dll").c_str(), (Setup.TempFolder + "unpack.dll").c_str(),
                    FALSE));
  Setup.ExeName = folder + "setup.exe";
  // The main database starts without packages: the main one is added by hand, and the second only
  // comes in by merging main.pdb.
  Setup.MainDatabase = TXMLObject::Create<TkvMainDatabase>(nullptr);
  TkvMainDatabase& database = *Setup.MainDatabase;
  TMsgBoxWatcher watcher;

  TkvPackage& main = AddPackage(database);
  main.FullFileName = Setup.ExeName;
  main.Main = true;
  // Locating the main package is expected to write Resume.exe into the temp folder, which is
  // checked by its exact text.
  REQUIRE(LocatePackage(main));
  CHECK(ReadTextFile(Setup.TempFolder + "Resume.exe") == "MZ a small stand-in for the setup program\r\n");
  // Preparing unpacks the main package's database files into its TempPath, which then holds
  // exactly db.pdb and main.pdb.
  REQUIRE(PreparePackages());
  CHECK(main.Prepared);
  CHECK(FolderEntries(main.TempPath) == std::vector<std::string>{"db.pdb", "main.pdb"});
  REQUIRE(LoadPackageDatabase(main));
  CHECK(VariableValue(*main.Variables, "BuiltNote") == "from kvpack");
  CHECK(VariableValue(*main.Variables, "Presetup") == main.TempPath + "presetup");
  CHECK(main.Components->Count() == 1);

  // Merging main.pdb brings in AppName and a second package entry, placed after the main one at
  // index 1.
  TXMLTag root;
  root.Parse(ReadPackageDatabaseFile(main.TempPath + "main.pdb"));
  database.MergeFrom(root);
  CHECK(VariableValue(*database.Variables, "AppName") == "Built Application");
  REQUIRE(database.Packages->Count() == 2);
  TkvPackage& second = *database.Packages->Items(1);
  CHECK(second.FileName == "second");

  // The second package gets its full path only now; locating it puts its TempPath in a sub-folder
  // of the temp folder named after its FileName.
  second.FullFileName = folder + "second.kvp";
  REQUIRE(LocatePackage(second));
  CHECK(second.TempPath == Setup.TempFolder + "second\\");
  // PreparePackages runs again, and this time it prepares the second package, whose folder holds
  // only db.pdb.
  REQUIRE(PreparePackages());
  CHECK(second.Prepared);
  CHECK(FolderEntries(second.TempPath) == std::vector<std::string>{"db.pdb"});
  REQUIRE(LoadPackageDatabase(second));
  CHECK(second.Components->Count() == 1);

  watcher.Stop();
  // No message box may have been shown during the whole walk, from locating the main package to
  // loading the second.
  CHECK(watcher.Records().empty());
  CHECK(FolderEntries(folder) == std::vector<std::string>{"second.kvp", "setup.exe"});
}

TEST_CASE("an unpacked file has its source's time, in a time zone other than UTC")
{
  // Bias is UTC minus local time in minutes, so -540 is a zone nine hours ahead of UTC, where
  // reading a time as UTC would be off by hours.
  TIME_ZONE_INFORMATION zone;
  GetTimeZoneInformation(&zone);
  REQUIRE_MESSAGE(zone.Bias == -540, "TZ=JST-9 did not reach the test");
  const std::string temp = MakeTestFolder("built-times") + "\\";
  REQUIRE(CopyFileA((EnvOrFail("TARVEX_BIN") + "\\unpack.dll").c_str(), (temp + "unpack.dll").c_str(), FALSE));
  // The unpacker opens the built setup.exe in place, not a copy, with the third argument false as
  // for unscrambled packages.
  TkvUnpacker unpacker(temp + "unpack.dll", EnvOrFail("TARVEX_BUILT_PACKAGES") + "\\setup.exe", false);
  const std::string entry = "data\\core\\readme.txt";
  const std::string destination = temp + "readme.txt";
  uint64_t reported = 0;
  // The callback skips every entry but the readme, keeps the time the cabinet reports for it and
  // sends it to `destination`.
  REQUIRE(unpacker.Enumerate([&](const std::string& name, DWORD, DWORD, const FILETIME& time, std::string& target) {
    if (name != entry) return int(uaSkip);
    reported = Ticks(time);
    target = destination;
    return int(uaExtract);
  }));

  // A cabinet keeps the time to two seconds, rounded down.
  const uint64_t TwoSeconds = 20000000;
  const uint64_t source = LastWriteTicks(EnvOrFail("TARVEX_BUILT_SOURCES") + "\\readme.txt");
  // Both the reported time and the written file's time must be at or before the source's time and
  // less than two seconds earlier: a source at 13.5 s may come out as 12 s, 1.5 s earlier.
  for (uint64_t unpacked : {reported, LastWriteTicks(destination)}) {
    CHECK(unpacked <= source);
    CHECK(source - unpacked < TwoSeconds);
  }
}
