/*
 * Checks the package trailer codec in memory, with no files involved. EncodeTrailer lays out five
 * 32-bit fields, least significant byte first, followed by the marker. DecodeTrailer reads the
 * same fields back. FindTrailerMarker searches for the last marker and reports how many bytes
 * follow it.
 */
#include <doctest/doctest.h>

#include <string>

#include "engine/PackageTrailer.h"

namespace {

// Reads four bytes starting at `at`, least significant first. For example, bytes 04 03 02 01 give
// 0x01020304. The caller must make sure at + 3 lies inside `bytes`.
uint32_t Get32(const std::string& bytes, size_t at)
{
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

}  // namespace

TEST_CASE("the trailer: five little-endian numbers and the marker, and back")
{
  // The flags field is expected to read 5 at offset 16, so here pfScrambled | pfNoPresetupDisplay
  // equals 5.
  const std::string bytes = EncodeTrailer({0x01020304, 0xA0B0C0D0, 7, 8, pfScrambled | pfNoPresetupDisplay});
  REQUIRE(bytes.size() == TrailerSize);
  CHECK(bytes.substr(0, 4) == std::string("\x04\x03\x02\x01", 4));
  CHECK(Get32(bytes, 4) == 0xA0B0C0D0);
  CHECK(Get32(bytes, 8) == 7);
  CHECK(Get32(bytes, 12) == 8);
  CHECK(Get32(bytes, 16) == 5);
  CHECK(bytes.substr(20) == "KVPEND");

  const TPackageTrailer back = DecodeTrailer(bytes);
  CHECK(back.StubSize == 0x01020304);
  CHECK(back.PackageSize == 0xA0B0C0D0);
  CHECK(back.PresetupSize == 7);
  CHECK(back.DataSize == 8);
  CHECK(back.Flags == 5);
}

TEST_CASE("the marker is found from the end; the bytes after it are counted")
{
  const std::string trailer = EncodeTrailer({10, 100, 1, 2, 4});
  const std::string body(74, 'x');
  struct TCase {
    const char* What;
    std::string Tail;
    bool Found;
    uint32_t Extra;
  };
  // "a marker alone" is found even with no numbers before it, so FindTrailerMarker checks only for
  // the marker itself, not for room for a whole trailer.
  const TCase cases[] = {
      {"at the very end", body + trailer, true, 0},
      {"extra bytes after it", body + trailer + "SIGN", true, 4},
      {"the last marker wins", trailer + body + trailer + "ab", true, 2},
      {"a marker alone", "KVPEND", true, 0},
      {"lower case is no marker", body + "kvpend", false, 0},
      {"no marker", body, false, 0},
      {"shorter than a marker", "KVPEN", false, 0},
      {"empty", "", false, 0},
  };
  for (const TCase& c : cases) {
    CAPTURE(c.What);
    const auto extra = FindTrailerMarker(c.Tail);
    REQUIRE(extra.has_value() == c.Found);
    if (extra) CHECK(*extra == c.Extra);
  }
}
