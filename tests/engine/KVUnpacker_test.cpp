// The unpacker over the real cabinet component, with cabinets made at test time.
#include <doctest/doctest.h>

#include <stdexcept>
#include <vector>

#include "install/KVUnpacker.h"
#include "lib/lvFileUtils.h"
#include "support/TestProcess.h"

namespace {

std::string Component() { return EnvOrFail("TARVEX_BIN") + "\\unpack.dll"; }
std::string Fixture(const std::string& name) { return EnvOrFail("TARVEX_UNPACK_FIXTURES") + "\\" + name; }

// Extracts every entry below `folder`, keeping the cabinet's sub-folders.
TkvUnpacker::TOnBeforeFile IntoFolder(const std::string& folder, std::vector<std::string>* names = nullptr)
{
  // The lambda copies `folder` and the `names` pointer, so the vector behind the pointer must
  // outlive every walk that uses this callback.
  return [folder, names](const std::string& name, DWORD, DWORD, const FILETIME&, std::string& destination) {
    if (names) names->push_back(name);
    // The entry name keeps its sub-folders: "sub\\deep.txt" goes to folder\sub\deep.txt, and
    // ForceFolders creates folder\sub before the unpacker writes there.
    destination = folder + "\\" + name;
    ForceFolders(destination.substr(0, destination.find_last_of('\\')));
    // 1 asks for the entry to be extracted; the answers test shows that 0 skips it and -1 stops
    // the walk.
    return 1;
  };
}

// The order in which every cabinet is expected to list its entries; each name is also the source
// file's path under src.
const char* const SourceFiles[] = {"hello.txt", "empty.txt", "big.bin", "sub\\deep.txt", "last.txt"};

}  // namespace

TEST_CASE("every file of a cabinet comes out where the callback says, with progress")
{
  // Every case holds the same five files; only the scrambled one is opened with the third argument
  // true.
  struct {
    const char* Package;
    bool Scrambled;
  } const cases[] = {{"stored.cab", false}, {"mszip.cab", false}, {"prefixed.bin", false}, {"scrambled-all.bin", true}};
  for (const auto& c : cases) {
    CAPTURE(c.Package);
    std::string folder = MakeTestFolder("unpacker-all");
    TkvUnpacker unpacker(Component(), Fixture(c.Package), c.Scrambled);
    std::vector<std::string> names;
    std::vector<std::string> written;
    DWORD progressBytes = 0;
    // The callbacks are, in order: before each file, after each file, the one asked for
    // continuation cabinets (not needed here), and progress.
    bool ok = unpacker.Enumerate(
        IntoFolder(folder, &names),
        [&](const std::string&, DWORD, DWORD, const FILETIME&, const std::string& destination) {
          written.push_back(destination);
          return 1;
        },
        nullptr,
        [&](const std::string&, const std::string&, DWORD, DWORD block, DWORD) {
          // Only the block size is summed; over a whole walk the sum must equal the total size of
          // every file written.
          progressBytes += block;
          return 1;
        });
    CHECK(ok);
    CHECK(unpacker.FailureText().empty());
    // `names` comes from the before-file callback and `written` from the after-file one; both are
    // compared index by index with the expected order.
    REQUIRE(names.size() == std::size(SourceFiles));
    DWORD total = 0;
    for (size_t i = 0; i < names.size(); ++i) {
      CHECK(names[i] == SourceFiles[i]);
      CHECK(written[i] == folder + "\\" + SourceFiles[i]);
      std::string content = ReadTextFile(folder + "\\" + SourceFiles[i]);
      CHECK(content == ReadTextFile(Fixture(std::string("src\\") + SourceFiles[i])));
      total += static_cast<DWORD>(content.size());
    }
    // The empty file adds 0 to `total`, so the progress sum must not count it either.
    CHECK(progressBytes == total);
  }
}

TEST_CASE("answers of the callbacks: skip, and stop with success")
{
  std::string folder = MakeTestFolder("unpacker-answers");
  TkvUnpacker unpacker(Component(), Fixture("stored.cab"), false);
  auto extract = IntoFolder(folder);
  // Skip the first file, stop at big.bin: nothing after it is touched.
  CHECK(unpacker.Enumerate([&](const std::string& name, DWORD size, DWORD attributes, const FILETIME& time,
                               std::string& destination) {
    // Returning 0 skips hello.txt, and -1 at big.bin ends the walk while Enumerate still reports
    // success.
    if (name == "hello.txt") return 0;
    if (name == "big.bin") return -1;
    return extract(name, size, attributes, time, destination);
  }));
  // hello.txt was skipped, empty.txt extracted, and big.bin stopped the walk, so only empty.txt is
  // in the folder.
  CHECK(FolderEntries(folder) == std::vector<std::string>{"empty.txt"});

  // The same unpacker walks again: the stop of the previous walk does not carry over.
  std::string afterFolder = MakeTestFolder("unpacker-after-stop");
  int afterCalls = 0;
  // The after-file callback answers -1 on its second call, so hello.txt and empty.txt are both
  // written and the walk still ends with success.
  CHECK(unpacker.Enumerate(IntoFolder(afterFolder), [&](auto&&...) { return ++afterCalls == 2 ? -1 : 1; }));
  CHECK(afterCalls == 2);
  CHECK(FolderEntries(afterFolder) == std::vector<std::string>{"empty.txt", "hello.txt"});
}

