/*
 * Table-driven doctest checks of the string helpers: word and parameter splitting, searching,
 * padding and unquoting, wildcard masks, case folding with the fixed code page 1251 table, number
 * conversion in both directions and XML character references. Most tests keep their rows in a
 * local TCase array and walk it in a loop that CAPTUREs the inputs, so a failing row is reported
 * with its text. Case-insensitive helpers are also run with a replacement upper-case hook,
 * installed through a guard, so the fixed table is back for later tests even after a failed check.
 * The locale test saves LC_NUMERIC and puts it back itself.
 */
#include <doctest/doctest.h>

#include "lib/lvStrUtils.h"

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// Expected 1-based position and text of one word.
struct TWord {
    int pos;
    std::string word;
};

// Folds ASCII letters only, unlike the fixed table; shows whether the hook is consulted.
std::string AsciiUpper(const std::string& text)
{
    std::string result = text;
    // Bytes above 'z', including 0xE0-0xFF, pass through unchanged, so a test can tell whether the
    // fixed table or this hook did the folding.
    for (char& c : result)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return result;
}

// Restores the fixed table even when a check fails.
struct TLocaleHookGuard {
    explicit TLocaleHookGuard(TLocaleUpperHook hook) { SetLocaleUpperHook(hook); }
    ~TLocaleHookGuard() { SetLocaleUpperHook(nullptr); }
    // Copying is deleted so that only one guard resets the hook.
    TLocaleHookGuard(const TLocaleHookGuard&) = delete;
    TLocaleHookGuard& operator=(const TLocaleHookGuard&) = delete;
};

// Builds a string from byte values 0-255, including a zero byte, which a string literal would end
// at; Bytes({0x00, 0x41}) has length 2.
std::string Bytes(std::initializer_list<int> codes)
{
    std::string result;
    for (int c : codes)
        result += static_cast<char>(c);
    return result;
}

// ParamCountOf leaves out the program, so indices 0 through the count cover the program too; for
// "a b" the count is 1 and the vector is {"a", "b"}. An empty line still yields one empty string,
// so callers compare the vector only when parameters are expected.
std::vector<std::string> ParamsOf(const std::string& commandLine)
{
    std::vector<std::string> params;
    for (int i = 0; i <= ParamCountOf(commandLine); ++i)
        params.push_back(ParamStrOf(commandLine, i));
    return params;
}

}  // namespace

TEST_CASE("words are counted, located and extracted")
{
    struct TCase {
        std::string text;
        std::string delims;
        std::vector<TWord> words;
    };
    // Positions are 1-based: in "a..b" with '.', word 2 starts at character 4. Runs of delimiters
    // separate words without making empty ones, and an empty delimiter set makes the whole text
    // one word.
    const TCase cases[] = {
        {"a..b", ".", {{1, "a"}, {4, "b"}}},
        {".a.", ".", {{2, "a"}}},
        {"", ".", {}},
        {"...", ".", {}},
        {"one two  three", " ", {{1, "one"}, {5, "two"}, {10, "three"}}},
        {"a;b,c", ";,", {{1, "a"}, {3, "b"}, {5, "c"}}},
        {"abc", "", {{1, "abc"}}},
        // Quotes mean nothing to plain words.
        {"'a b'", " ", {{1, "'a"}, {4, "b'"}}},
        // Bytes above 127 as delimiters and as word characters.
        {"\xE0\xFF|x", "\xFF", {{1, "\xE0"}, {3, "|x"}}},
    };
    for (const TCase& c : cases) {
        CAPTURE(c.text);
        CAPTURE(c.delims);
        const TCharSet delims = CharSet(c.delims);
        const int count = static_cast<int>(c.words.size());
        CHECK(WordCount(c.text, delims) == count);
        for (int n = 1; n <= count; ++n) {
            CAPTURE(n);
            CHECK(WordPosition(n, c.text, delims) == c.words[static_cast<size_t>(n - 1)].pos);
            CHECK(ExtractWord(n, c.text, delims) == c.words[static_cast<size_t>(n - 1)].word);
        }
        // Word numbers outside 1..count, including 0 and negatives, give position 0 and an empty
        // word.
        for (int n : {-1, 0, count + 1}) {
            CAPTURE(n);
            CHECK(WordPosition(n, c.text, delims) == 0);
            CHECK(ExtractWord(n, c.text, delims).empty());
        }
    }
}

