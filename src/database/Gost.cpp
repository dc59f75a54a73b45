/*
 * Implements the block cipher in the chaining mode the header describes, and uses it to read and
 * decipher a database file. Precomputed tables turn the S-box round function into four look-ups,
 * and CryptBlock runs the 32 rounds with one of two key-word orders; the block, chaining and text
 * functions all go through it. A TGostContext must be filled by CipherInit before any chaining or
 * block call, and a chain that ended on a partial block refuses more data. Key bytes, scratch
 * blocks and passphrases are overwritten with BurnBytes on every way out. LoadDatabaseText opens,
 * sizes and reads the file, derives the passphrase from the byte count and deciphers the text in
 * place.
 */
#include "database/Gost.h"

#include "database/ByteOrder.h"
#include "database/Haval.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#if defined(_WIN32)
#include <share.h>
#endif

namespace {

using u32 = std::uint32_t;

// Held by the program and shared with the package builder; the decimal file
// length is appended, so files of different lengths get different keys.
constexpr char PASSPHRASE_TEXT[] = "Zq3#kV9!pL";

// id-GostR3411-94-TestParamSet; row k substitutes nibble k (bits 4k..4k+3).
constexpr std::uint8_t SBOX[8][16] = {
    {4, 10, 9, 2, 13, 8, 0, 14, 6, 11, 1, 12, 7, 15, 5, 3},
    {14, 11, 4, 12, 6, 13, 15, 10, 2, 3, 8, 1, 0, 7, 5, 9},
    {5, 8, 1, 13, 10, 3, 4, 2, 14, 15, 12, 7, 6, 0, 9, 11},
    {7, 13, 10, 1, 0, 8, 9, 15, 14, 4, 6, 12, 11, 2, 5, 3},
    {6, 12, 7, 1, 5, 15, 13, 8, 4, 10, 9, 14, 0, 3, 11, 2},
    {4, 11, 10, 0, 7, 2, 1, 13, 3, 6, 8, 5, 9, 12, 15, 14},
    {13, 11, 4, 1, 3, 15, 5, 9, 0, 10, 14, 7, 6, 8, 2, 12},
    {1, 15, 13, 0, 5, 7, 10, 4, 9, 2, 3, 14, 6, 11, 8, 12}};

// Two S-boxes per byte, shifted into place and rotated left by 11, so a round
// function is four look-ups.
struct TRoundTables {
    u32 T[4][256];
};

// Evaluated at compile time. For byte position j and byte value b, the low nibble goes through
// S-box row 2j and the high nibble through row 2j+1, the result is shifted into byte j, and the
// word is rotated left by 11. The four values for one input occupy disjoint bytes, and rotation
// distributes over exclusive or, so combining the four table entries gives the whole
// substitute-and-rotate step.
constexpr TRoundTables MakeRoundTables()
{
    TRoundTables r{};
    for (int j = 0; j < 4; ++j)
        for (int b = 0; b < 256; ++b) {
            const u32 v = (u32(SBOX[2 * j][b & 15]) | (u32(SBOX[2 * j + 1][b >> 4]) << 4)) << (8 * j);
            r.T[j][b] = (v << 11) | (v >> 21);
        }
    return r;
}

constexpr TRoundTables ROUND = MakeRoundTables();

// Encryption uses key words 0..7 three times and then 7..0; DECIPHER_ORDER is this list reversed,
// which is why running it undoes ENCIPHER_ORDER under the same key.
constexpr std::uint8_t ENCIPHER_ORDER[32] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7,
                                             0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0};
constexpr std::uint8_t DECIPHER_ORDER[32] = {0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0,
                                             7, 6, 5, 4, 3, 2, 1, 0, 7, 6, 5, 4, 3, 2, 1, 0};

// x is already a half-block plus a key word modulo 2^32; each of its four bytes indexes the table
// built for that byte position, and the entries are combined with exclusive or.
u32 RoundFunction(u32 x)
{
    return ROUND.T[0][x & 0xFF] ^ ROUND.T[1][(x >> 8) & 0xFF] ^ ROUND.T[2][(x >> 16) & 0xFF] ^
           ROUND.T[3][x >> 24];
}

