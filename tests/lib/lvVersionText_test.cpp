/*
 * Checks ParseVersionText, which packs up to four dot-separated decimal parts into two 32-bit
 * words (first and second part in MS, third and fourth in LS, each high half first), and
 * CompareVersionText, which orders two texts by those parts. A part that is missing, empty, not a
 * number or above 65535 becomes 0, extra parts are dropped, and leading zeros change nothing.
 */
#include <doctest/doctest.h>

#include "lib/lvVersionText.h"

#include <cstdint>
#include <string>

TEST_CASE("version texts are split into four 16-bit parts")
{
  struct {
    const char* Text;
    // Example: "40000.0.0.1" gives MS 40000 << 16 = 0x9C400000 and LS 1.
    uint32_t MS, LS;
  } const cases[] = {
      {"1.2.3.4", 0x00010002, 0x00030004},
      {"1.2", 0x00010002, 0},
      {"7", 0x00070000, 0},
      {"", 0, 0},
      {"1.2.3.4.5", 0x00010002, 0x00030004},
      {"65535.65535.65535.65535", 0xFFFFFFFF, 0xFFFFFFFF},
      {"65536.1", 0x00000001, 0},
      {"1.x.3.4", 0x00010000, 0x00030004},
      {"1..3", 0x00010000, 0x00030000},
      {" 1.2", 0x00000002, 0},
      {"-1.2", 0x00000002, 0},
      {"1.2.", 0x00010002, 0},
      {"40000.0.0.1", 0x9C400000, 0x00000001},
      // Leading zeros do not change the number.
      {"1.000002", 0x00010002, 0},
      {"01.02.003.0000004", 0x00010002, 0x00030004},
      {"0000000000065535.1", 0xFFFF0001, 0},
      {"1.0000065536", 0x00010000, 0},
      {"1.99999999999", 0x00010000, 0},
  };
  for (const auto& c : cases) {
    CAPTURE(std::string(c.Text));
    // Both outputs start nonzero, so each case shows that both are written, even for the empty
    // text.
    uint32_t ms = 0xDEAD;
    uint32_t ls = 0xBEEF;
    ParseVersionText(c.Text, ms, ls);
    CHECK(ms == c.MS);
    CHECK(ls == c.LS);
  }
}

TEST_CASE("version texts order by their numbers, major part first")
{
  struct {
    const char *A, *B;
    int Order;
  } const cases[] = {
      {"1.2.3.4", "1.2.3.4", 0},
      {"1.2", "1.2.0.0", 0},
      {"1.2.3.5", "1.2.3.4", 1},
      {"1.10", "1.9", 1},
      {"2", "1.65535.65535.65535", 1},
      {"1.2.3", "1.3", -1},
      {"40000.0", "1.0", 1},       // no sign: a high major part is not negative
      {"1.0.40000.0", "1.0.1.0", 1},
      {"abc", "0.0.0.0", 0},       // invalid parts count as 0
      {"", "0.0.0.1", -1},
      {"1.000002", "1.2", 0},
      {"1.000002", "1.1", 1},
  };
  for (const auto& c : cases) {
    CAPTURE(std::string(c.A));
    CAPTURE(std::string(c.B));
    CHECK(CompareVersionText(c.A, c.B) == c.Order);
    // Swapping the two texts must negate the result.
    CHECK(CompareVersionText(c.B, c.A) == -c.Order);
  }
}