TEST_CASE("quoted words keep their delimiters")
{
    struct TCase {
        std::string text;
        std::string delims;
        int n;
        std::string expected;
    };
    // A stretch between apostrophes counts as a single word with its delimiters kept and the
    // apostrophes dropped, and a doubled apostrophe inside it yields one: "'it''s'" gives it's.
    // Word numbers past the last word, or below 1, give an empty string.
    const TCase cases[] = {
        {"x 'a b' y", " ", 2, "a b"},
        {"x 'a b' y", " ", 3, "y"},
        {"x 'a b' y", " ", 4, ""},
        {"x 'a b' y", " ", 0, ""},
        // Only a word that begins with an apostrophe is unquoted.
        {"x \"a b\" y", " ", 2, "\"a b\""},
        {"a'b c'd e", " ", 1, "a'b c'd"},
        {"a'b c'd e", " ", 2, "e"},
        {"'it''s' z", " ", 1, "it's"},
        // The other mark does not close a stretch.
        {"\"a ' b\" c", " ", 1, "\"a ' b\""},
        {"\"a ' b\" c", " ", 2, "c"},
        {"'a;b';c", ";", 1, "a;b"},
        {"'a;b';c", ";", 2, "c"},
        // An unclosed stretch runs to the end.
        {"x 'a b", " ", 2, "a b"},
        {"x 'a b", " ", 3, ""},
    };
    for (const TCase& c : cases) {
        CAPTURE(c.text);
        CAPTURE(c.n);
        CHECK(ExtractQuotedWord(c.n, c.text, CharSet(c.delims)) == c.expected);
    }
}

TEST_CASE("word presence")
{
    const std::string upperCyr = "\xDF\xC1";  // two capital Cyrillic letters
    const std::string lowerCyr = "\xFF\xE1";  // the same in lower case
    struct TCase {
        std::string word;
        std::string text;
        bool caseSensitive;
        bool expected;
    };
    // The word must equal a whole delimited field, so "a;b", which holds the delimiter, is never
    // found, and "ab" is not found in "abc". An empty word is never present, even where two
    // delimiters enclose an empty field. Without case sensitivity, the high-byte pair matches
    // through the fixed table.
    const TCase cases[] = {
        {"b", "a;b;c", true, true},
        {"B", "a;b;c", true, false},
        {"B", "a;b;c", false, true},
        {"a;b", "a;b;c", false, false},
        {"ab", "abc", false, false},
        {"abc", "ab", false, false},
        {"", "a;;b", false, false},
        {"", "", true, false},
        {upperCyr, "x;" + lowerCyr, false, true},
        {upperCyr, "x;" + lowerCyr, true, false},
    };
    for (const TCase& c : cases) {
        CAPTURE(c.word);
        CAPTURE(c.text);
        CAPTURE(c.caseSensitive);
        CHECK(IsWordPresent(c.word, c.text, CharSet(";"), c.caseSensitive) == c.expected);
    }

    SUBCASE("case folding goes through the locale hook")
    {
        // With the ASCII-only hook installed, ASCII letters still fold but the high-byte pair no
        // longer matches, so the comparison uses the hook and not the table.
        TLocaleHookGuard guard(AsciiUpper);
        CHECK(IsWordPresent("B", "a;b", CharSet(";"), false));
        CHECK_FALSE(IsWordPresent(upperCyr, "x;" + lowerCyr, CharSet(";"), false));
    }
}

TEST_CASE("splitting at a character")
{
    struct TCase {
        std::string text;
        char ch;
        std::string before;
        std::string after;
    };
    // Both split at the first occurrence: "a=b=c" gives "a" and "b=c". Without the character the
    // whole text is before and nothing is after.
    const TCase cases[] = {
        {"a=b=c", '=', "a", "b=c"},
        {"abc", '=', "abc", ""},
        {"=x", '=', "", "x"},
        {"x=", '=', "x", ""},
        {"", '=', "", ""},
        {"C:\\dir", ':', "C", "\\dir"},
        {"key", ':', "key", ""},
    };
    for (const TCase& c : cases) {
        CAPTURE(c.text);
        CAPTURE(c.ch);
        CHECK(TextBefore(c.text, c.ch) == c.before);
        CHECK(TextAfter(c.text, c.ch) == c.after);
        // NamePart and ValuePart take no character and split at '=', so they are checked only on
        // those rows.
        if (c.ch == '=') {
            CHECK(NamePart(c.text) == c.before);
            CHECK(ValuePart(c.text) == c.after);
        }
    }
}

TEST_CASE("removing and replacing")
{
    SUBCASE("RemoveChar and RemoveSpaces")
    {
        // Only the space character is removed; a tab stays.
        CHECK(RemoveSpaces(" a b  c ") == "abc");
        CHECK(RemoveSpaces("a\tb") == "a\tb");
        CHECK(RemoveChar("\r\nx\r", '\r') == "\nx");
        // A byte above 127 works as the removed character.
        CHECK(RemoveChar("\xE0x\xE0", '\xE0') == "x");
        CHECK(RemoveChar("", 'x').empty());
    }

    SUBCASE("ReplaceAll")
    {
        struct TCase {
            std::string text;
            std::string find;
            std::string replace;
            std::string expected;
        };
        // Matches are taken left to right and skip what they consumed, so "aa" in "aaa" is
        // replaced once. An empty search string leaves the text unchanged.
        const TCase cases[] = {
            {"aaa", "aa", "b", "ba"},          // left to right, no overlap
            {"abcabc", "bc", "X", "aXaX"},
            {"aa", "a", "aa", "aaaa"},         // replacements are not scanned again
            {"Abc", "a", "x", "Abc"},          // exact comparison
            {"\r\n", "\r", "||", "||\n"},
            {"abc", "abc", "", ""},
            {"abc", "x", "Y", "abc"},
            {"abc", "", "X", "abc"},
            {"", "a", "b", ""},
        };
        for (const TCase& c : cases) {
            CAPTURE(c.text);
            CAPTURE(c.find);
            CHECK(ReplaceAll(c.text, c.find, c.replace) == c.expected);
        }
    }
}

