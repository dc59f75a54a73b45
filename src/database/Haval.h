// HAVAL with 5 passes and a 256-bit digest (HAVAL-256/5). Its one job here is to
// turn the database passphrase into the 32-byte cipher key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using THavalDigest = std::array<std::uint8_t, 32>;

struct THavalState {
    std::uint32_t D[8];
    std::uint8_t Block[128];   // bytes waiting for a full block
    std::size_t Filled;
    std::uint64_t BitCount;    // message length in bits, modulo 2^64
};

// Overwrites memory in a way the optimiser may not drop (key material).
void BurnBytes(void* Data, std::size_t Length, std::uint8_t Value);

void HavalInit(THavalState& State);
void HavalUpdate(THavalState& State, const void* Data, std::size_t Length);
// Pads, writes the digest and zeroes the state.
void HavalFinal(THavalState& State, THavalDigest& Digest);
void HavalBurn(THavalState& State);

// One 128-byte block through the five passes, feed-forward included.
void HavalCompress(std::uint32_t (&D)[8], const std::uint8_t* Block);

void Haval256(const void* Data, std::size_t Length, THavalDigest& Digest);

// The key of a passphrase: HAVAL-256/5 of its bytes, without a terminator.
void HashPassphrase(const std::string& Passphrase, THavalDigest& Key);
