/*
 * Text helpers: words split by delimiter sets, command-line parameters, code page 1251 case
 * mapping, wildcard masks, number conversion and XML character references. Every word function
 * goes through NextWord, which skips delimiters and finds one word, optionally keeping quoted runs
 * inside it; LocateWord counts words with it. Parameter functions go through NextParam and
 * SplitParams, where parameter 0 is the program. Case mapping uses two tables built at compile
 * time, unless a hook set by SetLocaleUpperHook replaces upper-casing.
 */
#include "lib/lvStrUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr size_t npos = std::string::npos;

unsigned char Byte(char c)
{
    return static_cast<unsigned char>(c);
}

// Blanks and control bytes: what separates command-line parameters and what trimming drops.
bool IsBlank(char c)
{
    return Byte(c) <= ' ';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

int HexValue(char c)
{
    if (IsDigit(c))
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

struct TCaseTables {
    unsigned char upper[256];
    unsigned char lower[256];
};

// Code page 1251 case pairs; lower-casing is the exact inverse of upper-casing.
constexpr TCaseTables MakeCaseTables()
{
    TCaseTables t{};
    // Every byte starts as its own case partner, and only the pairs set below change.
    for (int c = 0; c < 256; ++c)
        t.upper[c] = t.lower[c] = static_cast<unsigned char>(c);
    auto pair = [&t](int lower, int upper) {
        t.upper[lower] = static_cast<unsigned char>(upper);
        t.lower[upper] = static_cast<unsigned char>(lower);
    };
    for (int c = 'a'; c <= 'z'; ++c)
        pair(c, c - 0x20);
    // This range pairs with the one 0x20 below it. The letters outside both contiguous ranges are
    // listed next, lower first and upper second.
    for (int c = 0xE0; c <= 0xFF; ++c)
        pair(c, c - 0x20);
    constexpr int pairs[][2] = {{0x83, 0x81}, {0x90, 0x80}, {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9D, 0x8D},
                                {0x9E, 0x8E}, {0x9F, 0x8F}, {0xA2, 0xA1}, {0xB3, 0xB2}, {0xB4, 0xA5},
                                {0xB8, 0xA8}, {0xBA, 0xAA}, {0xBC, 0xA3}, {0xBE, 0xBD}, {0xBF, 0xAF}};
    for (const auto& p : pairs)
        pair(p[0], p[1]);
    return t;
}

// Being constexpr, the tables are filled before any static initialiser can call the case
// functions.
constexpr TCaseTables kCase = MakeCaseTables();

std::string MapBytes(const std::string& text, const unsigned char (&table)[256])
{
    std::string result = text;
    for (char& c : result)
        c = static_cast<char>(table[Byte(c)]);
    return result;
}

TLocaleUpperHook gLocaleUpperHook = nullptr;

// Finds the first word at or after `pos`: `pos` becomes its start, `end` one past it.
bool NextWord(const std::string& text, const TCharSet& delims, bool quoted, size_t& pos, size_t& end)
{
    // Words are the runs between delimiters, so "a,,b" with "," as delimiter holds two words, not
    // three.
    while (pos < text.size() && delims[Byte(text[pos])])
        ++pos;
    if (pos >= text.size())
        return false;
    char quote = 0;
    for (end = pos; end < text.size(); ++end) {
        const char c = text[end];
        // Inside a quote, delimiters do not end the word, and an unclosed quote runs to the end of
        // the text.
        if (quote != 0) {
            if (c == quote)
                quote = 0;
        } else if (delims[Byte(c)]) {
            break;
        } else if (quoted && (c == '"' || c == '\'')) {
            quote = c;
        }
    }
    return true;
}

// Finds word n; false when the text has fewer words.
bool LocateWord(int n, const std::string& text, const TCharSet& delims, bool quoted, size_t& start,
                size_t& end)
{
    start = 0;
    // For n below 1 no pass runs and the result is false; each word's end becomes the start of the
    // next search.
    for (int i = 1; i <= n && NextWord(text, delims, quoted, start, end); ++i) {
        if (i == n)
            return true;
        start = end;
    }
    return false;
}

std::vector<std::string> SplitParams(const std::string& text)
{
    std::vector<std::string> params;
    std::string param;
    // A parameter is never empty before the end of the text, so empty means done.
    for (size_t pos = NextParam(text, 0, param); !param.empty(); pos = NextParam(text, pos, param))
        params.push_back(param);
    return params;
}

// Number of the first switch whose name (the text after - or /) satisfies `matches`; -1 if none.
template <class TMatch>
int FindSwitchIndex(const std::string& commandLine, TMatch matches)
{
    const std::vector<std::string> params = SplitParams(commandLine);
    // Index 0 is the program, so switches are sought from 1 on. A switch has at least two
    // characters, so "-" alone is none.
    for (size_t i = 1; i < params.size(); ++i) {
        const std::string& p = params[i];
        if (p.size() >= 2 && (p[0] == '-' || p[0] == '/') && matches(p.substr(1)))
            return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

TCharSet CharSet(std::string_view chars)
{
    TCharSet set;
    for (char c : chars)
        set.set(Byte(c));
    return set;
}

int WordCount(const std::string& text, const TCharSet& delims)
{
    int count = 0;
    for (size_t pos = 0, end = 0; NextWord(text, delims, false, pos, end); pos = end)
        ++count;
    return count;
}

int WordPosition(int n, const std::string& text, const TCharSet& delims)
{
    size_t start, end;
    // The position is 1-based; 0 means there is no such word.
    return LocateWord(n, text, delims, false, start, end) ? static_cast<int>(start) + 1 : 0;
}

std::string ExtractWord(int n, const std::string& text, const TCharSet& delims)
{
    size_t start, end;
    return LocateWord(n, text, delims, false, start, end) ? text.substr(start, end - start) : "";
}

bool IsWordPresent(const std::string& word, const std::string& text, const TCharSet& delims,
                   bool caseSensitive)
{
    // Both sides go through LocaleUpperCase when case does not matter, so the hook applies here
    // when it is set.
    const std::string wanted = caseSensitive ? word : LocaleUpperCase(word);
    for (size_t pos = 0, end = 0; NextWord(text, delims, false, pos, end); pos = end) {
        const std::string found = text.substr(pos, end - pos);
        if ((caseSensitive ? found : LocaleUpperCase(found)) == wanted)
            return true;
    }
    return false;
}

std::string ExtractQuotedWord(int n, const std::string& text, const TCharSet& delims)
{
    size_t start, end;
    if (!LocateWord(n, text, delims, true, start, end))
        return "";
    const std::string word = text.substr(start, end - start);
    // Only single-quoted words lose their quotes, with doubled quotes inside becoming one, so
    // 'it''s' gives it's; a double-quoted word keeps its quotes.
    return word[0] == '\'' ? Unquote(word, '\'') : word;
}

std::string NamePart(const std::string& line)
{
    return TextBefore(line, '=');
}

std::string ValuePart(const std::string& line)
{
    return TextAfter(line, '=');
}

std::string TextBefore(const std::string& text, char ch)
{
    return text.substr(0, text.find(ch));
}

std::string TextAfter(const std::string& text, char ch)
{
    const size_t pos = text.find(ch);
    // A line without `ch` has an empty value part, while its name part is the whole line.
    return pos == npos ? "" : text.substr(pos + 1);
}

std::string RemoveChar(const std::string& text, char ch)
{
    std::string result = text;
    std::erase(result, ch);
    return result;
}

std::string RemoveSpaces(const std::string& text)
{
    return RemoveChar(text, ' ');
}

std::string ReplaceAll(const std::string& text, const std::string& find, const std::string& replace)
{
    if (find.empty())
        return text;
    std::string result;
    size_t from = 0;
    // The search resumes after each replacement, so replaced text is never searched again: "aaa"
    // with "aa" replaced by "b" gives "ba".
    for (size_t pos; (pos = text.find(find, from)) != npos; from = pos + find.size()) {
        result.append(text, from, pos - from);
        result += replace;
    }
    result.append(text, from);
    return result;
}

int PosOfNth(const std::string& sub, const std::string& text, int n)
{
    if (sub.empty() || n < 1)
        return 0;
    size_t pos = 0;
    // Each search starts one past the previous match, so matches may overlap: the second "aa" in
    // "aaa" is found at position 2.
    for (size_t from = 0; n > 0; --n, from = pos + 1) {
        pos = text.find(sub, from);
        if (pos == npos)
            return 0;
    }
    return static_cast<int>(pos) + 1;
}

int PosFrom(const std::string& sub, const std::string& text, int start)
{
    if (sub.empty())
        return 0;
    // `start` is 1-based. Values below 1 search from the beginning, and a start past the end finds
    // nothing.
    const size_t pos = text.find(sub, start > 1 ? static_cast<size_t>(start) - 1 : 0);
    return pos == npos ? 0 : static_cast<int>(pos) + 1;
}

std::string PadLeft(char ch, const std::string& text, int width)
{
    if (width <= 0 || static_cast<size_t>(width) <= text.size())
        return text;
    return std::string(static_cast<size_t>(width) - text.size(), ch) + text;
}

std::string Unquote(const std::string& text, char quote)
{
    if (text.empty() || text[0] != quote)
        return text;
    std::string result;
    for (size_t i = 1; i < text.size(); ++i) {
        // A doubled quote stands for one quote. The first single quote ends the text and drops
        // what follows, so "ab"c gives ab.
        if (text[i] == quote) {
            if (i + 1 == text.size() || text[i + 1] != quote)
                break;
            ++i;
        }
        result += text[i];
    }
    return result;
}

bool HasWildcards(const std::string& text)
{
    return text.find_first_of("*?") != npos;
}

bool MatchMask(const std::string& text, const std::string& mask, bool ignoreCase)
{
    if (ignoreCase)
        return MatchMask(LocaleUpperCase(text), LocaleUpperCase(mask), false);
    // On a mismatch the last "*" takes one more character; no recursion, so no blow-up on
    // masks with many stars.
    size_t t = 0, m = 0, starMask = npos, starText = 0;
    while (t < text.size()) {
        // Example: "abc" against "*c". The star records mask 1 and text 0; "c" then fails on "a"
        // and "b", each time moving the star's text start on by one, until it matches "c" and the
        // mask is used up.
        if (m < mask.size() && mask[m] == '*') {
            starMask = ++m;
            starText = t;
        } else if (m < mask.size() && (mask[m] == '?' || mask[m] == text[t])) {
            ++m;
            ++t;
        } else if (starMask != npos) {
            m = starMask;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

void SetLocaleUpperHook(TLocaleUpperHook hook)
{
    gLocaleUpperHook = hook;
}

std::string LocaleUpperCase(const std::string& text)
{
    return gLocaleUpperHook != nullptr ? gLocaleUpperHook(text) : MapBytes(text, kCase.upper);
}

bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // Compares through the built-in table even when a hook is set.
               return kCase.upper[Byte(x)] == kCase.upper[Byte(y)];
           });
}

std::string LowerCaseFast(const std::string& text)
{
    return MapBytes(text, kCase.lower);
}

std::string IntToHex(uint32_t value, int digits)
{
    return IntToBase(value, digits, 16);
}

int32_t HexToInt(const std::string& text)
{
    // A leading "$" is allowed; an empty text or "$" alone gives 0.
    size_t i = !text.empty() && text[0] == '$' ? 1 : 0;
    if (i == text.size())
        return 0;
    uint32_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = HexValue(text[i]);
        // A value above 0x0FFFFFFF would lose bits on the next shift, so a ninth digit gives 0.
        // "FFFFFFFF" still fits and returns -1.
        if (digit < 0 || value > 0x0FFFFFFFu)
            return 0;
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return static_cast<int32_t>(value);
}

std::string IntToBase(uint32_t value, int width, int base)
{
    if (base < 2 || base > 36)
        return "";
    const uint32_t b = static_cast<uint32_t>(base);
    std::string digits;
    do {
        // Digits come out lowest first and are reversed afterwards: 255 in base 16 gives "FF", and
        // width 4 pads it to "00FF".
        digits += "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[value % b];
        value /= b;
    } while (value != 0);
    std::reverse(digits.begin(), digits.end());
    return PadLeft('0', digits, width);
}

int32_t StrToIntDefault(const std::string& text, int32_t defaultValue)
{
    size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-'))
        negative = text[i++] == '-';
    if (i == text.size())
        return defaultValue;
    uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        if (!IsDigit(text[i]))
            return defaultValue;
        magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
        // Checked after each digit, so the 64-bit magnitude never overflows however many digits
        // follow.
        if (magnitude > 0xFFFFFFFFu)
            return defaultValue;
    }
    if (negative)
        return magnitude > 0x80000000u ? defaultValue
                                       : static_cast<int32_t>(-static_cast<int64_t>(magnitude));
    // Unsigned values such as 4294967295 keep their bits (registry DWORDs are written this way).
    return static_cast<int32_t>(static_cast<uint32_t>(magnitude));
}

std::string UIntToStr(uint32_t value)
{
    return std::to_string(value);
}

long double StrToFloatDefault(const std::string& text, long double defaultValue)
{
    // Rebuilt as sign, all digits and a decimal exponent, so that strtold never meets a
    // separator and the C locale cannot change the result.
    std::string number;
    // Only leading spaces are skipped; any other character left over at the end gives the default.
    size_t i = text.find_first_not_of(' ');
    const size_t n = text.size();
    if (i == npos)
        return defaultValue;
    if (text[i] == '+' || text[i] == '-')
        number += text[i++];
    size_t digits = 0;
    long long exponent = 0;
    for (; i < n && IsDigit(text[i]); ++i, ++digits)
        number += text[i];
    if (i < n && text[i] == '.') {
        // Each fractional digit lowers the exponent by one: "1.5e3" keeps the digits "15" with
        // exponent -1 + 3 and is read as "15e2".
        for (++i; i < n && IsDigit(text[i]); ++i, ++digits, --exponent)
            number += text[i];
    }
    // A text of only a sign, a lone "." or only spaces has no digits and gives the default.
    if (digits == 0)
        return defaultValue;
    if (i < n && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        bool negativeExponent = false;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            negativeExponent = text[i++] == '-';
        if (i == n || !IsDigit(text[i]))
            return defaultValue;
        // Far beyond any long double exponent; the cap only keeps the sum from overflowing.
        constexpr long long kExponentCap = 1000000;
        long long written = 0;
        for (; i < n && IsDigit(text[i]); ++i)
            written = std::min(written * 10 + (text[i] - '0'), kExponentCap);
        exponent += negativeExponent ? -written : written;
    }
    if (i != n)
        return defaultValue;
    number += 'e' + std::to_string(exponent);
    const long double value = std::strtold(number.c_str(), nullptr);
    // A value too large for long double comes back infinite and gives the default.
    return std::isinf(value) ? defaultValue : value;
}

std::string XmlEscape(const std::string& text, const TCharSet& extra)
{
    std::string result;
    for (char c : text) {
        const unsigned char b = Byte(c);
        // Plain bytes are 32-37, 39-126 and 192 up. "&" (38), control bytes, 127-191 and bytes in
        // `extra` become references, so "&" becomes "&#x26;".
        const bool plain = (b >= 32 && b <= 37) || (b >= 39 && b <= 126) || b >= 192;
        if (plain && !extra[b])
            result += c;
        else
            result += "&#x" + IntToHex(b, 2) + ";";
    }
    return result;
}

std::string XmlUnescape(const std::string& text)
{
    // Backwards, so a decoded "&" is never decoded again. The decoded tail is kept reversed,
    // so each reference costs the same however long the text is (values come from packages).
    std::string result;
    result.reserve(text.size());
    for (size_t p = text.size(); p-- > 0;) {
        const size_t n = result.size();
        // A reference needs five characters already behind its "&": '#', 'x', two digits and one
        // more.
        if (text[p] != '&' || n < 5 || result[n - 1] != '#' || result[n - 2] != 'x') {
            result += text[p];
            continue;
        }
        // Example: "&#x41;" read backwards leaves ";14x#", so the high digit is '4' and the low
        // one '1'; the five characters give way to the byte 0x41.
        const int high = HexValue(result[n - 3]);
        const int low = HexValue(result[n - 4]);
        // A code that is not hexadecimal reads as 0, as the XML reader has always read it.
        const int code = high < 0 || low < 0 ? 0 : high * 16 + low;
        result.resize(n - 5);
        result += static_cast<char>(code);
    }
    std::reverse(result.begin(), result.end());
    // After decoding, blanks and control bytes are trimmed from both ends.
    const auto first = std::find_if_not(result.begin(), result.end(), IsBlank);
    const auto last = std::find_if_not(result.rbegin(), result.rend(), IsBlank).base();
    return first < last ? std::string(first, last) : "";
}

size_t NextParam(const std::string& text, size_t pos, std::string& param)
{
    const size_t n = text.size();
    param.clear();
    pos = std::min(pos, n);
    // Blanks and empty "" pairs before the parameter.
    for (;;) {
        while (pos < n && IsBlank(text[pos]))
            ++pos;
        // An empty "" pair is skipped like a blank, so a "" on its own yields no parameter.
        if (pos + 1 < n && text[pos] == '"' && text[pos + 1] == '"')
            pos += 2;
        else
            break;
    }
    while (pos < n && !IsBlank(text[pos])) {
        // Quoted parts join the text around them and lose their quotes, so a"b c"d is the single
        // parameter ab cd; an unclosed quote takes the rest of the text.
        if (text[pos] == '"') {
            const size_t close = std::min(text.find('"', pos + 1), n);
            param.append(text, pos + 1, close - pos - 1);
            pos = std::min(close + 1, n);
        } else {
            param += text[pos++];
        }
    }
    return pos;
}

int ParamCountOf(const std::string& text)
{
    const size_t count = SplitParams(text).size();
    // Parameter 0 is the program and is not counted.
    return count == 0 ? 0 : static_cast<int>(count) - 1;
}

std::string ParamStrOf(const std::string& text, int index)
{
    const std::vector<std::string> params = SplitParams(text);
    // Index 0 gives the program; an index out of range gives an empty string.
    if (index < 0 || static_cast<size_t>(index) >= params.size())
        return "";
    return params[static_cast<size_t>(index)];
}

void SplitCommandLine(const std::string& text, std::string& program, std::string& params)
{
    const std::vector<std::string> list = SplitParams(text);
    // The program comes back without the quotes it may have had.
    program = list.empty() ? "" : list[0];
    params.clear();
    for (size_t i = 1; i < list.size(); ++i) {
        if (i > 1)
            params += ' ';
        // Quoted on any blank or control byte, not only a space, so the result reads back the same.
        const bool quote = std::any_of(list[i].begin(), list[i].end(), IsBlank);
        params += quote ? '"' + list[i] + '"' : list[i];
    }
}

bool HasSwitch(const std::string& commandLine, const std::string& name)
{
    const std::string wanted = LocaleUpperCase(name);
    // The whole switch name is compared, so "/S" matches "s" but "/silent" does not.
    return FindSwitchIndex(commandLine,
                           [&wanted](const std::string& s) { return LocaleUpperCase(s) == wanted; }) > 0;
}

bool FindSwitch(const std::string& commandLine, const std::string& mask, int& index)
{
    // The mask is matched without regard to case against the switch name after its - or /, so
    // "/log=x" matches "LOG*".
    index = FindSwitchIndex(commandLine,
                            [&mask](const std::string& s) { return MatchMask(s, mask, true); });
    return index > 0;
}

std::string Trim(const std::string& text)
{
  // Only spaces and tabs are trimmed.
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::vector<std::string> TextLines(const std::string& text)
{
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    // Lines end at LF, and a CR before it is removed. A final break adds no empty line, and an
    // empty text gives no lines.
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool SameTextAscii(const std::string& a, const std::string& b)
{
  // Only ASCII letters are folded; every other byte must match exactly.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