// 32 rounds with the given key-word order; In and Out may be the same block.
void CryptBlock(const u32 (&key)[8], const std::uint8_t (&order)[32], const std::uint8_t* in,
                std::uint8_t* out)
{
    // The first four input bytes form n1 and the next four form n2, both little-endian.
    u32 n1 = LoadLE32(in);
    u32 n2 = LoadLE32(in + 4);
    for (int i = 0; i < 32; ++i) {
        // Each round adds the key word to n1 modulo 2^32, passes the sum through the round
        // function and combines it with n2; the old n1 becomes n2.
        const u32 r = n2 ^ RoundFunction(n1 + key[order[i]]);
        n2 = n1;
        n1 = r;
    }
    // The last round does not swap.
    StoreLE32(n2, out);
    StoreLE32(n1, out + 4);
}

// Temporary blocks of the chaining operations, overwritten with 0xFF on every way out.
struct TScratch {
    // A holds plaintext combined with the chain (encipher) or the saved ciphertext block
    // (decipher); B holds the block cipher output or, for a tail, the keystream.
    std::uint8_t A[GOST_BLOCK_SIZE];
    std::uint8_t B[GOST_BLOCK_SIZE];
    ~TScratch() { BurnBytes(this, sizeof *this, 0xFF); }
};

// No key gives false whatever the length. Zero length gives true with nothing done, even after the
// stream ended or with null pointers. Otherwise the stream must not have ended and both pointers
// must be set. Callers check this before writing anything, so Out is untouched on refusal.
bool CanChain(const TGostContext& context, const std::uint8_t* in, std::uint8_t* out, std::size_t length)
{
    if (!context.Keyed)
        return false;
    if (length == 0)
        return true;
    return !context.Ended && in != nullptr && out != nullptr;
}

// A last partial block: exclusive or with the encryption of the chaining value,
// which stays as it is.
void CryptTail(TGostContext& context, const std::uint8_t* in, std::uint8_t* out, std::size_t count,
               TScratch& scratch)
{
    // A length that is a whole number of blocks never reaches the tail, so Ended stays false and
    // the chain can go on.
    if (count == 0)
        return;
    // The same keystream serves both directions, so both chaining functions share this tail.
    // Example: for 20 bytes the loop handles 16 and the last 4 are combined with the first 4 bytes
    // of B. Chain is not advanced, which is why Ended is set and CanChain refuses further data.
    CryptBlock(context.Key, ENCIPHER_ORDER, context.Chain, scratch.B);
    for (std::size_t k = 0; k < count; ++k)
        out[k] = in[k] ^ scratch.B[k];
    context.Ended = true;
}

struct TKeyBuffer {
    THavalDigest Bytes;
    ~TKeyBuffer() { BurnBytes(Bytes.data(), Bytes.size(), 0); }
};

void CryptTextInPlace(std::string& text, const std::string& passphrase, bool encipher)
{
    if (text.empty())
        return;
    // The digest lives on the heap in a holder that zeroes it when destroyed, on return or on an
    // exception.
    auto key = std::make_unique<TKeyBuffer>();
    HashPassphrase(passphrase, key->Bytes);
    TGostContext context;  // burns itself also when this throws
    std::uint8_t* data = reinterpret_cast<std::uint8_t*>(text.data());
    // 256 bits uses all 32 digest bytes; no IV is passed, so the initial value is the encryption
    // of the all-0xFF block under this key.
    bool done = CipherInit(context, key->Bytes.data(), 256);
    done = done && (encipher ? EncipherCBC(context, data, data, text.size())
                             : DecipherCBC(context, data, data, text.size()));
    // Burned before the possible throw; the destructor burns it once more at scope exit.
    CipherBurn(context);
    // With a 256-bit key, a fresh context and a non-empty text, neither call can answer false.
    if (!done)
        throw std::logic_error("The cipher refused a 256-bit key.");
}

struct TFileCloser {
    std::FILE* File;
    // Runs on every return after a successful open; File is never null at that point.
    ~TFileCloser() { std::fclose(File); }
};