TEST_CASE("searching for substrings")
{
    struct TCase {
        std::string sub;
        std::string text;
        int arg;
        int expected;
    };

    // In "aaaa", "aa" starts at 1, 2 and 3, so a fourth occurrence gives 0. An n below 1, an empty
    // sub and a sub longer than the text all give 0.
    SUBCASE("PosOfNth counts overlapping matches")
    {
        const TCase cases[] = {
            {"aa", "aaaa", 1, 1}, {"aa", "aaaa", 2, 2}, {"aa", "aaaa", 3, 3}, {"aa", "aaaa", 4, 0},
            {"b", "abcb", 2, 4},  {"x", "abc", 1, 0},   {"a", "abc", 0, 0},   {"a", "abc", -1, 0},
            {"", "abc", 1, 0},    {"abcd", "abc", 1, 0},
        };
        for (const TCase& c : cases) {
            CAPTURE(c.sub);
            CAPTURE(c.text);
            CAPTURE(c.arg);
            CHECK(PosOfNth(c.sub, c.text, c.arg) == c.expected);
        }
    }

    SUBCASE("PosFrom")
    {
        // The start is 1-based and inclusive: from 4 in "abca" the "a" at 4 is found. A start of 0
        // or below acts as 1, and a start past the end gives 0.
        const TCase cases[] = {
            {"a", "abca", 1, 1},   {"a", "abca", 2, 4},  {"a", "abca", 4, 4},   {"a", "abca", 5, 0},
            {"a", "abca", 100, 0}, {"a", "abca", 0, 1},  {"a", "abca", -3, 1},  {"ca", "abca", 3, 3},
            {"ca", "abca", 4, 0},  {"", "abc", 1, 0},    {"a", "", 1, 0},
        };
        for (const TCase& c : cases) {
            CAPTURE(c.sub);
            CAPTURE(c.text);
            CAPTURE(c.arg);
            CHECK(PosFrom(c.sub, c.text, c.arg) == c.expected);
        }
    }
}

TEST_CASE("PadLeft")
{
    // Fills on the left up to the width. A text already as long as the width or longer, or a
    // negative width, comes back unchanged.
    CHECK(PadLeft('0', "7", 3) == "007");
    CHECK(PadLeft('*', "", 2) == "**");
    CHECK(PadLeft('0', "1234", 3) == "1234");
    CHECK(PadLeft(' ', "ab", 2) == "ab");
    CHECK(PadLeft('0', "x", -1) == "x");
}

TEST_CASE("Unquote")
{
    struct TCase {
        std::string text;
        char quote;
        std::string expected;
    };
    // Only a text that begins with the quote is unquoted. It reads to the closing quote, a doubled
    // quote yields one quote and anything after the close is dropped; an unclosed text runs to its
    // end. "\"a\"\"" has no closing quote after the doubled pair, so it gives a".
    const TCase cases[] = {
        {"\"C:\\My Folder\" rest", '"', "C:\\My Folder"},
        {"\"a\"\"b\"", '"', "a\"b"},
        {"\"a\"\"\"", '"', "a\""},
        {"\"a\"\"", '"', "a\""},
        {"\"\"", '"', ""},
        {"\"abc", '"', "abc"},
        {"\"", '"', ""},
        {"abc", '"', "abc"},
        {"ab\"c\"", '"', "ab\"c\""},
        {" \"a\"", '"', " \"a\""},
        {"", '"', ""},
        {"'x''y'z", '\'', "x'y"},
        {"\"x\"", '\'', "\"x\""},
    };
    for (const TCase& c : cases) {
        CAPTURE(c.text);
        CHECK(Unquote(c.text, c.quote) == c.expected);
    }
}

