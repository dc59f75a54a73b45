/*
 * Computes HAVAL with five passes and a 256-bit digest over a byte stream, and derives a cipher
 * key from a passphrase with it. HavalUpdate buffers input in the state's 128-byte block and runs
 * HavalCompress on each full block. HavalFinal appends a marker byte, zeros and a ten-byte tail of
 * version, pass count, digest size and bit length, compresses the last one or two blocks, stores
 * the eight words little-endian and wipes the state. Calls go HavalInit, any number of
 * HavalUpdate, then HavalFinal; Haval256 runs all three. Temporaries holding message words or
 * state are cleared with BurnBytes.
 */
#include "database/Haval.h"

#include <algorithm>
#include <cstring>

#include "database/ByteOrder.h"

namespace {

// These fill the tail pair in HavalFinal: byte 118 is VERSION | PASSES << 3 | (DIGEST_BITS & 3) <<
// 6 = 1 + 40 + 0 = 41, and byte 119 is DIGEST_BITS >> 2 = 64.
constexpr std::uint32_t VERSION = 1;
constexpr std::uint32_t PASSES = 5;
constexpr std::uint32_t DIGEST_BITS = 256;
constexpr std::size_t BLOCK_SIZE = 128;
// Where the version, pass and length fields begin in the last block.
constexpr std::size_t TAIL_START = 118;

// The first 1280 bits of the fraction of pi: the initial state, then one
// constant per step of passes 2 to 5.
constexpr std::uint32_t INITIAL[8] = {
    0x243F6A88, 0x85A308D3, 0x13198A2E, 0x03707344, 0xA4093822, 0x299F31D0, 0x082EFA98, 0xEC4E6C89};

// Row 0 is all zeros, so pass 1 adds no constant; the {0} initialiser zeroes all 32 entries.
constexpr std::uint32_t CONSTANTS[5][32] = {
    {0},
    {0x452821E6, 0x38D01377, 0xBE5466CF, 0x34E90C6C, 0xC0AC29B7, 0xC97C50DD, 0x3F84D5B5, 0xB5470917,
     0x9216D5D9, 0x8979FB1B, 0xD1310BA6, 0x98DFB5AC, 0x2FFD72DB, 0xD01ADFB7, 0xB8E1AFED, 0x6A267E96,
     0xBA7C9045, 0xF12C7F99, 0x24A19947, 0xB3916CF7, 0x0801F2E2, 0x858EFC16, 0x636920D8, 0x71574E69,
     0xA458FEA3, 0xF4933D7E, 0x0D95748F, 0x728EB658, 0x718BCD58, 0x82154AEE, 0x7B54A41D, 0xC25A59B5},
    {0x9C30D539, 0x2AF26013, 0xC5D1B023, 0x286085F0, 0xCA417918, 0xB8DB38EF, 0x8E79DCB0, 0x603A180E,
     0x6C9E0E8B, 0xB01E8A3E, 0xD71577C1, 0xBD314B27, 0x78AF2FDA, 0x55605C60, 0xE65525F3, 0xAA55AB94,
     0x57489862, 0x63E81440, 0x55CA396A, 0x2AAB10B6, 0xB4CC5C34, 0x1141E8CE, 0xA15486AF, 0x7C72E993,
     0xB3EE1411, 0x636FBC2A, 0x2BA9C55D, 0x741831F6, 0xCE5C3E16, 0x9B87931E, 0xAFD6BA33, 0x6C24CF5C},
    {0x7A325381, 0x28958677, 0x3B8F4898, 0x6B4BB9AF, 0xC4BFE81B, 0x66282193, 0x61D809CC, 0xFB21A991,
     0x487CAC60, 0x5DEC8032, 0xEF845D5D, 0xE98575B1, 0xDC262302, 0xEB651B88, 0x23893E81, 0xD396ACC5,
     0x0F6D6FF3, 0x83F44239, 0x2E0B4482, 0xA4842004, 0x69C8F04A, 0x9E1F9B5E, 0x21C66842, 0xF6E96C9A,
     0x670C9C61, 0xABD388F0, 0x6A51A0D2, 0xD8542F68, 0x960FA728, 0xAB5133A3, 0x6EEF0B6C, 0x137A3BE4},
    {0xBA3BF050, 0x7EFB2A98, 0xA1F1651D, 0x39AF0176, 0x66CA593E, 0x82430E88, 0x8CEE8619, 0x456F9FB4,
     0x7D84A5C3, 0x3B8B5EBE, 0xE06F75D8, 0x85C12073, 0x401A449F, 0x56C16AA6, 0x4ED3AA62, 0x363F7706,
     0x1BFEDF72, 0x429B023D, 0x37D0D724, 0xD00A1248, 0xDB0FEAD3, 0x49F1C09B, 0x075372C9, 0x80991B7B,
     0x25D479D8, 0xF6E8DEF7, 0xE3FE501A, 0xB6794C3B, 0x976CE0BD, 0x04C006BA, 0xC1A94FB6, 0x409F60C4}};

// The message word each step of a pass takes.
constexpr std::uint8_t WORD_ORDER[5][32] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
     16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31},
    {5, 14, 26, 18, 11, 28, 7, 16, 0, 23, 20, 22, 1, 10, 4, 8,
     30, 3, 21, 9, 17, 24, 29, 6, 19, 12, 15, 13, 2, 25, 31, 27},
    {19, 9, 4, 20, 28, 17, 8, 22, 29, 14, 25, 12, 24, 30, 16, 26,
     31, 15, 7, 3, 1, 0, 18, 27, 13, 6, 21, 10, 23, 11, 5, 2},
    {24, 4, 0, 14, 2, 7, 28, 23, 26, 6, 30, 20, 18, 25, 19, 3,
     22, 11, 31, 21, 8, 27, 12, 9, 1, 29, 5, 15, 17, 10, 16, 13},
    {27, 3, 21, 26, 17, 11, 20, 29, 19, 0, 12, 7, 13, 8, 31, 10,
     5, 9, 14, 30, 18, 6, 28, 24, 2, 23, 16, 22, 4, 1, 25, 15}};

