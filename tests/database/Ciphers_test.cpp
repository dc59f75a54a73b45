/*
 * Checks the HAVAL-256/5 digest, the GOST 28147-89 block cipher and its chaining mode, the
 * passphrase-keyed text functions and the loading of enciphered database files. Pattern supplies
 * repeatable bytes for every case. ReferenceEncipher and ReferenceDecipher rebuild the chaining
 * mode from EncipherBlock and DecipherBlock alone, so the library's chaining code can be compared
 * against them. Each GOST test keys a fresh TGostContext through Key first, because the chaining
 * calls continue the stream held in that context. The file tests write into a TTempFolder, whose
 * destructor removes whatever they leave behind.
 */
#include <doctest/doctest.h>

#include "database/Gost.h"
#include "database/Haval.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Reads pairs of hex digits. A trailing odd digit is ignored, and a non-hex pair makes std::stoul
// throw.
TBytes FromHex(const std::string& hex)
{
    TBytes result;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        result.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return result;
}

// Accepts both byte vectors and THavalDigest. The cast to uint8_t keeps char elements from
// sign-extending before the digits are looked up.
template <typename TContainer>
std::string ToHex(const TContainer& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string result;
    for (auto b : bytes) {
        const auto v = static_cast<std::uint8_t>(b);
        result += digits[v >> 4];
        result += digits[v & 15];
    }
    return result;
}

std::string ToText(const TBytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Every byte value occurs; no run repeats within 256 bytes.
TBytes Pattern(std::size_t length, unsigned seed = 1)
{
    TBytes result(length);
    // Seeds a linear congruential generator. Each output byte is bits 16 to 23 of the new state,
    // because the cast keeps only the low byte of x >> 16.
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : result) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return result;
}

std::string PatternText(std::size_t length, unsigned seed = 1)
{
    return ToText(Pattern(length, seed));
}

// One all-0xFF block. It is both the input whose encipherment is the default initial value and the
// content CipherBurn leaves behind.
const TBytes FF_BLOCK(GOST_BLOCK_SIZE, 0xFF);

// Keyed context or a failed check.
void Key(TGostContext& context, const TBytes& key, const std::uint8_t* iv = nullptr)
{
    // Tests always key with the full 256 bits. A null iv lets CipherInit choose its default
    // initial value.
    REQUIRE(key.size() == 32);
    REQUIRE(CipherInit(context, key.data(), 256, iv));
}

TBytes EncipherOne(const TGostContext& context, const std::uint8_t* block)
{
    TBytes out(GOST_BLOCK_SIZE);
    REQUIRE(EncipherBlock(context, block, out.data()));
    return out;
}

TBytes DecipherOne(const TGostContext& context, const std::uint8_t* block)
{
    TBytes out(GOST_BLOCK_SIZE);
    REQUIRE(DecipherBlock(context, block, out.data()));
    return out;
}

// The chaining mode written out from the block primitives alone, to check the
// chaining code against.
TBytes ReferenceDecipher(const TGostContext& context, TBytes chain, const TBytes& cipher)
{
    // Whole blocks: plain = D(c) ^ chain, and the chain then becomes c. A tail shorter than a
    // block is XORed with E(chain). For 13 bytes, bytes 0 to 7 are D(c0) ^ IV and bytes 8 to 12
    // are c[8..12] ^ E(c0)[0..4]. With no tail, the pad is computed but unused.
    TBytes plain(cipher.size());
    std::size_t pos = 0;
    for (; pos + GOST_BLOCK_SIZE <= cipher.size(); pos += GOST_BLOCK_SIZE) {
        const TBytes d = DecipherOne(context, cipher.data() + pos);
        for (std::size_t k = 0; k < GOST_BLOCK_SIZE; ++k)
            plain[pos + k] = d[k] ^ chain[k];
        chain.assign(cipher.begin() + pos, cipher.begin() + pos + GOST_BLOCK_SIZE);
    }
    // chain is taken by value, so the caller's starting value is left unchanged.
    const TBytes pad = EncipherOne(context, chain.data());
    for (std::size_t k = 0; pos + k < cipher.size(); ++k)
        plain[pos + k] = cipher[pos + k] ^ pad[k];
    return plain;
}

