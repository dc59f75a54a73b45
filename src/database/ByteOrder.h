// Little-endian 32-bit words, as both ciphers read keys, blocks and digests.
#pragma once
#include <cstdint>

inline std::uint32_t LoadLE32(const std::uint8_t* p)
{
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}

inline void StoreLE32(std::uint32_t v, std::uint8_t* p)
{
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v >> 16);
  p[3] = std::uint8_t(v >> 24);
}
