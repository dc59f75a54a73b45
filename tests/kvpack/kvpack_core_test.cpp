// The package builder's pieces that need no project: version resources, font names and
// the package trailer.
#include <doctest/doctest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "FontName.h"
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