// The mirror of ReferenceDecipher: each whole block becomes E(p ^ chain), and that result is both
// the output and the next chain. The tail is XORed with E(last chain), so no padding is added.
TBytes ReferenceEncipher(const TGostContext& context, TBytes chain, const TBytes& plain)
{
    TBytes cipher(plain.size());
    std::size_t pos = 0;
    for (; pos + GOST_BLOCK_SIZE <= plain.size(); pos += GOST_BLOCK_SIZE) {
        TBytes x(GOST_BLOCK_SIZE);
        for (std::size_t k = 0; k < GOST_BLOCK_SIZE; ++k)
            x[k] = plain[pos + k] ^ chain[k];
        chain = EncipherOne(context, x.data());
        std::copy(chain.begin(), chain.end(), cipher.begin() + pos);
    }
    const TBytes pad = EncipherOne(context, chain.data());
    for (std::size_t k = 0; pos + k < plain.size(); ++k)
        cipher[pos + k] = plain[pos + k] ^ pad[k];
    return cipher;
}

// Digest through the one-shot Haval256.
TBytes DigestOf(const std::string& text)
{
    THavalDigest d;
    Haval256(text.data(), text.size(), d);
    return TBytes(d.begin(), d.end());
}

// The database key of a passphrase, built without the text operations.
TBytes KeyOf(const std::string& passphrase)
{
    // HashPassphrase must agree with Haval256 on the same text; the published-digest test checks
    // both.
    THavalDigest key;
    HashPassphrase(passphrase, key);
    return TBytes(key.begin(), key.end());
}

