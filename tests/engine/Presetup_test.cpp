// The pre-setup unpacking in process under Wine: the free-space check at its rounding
// boundaries on a small drive whose free space the test sets (TARVEX_SMALL_DRIVE, an ext2
// file system of 1 KB blocks), and a package that has nothing before its data.
#include <doctest/doctest.h>

#include <windows.h>

#include <string>

#include "database/KVServices.h"
#include "engine/Main.h"
#include "engine/Presetup.h"
#include "lib/lvFileUtils.h"
#include "support/MsgBoxWatcher.h"
#include "support/TestProcess.h"

namespace {

std::string Cabinets() { return EnvOrFail("TARVEX_PACKAGE_FIXTURES") + "\\"; }

// The run's temporary folder on the small drive, with the cabinet component, and a filler
// that leaves exactly `freeKB` free; the main database in silent mode, so no window shows.
struct TSmallDriveRun {
  std::string Drive = EnvOrFail("TARVEX_SMALL_DRIVE");
  std::string Fillers = Drive + "\\fillers";

  explicit TSmallDriveRun(DWORD freeKB)
  {
    DeleteFolder(Drive + "\\temp", true);
    DeleteFolder(Fillers, true);
    Setup.TempFolder = Drive + "\\temp\\";
    REQUIRE(CreateDirectoryA(Setup.TempFolder.c_str(), nullptr));
    REQUIRE(CopyFileA((EnvOrFail("TARVEX_BIN") + "\\unpack.dll").c_str(), (Setup.TempFolder + "unpack.dll").c_str(),
                      FALSE));
    LeaveFree(freeKB);
    Setup.MainDatabase = TXMLObject::Create<TkvMainDatabase>(nullptr);
    SetVariable(Setup.MainDatabase.get(), "SilentMode", "1");
  }
  ~TSmallDriveRun() { DeleteFolder(Fillers, true); }

  // One large filler takes all but a few blocks (its index blocks count too), then files of
  // one byte take one block each until `freeKB` are left. Wine reports free space in whole
  // clusters of 4 KB, so `freeKB` is a multiple of 4.
  void LeaveFree(DWORD freeKB)
  {
    REQUIRE(CreateDirectoryA(Fillers.c_str(), nullptr));
    const DWORD before = DiskFreeKB(Setup.TempFolder);
    REQUIRE(before > freeKB + 64);
    WriteTextFile(Fillers + "\\large", std::string((before - freeKB - 32) * 1024, '\0'));
    for (int i = 0; i < 64 && DiskFreeKB(Setup.TempFolder) > freeKB; ++i)
      WriteTextFile(Fillers + "\\" + std::to_string(i), "x");
    REQUIRE(DiskFreeKB(Setup.TempFolder) == freeKB);
  }

  TkvPackage& AddPackage(const std::string& cabinet, int32_t presetupSize)
  {
    auto created = TXMLObject::Create<TkvPackage>(Setup.MainDatabase->Packages.get());
    TkvPackage& package = *created;
    package.FullFileName = Cabinets() + cabinet;
    package.FileName = "setup";
    package.TempPath = Setup.TempFolder + "pkg\\";
    package.PresetupSize = presetupSize;
    Setup.MainDatabase->Packages->Add(std::move(created));
    return package;
  }
};

}  // namespace

TEST_CASE("the free space must hold the pre-setup files, counted in kilobytes to the nearest, a half to the even")
{
  struct TCase {
    int32_t PresetupSize;
    bool Enough;
  };
  // 12 KB free (the drive counts in clusters of 4 KB): 13,000 bytes are 12.70 KB, taken
  // as 13; 12,800 bytes are 12.5 KB, taken as 12.
  const TCase cases[] = {{13000, false}, {12800, true}};
  for (const TCase& c : cases) {
    CAPTURE(c.PresetupSize);
    TSmallDriveRun run(12);
    TkvPackage& package = run.AddPackage("small.cab", c.PresetupSize);
    TMsgBoxWatcher watcher;
    const bool prepared = PreparePackages();
    watcher.Stop();
    CHECK(prepared == c.Enough);
    CHECK(package.Prepared == c.Enough);
    if (c.Enough) {
      CHECK(watcher.Records().empty());
      CHECK(ReadTextFile(package.TempPath + "lng\\en.lng") == "[Strings]\r\n1=small\r\n");
    } else {
      REQUIRE(watcher.Records().size() == 1);
      CHECK(watcher.Records()[0].Caption == "Error");
      CHECK(watcher.Records()[0].Text == "Insufficient free disk space.");
      CHECK_FALSE(PathExists(package.TempPath));
    }
  }
}

TEST_CASE("a package whose first entry lies in the data folder unpacks nothing and is prepared")
{
  TSmallDriveRun run(1024);
  TkvPackage& package = run.AddPackage("data-only.cab", 0);
  TMsgBoxWatcher watcher;
  CHECK(PreparePackages());
  watcher.Stop();
  CHECK(watcher.Records().empty());
  CHECK(package.Prepared);
  CHECK(FolderEntries(ExcludeTrailingBackslash(package.TempPath)).empty());
}
