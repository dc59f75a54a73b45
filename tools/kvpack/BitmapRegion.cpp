/*
 * Turns the bytes of an uncompressed .bmp file into region data for a window shape. ReadBitmap
 * checks the headers and decodes every pixel to RGB in a TBitmap whose rows run from the top.
 * BitmapRegion then walks those rows: OpaqueRuns splits each row into runs of non-transparent
 * pixels, and consecutive rows with equal runs merge into one band whose runs become rectangles.
 * RegionData packs the rectangles, top to bottom and left to right, behind a header and a bounding
 * rectangle in the RGNDATA layout. ParseColor separately turns colour text into the TRgbColor that
 * decides which pixels are transparent.
 */
#include "BitmapRegion.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

namespace {

constexpr size_t FileHeaderSize = 14;
constexpr uint32_t InfoHeaderSize = 40;  // BITMAPINFOHEADER; the later headers extend it
constexpr uint32_t CompressionNone = 0, CompressionBitFields = 3;
// These are the RGNDATAHEADER's own size and its rectangle type, the first two words that
// RegionData writes.
constexpr uint32_t RegionHeaderSize = 32, RegionRectangles = 1;

// Reads `count` bytes from `at` as a little-endian value, so 0x36 0x00 gives 54. It checks no
// bounds, so each caller checks the file's size first.
uint32_t Get(std::string_view bytes, size_t at, unsigned count)
{
  uint32_t value = 0;
  for (unsigned i = 0; i < count; ++i) value |= uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

// Appends `value` as four little-endian bytes, the word layout of the region data.
void Put32(std::string& out, uint32_t value)
{
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A colour part: digits of `base` only, at most 255.
bool ColorPart(std::string_view part, int base, unsigned& value)
{
  // from_chars must consume the whole part without overflow. For an unsigned value it accepts no
  // sign and skips no blanks, so "+5" or " 5" fails here.
  const auto [end, status] = std::from_chars(part.data(), part.data() + part.size(), value, base);
  return !part.empty() && status == std::errc() && end == part.data() + part.size() && value <= 255;
}

// The pixels as the window shows them: rows from the top.
struct TBitmap {
  int32_t Width = 0, Height = 0;
  std::vector<TRgbColor> Pixels;
  // Pixels are stored row by row from the top, so pixel (x, y) is at y * Width + x; no bounds are
  // checked.
  TRgbColor At(int32_t x, int32_t y) const { return Pixels[size_t(y) * size_t(Width) + size_t(x)]; }
};

// Sets `error` and returns false, so a failed check can end with `return Fail(...)`.
bool Fail(std::string& error, std::string why)
{
  error = std::move(why);
  return false;
}

// Reads the bitmap by its headers; every read is checked against the file's size first.
bool ReadBitmap(std::string_view file, TBitmap& bitmap, std::string& error)
{
  // The 14-byte file header and the 4-byte size of the info header must be present before the
  // reads at offsets 10 and 14.
  if (file.size() < FileHeaderSize + 4 || file.substr(0, 2) != "BM")
    return Fail(error, "not a Windows bitmap (no \"BM\" at its start)");
  const uint32_t pixelOffset = Get(file, 10, 4);
  const uint32_t infoSize = Get(file, 14, 4);
  if (infoSize < InfoHeaderSize)
    return Fail(error, "a bitmap header of " + std::to_string(infoSize) +
                           " bytes is not supported (only Windows headers of 40 bytes or more)");
  // Once the whole info header of at least 40 bytes is present, every fixed field read below lies
  // inside the file.
  if (file.size() < FileHeaderSize + infoSize) return Fail(error, "the bitmap header is cut short");
  const auto width = static_cast<int32_t>(Get(file, 18, 4));
  const auto height = static_cast<int32_t>(Get(file, 22, 4));
  const uint32_t planes = Get(file, 26, 2), bits = Get(file, 28, 2);
  const uint32_t compression = Get(file, 30, 4), colorsUsed = Get(file, 46, 4);
  // INT32_MIN is refused because its negation, the row count of a top-down bitmap, would not fit
  // the int32_t Height.
  if (width <= 0 || height == 0 || height == INT32_MIN)
    return Fail(error, "a bitmap of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
  if (planes != 1) return Fail(error, "a bitmap of " + std::to_string(planes) + " planes");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
    return Fail(error, std::to_string(bits) + "-bit bitmaps are not supported (only 1, 4, 8, 24 and 32 bits)");

  size_t paletteAt = FileHeaderSize + infoSize;
  if (compression == CompressionBitFields && bits == 32) {
    // The colour masks follow a 40-byte header, or are its successors' first fields.
    const size_t masksAt = FileHeaderSize + InfoHeaderSize;
    // With a bare 40-byte header, the three masks take the 12 bytes after it, so whatever follows
    // them starts that much later.
    if (infoSize == InfoHeaderSize) paletteAt += 12;
    if (file.size() < masksAt + 12) return Fail(error, "the bitmap's colour masks are cut short");
    if (Get(file, masksAt, 4) != 0xFF0000 || Get(file, masksAt + 4, 4) != 0xFF00 || Get(file, masksAt + 8, 4) != 0xFF)
      return Fail(error, "32-bit bitmaps are supported with the colour masks of 8 bits each only (red, green, blue)");
  } else if (compression != CompressionNone) {
    return Fail(error, "compressed bitmaps are not supported (compression " + std::to_string(compression) +
                           "); save it uncompressed");
  }

  std::vector<TRgbColor> palette;
  if (bits <= 8) {
    // No index reaches past 2^bits, whatever the header counts.
    const uint64_t count = colorsUsed != 0 ? std::min(colorsUsed, 1u << bits) : 1u << bits;
    if (paletteAt + count * 4 > file.size()) return Fail(error, "the bitmap's palette is cut short");
    for (uint64_t i = 0; i < count; ++i) {
      const size_t at = paletteAt + size_t(i) * 4;
      // Palette entries are stored as blue, green, red and a spare byte, hence the reversed
      // offsets.
      palette.push_back({static_cast<uint8_t>(file[at + 2]), static_cast<uint8_t>(file[at + 1]),
                         static_cast<uint8_t>(file[at])});
    }
  }

  const uint64_t rows = height < 0 ? uint64_t(-int64_t(height)) : uint64_t(height);
  // Each row is padded to a multiple of four bytes. Three 24-bit pixels take 9 bytes, which round
  // up to (72 + 31) / 32 * 4 = 12.
  const uint64_t stride = (uint64_t(width) * bits + 31) / 32 * 4;
  // Dividing the bytes left by the stride, instead of multiplying rows by stride, keeps this check
  // free of overflow.
  if (pixelOffset > file.size() || (file.size() - pixelOffset) / stride < rows)
    return Fail(error, "the bitmap's pixel data is cut short");
  bitmap.Width = width;
  bitmap.Height = static_cast<int32_t>(rows);
  bitmap.Pixels.clear();
  bitmap.Pixels.reserve(size_t(rows) * size_t(width));
  for (uint64_t y = 0; y < rows; ++y) {
    // Rows are stored bottom-up unless the height is negative.
    const std::string_view row = file.substr(pixelOffset + (height > 0 ? rows - 1 - y : y) * stride, stride);
    for (uint64_t x = 0; x < uint64_t(width); ++x) {
      if (bits >= 24) {
        const size_t at = size_t(x) * (bits / 8);
        // 24- and 32-bit pixels are stored blue, green, red; the fourth byte of a 32-bit pixel is
        // not read.
        bitmap.Pixels.push_back({static_cast<uint8_t>(row[at + 2]), static_cast<uint8_t>(row[at + 1]),
                                 static_cast<uint8_t>(row[at])});
        continue;
      }
      // Palette indices fill each byte from its high bits.
      const uint64_t bit = x * bits;
      const unsigned byte = static_cast<unsigned char>(row[size_t(bit / 8)]);
      // For 4 bits, x = 0 shifts by 4 and takes the high nibble, and x = 1 shifts by 0 and takes
      // the low one. For 1 bit, x = 3 shifts by 4.
      const unsigned index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
      // A palette shortened by colorsUsed can leave indices with no colour; such a file is refused
      // rather than read past the palette.
      if (index >= palette.size())
        return Fail(error, "a pixel's colour index " + std::to_string(index) + " lies beyond the bitmap's palette of " +
                               std::to_string(palette.size()) + " colours");
      bitmap.Pixels.push_back(palette[index]);
    }
  }
  return true;
}

// One horizontal run of opaque pixels within a single row.
struct TRun {
  int32_t Left, Right;  // right exclusive
  bool operator==(const TRun&) const = default;
};

// An opaque pixel right after a run extends that run, and any other opaque pixel starts a new one.
// For a row T O O T O (T transparent) this yields {1, 3} and {4, 5}.
std::vector<TRun> OpaqueRuns(const TBitmap& bitmap, int32_t y, TRgbColor transparent)
{
  std::vector<TRun> runs;
  for (int32_t x = 0; x < bitmap.Width; ++x) {
    if (bitmap.At(x, y) == transparent) continue;
    if (!runs.empty() && runs.back().Right == x) ++runs.back().Right;
    else runs.push_back({x, x + 1});
  }
  return runs;
}

struct TRectangle {
  int32_t Left, Top, Right, Bottom;
};

// An empty list gives a zero bounding rectangle and a count of 0.
std::string RegionData(const std::vector<TRectangle>& rectangles)
{
  TRectangle bounds{0, 0, 0, 0};
  if (!rectangles.empty()) {
    // Top and bottom come from the first and last rectangles because bands arrive top to bottom;
    // left and right need the scan over all rectangles.
    bounds = {rectangles.front().Left, rectangles.front().Top, rectangles.front().Right, rectangles.back().Bottom};
    for (const TRectangle& r : rectangles) {
      bounds.Left = std::min(bounds.Left, r.Left);
      bounds.Right = std::max(bounds.Right, r.Right);
    }
  }
  std::string data;
  // The header words are its size, the rectangle type, the rectangle count and the rectangles'
  // byte size at 16 each. The bounding rectangle comes next, then the rectangles themselves.
  for (const uint32_t value : {RegionHeaderSize, RegionRectangles, uint32_t(rectangles.size()),
                               uint32_t(rectangles.size() * 16)})
    Put32(data, value);
  const auto put = [&data](const TRectangle& r) {
    for (const int32_t value : {r.Left, r.Top, r.Right, r.Bottom}) Put32(data, static_cast<uint32_t>(value));
  };
  put(bounds);
  for (const TRectangle& r : rectangles) put(r);
  return data;
}

}  // namespace

bool ParseColor(const std::string& text, TRgbColor& color)
{
  unsigned parts[3] = {};
  const std::string_view view(text);
  if (!view.empty() && view.front() == '#') {
    // This form needs exactly "#" and six hexadecimal digits, so "#FF00FF" gives 255, 0, 255.
    if (view.size() != 7) return false;
    for (size_t i = 0; i < 3; ++i)
      if (!ColorPart(view.substr(1 + 2 * i, 2), 16, parts[i])) return false;
  } else {
    size_t start = 0;
    for (size_t i = 0; i < 3; ++i) {
      // The third part runs to the end of the text, so an extra comma leaves it unparseable and
      // the colour is refused.
      const size_t comma = i < 2 ? view.find(',', start) : view.size();
      if (comma == std::string_view::npos) return false;
      // Blanks around a part are allowed: "255, 0, 255".
      std::string_view part = view.substr(start, comma - start);
      while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
      while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
      if (!ColorPart(part, 10, parts[i])) return false;
      start = comma + 1;
    }
  }
  // `color` is written only on success; on any failure it keeps its old value.
  color = {uint8_t(parts[0]), uint8_t(parts[1]), uint8_t(parts[2])};
  return true;
}

bool BitmapRegion(const std::string& bitmap, TRgbColor transparent, std::string& region, std::string& error)
{
  TBitmap pixels;
  // On failure, `error` is left as ReadBitmap set it.
  if (!ReadBitmap(bitmap, pixels, error)) return false;
  // Rows with the same runs as the band above extend it; each band gives one rectangle per run.
  std::vector<TRectangle> rectangles;
  std::vector<TRun> band;
  int32_t bandTop = 0;
  const auto closeBand = [&](int32_t bottom) {
    for (const TRun& run : band) rectangles.push_back({run.Left, bandTop, run.Right, bottom});
  };
  // The band starts empty at row 0, so leading fully transparent rows match it and add nothing.
  // For example, rows 0 and 1 with runs {2, 5} followed by a fully transparent row 2 give one
  // rectangle {2, 0, 5, 2}.
  for (int32_t y = 0; y < pixels.Height; ++y) {
    std::vector<TRun> runs = OpaqueRuns(pixels, y, transparent);
    if (runs == band) continue;
    closeBand(y);
    band = std::move(runs);
    bandTop = y;
  }
  // Closes the last band at the bitmap's bottom edge; an empty band adds nothing.
  closeBand(pixels.Height);
  region = RegionData(rectangles);
  return true;
}
