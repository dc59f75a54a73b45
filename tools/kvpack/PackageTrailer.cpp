/*
 * Encodes and decodes the package trailer: five little-endian 32-bit fields followed by the
 * marker, 20 + 6 = 26 bytes, matching TrailerSize; FindTrailer decodes the fields in front of the
 * last marker in a tail.
 */
#include "PackageTrailer.h"

namespace {

constexpr std::string_view Marker = "KVPEND";

void Put32(std::string& out, uint32_t value)
{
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
  out += Marker;
  return out;
}

std::optional<TFoundTrailer> FindTrailer(std::string_view tail, uint64_t fileSize)
{
  if (tail.size() < Marker.size()) return std::nullopt;
  // Scans from the last possible marker start down to 0, so the last marker wins; the `i-- > 0`
  // form reaches 0 without unsigned wraparound.
  for (size_t i = tail.size() - Marker.size() + 1; i-- > 0;) {
    if (tail.substr(i, Marker.size()) != Marker) continue;
    // A marker too close to the start of the window has no whole trailer before it.
    if (i + Marker.size() < TrailerSize) return std::nullopt;
    // The fields sit just before the marker, e.g. a marker at i = 20 gives start = 0.
    const size_t start = i + Marker.size() - TrailerSize;
    TFoundTrailer found;
    found.Trailer = {Get32(tail, start), Get32(tail, start + 4), Get32(tail, start + 8), Get32(tail, start + 12),
                     Get32(tail, start + 16)};
    found.ExtraBytes = static_cast<uint32_t>(tail.size() - i - Marker.size());
    // Summed in 64 bits so a PackageSize near 4 GB plus extra bytes cannot wrap.
    found.SizeMatches = uint64_t(found.Trailer.PackageSize) + found.ExtraBytes == fileSize;
    return found;
  }
  return std::nullopt;
}