TEST_CASE("a missing or broken component gives false, not a crash")
{
  std::string folder = MakeTestFolder("unpacker-component");
  // Copying the component and deleting the copy gives a path where it was but no longer is.
  std::string deleted = folder + "\\unpack.dll";
  REQUIRE(CopyFileA(Component().c_str(), deleted.c_str(), FALSE));
  REQUIRE(DeleteFileA(deleted.c_str()));
  // The second path names another library of the build, loaded in place of the component.
  for (const std::string& component : {deleted, EnvOrFail("TARVEX_BIN") + "\\probe_dll.dll"}) {
    CAPTURE(component);
    TkvUnpacker unpacker(component, Fixture("stored.cab"), false);
    CHECK_FALSE(unpacker.Enumerate(IntoFolder(folder)));
  }
  // A cabinet with a damaged checksum must make the walk fail as well, with the real component.
  TkvUnpacker damaged(Component(), Fixture("damaged-checksum-stored.cab"), false);
  CHECK_FALSE(damaged.Enumerate(IntoFolder(folder)));
}

TEST_CASE("an entry name that would leave its folder fails the walk before it is written")
{
  std::string parent = MakeTestFolder("unpacker-hostile");
  // Extraction goes into parent\inside, so a name leaving its folder by ".." would land in parent,
  // where the last check would see it.
  std::string folder = parent + "\\inside";
  ForceFolders(folder);
  TkvUnpacker unpacker(Component(), Fixture("names.cab"), false);
  std::vector<std::string> offered;
  auto extract = IntoFolder(folder);
  CHECK_FALSE(unpacker.Enumerate([&](const std::string& name, DWORD size, DWORD attributes, const FILETIME& time,
                                     std::string& destination) {
    offered.push_back(name);
    // The first entry's name is harmless but too long for any folder: skip it.
    return name.size() > 200 ? 0 : extract(name, size, attributes, time, destination);
  }));
  // The walk fails before the escaping name is offered to the callback, and FailureText quotes
  // that name.
  CHECK(unpacker.FailureText() == "The package holds a file name that would leave its folder: \"..\\up.txt\"");
  CHECK(offered.size() == 1);  // the long but harmless first name only
  // Nothing was written outside inside: parent still holds only that folder.
  CHECK(FolderEntries(parent) == std::vector<std::string>{"inside"});
}

TEST_CASE("failures inside callbacks end the walk with false")
{
  std::string folder = MakeTestFolder("unpacker-callbacks");
  TkvUnpacker unpacker(Component(), Fixture("stored.cab"), false);
  // An exception thrown by the callback ends the walk with false, and its message becomes
  // FailureText.
  CHECK_FALSE(unpacker.Enumerate([](auto&&...) -> int { throw std::runtime_error("disk full"); }));
  CHECK(unpacker.FailureText() == "disk full");
  CHECK_FALSE(unpacker.Enumerate([](const std::string&, DWORD, DWORD, const FILETIME&, std::string& destination) {
    // A destination of "C:\\" plus 300 characters is refused with a failure text that mentions
    // "too long".
    destination = "C:\\" + std::string(300, 'x');
    return 1;
  }));
  CHECK(unpacker.FailureText().find("too long") != std::string::npos);
  // The same unpacker walks the cabinet successfully after both failures.
  CHECK(unpacker.Enumerate(IntoFolder(folder)));  // and the next walk works again
}

TEST_CASE("continuation cabinets are found beside the first or where the callback says")
{
  std::string source = Fixture("span1.cab");
  SUBCASE("the callback names the folder")
  {
    std::string folder = MakeTestFolder("unpacker-span");
    TkvUnpacker unpacker(Component(), source, false);
    std::vector<std::string> asked;
    // The third callback is asked for a cabinet not found beside the current one; it sets `where`
    // to the folder holding it and returns true.
    CHECK(unpacker.Enumerate(IntoFolder(folder), nullptr, [&](const std::string& name, std::string& where) {
      asked.push_back(name);
      where = Fixture("disk2");  // without a trailing backslash: the unpacker adds it
      return true;
    }));
    // The third lies beside the second: only the second had to be asked for.
    CHECK(asked == std::vector<std::string>{"span2.cab"});
    for (const char* name : {"one.txt", "split.bin", "two.txt"})
      CHECK(ReadTextFile(folder + "\\" + name) == ReadTextFile(Fixture(std::string("src\\span\\") + name)));
  }
  SUBCASE("nobody knows where it is")
  {
    // Without the third callback nothing names disk2, where span2.cab lies, so the walk fails.
    std::string folder = MakeTestFolder("unpacker-span-lost");
    TkvUnpacker unpacker(Component(), source, false);
    CHECK_FALSE(unpacker.Enumerate(IntoFolder(folder)));
  }
  SUBCASE("all cabinets of the set in one folder")
  {
    // With all three cabinets in one folder, each continuation is found beside the first and no
    // callback is needed.
    std::string cabinets = MakeTestFolder("unpacker-span-together");
    REQUIRE(CopyFileA(source.c_str(), (cabinets + "\\span1.cab").c_str(), FALSE));
    for (const char* name : {"span2.cab", "span3.cab"})
      REQUIRE(CopyFileA(Fixture(std::string("disk2\\") + name).c_str(), (cabinets + "\\" + name).c_str(), FALSE));
    std::string folder = MakeTestFolder("unpacker-span-together-out");
    TkvUnpacker unpacker(Component(), cabinets + "\\span1.cab", false);
    CHECK(unpacker.Enumerate(IntoFolder(folder)));
    CHECK(FolderEntries(folder) == std::vector<std::string>{"one.txt", "split.bin", "two.txt"});
  }
}