std::FILE* OpenDenyingWrites(const std::string& fileName)
{
#if defined(_WIN32)
    // Others may read but not write while the file is open, so the size taken and the bytes read
    // describe the same content.
    return _fsopen(fileName.c_str(), "rb", _SH_DENYWR);
#else
    // No share modes here; the size is still taken from the open file.
    return std::fopen(fileName.c_str(), "rb");
#endif
}

// The size of an open regular file; false for anything else (a folder, a device).
bool OpenFileSize(std::FILE* file, std::uint64_t& size)
{
#if defined(_WIN32)
    // The size comes from the open handle, not from the name, so it belongs to the file actually
    // being read.
    struct _stat64 info;
    if (_fstat64(_fileno(file), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG)
        return false;
#else
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
#endif
    // A negative size is rejected before the cast to an unsigned type.
    if (info.st_size < 0)
        return false;
    size = static_cast<std::uint64_t>(info.st_size);
    return true;
}

}  // namespace

TGostContext::~TGostContext()
{
    // Runs on every destruction, so a context leaving scope, also by an exception, keeps no key
    // words.
    CipherBurn(*this);
}

bool CipherInit(TGostContext& Context, const std::uint8_t* Key, unsigned KeyBits, const std::uint8_t* IV)
{
    // Rejects 0, anything above 256 and non-multiples of 8. Example: 128 passes and copies 16
    // bytes, leaving key words 4 to 7 zero; 100 fails.
    if (KeyBits == 0 || KeyBits > 256 || KeyBits % 8 != 0 || Key == nullptr) {
        CipherBurn(Context);
        return false;
    }
    std::uint8_t keyBytes[32] = {};
    std::memcpy(keyBytes, Key, KeyBits / 8);
    for (int i = 0; i < 8; ++i)
        Context.Key[i] = LoadLE32(keyBytes + 4 * i);
    // The stack copy is overwritten once the eight words are loaded.
    BurnBytes(keyBytes, sizeof keyBytes, 0xFF);

    if (IV != nullptr) {
        std::memcpy(Context.IV, IV, GOST_BLOCK_SIZE);
    } else {
        std::uint8_t ones[GOST_BLOCK_SIZE];
        std::memset(ones, 0xFF, sizeof ones);
        // The default initial value depends on the key, so two keys do not share it.
        CryptBlock(Context.Key, ENCIPHER_ORDER, ones, Context.IV);
    }
    // The chain restarts at IV and Ended clears, so a new CipherInit also revives a stream that
    // had ended.
    std::memcpy(Context.Chain, Context.IV, GOST_BLOCK_SIZE);
    Context.Keyed = true;
    Context.Ended = false;
    return true;
}

bool DecipherCBC(TGostContext& Context, const std::uint8_t* In, std::uint8_t* Out, std::size_t Length)
{
    if (!CanChain(Context, In, Out, Length))
        return false;
    TScratch scratch;
    // Rounds down to whole blocks: Length 20 gives whole 16 and a 4-byte tail.
    const std::size_t whole = Length - Length % GOST_BLOCK_SIZE;
    for (std::size_t pos = 0; pos < whole; pos += GOST_BLOCK_SIZE) {
        // Kept first: Out may be In.
        std::memcpy(scratch.A, In + pos, GOST_BLOCK_SIZE);
        CryptBlock(Context.Key, DECIPHER_ORDER, scratch.A, scratch.B);
        for (std::size_t k = 0; k < GOST_BLOCK_SIZE; ++k)
            Out[pos + k] = scratch.B[k] ^ Context.Chain[k];
        // The ciphertext is taken from A, not In, because In may already have been overwritten.
        std::memcpy(Context.Chain, scratch.A, GOST_BLOCK_SIZE);
    }
    CryptTail(Context, In + whole, Out + whole, Length - whole, scratch);
    return true;
}