TEST_CASE("wildcards")
{
    SUBCASE("HasWildcards")
    {
        CHECK(HasWildcards("a*b"));
        CHECK(HasWildcards("a?"));
        CHECK_FALSE(HasWildcards("abc"));
        CHECK_FALSE(HasWildcards(""));
    }

    SUBCASE("MatchMask")
    {
        // 2000 copies of 'a' against eight stars; the row without the final 'b' must also fail
        // rather than match.
        const std::string many(2000, 'a');
        struct TCase {
            std::string text;
            std::string mask;
            bool ignoreCase;
            bool expected;
        };
        // A '?' needs exactly one character, so the empty text fails it, while any number of stars
        // match the empty text. When a star's first choice of span fails, the match has to try a
        // shorter one: "a*bd" in "abcbd".
        const TCase cases[] = {
            {"Setup.exe", "*.EXE", true, true},
            {"Setup.exe", "*.EXE", false, false},
            {"abc", "a?c", false, true},
            {"ac", "a?c", false, false},
            {"abc", "ab", false, false},
            {"ab", "abc", false, false},
            {"abc", "*", false, true},
            {"", "*", false, true},
            {"", "**", false, true},
            {"", "", false, true},
            {"", "?", false, false},
            {"", "a", false, false},
            {"a", "", false, false},
            {"abc", "a**c", false, true},
            {"abc", "a*b*c*", false, true},
            {"abcbd", "a*bd", false, true},  // the star has to give back characters
            {"abcbx", "a*bd", false, false},
            {"a*c", "a*c", false, true},
            {"VAR:Name=1", "var:*", true, true},
            {"VAR:Name=1", "var:*", false, false},
            {"\xFF\xE1.txt", "\xDF\xC1.*", true, true},
            {"\xFF\xE1.txt", "\xDF\xC1.*", false, false},
            // Many stars over a long text must not take exponential time.
            {many, "*a*a*a*a*a*a*a*a*b", false, false},
            {many + "b", "*a*a*a*a*a*a*a*a*b", false, true},
        };
        for (const TCase& c : cases) {
            // Only the first 40 characters are captured, to keep reports of the long text short.
            CAPTURE(c.text.substr(0, 40));
            CAPTURE(c.mask);
            CAPTURE(c.ignoreCase);
            CHECK(MatchMask(c.text, c.mask, c.ignoreCase) == c.expected);
        }
    }

    SUBCASE("ignoring case goes through the locale hook")
    {
        // Through AsciiUpper the ASCII row still matches but the high bytes no longer do, since
        // only the fixed table pairs them.
        TLocaleHookGuard guard(AsciiUpper);
        CHECK(MatchMask("Setup.exe", "*.EXE", true));
        CHECK_FALSE(MatchMask("\xFF\xE1", "\xDF\xC1", true));
    }
}

TEST_CASE("fixed code page 1251 case tables")
{
    // Upper case of every byte, built from the documented pairs.
    int upper[256];
    // Start from the identity, so every byte not named below is its own upper case.
    for (int c = 0; c < 256; ++c)
        upper[c] = c;
    // ASCII letters: 'a' (0x61) maps to 'A' (0x41).
    for (int c = 'a'; c <= 'z'; ++c)
        upper[c] = c - 32;
    // The block 0xE0-0xFF maps 32 lower: 0xE0 to 0xC0 and 0xFF to 0xDF.
    for (int c = 0xE0; c <= 0xFF; ++c)
        upper[c] = c - 32;
    // The remaining pairs, each written as {lower, upper}, override the identity entry of their
    // lower byte.
    const int pairs[][2] = {{0x83, 0x81}, {0x90, 0x80}, {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9D, 0x8D},
                            {0x9E, 0x8E}, {0x9F, 0x8F}, {0xA2, 0xA1}, {0xB3, 0xB2}, {0xB4, 0xA5},
                            {0xB8, 0xA8}, {0xBA, 0xAA}, {0xBC, 0xA3}, {0xBE, 0xBD}, {0xBF, 0xAF}};
    for (const auto& p : pairs)
        upper[p[0]] = p[1];

    SUBCASE("upper and lower case of every byte")
    {
        // Every one of the 256 single bytes is checked, including 0.
        for (int c = 0; c < 256; ++c) {
            CAPTURE(c);
            const std::string one = Bytes({c});
            CHECK(LocaleUpperCase(one) == Bytes({upper[c]}));
            // Lower-casing undoes upper-casing and leaves everything else alone.
            int lower = c;
            // The lower case of c is the byte whose upper case is c, or c itself if there is none:
            // c = 0xC0 finds 0xE0, and c = 0x80 finds 0x90 through the pair list.
            for (int other = 0; other < 256; ++other)
                if (other != c && upper[other] == c)
                    lower = other;
            CHECK(LowerCaseFast(one) == Bytes({lower}));
        }
        // Mixed text: ASCII letters fold, 0xC0 goes to 0xE0 through the block and 0xA8 to 0xB8
        // through a pair, and the space and dot stay.
        CHECK(LowerCaseFast("Setup.EXE \xC0\xA8") == "setup.exe \xE0\xB8");
        CHECK(LocaleUpperCase("Setup.exe \xE0\xB8") == "SETUP.EXE \xC0\xA8");
    }

    SUBCASE("SameName folds exactly the table's pairs")
    {
        // All 65536 byte pairs: two bytes are the same name exactly when their upper-case entries
        // agree. FAIL_CHECK reports only the pairs that disagree and lets the loop go on.
        for (int a = 0; a < 256; ++a)
            for (int b = 0; b < 256; ++b)
                if (SameName(Bytes({a}), Bytes({b})) != (upper[a] == upper[b])) {
                    CAPTURE(a);
                    CAPTURE(b);
                    FAIL_CHECK("SameName disagrees with the table");
                }
    }

    SUBCASE("SameName on texts")
    {
        struct TCase {
            std::string a;
            std::string b;
            bool expected;
        };
        // '[' and '{', like '@' and '`', differ by 32 just as letter pairs do, but the table does
        // not pair them, so they stay distinct.
        const TCase cases[] = {
            {"Select", "SELECT", true}, {"", "", true},         {"", "a", false},
            {"a", "", false},           {"ab", "abc", false},   {"ab", "ba", false},
            {"[", "{", false},          {"@", "`", false},      {"\xE0\xB8", "\xC0\xA8", true},
        };
        for (const TCase& c : cases) {
            CAPTURE(c.a);
            CAPTURE(c.b);
            CHECK(SameName(c.a, c.b) == c.expected);
            // Each row is checked both ways round, so the comparison must not depend on the order
            // of its arguments.
            CHECK(SameName(c.b, c.a) == c.expected);
        }
    }
}

