// What the cabinet component takes for the start of a cabinet. Portable: the package
// builder checks its stub and its packages against the same test.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t CabinetHeaderSize = 36;

// Whether `available` bytes at `p` (descrambled) start with the signature "MSCF" and a
// plausible header. The signature alone proves little: a setup program carries it in
// its own code, right in front of its package.
inline bool IsCabinetStart(const uint8_t* p, std::size_t available)
{
    if (available < CabinetHeaderSize || p[0] != 'M' || p[1] != 'S' || p[2] != 'C' || p[3] != 'F')
        return false;
    const auto get16 = [p](int at) { return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8; };
    const auto get32 = [get16](int at) { return get16(at) | get16(at + 2) << 16; };
    const uint32_t cabinetSize = get32(8);
    const uint32_t filesOffset = get32(16);
    return p[25] == 1                           // major version
           && get16(26) != 0                    // folders
           && get16(28) != 0                    // files
           && filesOffset >= CabinetHeaderSize + 8 && filesOffset < cabinetSize;
}