// The input permutation of each pass for 5 passes: which of x6..x0 feeds the
// Boolean function's arguments x6..x0.
constexpr std::uint8_t PHI[5][7] = {
    {3, 4, 1, 0, 5, 2, 6},
    {6, 2, 1, 0, 3, 4, 5},
    {2, 6, 0, 4, 3, 1, 5},
    {1, 5, 3, 2, 0, 4, 6},
    {2, 5, 0, 6, 4, 3, 1}};

using u32 = std::uint32_t;

// Called only with 7 and 11, so the shift 32 - n stays between 1 and 31.
u32 Rotr(u32 x, unsigned n)
{
    return (x >> n) | (x << (32 - n));
}

// The five Boolean functions, written from their algebraic normal forms.
u32 F1(u32 x6, u32 x5, u32 x4, u32 x3, u32 x2, u32 x1, u32 x0)
{
    // Each function works bitwise on whole words: bit j of the result depends only on bit j of the
    // seven arguments.
    return (x1 & x4) ^ (x2 & x5) ^ (x3 & x6) ^ (x0 & x1) ^ x0;
}

u32 F2(u32 x6, u32 x5, u32 x4, u32 x3, u32 x2, u32 x1, u32 x0)
{
    return (x1 & x2 & x3) ^ (x2 & x4 & x5) ^ (x1 & x2) ^ (x1 & x4) ^ (x2 & x6) ^ (x3 & x5) ^
           (x4 & x5) ^ (x0 & x2) ^ x0;
}

u32 F3(u32 x6, u32 x5, u32 x4, u32 x3, u32 x2, u32 x1, u32 x0)
{
    return (x1 & x2 & x3) ^ (x1 & x4) ^ (x2 & x5) ^ (x3 & x6) ^ (x0 & x3) ^ x0;
}

u32 F4(u32 x6, u32 x5, u32 x4, u32 x3, u32 x2, u32 x1, u32 x0)
{
    return (x1 & x2 & x3) ^ (x2 & x4 & x5) ^ (x3 & x4 & x6) ^ (x1 & x4) ^ (x2 & x6) ^ (x3 & x4) ^
           (x3 & x5) ^ (x3 & x6) ^ (x4 & x5) ^ (x4 & x6) ^ (x0 & x4) ^ x0;
}

u32 F5(u32 x6, u32 x5, u32 x4, u32 x3, u32 x2, u32 x1, u32 x0)
{
    return (x1 & x4) ^ (x2 & x5) ^ (x3 & x6) ^ (x0 & x1 & x2 & x3) ^ (x0 & x5) ^ x0;
}

using TBoolFunction = u32 (*)(u32, u32, u32, u32, u32, u32, u32);
// Indexed by pass number, 0 to 4, in HavalCompress.
constexpr TBoolFunction FUNCTIONS[5] = {F1, F2, F3, F4, F5};

}  // namespace

void BurnBytes(void* Data, std::size_t Length, std::uint8_t Value)
{
    // Stores go through a volatile pointer, so each one must be performed even though the memory
    // is not read again.
    volatile std::uint8_t* p = static_cast<volatile std::uint8_t*>(Data);
    for (std::size_t i = 0; i < Length; ++i)
        p[i] = Value;
}