TEST_CASE("integers to text")
{
    SUBCASE("IntToBase and IntToHex")
    {
        struct TCase {
            uint32_t value;
            int width;
            int base;
            std::string expected;
        };
        // Width is a minimum number of digits, padded with zeros: 255 in base 16 at width 4 is
        // "00FF", while 1234 at width 2 keeps all four digits. Digits above 9 are upper-case
        // letters, up to 'Z' for 35 in base 36, and bases outside 2..36 give an empty text.
        const TCase cases[] = {
            {255, 2, 16, "FF"},           {255, 4, 16, "00FF"},       {0, 0, 16, "0"},
            {0, 3, 10, "000"},            {0xFFFFFFFFu, 0, 16, "FFFFFFFF"},
            {10, 0, 2, "1010"},           {10, 6, 2, "001010"},       {35, 0, 36, "Z"},
            {36, 0, 36, "10"},            {4294967295u, 0, 10, "4294967295"},
            {1234, 2, 10, "1234"},
            // No digits exist for these bases.
            {5, 0, 1, ""},                {5, 0, 0, ""},              {5, 0, 37, ""},
            {5, 0, -16, ""},
        };
        for (const TCase& c : cases) {
            CAPTURE(c.value);
            CAPTURE(c.width);
            CAPTURE(c.base);
            CHECK(IntToBase(c.value, c.width, c.base) == c.expected);
            // IntToHex is checked against the same rows wherever the base is 16.
            if (c.base == 16)
                CHECK(IntToHex(c.value, c.width) == c.expected);
        }
        // -1 converted to uint32_t is 0xFFFFFFFF, which needs eight digits whatever the width.
        CHECK(IntToHex(static_cast<uint32_t>(-1), 2) == "FFFFFFFF");
        CHECK(IntToHex(0xABC, 6) == "000ABC");
    }

    SUBCASE("UIntToStr")
    {
        CHECK(UIntToStr(0) == "0");
        CHECK(UIntToStr(123) == "123");
        CHECK(UIntToStr(4294967295u) == "4294967295");
        // -2 wraps to 4294967294, so the value is printed as unsigned.
        CHECK(UIntToStr(static_cast<uint32_t>(-2)) == "4294967294");
    }
}

TEST_CASE("HexToInt")
{
    struct TCase {
        std::string text;
        int32_t expected;
    };
    // Hex digits are read in either case after at most one leading '$', and the 32 bits come back
    // as int32_t, so FFFFFFFF gives -1. Leading zeros are not counted, while "123456789" has nine
    // significant digits and gives 0. Empty text, a lone '$', blanks, signs and a 0x prefix also
    // give 0.
    const TCase cases[] = {
        {"FF", 255},
        {"$ff", 255},
        {"aBc", 0xABC},
        {"$7FFFFFFF", std::numeric_limits<int32_t>::max()},
        {"FFFFFFFF", -1},
        {"000000001F", 0x1F},  // leading zeros do not count towards 32 bits
        {"123456789", 0},      // more than 32 bits
        {"", 0},
        {"$", 0},
        {"G1", 0},
        {"1 ", 0},
        {" 1", 0},
        {"$$1", 0},
        {"-1", 0},
        {"0x10", 0},
    };
    for (const TCase& c : cases) {
        CAPTURE(c.text);
        CHECK(HexToInt(c.text) == c.expected);
    }
}