bool EncipherCBC(TGostContext& Context, const std::uint8_t* In, std::uint8_t* Out, std::size_t Length)
{
    if (!CanChain(Context, In, Out, Length))
        return false;
    TScratch scratch;
    const std::size_t whole = Length - Length % GOST_BLOCK_SIZE;
    for (std::size_t pos = 0; pos < whole; pos += GOST_BLOCK_SIZE) {
        // The combined block is enciphered straight into Chain, which is then both the next
        // chaining value and the output; In is read before Out is written, so in-place use holds.
        for (std::size_t k = 0; k < GOST_BLOCK_SIZE; ++k)
            scratch.A[k] = In[pos + k] ^ Context.Chain[k];
        CryptBlock(Context.Key, ENCIPHER_ORDER, scratch.A, Context.Chain);
        std::memcpy(Out + pos, Context.Chain, GOST_BLOCK_SIZE);
    }
    CryptTail(Context, In + whole, Out + whole, Length - whole, scratch);
    return true;
}

bool EncipherBlock(const TGostContext& Context, const std::uint8_t* In, std::uint8_t* Out)
{
    // Uses neither Chain nor Ended, so it works on an ended stream and leaves the chain as it is.
    if (!Context.Keyed || In == nullptr || Out == nullptr)
        return false;
    CryptBlock(Context.Key, ENCIPHER_ORDER, In, Out);
    return true;
}

bool DecipherBlock(const TGostContext& Context, const std::uint8_t* In, std::uint8_t* Out)
{
    if (!Context.Keyed || In == nullptr || Out == nullptr)
        return false;
    CryptBlock(Context.Key, DECIPHER_ORDER, In, Out);
    return true;
}

void CipherBurn(TGostContext& Context)
{
    // With Keyed false, every chaining and block call refuses until CipherInit succeeds again.
    BurnBytes(Context.Key, sizeof Context.Key, 0xFF);
    BurnBytes(Context.IV, sizeof Context.IV, 0xFF);
    BurnBytes(Context.Chain, sizeof Context.Chain, 0xFF);
    Context.Keyed = false;
    Context.Ended = false;
}

std::string DecipherText(const std::string& Text, const std::string& Passphrase)
{
    // Deciphers a copy; an empty Text comes back without the passphrase being hashed.
    std::string result(Text);
    CryptTextInPlace(result, Passphrase, false);
    return result;
}

std::string EncipherText(const std::string& Text, const std::string& Passphrase)
{
    std::string result(Text);
    CryptTextInPlace(result, Passphrase, true);
    return result;
}

std::string DatabasePassphrase(std::size_t Length)
{
    // Example: a 4096-byte file gives the fixed text followed directly by the digits 4096, with no
    // separator or padding.
    return PASSPHRASE_TEXT + std::to_string(Length);
}

bool LoadDatabaseText(const std::string& FileName, std::string& Text)
{
    // Cleared first so that every false return leaves Text empty.
    Text.clear();
    std::FILE* file = OpenDenyingWrites(FileName);
    if (file == nullptr)
        return false;
    TFileCloser closer{file};

    std::uint64_t size = 0;
    // Checking against max_size first means the cast to size_t below cannot truncate.
    if (!OpenFileSize(file, size) || size > Text.max_size())
        return false;
    std::string content;
    try {
        content.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return false;  // too large to hold is as good as unreadable
    }
    // A short read fails; an empty file skips fread and deciphers to the empty text.
    if (!content.empty() && std::fread(content.data(), 1, content.size(), file) != content.size())
        return false;

    // The passphrase uses the number of bytes read, which equals the file size.
    std::string passphrase = DatabasePassphrase(content.size());
    struct TPassphraseBurner {
        std::string& Text;
        // Declared after passphrase, so it is destroyed first and zeroes the bytes while they
        // still exist, on return or on an exception from CryptTextInPlace.
        ~TPassphraseBurner() { BurnBytes(Text.data(), Text.size(), 0); }
    } burner{passphrase};
    // Deciphered where it was read: the database is held in memory once.
    CryptTextInPlace(content, passphrase, false);
    // Text takes the deciphered buffer without a copy, and its empty buffer goes to content.
    Text.swap(content);
    return true;
}

std::string LoadDatabaseText(const std::string& FileName)
{
    std::string text;
    // The bool result is dropped, so a failed load and an empty file both give the empty text.
    LoadDatabaseText(FileName, text);
    return text;
}
