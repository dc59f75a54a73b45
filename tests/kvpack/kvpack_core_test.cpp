// The package builder's pieces that need no project: version resources, font names,
// cabinet limits, how the setup program sees a cabinet and matches entries to wildcard items,
// window regions made from bitmaps.
#include <doctest/doctest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <string>
#include <vector>

#include "BitmapRegion.h"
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

// The fixture file's version resource holds two versions, and the file version is the one expected
// below.
TEST_CASE("the file version comes from the version resource's fixed part")
{
  // Fixture reads the whole file as raw bytes; the test stops at once when KVPACK_PE_FIXTURES is
  // unset or the file cannot be opened, rather than going on with empty input.
  const std::string versioned = Fixture("versioned.dll");
  CHECK(PeFileVersion(versioned) == "1.2.3.4");  // not the product version 9.9.9.9
  // A file without a version resource, an empty string, a bare two-byte prefix and plain text too
  // short or wrong to be an executable all give an empty version rather than an error.
  CHECK(PeFileVersion(Fixture("plain.dll")) == "");
  CHECK(PeFileVersion("") == "");
  CHECK(PeFileVersion("MZ") == "");
  CHECK(PeFileVersion("just some text that is long enough to hold a header offset at 0x3C......") == "");

  // doctest runs the test case again for each SUBCASE, so the checks above run before each of the
  // two.
  SUBCASE("a damaged resource gives no version")
  {
    // Finds the fixed part by its four signature bytes; zeroing the first of them must make the
    // reader refuse the fixed part and give no version.
    const size_t signature = versioned.find(std::string("\xBD\x04\xEF\xFE", 4));
    REQUIRE(signature != std::string::npos);
    std::string damaged = versioned;
    damaged[signature] = 0;
    CHECK(PeFileVersion(damaged) == "");
    damaged = versioned;
    // The key is stored in two-byte characters, hence a zero after each letter; changing its first
    // letter must also make the resource unrecognised, and each damage starts again from the
    // undamaged copy so only one change is tested at a time.
    const size_t key = versioned.find(std::string("V\0S\0_\0V", 7));
    REQUIRE(key != std::string::npos);
    damaged[key] = 'W';
    CHECK(PeFileVersion(damaged) == "");
  }
  SUBCASE("every truncation is read safely")
  {
    // Under the sanitizers any read past the end fails the test.
    for (size_t length = 0; length < versioned.size(); length += 7) {
      // Cuts in steps of seven bytes; a cut must either lose the version entirely or still give
      // the full version, never a partial or wrong one.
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
  // The extension decides, in any letter case and after a folder part; a bare extension with no
  // name, or a font extension followed by another extension, is not a font.
  for (const TCase& c : {TCase{"a.ttf", true}, TCase{"A.TTF", true}, TCase{"x\\b.otf", true}, TCase{"c.fon", true},
                         TCase{"d.ttc", true}, TCase{"e.fnt", true}, TCase{".ttf", false}, TCase{"f.ttf.txt", false},
                         TCase{"app.exe", false}}) {
    CAPTURE(c.Name);
    CHECK(IsFontFileName(c.Name) == c.IsFont);
  }
  const std::string fonts = "/usr/share/fonts/truetype/dejavu/";
  // The names are read from the DejaVu font files installed on the test machine, family and style
  // joined with a space; a missing file or a file that is no font gives an empty name.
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
  // The expected messages fix the limits: "65536 files" for MaxCabinetEntries + 1 means at most
  // 65535 entries, and 3 × half = 3221176320 means MaxCabinetBytes is 2147450880, so two halves
  // fill a folder exactly and a third overruns it.
  constexpr uint64_t half = MaxCabinetBytes / 2;
  for (const TCase& c : {TCase{MaxCabinetEntries, 0, ""}, TCase{MaxCabinetEntries + 1, 0, "65536 files"},
                         TCase{2, half, ""}, TCase{3, half, "holds 3221176320 bytes"},
                         TCase{1, MaxCabinetBytes, ""}, TCase{1, MaxCabinetBytes + 1, "holds 2147450881 bytes"}}) {
    CAPTURE(c.Count);
    CAPTURE(c.EachSize);
    // Every entry is a copy of one with only Size set, so the folder's total is Count × EachSize.
    TCabinetEntry entry;
    entry.Size = c.EachSize;
    const std::vector<TCabinetEntry> entries(c.Count, entry);
    // An empty Refusal marks an accepted case; a refused one must throw EProjectError whose
    // message names both the broken limit and the package passed in.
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
  // The first two entries hold 10 bytes each and the third 100000, 100020 in all, which spans four
  // 32 KB data blocks (three hold only 98304) in the one folder.
  std::vector<TCabinetEntry> entries(3);
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].Name = "file" + std::to_string(i);
    entries[i].Bytes = std::string(i == 2 ? 100000 : 10, static_cast<char>('a' + i));
    entries[i].Size = entries[i].Bytes.size();
  }
  // mkstemp replaces the X's with a unique name and creates the file; the descriptor is closed at
  // once because WriteCabinet is given the path.
  char path[] = "/tmp/kvpack-cabinet-XXXXXX";
  const int fd = mkstemp(path);
  REQUIRE(fd >= 0);
  close(fd);
  std::string error;
  REQUIRE(WriteCabinet(entries, path, nullptr, error));
  std::ifstream file(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The temporary file is removed as soon as it is read, so only the bytes in memory remain.
  std::filesystem::remove(path);
  return bytes;
}

// Overwrites two existing bytes with a 16-bit value, low byte first; the caller must keep at + 1
// inside the string.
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
  // The entry count is the 16-bit header field at offset 28; the only folder record follows the
  // 36-byte header, and its data block count sits after a 4-byte field, at 40.
  constexpr size_t fileCount = 28, blockCount = 36 + 4;  // the header's and the only folder's counts
  const unsigned blocks = static_cast<unsigned char>(sound[blockCount]);
  REQUIRE(blocks == 4);  // 100,020 bytes in blocks of 32 KB
  struct TCase {
    const char* Name;
    size_t At;
    unsigned Value;
    const char* Error;
  };
  // Each case rewrites one count and expects exactly one message in the words given; a zero entry
  // count is reported as 0 like any other miscount.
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
  // Cuts inside the header (0 and 20), past it (60) and one byte short of the end must each give a
  // single "cut short" message in place of count errors.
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
  // The header is the cabinet's first 36 bytes, so the 35-byte cut of it below is one byte too
  // short to be taken.
  const std::string header = cabinet.substr(0, 36);
  std::string lookalike = header;
  lookalike[25] = 2;  // another major version: the signature alone is no cabinet
  struct TCase {
    const char* Name;
    std::string File;
    std::optional<size_t> Start;
  };
  // With a 16 MiB window, a signature starting at window - 4 lies wholly inside it and is found
  // although the rest of its header lies beyond; one starting at window - 3 crosses the edge and
  // gives no start.
  const size_t window = 16 * 1024 * 1024;
  // Each case gives the offset where the setup program starts reading; a bare signature or a
  // lookalike header is passed over and the next real header wins, so 4 signature bytes plus 96
  // filler bytes give 100.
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
  // The src folder must lead the entry's name, compared without letter case, and the pattern must
  // match the whole last name at any depth below it; so "library", a folder further down,
  // "a.dll.txt" or a name shorter than the folder do not count, and "?" takes exactly one
  // character.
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
  // Items are added with their position as id; Candidates may offer more items than take the entry
  // but must miss none, and must list them in ascending order, that is item order.
  TSrcIndex index;
  for (size_t i = 0; i < srcs.size(); ++i) index.Add(static_cast<int>(i), srcs[i]);
  // Keeps, in the order given, the ids whose src takes the entry; the result over the candidates
  // must equal the result over every item.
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
  // "readme" is taken by item 4 and by item 5, whose trailing dot matches a name without an
  // extension.
  CHECK(taking("readme", index.Candidates("readme")) == std::vector<int>{4, 5});
}

namespace {

// Test pictures, rows from the top: '.' is the transparent magenta, '#' blue, and 'o' a
// magenta one step off, which is opaque.
const TRgbColor Magenta{255, 0, 255};

// Any letter other than '.' and '#' maps to the near-magenta colour, which differs from the
// transparent one in blue only.
TRgbColor ColorOf(char c)
{
  switch (c) {
    case '.': return Magenta;
    case '#': return {0, 0, 255};
    default: return {255, 0, 254};
  }
}

// Appends the low bytes of value, least significant first, as the bitmap and region formats store
// their numbers.
void Put(std::string& out, uint32_t value, int bytes = 4)
{
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// How a test picture is stored.
struct TFormat {
  const char* Name;
  uint16_t Bits;
  bool TopDown;
  uint32_t HeaderSize = 40;
  bool BitFields = false;  // 32 bits with colour masks: after a 40-byte header, or in a larger one
};

// Every region case below is checked in each of these nine formats; the 1-bit format holds only
// two colours, so no picture may use all three letters.
const TFormat Formats[] = {
    {"24 bits", 24, false},
    {"24 bits, top-down", 24, true},
    {"32 bits", 32, false},
    {"32 bits with masks after the header", 32, false, 40, true},
    {"32 bits with masks in a version 5 header, top-down", 32, true, 124, true},
    {"8-bit palette", 8, false},
    {"8-bit palette, top-down", 8, true},
    {"4-bit palette", 4, false},
    {"1-bit palette", 1, false},
};

// Builds a whole bitmap file in memory: file header, info header with optional masks, palette,
// then rows padded to four bytes, the bottom row first unless top-down; the palette lists the
// picture's colours in order of first appearance.
std::string Bitmap(const std::vector<std::string>& rows, const TFormat& format)
{
  const uint32_t width = static_cast<uint32_t>(rows.front().size()), height = static_cast<uint32_t>(rows.size());
  std::vector<TRgbColor> palette;
  for (const std::string& row : rows)
    for (const char c : row)
      if (std::find(palette.begin(), palette.end(), ColorOf(c)) == palette.end()) palette.push_back(ColorOf(c));
  // Direct-colour formats store no palette; the REQUIRE stops a picture with more colours than the
  // palette format holds.
  if (format.Bits > 8) palette.clear();
  REQUIRE(palette.size() <= (format.Bits > 8 ? 0u : 1u << format.Bits));
  // The 8-bit ones count their colours; the others leave the count at 0, meaning all.
  const uint32_t colorsUsed = format.Bits == 8 ? static_cast<uint32_t>(palette.size()) : 0;
  // Palettes under 8 bits are padded to their full 2 or 16 entries, which is what the count of 0
  // declares.
  if (format.Bits < 8) palette.resize(size_t(1) << format.Bits);

  // Each stored row is rounded up to whole 32-bit words: 3 pixels at 24 bits are 72 bits, so (72 +
  // 31) / 32 * 4 = 12 bytes, and 5 pixels at 1 bit take 4 bytes.
  const uint32_t stride = (width * format.Bits + 31) / 32 * 4;
  std::string pixels;
  for (uint32_t r = 0; r < height; ++r) {
    const std::string& row = rows[format.TopDown ? r : height - 1 - r];
    std::string stored(stride, '\0');
    for (uint32_t x = 0; x < width; ++x) {
      const TRgbColor color = ColorOf(row[x]);
      if (format.Bits >= 24) {
        // Each pixel takes 3 or 4 bytes, its colours stored in blue, green, red order.
        const size_t at = x * (format.Bits / 8u);
        stored[at] = static_cast<char>(color.Blue);
        stored[at + 1] = static_cast<char>(color.Green);
        stored[at + 2] = static_cast<char>(color.Red);
        // An alpha channel that contradicts the colours: it is not looked at.
        if (format.Bits == 32) stored[at + 3] = color == Magenta ? '\xFF' : '\0';
      } else {
        const auto index = static_cast<uint32_t>(std::find(palette.begin(), palette.end(), color) - palette.begin());
        // Palette indices are packed from the high bits of each byte: at 4 bits pixel 1 starts at
        // bit 4 and is shifted by 8 - 4 - 4 = 0 into the low half, and at 1 bit pixel 0 is shifted
        // by 7.
        const uint32_t bit = x * format.Bits;
        stored[bit / 8] = static_cast<char>(stored[bit / 8] | index << (8 - format.Bits - bit % 8));
      }
    }
    pixels += stored;
  }

  std::string info;
  Put(info, format.HeaderSize);
  Put(info, width);
  // A top-down bitmap stores its height as a negative number, written here as its two's-complement
  // bit pattern.
  Put(info, format.TopDown ? uint32_t(-int32_t(height)) : height);
  Put(info, 1, 2);
  Put(info, format.Bits, 2);
  // Compression 3 announces colour masks; 0 means uncompressed.
  Put(info, format.BitFields ? 3 : 0);
  // Then the size of the pixel data, the two resolution fields, the colour count and the
  // important-colour count.
  for (const uint32_t value : {uint32_t(pixels.size()), 2835u, 2835u, colorsUsed, 0u}) Put(info, value);
  if (format.BitFields)
    for (const uint32_t mask : {0xFF0000u, 0xFF00u, 0xFFu}) Put(info, mask);
  // A 40-byte header with masks grows to 52 bytes so the three masks follow it; a 124-byte header
  // is zero-filled to its full size with the masks inside it.
  info.resize(format.HeaderSize + (format.BitFields && format.HeaderSize == 40 ? 12 : 0), '\0');
  // Palette entries take four bytes each: blue, green, red and a zero byte.
  for (const TRgbColor& color : palette) Put(info, color.Blue | color.Green << 8 | color.Red << 16);

  std::string file = "BM";
  // The file header: "BM", the whole file's size, four reserved zero bytes, and the pixel data's
  // offset past the 14-byte file header, info header and palette.
  Put(file, static_cast<uint32_t>(14 + info.size() + pixels.size()));
  Put(file, 0);
  Put(file, static_cast<uint32_t>(14 + info.size()));
  return file + info + pixels;
}

// Region data as the system's region constructor takes it, bounds given by hand.
std::string Region(std::array<int32_t, 4> bounds, const std::vector<std::array<int32_t, 4>>& rectangles)
{
  // The 32-byte header holds its own size, type 1 for rectangles, the rectangle count, their byte
  // size at 16 each, then the four bounds; each rectangle follows as left, top, right, bottom.
  std::string data;
  for (const uint32_t value : {32u, 1u, uint32_t(rectangles.size()), uint32_t(rectangles.size() * 16)})
    Put(data, value);
  for (const int32_t value : bounds) Put(data, static_cast<uint32_t>(value));
  for (const auto& rectangle : rectangles)
    for (const int32_t value : rectangle) Put(data, static_cast<uint32_t>(value));
  return data;
}

// A refused bitmap fails the check with BitmapRegion's error as the message and returns whatever
// region was left.
std::string RegionOf(const std::string& bitmap)
{
  std::string region, error;
  CHECK_MESSAGE(BitmapRegion(bitmap, Magenta, region, error), error);
  return region;
}

}  // namespace

TEST_CASE("a window's region: per band of equal rows one rectangle per run of opaque pixels, in every bitmap format")
{
  struct TCase {
    const char* Name;
    std::vector<std::string> Rows;
    std::string Region;
  };
  // A full rectangle, byte by byte: header, bounds, the one rectangle.
  const std::string fullRectangle("\x20\0\0\0\x01\0\0\0\x01\0\0\0\x10\0\0\0"
                                  "\0\0\0\0\0\0\0\0\x03\0\0\0\x02\0\0\0"
                                  "\0\0\0\0\0\0\0\0\x03\0\0\0\x02\0\0\0",
                                  48);
  // Right and bottom are exclusive; rows with the same runs share one rectangle, so the ring's two
  // middle rows give two rectangles spanning rows 1 to 3, and the bounds are the smallest box
  // round all opaque pixels, as {1, 1, 6, 3} for the two blobs; an empty region keeps the header
  // with zero count, size and bounds.
  const TCase cases[] = {
      {"a full rectangle", {"###", "###"}, fullRectangle},
      {"an L", {"#..", "#..", "###"}, Region({0, 0, 3, 3}, {{0, 0, 1, 2}, {0, 2, 3, 3}})},
      {"a ring around a hole",
       {"#####", "#...#", "#...#", "#####"},
       Region({0, 0, 5, 4}, {{0, 0, 5, 1}, {0, 1, 1, 3}, {4, 1, 5, 3}, {0, 3, 5, 4}})},
      {"two blobs in the same rows below a clear row",
       {"......", ".##..#", ".##..#"},
       Region({1, 1, 6, 3}, {{1, 1, 3, 3}, {5, 1, 6, 3}})},
      {"a colour next to the transparent one is opaque",
       {".o.", "ooo"},
       Region({0, 0, 3, 2}, {{1, 0, 2, 1}, {0, 1, 3, 2}})},
      {"runs of different colours are one run", {"#o", "o#"}, Region({0, 0, 2, 2}, {{0, 0, 2, 2}})},
      {"all transparent", {"...", "..."}, std::string("\x20\0\0\0\x01\0\0\0", 8) + std::string(24, '\0')},
  };
  for (const TCase& c : cases) {
    for (const TFormat& format : Formats) {
      CAPTURE(c.Name);
      CAPTURE(format.Name);
      CHECK(RegionOf(Bitmap(c.Rows, format)) == c.Region);
    }
  }
}

TEST_CASE("a splash bitmap's display time and opacity after the pixel data do not change its region")
{
  // Formats[0] is 24 bits bottom-up; the two 32-bit values appended after the pixel data must
  // leave the region as it was.
  const std::string bitmap = Bitmap({"#..", "###"}, Formats[0]);
  std::string splash = bitmap;
  Put(splash, 3);
  Put(splash, 50);
  CHECK(RegionOf(splash) == RegionOf(bitmap));
}

TEST_CASE("files that are no supported bitmap are refused, saying why")
{
  const std::string sound = Bitmap({"#.", ".#"}, Formats[5]);  // 8 bits, two colours counted
  // Returns a copy of sound with a little-endian value written at a file offset: 10 is the pixel
  // data offset, and in the 40-byte info header 14 is its size, 18 width, 22 height, 26 planes, 28
  // bits, 30 compression and 46 the colour count.
  const auto with = [&sound](size_t at, uint32_t value, int bytes) {
    std::string changed = sound;
    for (int i = 0; i < bytes; ++i) changed[at + size_t(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return changed;
  };
  // With masks after a 40-byte header they lie at 54, 58 and 62; swapping bytes 54 and 62 makes
  // red 0xFF00FF and blue 0, masks that are not one byte each in place.
  std::string masksSwapped = Bitmap({"#."}, Formats[3]);
  std::swap(masksSwapped[54], masksSwapped[62]);
  struct TCase {
    const char* Name;
    std::string File;
    const char* Error;
  };
  // Rows are stored bottom-up, so size - 4 is the top row's first pixel, set to index 7 of the
  // 2-colour palette; a colour count of 200 asks for 800 palette bytes, and a pixel offset of size
  // - 4 leaves 4 bytes for 8 bytes of rows.
  for (const TCase& c : {
           TCase{"a PNG", "\x89PNG\r\n\x1A\n" + std::string(100, '\0'), "not a Windows bitmap"},
           TCase{"an OS/2 header", with(14, 12, 4), "a bitmap header of 12 bytes is not supported"},
           TCase{"16 bits", with(28, 16, 2), "16-bit bitmaps are not supported"},
           TCase{"run-length encoding", with(30, 1, 4), "compressed bitmaps are not supported (compression 1)"},
           TCase{"other colour masks", masksSwapped, "colour masks of 8 bits each only"},
           TCase{"no width", with(18, 0, 4), "a bitmap of 0 x 2 pixels"},
           TCase{"no height", with(22, 0, 4), "a bitmap of 2 x 0 pixels"},
           TCase{"two planes", with(26, 2, 2), "a bitmap of 2 planes"},
           TCase{"a pixel beyond the palette", with(sound.size() - 4, 7, 1),
                 "colour index 7 lies beyond the bitmap's palette of 2 colours"},
           TCase{"a palette that overruns the file", with(46, 200, 4), "palette is cut short"},
           TCase{"pixel data that overruns the file", with(10, uint32_t(sound.size() - 4), 4),
                 "pixel data is cut short"},
       }) {
    CAPTURE(c.Name);
    std::string region = "untouched", error;
    // A refused file must leave the region argument as it was and give an error naming the reason.
    CHECK_FALSE(BitmapRegion(c.File, Magenta, region, error));
    CHECK(error.find(c.Error) != std::string::npos);
    CHECK(region == "untouched");
  }
  SUBCASE("every truncation is refused")
  {
    // Under the sanitizers any read past the end fails the test.
    for (size_t length = 0; length < sound.size(); ++length) {
      // Every prefix of the file, from empty to one byte short, must be refused.
      CAPTURE(length);
      std::string region, error;
      CHECK_FALSE(BitmapRegion(sound.substr(0, length), Magenta, region, error));
    }
  }
}

TEST_CASE("the transparent colour is #RRGGBB or R,G,B")
{
  struct TCase {
    const char* Text;
    bool Valid;
    TRgbColor Color;
  };
  // The hex form needs '#' and exactly six hex digits in either case; the decimal form takes three
  // components from 0 to 255 with spaces around them, and signs, "0x", empty, missing or extra
  // parts fail.
  for (const TCase& c : {TCase{"#FF00ff", true, {255, 0, 255}}, TCase{"#0a1B2c", true, {10, 27, 44}},
                         TCase{"255,0,255", true, {255, 0, 255}}, TCase{" 1, 22 ,0 ", true, {1, 22, 0}},
                         TCase{"#FF00F", false, {}}, TCase{"#FF00FF0", false, {}}, TCase{"#GG0000", false, {}},
                         TCase{"#F F000", false, {}}, TCase{"#+F0000", false, {}}, TCase{"FF00FF", false, {}},
                         TCase{"256,0,0", false, {}}, TCase{"-1,0,0", false, {}}, TCase{"1,2", false, {}},
                         TCase{"1,2,3,4", false, {}}, TCase{"1,,3", false, {}}, TCase{"0x10,0,0", false, {}},
                         TCase{"", false, {}}}) {
    CAPTURE(c.Text);
    // The colour starts as 7, 7, 7 so the check shows that a refused text leaves it unchanged.
    TRgbColor color{7, 7, 7};
    CHECK(ParseColor(c.Text, color) == c.Valid);
    CHECK(color == (c.Valid ? c.Color : TRgbColor{7, 7, 7}));
  }
}
