// Package files for the tests, put together byte by byte: leading bytes, a cabinet and
// a trailer (five little-endian 32-bit numbers and "KVPEND").
#pragma once
#include <cstdint>
#include <string>

inline std::string PackageTrailer(uint32_t stubSize, uint32_t packageSize, uint32_t presetupSize,
                                  uint32_t dataSize, uint32_t flags)
{
  std::string trailer;
  for (uint32_t value : {stubSize, packageSize, presetupSize, dataSize, flags})
    for (int shift = 0; shift < 32; shift += 8) trailer += static_cast<char>(value >> shift & 0xFF);
  return trailer + "KVPEND";
}

// `stub` + `cabinet` + a trailer whose package size is the file's length.
inline std::string PackageBytes(const std::string& stub, const std::string& cabinet, uint32_t stubSize,
                                uint32_t presetupSize = 0, uint32_t dataSize = 0, uint32_t flags = 0)
{
  std::string body = stub + cabinet;
  return body + PackageTrailer(stubSize, static_cast<uint32_t>(body.size() + 26), presetupSize, dataSize, flags);
}
