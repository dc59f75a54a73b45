// Text helpers shared by the whole program. Text is single-byte (code page 1251);
// positions are 1-based and 0 means "not found". No function keeps state, apart
// from the locale hook that the platform layer installs once at start-up.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A set of byte values, used for delimiters.
using TCharSet = std::bitset<256>;
TCharSet CharSet(std::string_view chars);

// Words: maximal runs of characters outside `delims`, numbered from 1.
int WordCount(const std::string& text, const TCharSet& delims);
int WordPosition(int n, const std::string& text, const TCharSet& delims);
std::string ExtractWord(int n, const std::string& text, const TCharSet& delims);
bool IsWordPresent(const std::string& word, const std::string& text, const TCharSet& delims,
                   bool caseSensitive);
// Delimiters inside "..." or '...' do not split; a word starting with ' is unquoted.
std::string ExtractQuotedWord(int n, const std::string& text, const TCharSet& delims);

// Without leading and trailing spaces and tabs.
std::string Trim(const std::string& text);
// The lines of a text file's content: CR LF or LF ends a line; no empty last line
// for a final line end.
std::vector<std::string> TextLines(const std::string& text);

std::string NamePart(const std::string& line);
std::string ValuePart(const std::string& line);
std::string TextBefore(const std::string& text, char ch);
std::string TextAfter(const std::string& text, char ch);
std::string RemoveChar(const std::string& text, char ch);
std::string RemoveSpaces(const std::string& text);
// An empty `find` leaves the text unchanged.
std::string ReplaceAll(const std::string& text, const std::string& find, const std::string& replace);
// Matches may overlap: each search starts one character after the previous match.
int PosOfNth(const std::string& sub, const std::string& text, int n);
int PosFrom(const std::string& sub, const std::string& text, int start);
std::string PadLeft(char ch, const std::string& text, int width);
// Text after a leading `quote` up to the next single one; a doubled mark stands for one.
std::string Unquote(const std::string& text, char quote);

bool HasWildcards(const std::string& text);
// "?" is any one character, "*" any run (also an empty one).
bool MatchMask(const std::string& text, const std::string& mask, bool ignoreCase);

// Case folding "under the user's locale". Without a hook it uses the fixed code page 1251 table.
using TLocaleUpperHook = std::string (*)(const std::string&);
void SetLocaleUpperHook(TLocaleUpperHook hook);  // nullptr restores the fixed table
std::string LocaleUpperCase(const std::string& text);

// Equal ignoring the case of ASCII letters only.
bool SameTextAscii(const std::string& a, const std::string& b);
// Equal ignoring case through the fixed code page 1251 table.
bool SameName(const std::string& a, const std::string& b);
std::string LowerCaseFast(const std::string& text);

std::string IntToHex(uint32_t value, int digits);
// Optional leading "$", then hexadecimal digits worth at most 32 bits; 0 when invalid.
int32_t HexToInt(const std::string& text);
// Digits 0-9, A-Z; an empty text when `base` is outside 2..36.
std::string IntToBase(uint32_t value, int width, int base);
// Decimal from -2147483648 to 4294967295; values above 2147483647 keep their 32 bits.
int32_t StrToIntDefault(const std::string& text, int32_t defaultValue);
std::string UIntToStr(uint32_t value);
// Leading spaces, sign, digits, "." and digits, exponent; "." whatever the locale says.
long double StrToFloatDefault(const std::string& text, long double defaultValue);

// "&#xHH;" for bytes below 32, "&", 127-191 and every byte in `extra`.
std::string XmlEscape(const std::string& text, const TCharSet& extra = TCharSet());
std::string XmlUnescape(const std::string& text);

// Command lines. Parameter 0 is the program.
// Reads the parameter at or after index `pos` (0-based) into `param` (empty when none is
// left) and returns the index just after it.
size_t NextParam(const std::string& text, size_t pos, std::string& param);
// Number of parameters after the program.
int ParamCountOf(const std::string& text);
std::string ParamStrOf(const std::string& text, int index);
void SplitCommandLine(const std::string& text, std::string& program, std::string& params);
// A switch is a parameter after the program of two or more characters starting with - or /.
bool HasSwitch(const std::string& commandLine, const std::string& name);
// `index` gets the number of the first matching switch, -1 when there is none.
bool FindSwitch(const std::string& commandLine, const std::string& mask, int& index);
