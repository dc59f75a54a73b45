#include "lib/lvVersionText.h"

namespace {

// A part of a version text: a plain number of 0 to 65535, leading zeros allowed, else 0.
uint32_t VersionPart(const std::string& part)
{
  if (part.empty()) return 0;
  uint32_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 0xFFFF) return 0;
  }
  return value;
}

}  // namespace

void ParseVersionText(const std::string& text, uint32_t& ms, uint32_t& ls)
{
  uint32_t parts[4] = {};
  size_t start = 0;
  for (int i = 0; i < 4 && start <= text.size(); ++i) {
    size_t dot = text.find('.', start);
    size_t end = dot == std::string::npos ? text.size() : dot;
    parts[i] = VersionPart(text.substr(start, end - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  ms = parts[0] << 16 | parts[1];
  ls = parts[2] << 16 | parts[3];
}

// Unsigned: a major or release number of 32768 or more is higher, not negative.
int CompareVersionNumbers(uint32_t ms1, uint32_t ls1, uint32_t ms2, uint32_t ls2)
{
  if (ms1 != ms2) return ms1 > ms2 ? 1 : -1;
  if (ls1 != ls2) return ls1 > ls2 ? 1 : -1;
  return 0;
}

int CompareVersionText(const std::string& a, const std::string& b)
{
  uint32_t msA = 0, lsA = 0, msB = 0, lsB = 0;
  ParseVersionText(a, msA, lsA);
  ParseVersionText(b, msB, lsB);
  return CompareVersionNumbers(msA, lsA, msB, lsB);
}
