// The 26 bytes that end a package file and tell the setup program where its cabinet is
// and how to treat it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

constexpr uint32_t TrailerSize = 26;
// The setup program looks for the trailer only in this many last bytes.
constexpr uint32_t TrailerSearchWindow = 65536;

enum TPackageFlag : uint32_t {
  pfScrambled = 1,
  pfNoPresetupWindow = 2,
  pfNoPresetupDisplay = 4,
};

struct TPackageTrailer {
  uint32_t StubSize = 0;
  uint32_t PackageSize = 0;
  uint32_t PresetupSize = 0;
  uint32_t DataSize = 0;
  uint32_t Flags = 0;
};

std::string EncodeTrailer(const TPackageTrailer& trailer);

// What the setup program finds in the tail of a file of `fileSize` bytes (`tail` is its
// last min(fileSize, TrailerSearchWindow) bytes): the last marker wins, and the bytes
// after it count as extra bytes.
struct TFoundTrailer {
  TPackageTrailer Trailer;
  uint32_t ExtraBytes = 0;
  // PackageSize plus the extra bytes equals the file size.
  bool SizeMatches = false;
};
std::optional<TFoundTrailer> FindTrailer(std::string_view tail, uint64_t fileSize);