TEST_CASE("StrToIntDefault")
{
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    struct TCase {
        std::string text;
        int32_t expected;
    };
    // Accepted values run from -2147483648 to 4294967295, and values above the int32_t maximum
    // keep their bit pattern, so 2147483648 gives the minimum. Anything out of range, or not a
    // plain decimal with an optional sign, including text with spaces, returns the default 7.
    const TCase cases[] = {
        {"12", 12},
        {"-12", -12},
        {"+12", 12},
        {"0", 0},
        {"-0", 0},
        {"007", 7},
        {"2147483647", kMax},
        {"-2147483648", kMin},
        // Unsigned 32-bit values keep their bits.
        {"2147483648", kMin},
        {"4294967295", -1},
        {"+4294967295", -1},
        {"00000000004294967295", -1},
        // Out of range: never wrapped into some other number.
        {"4294967296", 7},
        {"9999999999", 7},
        {"99999999999999999999999", 7},
        {"-2147483649", 7},
        {"-4294967295", 7},
        // Not decimal numbers.
        {"12x", 7},
        {"", 7},
        {"-", 7},
        {"+", 7},
        {" 12", 7},
        {"12 ", 7},
        {"1.0", 7},
        {"0x10", 7},
        {"$10", 7},
        {"--1", 7},
    };
    for (const TCase& c : cases) {
        CAPTURE(c.text);
        CHECK(StrToIntDefault(c.text, 7) == c.expected);
    }
}

TEST_CASE("StrToFloatDefault")
{
    constexpr long double kDefault = -99.5L;

    SUBCASE("numbers")
    {
        struct TCase {
            std::string text;
            long double expected;
        };
        // Leading spaces are skipped, yet the rest must be a complete number. The 0.1 row is
        // compared with a long double literal, so a result with only double precision would fail
        // wherever long double is wider. An exponent too small to represent gives 0 and is
        // accepted.
        const TCase cases[] = {
            {"0", 0.0L},
            {"1", 1.0L},
            {"2.5", 2.5L},
            {"-2.5", -2.5L},
            {"+3", 3.0L},
            {"   7.25", 7.25L},
            {"1e3", 1000.0L},
            {"1E+3", 1000.0L},
            {"2.5e-1", 0.25L},
            {"12.5E1", 125.0L},
            {".5", 0.5L},
            {"5.", 5.0L},
            {"0.1", 0.1L},  // rounded as a long double, not as a double
            {"123456789012345678901234567890", 123456789012345678901234567890.0L},
            {"0.000000000000000000000000000001", 1e-30L},
            {"1e-99999999999999999999", 0.0L},
        };
        for (const TCase& c : cases) {
            CAPTURE(c.text);
            CHECK(StrToFloatDefault(c.text, kDefault) == c.expected);
        }
    }

    SUBCASE("not a number")
    {
        // A trailing space, a leading tab, a comma, hex, inf, nan and an exponent too large to
        // represent all give the default.
        const std::string cases[] = {
            "", " ", "abc", "1 ", "1,5", "1.5.2", "e5", ".", "-", "+.", "1e", "1e+", "1e 2", "--1",
            "1x", "- 1", "\t1", "0x10", "inf", "nan", "1e99999", "1e99999999999999999999",
        };
        for (const std::string& text : cases) {
            CAPTURE(text);
            CHECK(StrToFloatDefault(text, kDefault) == kDefault);
        }
    }

    SUBCASE("a comma locale does not change the separator")
    {
        // The current name is copied into a std::string before switching, because the text
        // setlocale returns may be overwritten by the next call.
        const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
        const char* names[] = {"de_DE.UTF-8", "de_DE", "German_Germany.1252", "German"};
        // any_of stops at the first name setlocale accepts, since locale names differ between
        // platforms.
        const bool switched = std::any_of(std::begin(names), std::end(names), [](const char* name) {
            return std::setlocale(LC_NUMERIC, name) != nullptr;
        });
        if (switched) {
            CHECK(StrToFloatDefault("2.5", kDefault) == 2.5L);
            CHECK(StrToFloatDefault("2,5", kDefault) == kDefault);
        } else {
            MESSAGE("no comma locale installed; separator check skipped");
        }
        // Putting the saved locale back keeps the change from reaching later tests.
        std::setlocale(LC_NUMERIC, saved.c_str());
    }
}

