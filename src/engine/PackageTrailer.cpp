/*
 * Writes and reads the package trailer and finds the last marker in a file's tail. The trailer is
 * five 32-bit little-endian fields followed by the upper-case marker, 26 bytes in all.
 */
#include "engine/PackageTrailer.h"

namespace {

// Held in lower case; each character is upper-cased before comparing.
constexpr std::string_view PackageMarker = "kvpend";

bool IsMarkerAt(std::string_view bytes, size_t at)
{
  for (size_t i = 0; i < PackageMarker.size(); ++i) {
    char c = PackageMarker[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // Compared against the upper-cased marker byte for byte, so a lower-case "kvpend" in a file
    // does not match.
    if (bytes[at + i] != c) return false;
  }
  return true;
}

void Put32(std::string& out, uint32_t value)
{
  // Low byte first: 0x01020304 is written as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint32_t Get32(std::string_view bytes, size_t at)
{
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

}  // namespace

std::string EncodeTrailer(const TPackageTrailer& trailer)
{
  std::string out;
  Put32(out, trailer.StubSize);
  Put32(out, trailer.PackageSize);
  Put32(out, trailer.PresetupSize);
  Put32(out, trailer.DataSize);
  Put32(out, trailer.Flags);
  for (char c : PackageMarker) out.push_back(static_cast<char>(c - 'a' + 'A'));
  return out;
}

std::optional<uint32_t> FindTrailerMarker(std::string_view tail)
{
  if (tail.size() < PackageMarker.size()) return std::nullopt;
  // Backwards: the last marker in the file counts.
  for (size_t i = tail.size() - PackageMarker.size() + 1; i-- > 0;)
    if (IsMarkerAt(tail, i)) return static_cast<uint32_t>(tail.size() - i - PackageMarker.size());
  return std::nullopt;
}

TPackageTrailer DecodeTrailer(std::string_view bytes)
{
  // Only the first 20 bytes are read; the last 6 are the marker.
  return {Get32(bytes, 0), Get32(bytes, 4), Get32(bytes, 8), Get32(bytes, 12), Get32(bytes, 16)};
}
