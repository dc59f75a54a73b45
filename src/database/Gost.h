// GOST 28147-89 (S-boxes of id-GostR3411-94-TestParamSet) in the chaining mode the
// package databases are stored in, and the reading of an enciphered .pdb file.
//
// Mode: a block is deciphered and combined with the previous ciphertext block
// (the initial value for the first); a last partial block of r bytes is combined
// with the first r bytes of the encryption of the current chaining value. No
// padding: the output always has the input's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr std::size_t GOST_BLOCK_SIZE = 8;

struct TGostContext {
    std::uint32_t Key[8] = {};
    std::uint8_t IV[GOST_BLOCK_SIZE] = {};
    std::uint8_t Chain[GOST_BLOCK_SIZE] = {};
    bool Keyed = false;
    // A partial block has been processed: its chaining value is spent, so the
    // stream accepts no further data.
    bool Ended = false;

    TGostContext() = default;
    ~TGostContext();
    // Copies would be stray copies of the key.
    TGostContext(const TGostContext&) = delete;
    TGostContext& operator=(const TGostContext&) = delete;
};

// KeyBits from 1 to 256 in whole bytes; the key bytes go into a zeroed 32-byte
// key. Without an IV the initial value is the encryption of eight 0xFF bytes.
// Any other bit count burns the context and answers false, so that a stale key
// cannot be used by mistake.
[[nodiscard]] bool CipherInit(TGostContext& Context, const std::uint8_t* Key, unsigned KeyBits,
                              const std::uint8_t* IV = nullptr);

// Continue the chain over Length bytes; In and Out may be the same buffer (but
// must not overlap otherwise). False, with Out untouched, for a context without
// a key or one whose stream has ended with a partial block.
[[nodiscard]] bool DecipherCBC(TGostContext& Context, const std::uint8_t* In, std::uint8_t* Out,
                               std::size_t Length);
// The exact inverse of DecipherCBC, for the package builder.
[[nodiscard]] bool EncipherCBC(TGostContext& Context, const std::uint8_t* In, std::uint8_t* Out,
                               std::size_t Length);

// One block, electronic code book. False for a context without a key.
[[nodiscard]] bool EncipherBlock(const TGostContext& Context, const std::uint8_t* In, std::uint8_t* Out);
[[nodiscard]] bool DecipherBlock(const TGostContext& Context, const std::uint8_t* In, std::uint8_t* Out);

// Key words, initial and chaining value overwritten with 0xFF; the context has
// no key afterwards.
void CipherBurn(TGostContext& Context);

// Whole texts under the key HashPassphrase(Passphrase). The empty text stays
// empty without the cipher being set up.
std::string DecipherText(const std::string& Text, const std::string& Passphrase);
std::string EncipherText(const std::string& Text, const std::string& Passphrase);

// The passphrase of a database file of Length bytes: the fixed text followed by
// the decimal length. The package builder enciphers with the same one.
std::string DatabasePassphrase(std::size_t Length);

// Reads one .pdb file (writes denied to others while it is open) and deciphers
// it. False, with an empty text, when the file cannot be opened or read in full;
// an empty file is read successfully and gives the empty text.
bool LoadDatabaseText(const std::string& FileName, std::string& Text);
// The same, with every failure giving the empty text.
std::string LoadDatabaseText(const std::string& FileName);
