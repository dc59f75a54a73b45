// The 26 bytes that end a package file and tell the setup program where its cabinet is
// and how to treat it. Portable: the package builder writes what the setup program reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

constexpr uint32_t TrailerSize = 26;
// The trailer's marker must lie within this many bytes at the end of the file.
constexpr uint32_t PackageTailSize = 65536;

enum TPackageFlag : uint32_t {
  pfScrambled = 1,          // the cabinet bytes are scrambled
  pfNoPresetupWindow = 2,
  pfNoPresetupDisplay = 4,  // no splash, no pre-setup window, no pause
};

// Little-endian in the file, in this order, followed by the marker "KVPEND".
struct TPackageTrailer {
  uint32_t StubSize = 0;     // leading bytes that are the setup program (main package only)
  uint32_t PackageSize = 0;  // file length up to the end of the trailer
  uint32_t PresetupSize = 0;
  uint32_t DataSize = 0;
  uint32_t Flags = 0;
};

std::string EncodeTrailer(const TPackageTrailer& trailer);
// `tail` holds the file's last bytes (at most PackageTailSize); the number of bytes after
// its last marker, or none without a marker.
std::optional<uint32_t> FindTrailerMarker(std::string_view tail);
// The trailer in the TrailerSize bytes that end with the marker.
TPackageTrailer DecodeTrailer(std::string_view bytes);
