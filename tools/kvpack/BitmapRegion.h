// Window shapes from bitmaps: the region of every pixel that is not the transparent colour,
// in the region data layout that the setup program hands to ExtCreateRegion.
#pragma once

#include <cstdint>
#include <string>

struct TRgbColor {
  uint8_t Red = 0, Green = 0, Blue = 0;
  bool operator==(const TRgbColor&) const = default;
};

// "#RRGGBB" (hexadecimal) or "R,G,B" (decimal, 0 to 255 each); false for anything else.
bool ParseColor(const std::string& text, TRgbColor& color);

// The region file of a .bmp file's bytes: uncompressed, 1, 4 or 8 bits with a palette or
// 24 or 32 bits, rows bottom-up or top-down. Bytes after the pixel data (a splash bitmap's
// display time and opacity) are not looked at. Per band of rows whose runs of opaque
// pixels are the same, one rectangle per run: bands top to bottom, runs left to right.
// False, with `error` set, for a file that is no such bitmap.
bool BitmapRegion(const std::string& bitmap, TRgbColor transparent, std::string& region, std::string& error);