TEST_CASE("XML escaping")
{
    SUBCASE("XmlEscape")
    {
        struct TCase {
            std::string text;
            std::string extra;
            std::string expected;
        };
        // Escaped characters become &#x with two upper-case hex digits and a semicolon. With no
        // extra set, '&', bytes 0x00-0x1F and 0x7F-0xBF are escaped, while '<', '>', quotes and
        // 0xC0-0xFF stay as they are; any character in the extra set is escaped too.
        const TCase cases[] = {
            {"A&B", "", "A&#x26;B"},
            {"<a>", "", "<a>"},
            {"<a>", "<>", "&#x3C;a&#x3E;"},
            {"say \"hi\"", "\"", "say &#x22;hi&#x22;"},
            {"it's", "'", "it&#x27;s"},
            {"%'~ ", "", "%'~ "},  // the edges of the plain ranges
            {Bytes({0x00, 0x01, 0x1F, 0x7F, 0x80, 0xBF}), "",
             "&#x00;&#x01;&#x1F;&#x7F;&#x80;&#xBF;"},
            {"\xC0\xFF", "", "\xC0\xFF"},
            {"\xC0\xFF", "\xFF", "\xC0&#xFF;"},
            {"", "", ""},
        };
        for (const TCase& c : cases) {
            CAPTURE(c.text);
            CAPTURE(c.extra);
            CHECK(XmlEscape(c.text, CharSet(c.extra)) == c.expected);
        }
        // The call without a set escapes '&' just as the empty set does.
        CHECK(XmlEscape("a&b") == "a&#x26;b");
    }

    SUBCASE("XmlUnescape")
    {
        struct TCase {
            std::string text;
            std::string expected;
        };
        // A reference takes exactly six characters, &#x followed by two more, and the sixth is not
        // checked: "&#x41X" gives A. Text too short for that stays as it is, named entities are
        // untouched, and a code that is not hexadecimal reads as 0, so &#x4; gives a zero byte.
        const TCase cases[] = {
            {"A&#x26;B", "A&B"},
            {"&#x41;&#x42;", "AB"},
            {"&#x4a;", "J"},
            {"&#xC0;", "\xC0"},
            {"x&#x41", "x&#x41"},             // too short for a reference
            {"&amp;", "&amp;"},
            {"&#x41X", "A"},                  // the sixth character goes whatever it is
            {"a&#x4;zb", Bytes({'a', 0, 'b'})},  // a code that is not hexadecimal reads as 0
            {"&#x26;#x41;", "&#x41;"},        // a decoded "&" is not decoded again
            // Decoding runs from the end, so a decoded character can complete an earlier reference.
            {"&#&#x78;41;", "A"},
            {"  &#x20;x&#x09; ", "x"},        // trimmed after decoding
            {"&#x0A;", ""},
            {"", ""},
        };
        for (const TCase& c : cases) {
            CAPTURE(c.text);
            CHECK(XmlUnescape(c.text) == c.expected);
        }
    }

    SUBCASE("every byte survives a round trip")
    {
        // Brackets around the 256 bytes keep the blank bytes at the ends from being trimmed by
        // XmlUnescape, so the round trip must restore every byte, with or without the extra set.
        std::string all = "[";
        for (int c = 0; c < 256; ++c)
            all += static_cast<char>(c);
        all += "]";
        CHECK(XmlUnescape(XmlEscape(all)) == all);
        CHECK(XmlUnescape(XmlEscape(all, CharSet("\"'<>"))) == all);
    }
}

TEST_CASE("command-line parameters")
{
    struct TCase {
        std::string text;
        std::vector<std::string> params;
    };
    // Parameters are separated by spaces, tabs and line breaks. A double quote starts or ends a
    // stretch in which blanks are kept and the quotes are dropped, so p a"b c"d gives "ab cd". A
    // quote left open runs to the end.
    const TCase cases[] = {
        {"setup.exe \"C:\\My Folder\" /S", {"setup.exe", "C:\\My Folder", "/S"}},
        {"\"C:\\Program Files\\a.exe\"", {"C:\\Program Files\\a.exe"}},
        {"", {}},
        {"  \t ", {}},
        {"a  b\tc\r\n", {"a", "b", "c"}},
        {"\"\" a \"\" b \"\"", {"a", "b"}},  // empty quoted parameters are skipped
        {"p a\"b c\"d", {"p", "ab cd"}},      // a quoted stretch inside a parameter
        {"p \"unterminated arg", {"p", "unterminated arg"}},
        {"p \"a\tb\"", {"p", "a\tb"}},
        {"\xC0\xFF \xE0", {"\xC0\xFF", "\xE0"}},
    };
    for (const TCase& c : cases) {
        CAPTURE(c.text);
        const int count = static_cast<int>(c.params.size());
        // The program at index 0 is not counted, so three items give a count of 2 and an empty
        // line gives 0.
        CHECK(ParamCountOf(c.text) == std::max(count - 1, 0));
        if (count > 0)
            CHECK(ParamsOf(c.text) == c.params);
        // Index count is one past the last item and -1 is before the program; both give an empty
        // string.
        CHECK(ParamStrOf(c.text, count).empty());
        CHECK(ParamStrOf(c.text, -1).empty());
    }

    SUBCASE("NextParam walks the text")
    {
        // NextParam returns the position just after what it read, closing quote included: "ab"
        // ends at 2 and "\"c d\"" at 9. At or past the end it clears param and returns the text
        // size, so no stale value is left.
        const std::string text = "ab  \"c d\" e";
        std::string param = "stale";
        size_t pos = NextParam(text, 0, param);
        CHECK(param == "ab");
        CHECK(pos == 2);
        pos = NextParam(text, pos, param);
        CHECK(param == "c d");
        CHECK(pos == 9);
        pos = NextParam(text, pos, param);
        CHECK(param == "e");
        CHECK(pos == text.size());
        pos = NextParam(text, pos, param);
        CHECK(param.empty());
        CHECK(pos == text.size());
        CHECK(NextParam(text, text.size() + 5, param) == text.size());
        CHECK(param.empty());
    }
}

