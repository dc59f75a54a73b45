// Version texts ("major.minor.release.build") and their order, as file version
// resources hold them. Portable.
#pragma once

#include <cstdint>
#include <string>

// A version text split at "." into at most four parts; a part that is not a number from
// 0 to 65535 (leading zeros allowed: "1.000002" is 1.2), or is missing, counts as 0.
// Major and minor form the high and low half of `ms`, release and build those of `ls`,
// as a version resource stores them.
void ParseVersionText(const std::string& text, uint32_t& ms, uint32_t& ls);
// -1, 0 or 1 as version (ms1, ls1) is lower than, equal to or higher than (ms2, ls2).
int CompareVersionNumbers(uint32_t ms1, uint32_t ls1, uint32_t ms2, uint32_t ls2);
// The same for two version texts.
int CompareVersionText(const std::string& a, const std::string& b);
