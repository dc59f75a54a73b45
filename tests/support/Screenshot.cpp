/*
 * Captures a screen rectangle into a top-down RGB buffer and can write it as a hand-built PNG:
 * PutBig32, Crc32 and Chunk frame each chunk, and Stored wraps the scanlines in an uncompressed
 * zlib stream. Only OfScreen fills width_, height_ and rgb_; an empty rectangle leaves them empty,
 * and SavePng refuses such a shot.
 */
#include "support/Screenshot.h"

#include <algorithm>
#include <array>


namespace {

// The table-driven CRC-32 that ends every PNG chunk; the table is built once, on first use, and
// the value is inverted on entry and exit.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0)
{
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Most significant byte first, as PNG stores lengths, sizes and checksums: 0x01020304 appends the
// bytes 01 02 03 04.
void PutBig32(std::string& out, uint32_t value)
{
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void Chunk(std::string& png, const char* type, const std::string& data)
{
  PutBig32(png, static_cast<uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  png += body;
  PutBig32(png, Crc32(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
}

// A zlib stream of stored (uncompressed) blocks: simple, and a screenshot is small.
std::string Stored(const std::string& raw)
{
  std::string out = "\x78\x01";
  // Adler-32 of the uncompressed bytes, which the zlib stream ends with, written big-endian after
  // the last block.
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  size_t at = 0;
  // A do-while, so even empty input yields one final block; a block holds at most 65535 bytes, so
  // 70000 bytes become blocks of 65535 and 4465.
  do {
    const size_t length = std::min<size_t>(65535, raw.size() - at);
    const bool last = at + length == raw.size();
    // Block header: the final-block flag, then the length little-endian and its ones' complement.
    out += static_cast<char>(last ? 1 : 0);
    out += static_cast<char>(length & 0xFF);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(~length & 0xFF);
    out += static_cast<char>((~length >> 8) & 0xFF);
    out.append(raw, at, length);
    at += length;
  } while (at < raw.size());
  PutBig32(out, (b << 16) | a);
  return out;
}

}  // namespace

TScreenshot TScreenshot::OfScreen(const RECT& area)
{
  TScreenshot shot;
  shot.width_ = area.right - area.left;
  shot.height_ = area.bottom - area.top;
  if (shot.width_ <= 0 || shot.height_ <= 0) return TScreenshot();
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = shot.width_;
  info.bmiHeader.biHeight = -shot.height_;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, shot.width_, shot.height_, screen, area.left, area.top, SRCCOPY);
  // Lets GDI finish drawing into the section before its bits are read directly.
  GdiFlush();
  const auto* pixels = static_cast<const uint8_t*>(bits);
  shot.rgb_.resize(static_cast<size_t>(shot.width_) * shot.height_ * 3);
  for (size_t i = 0; i < static_cast<size_t>(shot.width_) * shot.height_; ++i) {
    // The section holds 4 bytes a pixel in blue, green, red order; only the three colours are
    // kept, reordered to red, green, blue.
    shot.rgb_[i * 3] = pixels[i * 4 + 2];
    shot.rgb_[i * 3 + 1] = pixels[i * 4 + 1];
    shot.rgb_[i * 3 + 2] = pixels[i * 4];
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return shot;
}

TScreenshot TScreenshot::OfWindow(HWND window)
{
  RECT area = {};
  GetWindowRect(window, &area);
  return OfScreen(area);
}

COLORREF TScreenshot::Pixel(int x, int y) const
{
  // Outside the captured area the answer is CLR_INVALID, which equals no RGB colour of the shot.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return CLR_INVALID;
  const size_t at = (static_cast<size_t>(y) * width_ + x) * 3;
  return RGB(rgb_[at], rgb_[at + 1], rgb_[at + 2]);
}

int TScreenshot::Count(COLORREF colour) const
{
  int count = 0;
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) count += Pixel(x, y) == colour ? 1 : 0;
  return count;
}

bool TScreenshot::SavePng(const std::string& path) const
{
  // A default or empty shot has width 0; when width is positive, height is too, since OfScreen
  // keeps no shot with either side empty.
  if (width_ <= 0) return false;
  std::string header;
  PutBig32(header, static_cast<uint32_t>(width_));
  PutBig32(header, static_cast<uint32_t>(height_));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
  std::string raw;
  for (int y = 0; y < height_; ++y) {
    // Each scanline is a filter byte followed by width times 3 colour bytes.
    raw += '\0';  // no filter
    raw.append(reinterpret_cast<const char*>(&rgb_[static_cast<size_t>(y) * width_ * 3]),
               static_cast<size_t>(width_) * 3);
  }
  std::string png = "\x89PNG\r\n\x1a\n";
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", Stored(raw));
  Chunk(png, "IEND", "");
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, png.data(), static_cast<DWORD>(png.size()), &written, nullptr) && written == png.size();
  CloseHandle(file);
  return ok;
}