TEST_CASE("SplitCommandLine")
{
    struct TCase {
        std::string text;
        std::string program;
        std::string params;
    };
    // The program is the first parameter without its quotes. The rest are rejoined with single
    // spaces, a parameter containing any blank is put in quotes, and empty ones are dropped.
    const TCase cases[] = {
        {"setup.exe \"C:\\My Folder\" /S", "setup.exe", "\"C:\\My Folder\" /S"},
        {"setup.exe", "setup.exe", ""},
        {"", "", ""},
        {"\"C:\\Program Files\\a.exe\"   -x   y", "C:\\Program Files\\a.exe", "-x y"},
        {"p a\"b c\"", "p", "\"ab c\""},
        {"p \"a\tb\" \"\"", "p", "\"a\tb\""},  // any blank byte is quoted so it reads back
    };
    for (const TCase& c : cases) {
        CAPTURE(c.text);
        std::string program = "stale";
        std::string params = "stale";
        SplitCommandLine(c.text, program, params);
        CHECK(program == c.program);
        CHECK(params == c.params);
        // The joined parameters read back as the original ones.
        const std::vector<std::string> original = ParamsOf(c.text);
        const std::vector<std::string> reread = ParamsOf("p " + params);
        CHECK(std::equal(original.begin() + (original.empty() ? 0 : 1), original.end(), reread.begin() + 1,
                         reread.end()));
    }
}

TEST_CASE("switches")
{
    SUBCASE("HasSwitch")
    {
        struct TCase {
            std::string commandLine;
            std::string name;
            bool expected;
        };
        // A switch is a parameter after the program that begins with '/' or '-', quoted or not.
        // The rest is compared whole with the name, ignoring case: /silent is not s, '?' in the
        // name is a plain character, and 0xE0 matches 0xC0 through the case table.
        const TCase cases[] = {
            {"setup.exe /S", "s", true},
            {"setup.exe -s", "S", true},
            {"setup.exe \"/s\"", "s", true},
            {"setup.exe /x /s", "s", true},
            {"setup.exe /silent", "s", false},
            {"setup.exe s", "s", false},
            {"/s", "s", false},              // the program is never a switch
            {"setup.exe / -", "", false},    // nor is a lone "/" or "-"
            {"setup.exe /s?", "s?", true},   // names are compared, not matched
            {"setup.exe /sx", "s?", false},
            {"setup.exe /\xE0", "\xC0", true},
        };
        for (const TCase& c : cases) {
            CAPTURE(c.commandLine);
            CAPTURE(c.name);
            CHECK(HasSwitch(c.commandLine, c.name) == c.expected);
        }
    }

    SUBCASE("FindSwitch")
    {
        struct TCase {
            std::string commandLine;
            std::string mask;
            int index;
        };
        // The text after the '/' or '-' is matched against the mask. The index is that of the
        // first matching parameter, counting plain parameters as well, so "a /L" finds L at 2.
        // Without a match the call returns false and index becomes -1, replacing the 99 set
        // before.
        const TCase cases[] = {
            {"setup.exe /x -VAR:Name=1", "var:*", 2},
            {"setup.exe /log=a.txt", "log=*", 1},
            {"setup.exe a /L", "l", 2},
            {"setup.exe /a /b", "*", 1},
            {"setup.exe", "*", -1},
            {"/x y", "x", -1},
            {"setup.exe - /", "*", -1},
            {"setup.exe /ab", "a", -1},
        };
        for (const TCase& c : cases) {
            CAPTURE(c.commandLine);
            CAPTURE(c.mask);
            int index = 99;
            CHECK(FindSwitch(c.commandLine, c.mask, index) == (c.index > 0));
            CHECK(index == c.index);
        }
    }
}

TEST_CASE("Trim and TextLines")
{
  // Spaces and tabs are removed at both ends only; blanks inside stay.
  CHECK(Trim("  \ta b\t ") == "a b");
  CHECK(Trim(" \t ").empty());
  // A line ends at "\n", with a "\r" before it dropped. A final line ending adds no empty line,
  // but empty lines at the start are kept.
  struct {
    const char* Text;
    std::vector<std::string> Lines;
  } const cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"\r\n\r\nx", {"", "", "x"}},
      {"a\rb\n", {"a\rb"}},  // a lone carriage return is part of the line
  };
  for (const auto& c : cases) {
    CAPTURE(c.Text);
    CHECK(TextLines(c.Text) == c.Lines);
  }
}

TEST_CASE("SameTextAscii folds ASCII letters only")
{
  CHECK(SameTextAscii("Setup.EXE", "setup.exe"));
  CHECK(SameTextAscii("", ""));
  CHECK_FALSE(SameTextAscii("setup.exe", "setup.ex"));
  CHECK_FALSE(SameTextAscii("\xC0", "\xE0"));  // code page 1251 letters stay distinct
  // '[' and '{' differ in the same bit as ASCII cases, but they are not letters, so they are not
  // folded.
  CHECK_FALSE(SameTextAscii("a[", "A{"));
}
