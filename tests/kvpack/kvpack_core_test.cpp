// The package builder's pieces that need no project: version resources, font names,
// cabinet limits, how the setup program sees a cabinet and matches entries to wildcard items.
#include <doctest/doctest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <string>
#include <vector>

#include "CabinetCheck.h"
#include "CabinetWriter.h"
#include "lib/EntryMatch.h"
#include "FontName.h"
#include "PackageProject.h"
#include "PeVersion.h"

namespace {

std::string Fixture(const std::string& name)
{
  const char* dir = std::getenv("KVPACK_PE_FIXTURES");
  REQUIRE(dir != nullptr);
  std::ifstream file(std::filesystem::path(dir) / name, std::ios::binary);
  REQUIRE(file);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

TEST_CASE("the file version comes from the version resource's fixed part")
{
  const std::string versioned = Fixture("versioned.dll");
  CHECK(PeFileVersion(versioned) == "1.2.3.4");  // not the product version 9.9.9.9
  CHECK(PeFileVersion(Fixture("plain.dll")) == "");
  CHECK(PeFileVersion("") == "");
  CHECK(PeFileVersion("MZ") == "");
  CHECK(PeFileVersion("just some text that is long enough to hold a header offset at 0x3C......") == "");

  SUBCASE("a damaged resource gives no version")
  {
    const size_t signature = versioned.find(std::string("\xBD\x04\xEF\xFE", 4));
    REQUIRE(signature != std::string::npos);
    std::string damaged = versioned;
    damaged[signature] = 0;
    CHECK(PeFileVersion(damaged) == "");
    damaged = versioned;
    const size_t key = versioned.find(std::string("V\0S\0_\0V", 7));
    REQUIRE(key != std::string::npos);
    damaged[key] = 'W';
    CHECK(PeFileVersion(damaged) == "");
  }
  SUBCASE("every truncation is read safely")
  {
    // Under the sanitizers any read past the end fails the test.
    for (size_t length = 0; length < versioned.size(); length += 7) {
      const std::string cut = versioned.substr(0, length);
      const std::string version = PeFileVersion(cut);
      CHECK((version.empty() || version == "1.2.3.4"));
    }
  }
}

TEST_CASE("font names: family and style, as Windows lists them")
{
  struct TCase {
    const char* Name;
    bool IsFont;
  };
  for (const TCase& c : {TCase{"a.ttf", true}, TCase{"A.TTF", true}, TCase{"x\\b.otf", true}, TCase{"c.fon", true},
                         TCase{"d.ttc", true}, TCase{"e.fnt", true}, TCase{".ttf", false}, TCase{"f.ttf.txt", false},
                         TCase{"app.exe", false}}) {
    CAPTURE(c.Name);
    CHECK(IsFontFileName(c.Name) == c.IsFont);
  }
  const std::string fonts = "/usr/share/fonts/truetype/dejavu/";
  CHECK(FontNameOf(fonts + "DejaVuSerif.ttf") == "DejaVu Serif");
  CHECK(FontNameOf(fonts + "DejaVuSansMono-Bold.ttf") == "DejaVu Sans Mono Bold");
  CHECK(FontNameOf("/nonexistent.ttf") == "");
  const char* dir = std::getenv("KVPACK_PE_FIXTURES");
  REQUIRE(dir != nullptr);
  CHECK(FontNameOf(std::string(dir) + "/plain.dll") == "");
}


TEST_CASE("a package is refused when one cabinet folder cannot count its entries or data blocks")
{
  struct TCase {
    size_t Count;
    uint64_t EachSize;
    const char* Refusal;  // empty when accepted
  };
  constexpr uint64_t half = MaxCabinetBytes / 2;
  for (const TCase& c : {TCase{MaxCabinetEntries, 0, ""}, TCase{MaxCabinetEntries + 1, 0, "65536 files"},
                         TCase{2, half, ""}, TCase{3, half, "holds 3221176320 bytes"},
                         TCase{1, MaxCabinetBytes, ""}, TCase{1, MaxCabinetBytes + 1, "holds 2147450881 bytes"}}) {
    CAPTURE(c.Count);
    CAPTURE(c.EachSize);
    TCabinetEntry entry;
    entry.Size = c.EachSize;
    const std::vector<TCabinetEntry> entries(c.Count, entry);
    if (*c.Refusal == 0) {
      CHECK_NOTHROW(CheckCabinetLimits("package \"p\"", entries));
    } else {
      CHECK_THROWS_WITH_AS(CheckCabinetLimits("package \"p\"", entries), doctest::Contains(c.Refusal), EProjectError);
      CHECK_THROWS_WITH_AS(CheckCabinetLimits("package \"p\"", entries), doctest::Contains("package \"p\""),
                           EProjectError);
    }
  }
}

namespace {

// A cabinet as the builder writes it: three entries, the last over several data blocks.
std::string SampleCabinet()
{
  std::vector<TCabinetEntry> entries(3);
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].Name = "file" + std::to_string(i);
    entries[i].Bytes = std::string(i == 2 ? 100000 : 10, static_cast<char>('a' + i));
    entries[i].Size = entries[i].Bytes.size();
  }
  char path[] = "/tmp/kvpack-cabinet-XXXXXX";
  const int fd = mkstemp(path);
  REQUIRE(fd >= 0);
  close(fd);
  std::string error;
  REQUIRE(WriteCabinet(entries, path, nullptr, error));
  std::ifstream file(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return bytes;
}

void Put16(std::string& bytes, size_t at, unsigned value)
{
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

}  // namespace

TEST_CASE("a cabinet whose header miscounts its entries or data blocks is reported")
{
  const std::string sound = SampleCabinet();
  CHECK(CabinetCountErrors(sound).empty());
  constexpr size_t fileCount = 28, blockCount = 36 + 4;  // the header's and the only folder's counts
  const unsigned blocks = static_cast<unsigned char>(sound[blockCount]);
  REQUIRE(blocks == 4);  // 100,020 bytes in blocks of 32 KB
  struct TCase {
    const char* Name;
    size_t At;
    unsigned Value;
    const char* Error;
  };
  for (const TCase& c : {TCase{"fewer entries", fileCount, 2, "the header counts 2 entries; the cabinet holds 3"},
                         TCase{"more entries", fileCount, 4, "the header counts 4 entries; the cabinet holds 3"},
                         TCase{"wrapped entries", fileCount, 0, "the header counts 0 entries; the cabinet holds 3"},
                         TCase{"fewer blocks", blockCount, 3,
                               "folder 0: the header counts 3 data blocks; the cabinet holds 4"},
                         TCase{"more blocks", blockCount, 5,
                               "folder 0: the header counts 5 data blocks; the cabinet holds 4"}}) {
    CAPTURE(c.Name);
    std::string damaged = sound;
    Put16(damaged, c.At, c.Value);
    const std::vector<std::string> errors = CabinetCountErrors(damaged);
    REQUIRE(errors.size() == 1);
    CHECK(errors[0] == c.Error);
  }
  for (size_t length : {size_t(0), size_t(20), size_t(60), sound.size() - 1}) {
    CAPTURE(length);
    const std::vector<std::string> errors = CabinetCountErrors(sound.substr(0, length));
    REQUIRE(errors.size() == 1);
    CHECK(errors[0].find("cut short") != std::string::npos);
  }
}

TEST_CASE("the setup program takes the first plausible cabinet header within its search window")
{
  const std::string cabinet = SampleCabinet();
  const std::string header = cabinet.substr(0, 36);
  std::string lookalike = header;
  lookalike[25] = 2;  // another major version: the signature alone is no cabinet
  struct TCase {
    const char* Name;
    std::string File;
    std::optional<size_t> Start;
  };
  const size_t window = 16 * 1024 * 1024;
  for (const TCase& c : {TCase{"a further package", cabinet, 0},
                         TCase{"behind a stub", std::string(4096, 'x') + cabinet, 4096},
                         TCase{"behind a bare signature", "MSCF" + std::string(96, 'x') + cabinet, 100},
                         TCase{"behind a lookalike", lookalike + cabinet, 36},
                         TCase{"a header cut short", std::string(10, 'x') + header.substr(0, 35), std::nullopt},
                         TCase{"a signature ending the window", std::string(window - 4, 'x') + header, window - 4},
                         TCase{"a signature past the window", std::string(window - 3, 'x') + header, std::nullopt},
                         TCase{"no signature", std::string(1000, 'x'), std::nullopt}}) {
    CAPTURE(c.Name);
    CHECK(FirstCabinetStart(c.File) == c.Start);
  }
}

TEST_CASE("a wildcard item takes the entries whose names match in its src folder and below")
{
  struct TCase {
    std::string Src;
    std::string Rest;  // the entry's name below the component's folder
    bool Taken;
  };
  for (const TCase& c : {TCase{"lib\\*.dll", "lib\\a.dll", true}, TCase{"lib\\*.dll", "LIB\\A.DLL", true},
                         TCase{"lib\\*.dll", "lib\\sub\\deep\\a.dll", true},
                         TCase{"lib\\*.dll", "library\\a.dll", false}, TCase{"lib\\*.dll", "a.dll", false},
                         TCase{"lib\\*.dll", "li", false}, TCase{"lib\\*.dll", "lib\\a.dll.txt", false},
                         TCase{"lib\\*.dll", "dll\\lib\\a.dll", false}, TCase{"*", "x\\y\\z.txt", true},
                         TCase{"a\\b\\?.txt", "a\\b\\c.txt", true}, TCase{"a\\b\\?.txt", "a\\b\\cd.txt", false},
                         // A name without an extension counts as ending in ".".
                         TCase{"*.", "README", true}, TCase{"*.*", "README", true}, TCase{"*.", "a.txt", false},
                         TCase{"*.txt", "README", false}}) {
    CAPTURE(c.Src);
    CAPTURE(c.Rest);
    CHECK(WildcardSrcTakes(c.Src, c.Rest) == c.Taken);
  }
}

TEST_CASE("the src index offers every item that takes an entry, in item order")
{
  const std::vector<std::string> srcs = {"a.txt",   "lib\\*.dll", "LIB\\X.DLL", "lib\\x.dll", "README",
                                         "readme.", "sub\\*",     "b.txt",       "lib\\?.dll"};
  TSrcIndex index;
  for (size_t i = 0; i < srcs.size(); ++i) index.Add(static_cast<int>(i), srcs[i]);
  const auto taking = [&srcs](const std::string& rest, const std::vector<int>& items) {
    std::vector<int> taken;
    for (int i : items)
      if (SrcTakes(srcs[i], rest)) taken.push_back(i);
    return taken;
  };
  std::vector<int> all(srcs.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
  for (const std::string rest : {"A.TXT", "lib\\x.dll", "lib\\sub\\y.dll", "readme", "README.", "sub\\deep\\c.txt",
                                 "c.txt", "lib\\x.dl", "Lib\\Y.Dll"}) {
    CAPTURE(rest);
    const std::vector<int> candidates = index.Candidates(rest);
    CHECK(std::is_sorted(candidates.begin(), candidates.end()));
    CHECK(taking(rest, candidates) == taking(rest, all));
  }
  // Letter case, the extension rule and patterns all count.
  CHECK(taking("lib\\x.dll", index.Candidates("lib\\x.dll")) == std::vector<int>{1, 2, 3, 8});
  CHECK(taking("readme", index.Candidates("readme")) == std::vector<int>{4, 5});
}