// A folder of its own under the system's temporary folder, removed with its content.
class TTempFolder {
public:
    // The folder name comes from the steady clock count. create_directory returns false when the
    // folder already exists, so the stamp is raised and the name tried again, up to 101 tries
    // before the test fails.
    TTempFolder()
    {
        const auto base = fs::temp_directory_path();
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        for (int attempt = 0;; ++attempt, ++stamp) {
            path_ = base / ("tv_ciphers_" + std::to_string(stamp));
            if (fs::create_directory(path_))
                break;
            REQUIRE(attempt < 100);
        }
    }
    ~TTempFolder()
    {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing when removal fails.
        fs::remove_all(path_, ec);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    std::string File(const std::string& name) const { return (path_ / name).string(); }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

void WriteFile(const std::string& path, const std::string& content)
{
    // Binary mode writes bytes such as \r\n and 0x1a unchanged, which the binary.pdb case depends
    // on.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    REQUIRE(out.good());
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    // Checked again after close, so a failed write or flush fails the test.
    REQUIRE(out.good());
}

}  // namespace

// ---------------------------------------------------------------------------
// HAVAL-256/5

TEST_CASE("HAVAL-256/5 gives the published digests")
{
    struct TCase {
        const char* input;
        const char* digest;
    };
    const TCase cases[] = {
        {"", "be417bb4dd5cfb76c7126f4f8eeb1553a449039307b1a3cd451dbfdc0fbbe330"},
        {"a", "de8fd5ee72a5e4265af0a756f4e1a1f65c9b2b2f47cf17ecf0d1b88679a3e22f"},
        {"abc", "976cd6254c337969e5913b158392a2921af16fca51f5601d486e0a9de01156e7"},
        {"abcdefghijklmnopqrstuvwxyz", "c9c7d8afa159fd9e965cb83ff5ee6f58aeda352c0eff005548153a61551c38ee"},
        {"The quick brown fox jumps over the lazy dog",
         "b89c551cdfe2e06dbd4cea2be1bc7d557416c58ebb4d07cbc94e49f710c55be4"},
    };
    for (const auto& c : cases) {
        CAPTURE(c.input);
        // Each input goes through both the one-shot digest and the passphrase-key path.
        CHECK(ToHex(DigestOf(c.input)) == c.digest);
        CHECK(ToHex(KeyOf(c.input)) == c.digest);
    }
    // Not the 3-pass variant.
    CHECK(ToHex(DigestOf("")) != "4f6938531f0bc8991f62da7bbd6f7de3fad44562b8c6f4ebf146d5b4e46f7c17");
}

// Builds HAVAL padding by hand for every length from 0 to 400. Length 117 plus the 0x01 byte
// reaches 118, so no zeros follow and the message fills one 128-byte block. Length 118 reaches
// 119, gets zeros up to 246, and takes two blocks. This covers every position of the padding
// relative to a block boundary.
TEST_CASE("HAVAL pads longer messages as published, across block boundaries")
{
    // Message, 0x01, zeros up to 118 mod 128, the version/passes/length field
    // 29 40, then the bit count little-endian; each block compressed in turn.
    const TBytes source = Pattern(400);
    for (std::size_t length = 0; length <= source.size(); ++length) {
        CAPTURE(length);
        TBytes padded(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(length));
        padded.push_back(0x01);
        while (padded.size() % 128 != 118)
            padded.push_back(0);
        padded.push_back(0x29);
        padded.push_back(0x40);
        const std::uint64_t bits = std::uint64_t(length) * 8;
        for (int i = 0; i < 8; ++i)
            padded.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
        REQUIRE(padded.size() % 128 == 0);

        THavalState state;
        HavalInit(state);
        for (std::size_t pos = 0; pos < padded.size(); pos += 128)
            HavalCompress(state.D, padded.data() + pos);
        TBytes expected;
        // Each state word is written out as 4 little-endian bytes to form the expected digest.
        for (std::uint32_t w : state.D)
            for (int i = 0; i < 4; ++i)
                expected.push_back(static_cast<std::uint8_t>(w >> (8 * i)));

        THavalDigest digest;
        Haval256(source.data(), length, digest);
        CHECK(ToHex(digest) == ToHex(expected));
    }
}

TEST_CASE("HAVAL fed in pieces gives the digest of the whole")
{
    const TBytes source = Pattern(300, 7);
    for (std::size_t length : {0u, 1u, 117u, 118u, 127u, 128u, 129u, 255u, 256u, 300u}) {
        THavalDigest whole;
        Haval256(source.data(), length, whole);
        // The splits cover an empty first piece, a 1-byte piece, halves, a 1-byte last piece and
        // an empty second piece. For length 0, split 1 exceeds the length and is skipped.
        for (std::size_t split : {std::size_t(0), std::size_t(1), length / 2, length > 0 ? length - 1 : 0, length}) {
            if (split > length)
                continue;
            CAPTURE(length);
            CAPTURE(split);
            THavalState state;
            HavalInit(state);
            HavalUpdate(state, source.data(), split);
            HavalUpdate(state, source.data() + split, length - split);
            THavalDigest pieces;
            HavalFinal(state, pieces);
            CHECK(pieces == whole);
        }
        THavalState state;
        HavalInit(state);
        // Feeding one byte at a time forces the buffering of every partial block.
        for (std::size_t i = 0; i < length; ++i)
            HavalUpdate(state, source.data() + i, 1);
        THavalDigest bytewise;
        HavalFinal(state, bytewise);
        CHECK(bytewise == whole);
    }
}

TEST_CASE("HAVAL leaves no state behind")
{
    THavalState state;
    HavalInit(state);
    const std::string secret = "Zq3#kV9!pL42";
    HavalUpdate(state, secret.data(), secret.size());
    THavalDigest digest;
    HavalFinal(state, digest);
    const TBytes zeros(sizeof state, 0);
    TBytes raw(sizeof state);
    std::memcpy(raw.data(), &state, sizeof state);
    // Finalizing must wipe the whole state, including the buffered input, and must still give the
    // correct digest.
    CHECK(raw == zeros);
    CHECK(ToHex(digest) == ToHex(DigestOf(secret)));
}

// ---------------------------------------------------------------------------
// GOST 28147-89 blocks

TEST_CASE("GOST enciphers the published blocks and deciphers them back")
{
    struct TCase {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const TCase cases[] = {
        {"546d203368656c326973652073736e62206167796967747473656865202c3d73", "0000000000000000", "1b0bbc32cebcab42"},
        {"2033394d6c320d0965201a166e62001d6779410674740e136865160d3d730c11", "0000000000000000", "fdcf9b5dc8eb0352"},
        {"39b213f5f209a13f1ae9ba3aff1d0c6241f9e1c7f113008516f20d73f311b180", "0000000000000000", "280eff009958348d"},
        {"ec0a8ba15ec004a8bac50cac0c621deee1c7b8e7007ae2ecf2731bff4e80e2a0", "0000000000000000", "2d562a0d190486e7"},
        {"8182838485868788898a8b8c8d8e8f80d1d2d3d4d5d6d7d8d9dadbdcdddedfd0", "0102030405060708", "ced52a7ff7f260d5"},
    };
    for (const auto& c : cases) {
        CAPTURE(c.key);
        TGostContext context;
        Key(context, FromHex(c.key));
        const TBytes plain = FromHex(c.plain);
        const TBytes cipher = FromHex(c.cipher);
        CHECK(ToHex(EncipherOne(context, plain.data())) == c.cipher);
        CHECK(ToHex(DecipherOne(context, cipher.data())) == c.plain);
        // In place.
        TBytes block = plain;
        // The same pointer as input and output checks that a block can be enciphered in place.
        REQUIRE(EncipherBlock(context, block.data(), block.data()));
        CHECK(ToHex(block) == c.cipher);
    }
}

TEST_CASE("CipherInit takes KeyBits/8 key bytes into a zeroed 32-byte key")
{
    const TBytes full = Pattern(32, 3);
    const TBytes block = Pattern(8, 4);
    // The key takes bits/8 bytes and the rest is zero. For 200 bits, 25 bytes are copied and the
    // last 7 stay zero. Both the cipher output and the stored key words must match a full key
    // padded that way.
    for (unsigned bits : {8u, 64u, 128u, 200u, 248u, 256u}) {
        CAPTURE(bits);
        TBytes padded(32, 0);
        std::copy(full.begin(), full.begin() + bits / 8, padded.begin());
        TGostContext shortKey;
        REQUIRE(CipherInit(shortKey, full.data(), bits));
        TGostContext zeroPadded;
        Key(zeroPadded, padded);
        CHECK(EncipherOne(shortKey, block.data()) == EncipherOne(zeroPadded, block.data()));
        CHECK(std::memcmp(shortKey.Key, zeroPadded.Key, sizeof shortKey.Key) == 0);
    }
    // Key words are little-endian.
    TGostContext context;
    Key(context, FromHex("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20"));
    // Little-endian: key bytes 01 02 03 04 form word 0x04030201.
    CHECK(context.Key[0] == 0x04030201u);
    CHECK(context.Key[7] == 0x201f1e1du);
}

TEST_CASE("CipherInit refuses bit counts outside 1..256 or not whole bytes")
{
    const TBytes key = Pattern(40, 5);
    const TBytes input = Pattern(16, 6);
    // Covers zero, counts that are not whole bytes (1, 7, 9, 255) and counts above 256. Each
    // starts from a valid key, so a failed CipherInit has to clear an existing key.
    for (unsigned bits : {0u, 1u, 7u, 9u, 255u, 257u, 264u, 512u}) {
        CAPTURE(bits);
        TGostContext context;
        Key(context, TBytes(key.begin(), key.begin() + 32));
        CHECK_FALSE(CipherInit(context, key.data(), bits));
        // The previous key is gone rather than silently kept.
        CHECK_FALSE(context.Keyed);
        for (std::uint32_t w : context.Key)
            CHECK(w == 0xFFFFFFFFu);
        TBytes out(input.size(), 0xAB);
        CHECK_FALSE(DecipherCBC(context, input.data(), out.data(), out.size()));
        CHECK_FALSE(EncipherCBC(context, input.data(), out.data(), out.size()));
        CHECK_FALSE(EncipherBlock(context, input.data(), out.data()));
        CHECK_FALSE(DecipherBlock(context, input.data(), out.data()));
        // Every refused call must leave the output untouched, so the 0xAB filling survives.
        CHECK(out == TBytes(input.size(), 0xAB));
    }
    TGostContext context;
    // A null key is refused like a bad bit count.
    CHECK_FALSE(CipherInit(context, nullptr, 256));
    CHECK_FALSE(context.Keyed);
}

TEST_CASE("The initial value is E(FF..FF) unless one is given")
{
    const TBytes key = Pattern(32, 8);
    TGostContext context;
    Key(context, key);
    // Without an iv, both IV and Chain start at E(FF..FF) under the new key. A given iv is copied
    // into both instead.
    const TBytes expected = EncipherOne(context, FF_BLOCK.data());
    CHECK(TBytes(context.IV, context.IV + 8) == expected);
    CHECK(TBytes(context.Chain, context.Chain + 8) == expected);

    const TBytes iv = FromHex("0011223344556677");
    TGostContext withIV;
    Key(withIV, key, iv.data());
    CHECK(TBytes(withIV.IV, withIV.IV + 8) == iv);
    CHECK(TBytes(withIV.Chain, withIV.Chain + 8) == iv);
    const TBytes cipher = Pattern(21, 9);
    TBytes out(cipher.size());
    REQUIRE(DecipherCBC(withIV, cipher.data(), out.data(), out.size()));
    CHECK(out == ReferenceDecipher(withIV, iv, cipher));
}

// ---------------------------------------------------------------------------
// Chaining

TEST_CASE("DecipherCBC chains whole blocks and covers a partial one with E(chain)")
{
    const TBytes key = Pattern(32, 10);
    const TBytes source = Pattern(72, 11);
    // Lengths 0 to 72 cover zero to nine whole blocks with every tail size from 0 to 7.
    for (std::size_t length = 0; length <= source.size(); ++length) {
        CAPTURE(length);
        const TBytes cipher(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(length));
        TGostContext context;
        Key(context, key);
        const TBytes iv(context.IV, context.IV + 8);
        TBytes out(length, 0);
        REQUIRE(DecipherCBC(context, cipher.data(), out.data(), length));
        CHECK(out.size() == length);
        CHECK(out == ReferenceDecipher(context, iv, cipher));
        // The chain holds the last whole ciphertext block; a partial block leaves it.
        const std::size_t whole = length / 8 * 8;
        const TBytes chain = whole == 0 ? iv : TBytes(cipher.begin() + static_cast<std::ptrdiff_t>(whole) - 8,
                                                      cipher.begin() + static_cast<std::ptrdiff_t>(whole));
        CHECK(TBytes(context.Chain, context.Chain + 8) == chain);
    }
}

TEST_CASE("13 bytes: one block through the chain, 5 bytes with E(first ciphertext block)")
{
    TGostContext context;
    Key(context, Pattern(32, 12));
    const TBytes cipher = Pattern(13, 13);
    const TBytes iv(context.IV, context.IV + 8);
    TBytes out(13);
    REQUIRE(DecipherCBC(context, cipher.data(), out.data(), out.size()));

    const TBytes first = DecipherOne(context, cipher.data());
    for (int k = 0; k < 8; ++k)
        CHECK(out[k] == (first[k] ^ iv[k]));
    // The tail pad is E of the first ciphertext block, which is the chain after one whole block.
    const TBytes pad = EncipherOne(context, cipher.data());
    for (int k = 0; k < 5; ++k)
        CHECK(out[8 + k] == (cipher[8 + k] ^ pad[k]));
}

TEST_CASE("Calls on one context continue one stream while they cover whole blocks")
{
    const TBytes key = Pattern(32, 14);
    const TBytes cipher = Pattern(23, 15);
    TGostContext once;
    Key(once, key);
    TBytes expected(cipher.size());
    REQUIRE(DecipherCBC(once, cipher.data(), expected.data(), expected.size()));

    // Each split totals 23 bytes, and only the last part is partial. Zero-length parts are allowed
    // and must change nothing.
    const std::vector<std::vector<std::size_t>> splits = {{16, 7}, {8, 15}, {0, 23}, {8, 8, 7}, {8, 0, 8, 0, 7}};
    for (const auto& split : splits) {
        TGostContext context;
        Key(context, key);
        TBytes out(cipher.size());
        std::size_t pos = 0;
        for (std::size_t part : split) {
            REQUIRE(DecipherCBC(context, cipher.data() + pos, out.data() + pos, part));
            pos += part;
        }
        REQUIRE(pos == cipher.size());
        CHECK(out == expected);
    }

    // The same for enciphering.
    const TBytes plain = expected;
    TGostContext whole;
    Key(whole, key);
    TBytes enciphered(plain.size());
    REQUIRE(EncipherCBC(whole, plain.data(), enciphered.data(), plain.size()));
    // expected was deciphered from cipher, so enciphering it must give cipher back.
    CHECK(enciphered == cipher);
    TGostContext twoCalls;
    Key(twoCalls, key);
    TBytes parts(plain.size());
    REQUIRE(EncipherCBC(twoCalls, plain.data(), parts.data(), 16));
    REQUIRE(EncipherCBC(twoCalls, plain.data() + 16, parts.data() + 16, 7));
    CHECK(parts == cipher);
}

TEST_CASE("After a partial block the stream takes no more data")
{
    const TBytes key = Pattern(32, 16);
    const TBytes data = Pattern(24, 17);
    for (bool decipher : {true, false}) {
        CAPTURE(decipher);
        TGostContext context;
        Key(context, key);
        TBytes out(data.size(), 0x5A);
        auto run = [&](std::size_t from, std::size_t count) {
            return decipher ? DecipherCBC(context, data.data() + from, out.data() + from, count)
                            : EncipherCBC(context, data.data() + from, out.data() + from, count);
        };
        // 11 bytes are one whole block plus a 3-byte tail. After the tail, any further count is
        // refused and leaves the output and the chain unchanged, while a zero count still
        // succeeds.
        REQUIRE(run(0, 11));
        const TBytes chain(context.Chain, context.Chain + 8);
        CHECK_FALSE(run(11, 8));
        CHECK_FALSE(run(11, 1));
        CHECK(run(11, 0));
        CHECK(std::all_of(out.begin() + 11, out.end(), [](std::uint8_t b) { return b == 0x5A; }));
        CHECK(TBytes(context.Chain, context.Chain + 8) == chain);
        // A new CipherInit starts a new stream.
        REQUIRE(CipherInit(context, key.data(), 256));
        CHECK(run(0, 8));
    }
}

TEST_CASE("Chaining in place gives what separate buffers give")
{
    const TBytes key = Pattern(32, 18);
    // Length 1 is a tail alone, and 13 and 67 mix whole blocks with a tail. When deciphering in
    // place, the ciphertext block that becomes the next chain sits in the buffer being
    // overwritten.
    for (std::size_t length : {1u, 8u, 13u, 64u, 67u}) {
        CAPTURE(length);
        const TBytes data = Pattern(length, 19);
        for (bool decipher : {true, false}) {
            TGostContext a;
            TGostContext b;
            Key(a, key);
            Key(b, key);
            TBytes separate(length);
            TBytes inPlace = data;
            if (decipher) {
                REQUIRE(DecipherCBC(a, data.data(), separate.data(), length));
                REQUIRE(DecipherCBC(b, inPlace.data(), inPlace.data(), length));
            } else {
                REQUIRE(EncipherCBC(a, data.data(), separate.data(), length));
                REQUIRE(EncipherCBC(b, inPlace.data(), inPlace.data(), length));
            }
            CHECK(inPlace == separate);
        }
    }
}

TEST_CASE("EncipherCBC is the chaining mode forwards and DecipherCBC undoes it")
{
    const TBytes key = Pattern(32, 20);
    const TBytes iv = FromHex("f0e1d2c3b4a59687");
    for (std::size_t length = 0; length <= 64; ++length) {
        CAPTURE(length);
        const TBytes plain = Pattern(length, 21);
        // Runs each length once with the default initial value and once with a given one.
        for (const std::uint8_t* givenIV : {static_cast<const std::uint8_t*>(nullptr), iv.data()}) {
            TGostContext enc;
            Key(enc, key, givenIV);
            // The start is saved before enciphering, because Chain moves forward with every block.
            const TBytes start(enc.IV, enc.IV + 8);
            TBytes cipher(length);
            REQUIRE(EncipherCBC(enc, plain.data(), cipher.data(), length));
            CHECK(cipher == ReferenceEncipher(enc, start, plain));

            TGostContext dec;
            Key(dec, key, givenIV);
            TBytes back(length);
            REQUIRE(DecipherCBC(dec, cipher.data(), back.data(), length));
            CHECK(back == plain);
        }
    }
}

TEST_CASE("CipherBurn overwrites key, initial and chaining value with 0xFF")
{
    TGostContext context;
    Key(context, Pattern(32, 22), FromHex("0102030405060708").data());
    const TBytes data = Pattern(8, 23);
    TBytes out(8);
    // One block is used first, so CipherBurn has a moved Chain to overwrite.
    REQUIRE(DecipherCBC(context, data.data(), out.data(), 8));
    CipherBurn(context);
    CHECK_FALSE(context.Keyed);
    for (std::uint32_t w : context.Key)
        CHECK(w == 0xFFFFFFFFu);
    CHECK(TBytes(context.IV, context.IV + 8) == FF_BLOCK);
    CHECK(TBytes(context.Chain, context.Chain + 8) == FF_BLOCK);
    CHECK_FALSE(DecipherCBC(context, data.data(), out.data(), 8));
    CHECK_FALSE(EncipherBlock(context, data.data(), out.data()));
}

// ---------------------------------------------------------------------------
// Texts

TEST_CASE("DecipherText: HAVAL key of the passphrase, E(FF..FF) start, the chain over the whole text")
{
    const std::string passphrases[] = {"Zq3#kV9!pL13", "", "another passphrase"};
    for (const auto& passphrase : passphrases) {
        for (std::size_t length : {1u, 7u, 8u, 13u, 23u, 64u, 100u}) {
            CAPTURE(passphrase);
            CAPTURE(length);
            // DecipherText must equal the reference with the HAVAL key of the passphrase and the
            // E(FF..FF) start. The empty passphrase is included.
            const TBytes cipher = Pattern(length, 24);
            TGostContext context;
            Key(context, KeyOf(passphrase));
            const TBytes expected =
                ReferenceDecipher(context, EncipherOne(context, FF_BLOCK.data()), cipher);
            CHECK(DecipherText(ToText(cipher), passphrase) == ToText(expected));
        }
    }
}

TEST_CASE("An empty text stays empty")
{
    CHECK(DecipherText("", "Zq3#kV9!pL0").empty());
    CHECK(EncipherText("", "Zq3#kV9!pL0").empty());
}

TEST_CASE("EncipherText then DecipherText gives the text back, for every length")
{
    const std::string passphrase = "round trip";
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 64; ++n)
        lengths.push_back(n);
    // A little over 1 MiB, so the long text ends in a 5-byte tail.
    lengths.push_back((1u << 20) + 5);
    for (std::size_t length : lengths) {
        CAPTURE(length);
        const std::string plain = PatternText(length, 25);
        const std::string cipher = EncipherText(plain, passphrase);
        // The ciphertext has the same length as the text, with no padding, and a wrong passphrase
        // must not give the text back.
        CHECK(cipher.size() == length);
        if (length > 0)
            CHECK(cipher != plain);
        CHECK(DecipherText(cipher, passphrase) == plain);
        if (length > 0)
            CHECK(DecipherText(cipher, passphrase + "x") != plain);
    }
}

TEST_CASE("The database passphrase is the fixed text and the decimal length")
{
    struct TCase {
        std::size_t length;
        const char* passphrase;
    };
    // The length is written in decimal after the fixed text. 4294967295 is the largest 32-bit
    // value.
    const TCase cases[] = {
        {0, "Zq3#kV9!pL0"},
        {7, "Zq3#kV9!pL7"},
        {10, "Zq3#kV9!pL10"},
        {4096, "Zq3#kV9!pL4096"},
        {4294967295u, "Zq3#kV9!pL4294967295"},
    };
    for (const auto& c : cases)
        CHECK(DatabasePassphrase(c.length) == c.passphrase);
}

// ---------------------------------------------------------------------------
// Database files

TEST_CASE("LoadDatabaseText deciphers a file with the passphrase of its length")
{
    TTempFolder folder;
    struct TCase {
        const char* name;
        std::string text;
    };
    const TCase cases[] = {
        {"one.pdb", "<"},
        {"block.pdb", "<a b=1/>"},
        {"thirteen.pdb", "<kv2project/>"},
        {"db.pdb", "<kv2project>\r\n\t<variables>\r\n\t\t<variable Name=\"AppID\" Value=\"x\"/>\r\n"
                   "\t</variables>\r\n</kv2project>\r\n"},
        // Bytes that text-mode reading would change or stop at.
        {"binary.pdb", std::string("\0\x1a\r\n\n\r\xff\x80", 8) + std::string("\x1a\0z", 3)},
        {"with space.pdb", std::string(5000, 'x') + "tail"},
        {"large.pdb", PatternText(300001, 26)},
    };
    for (const auto& c : cases) {
        CAPTURE(c.name);
        const std::string path = folder.File(c.name);
        // The ciphertext is as long as the text, so the passphrase follows from the file's size.
        const std::string passphrase = "Zq3#kV9!pL" + std::to_string(c.text.size());
        WriteFile(path, EncipherText(c.text, passphrase));
        // Both overloads are checked. The output argument starts non-empty to show that it is
        // replaced rather than appended to.
        std::string text = "stale";
        CHECK(LoadDatabaseText(path, text));
        CHECK(text == c.text);
        CHECK(LoadDatabaseText(path) == c.text);
    }
}

TEST_CASE("Files that differ only in length are deciphered with different keys")
{
    TTempFolder folder;
    const std::string shorter = PatternText(40, 27);
    const std::string longer = shorter + "!";
    // The files are written without enciphering, because only what loading deciphers is compared.
    WriteFile(folder.File("a.pdb"), shorter);
    WriteFile(folder.File("b.pdb"), longer);
    const std::string a = LoadDatabaseText(folder.File("a.pdb"));
    const std::string b = LoadDatabaseText(folder.File("b.pdb"));
    REQUIRE(a.size() == 40);
    REQUIRE(b.size() == 41);
    CHECK(a == DecipherText(shorter, "Zq3#kV9!pL40"));
    CHECK(b == DecipherText(longer, "Zq3#kV9!pL41"));
    // Same ciphertext bytes, yet not one block deciphers alike.
    for (std::size_t pos = 0; pos < 40; pos += 8) {
        CAPTURE(pos);
        CHECK(a.substr(pos, 8) != b.substr(pos, 8));
    }
}

TEST_CASE("LoadDatabaseText: files that cannot be read give the empty text and false")
{
    TTempFolder folder;
    fs::create_directory(folder.Path() / "folder.pdb");
    struct TCase {
        const char* what;
        std::string path;
    };
    const TCase cases[] = {
        {"missing file", folder.File("missing.pdb")},
        {"missing folder", folder.File("nowhere") + "/main.pdb"},
        {"a folder", folder.File("folder.pdb")},
        {"empty name", ""},
#if defined(_WIN32)
        {"a device", "NUL"},
#else
        {"a device", "/dev/null"},
#endif
    };
    for (const auto& c : cases) {
        CAPTURE(c.what);
        std::string text = "stale";
        // Each failure must return false and also clear the output.
        CHECK_FALSE(LoadDatabaseText(c.path, text));
        CHECK(text.empty());
        CHECK(LoadDatabaseText(c.path).empty());
    }
}

TEST_CASE("LoadDatabaseText: an empty file is read and gives the empty text")
{
    TTempFolder folder;
    const std::string path = folder.File("empty.pdb");
    WriteFile(path, "");
    std::string text = "stale";
    // An empty file is a successful read, unlike the failures above.
    CHECK(LoadDatabaseText(path, text));
    CHECK(text.empty());
    CHECK(LoadDatabaseText(path).empty());
}

#if defined(_WIN32)
TEST_CASE("LoadDatabaseText does not read a file that someone is writing")
{
    TTempFolder folder;
    const std::string path = folder.File("busy.pdb");
    const std::string text = "<kv2project/>";
    WriteFile(path, EncipherText(text, "Zq3#kV9!pL13"));
    // The file stays open for appending through a second handle while it is loaded.
    std::FILE* writer = std::fopen(path.c_str(), "ab");
    REQUIRE(writer != nullptr);
    std::string loaded = "stale";
    const bool ok = LoadDatabaseText(path, loaded);
    std::fclose(writer);
    CHECK_FALSE(ok);
    CHECK(loaded.empty());
    // Once the writer is gone it reads.
    CHECK(LoadDatabaseText(path) == text);
}
#endif