void HavalCompress(std::uint32_t (&D)[8], const std::uint8_t* Block)
{
    // The 128 bytes are read as 32 little-endian words.
    u32 w[32];
    for (int i = 0; i < 32; ++i)
        w[i] = LoadLE32(Block + 4 * i);
    u32 t[8];
    for (int i = 0; i < 8; ++i)
        t[i] = D[i];

    for (int pass = 0; pass < 5; ++pass) {
        const std::uint8_t* phi = PHI[pass];
        for (int i = 0; i < 32; ++i) {
            // The register turns by one word each step: x_k is t[(k - i) mod 8].
            u32 x[8];
            // Example: at step 0, x_k is t[k]; at step 1, x_0 is t[7] and x_7 is t[6]. The step
            // writes t[(7 - i) mod 8], which is x_7, so every eight steps each word is replaced
            // once, and a 32-step pass ends aligned where it began.
            for (int k = 0; k < 8; ++k)
                x[k] = t[(k - i) & 7];
            // PHI chooses which of x0..x6 fills each argument of this pass's function; x7 stays
            // out of the function and is added back below, rotated by 11.
            const u32 f = FUNCTIONS[pass](x[phi[0]], x[phi[1]], x[phi[2]], x[phi[3]], x[phi[4]],
                                          x[phi[5]], x[phi[6]]);
            // Every addition wraps modulo 2^32.
            t[(7 - i) & 7] = Rotr(f, 7) + Rotr(x[7], 11) + w[WORD_ORDER[pass][i]] + CONSTANTS[pass][i];
            BurnBytes(x, sizeof x, 0);
        }
    }

    // Feed-forward: the pass outputs are added word by word to the incoming chaining words.
    for (int i = 0; i < 8; ++i)
        D[i] += t[i];
    BurnBytes(w, sizeof w, 0);
    BurnBytes(t, sizeof t, 0);
}

void HavalInit(THavalState& State)
{
    // Block is overwritten too, so bytes left from an earlier message do not remain.
    std::memcpy(State.D, INITIAL, sizeof State.D);
    BurnBytes(State.Block, sizeof State.Block, 0);
    State.Filled = 0;
    State.BitCount = 0;
}

void HavalUpdate(THavalState& State, const void* Data, std::size_t Length)
{
    if (Length == 0)
        return;
    const std::uint8_t* p = static_cast<const std::uint8_t*>(Data);
    // Counted before the data is consumed; the 64-bit count wraps for inputs of 2^61 bytes or
    // more.
    State.BitCount += std::uint64_t(Length) << 3;
    while (Length > 0) {
        // Takes at most what fits: with 100 bytes waiting and 50 arriving, 28 fill the block, it
        // is compressed, and 22 start the next one.
        const std::size_t take = std::min(Length, BLOCK_SIZE - State.Filled);
        std::memcpy(State.Block + State.Filled, p, take);
        State.Filled += take;
        p += take;
        Length -= take;
        if (State.Filled == BLOCK_SIZE) {
            HavalCompress(State.D, State.Block);
            State.Filled = 0;
        }
    }
}

void HavalFinal(THavalState& State, THavalDigest& Digest)
{
    const std::uint64_t bits = State.BitCount;
    std::uint8_t* block = State.Block;
    // Example: after 100 bytes, byte 100 is 0x01, bytes 101 to 117 are zero and the tail follows
    // in the same block. With 118 or more bytes waiting, the marker leaves no room for the tail,
    // so the block is zero-filled and compressed first and the tail goes into a fresh block.
    block[State.Filled++] = 0x01;
    if (State.Filled > TAIL_START) {
        std::memset(block + State.Filled, 0, BLOCK_SIZE - State.Filled);
        HavalCompress(State.D, block);
        State.Filled = 0;
    }
    std::memset(block + State.Filled, 0, TAIL_START - State.Filled);
    block[TAIL_START] =
        std::uint8_t(VERSION | (PASSES << 3) | ((DIGEST_BITS & 3) << 6));
    block[TAIL_START + 1] = std::uint8_t(DIGEST_BITS >> 2);
    // The bit count, low byte first, fills bytes 120 to 127.
    for (int i = 0; i < 8; ++i)
        block[TAIL_START + 2 + i] = std::uint8_t(bits >> (8 * i));
    HavalCompress(State.D, block);

    for (int i = 0; i < 8; ++i)
        StoreLE32(State.D[i], Digest.data() + 4 * i);
    // The digest is stored before the wipe; the state needs HavalInit before it hashes again.
    HavalBurn(State);
}

void HavalBurn(THavalState& State)
{
    // Zeroes the whole structure, chaining words and buffered bytes included.
    BurnBytes(&State, sizeof State, 0);
}

void Haval256(const void* Data, std::size_t Length, THavalDigest& Digest)
{
    // A stack state that HavalFinal wipes before returning.
    THavalState state;
    HavalInit(state);
    HavalUpdate(state, Data, Length);
    HavalFinal(state, Digest);
}

void HashPassphrase(const std::string& Passphrase, THavalDigest& Key)
{
    // The string's size is used, so embedded zero bytes are hashed as well; an empty passphrase
    // hashes the empty message.
    Haval256(Passphrase.data(), Passphrase.size(), Key);
}
