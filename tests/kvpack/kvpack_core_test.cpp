// The package builder's pieces that need no project: version resources, font names and
// the package trailer.
#include <doctest/doctest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "FontName.h"
#include "PackageTrailer.h"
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

uint32_t Get32(const std::string& bytes, size_t at)
{
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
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

TEST_CASE("the trailer: five little-endian numbers and the marker")
{
  const std::string bytes = EncodeTrailer({0x01020304, 0xA0B0C0D0, 7, 8, pfScrambled | pfNoPresetupDisplay});
  REQUIRE(bytes.size() == TrailerSize);
  CHECK(bytes.substr(0, 4) == std::string("\x04\x03\x02\x01", 4));
  CHECK(Get32(bytes, 4) == 0xA0B0C0D0);
  CHECK(Get32(bytes, 8) == 7);
  CHECK(Get32(bytes, 12) == 8);
  CHECK(Get32(bytes, 16) == 5);
  CHECK(bytes.substr(20) == "KVPEND");
}

TEST_CASE("finding the trailer as the setup program does")
{
  const std::string trailer = EncodeTrailer({10, 100, 1, 2, 4});
  struct TCase {
    const char* What;
    std::string Tail;
    uint64_t FileSize;
    bool Found;
    uint32_t Extra;
    bool Matches;
  };
  const std::string body(74, 'x');
  const TCase cases[] = {
      {"plain", body + trailer, 100, true, 0, true},
      {"size mismatch", body + trailer, 101, true, 0, false},
      {"extra bytes counted", body + trailer + "SIGN", 104, true, 4, true},
      {"the last marker wins", EncodeTrailer({0, 50, 0, 0, 0}) + body + trailer, 100, true, 0, true},
      {"no marker", body, 74, false, 0, false},
      {"shorter than a marker", "KVPE", 4, false, 0, false},
      {"marker without a whole trailer", "abcKVPEND", 9, false, 0, false},
  };
  for (const TCase& c : cases) {
    CAPTURE(c.What);
    const auto found = FindTrailer(c.Tail, c.FileSize);
    REQUIRE(found.has_value() == c.Found);
    if (!found) continue;
    CHECK(found->ExtraBytes == c.Extra);
    CHECK(found->SizeMatches == c.Matches);
  }
  const auto found = FindTrailer(body + trailer, 100);
  REQUIRE(found);
  CHECK(found->Trailer.StubSize == 10);
  CHECK(found->Trailer.PackageSize == 100);
  CHECK(found->Trailer.PresetupSize == 1);
  CHECK(found->Trailer.DataSize == 2);
  CHECK(found->Trailer.Flags == 4);
}
