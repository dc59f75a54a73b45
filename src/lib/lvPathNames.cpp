/*
 * Checks a relative file name from a package piece by piece. The whole name is first rejected for
 * any colon or a leading separator. Then each segment between slashes or backslashes must pass the
 * empty, dot, trailing-character, control-byte and device-name tests, and any failure rejects the
 * name.
 */
#include "lib/lvPathNames.h"

#include <vector>

#include "lib/lvStrUtils.h"

namespace {

bool IsDeviceName(const std::string& segment)
{
  // Windows takes "con.txt" and "con .txt" for the device as well.
  std::string base = LocaleUpperCase(Trim(TextBefore(segment, '.')));
  static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$", "CONIN$", "CONOUT$"};
  for (const char* device : devices)
    if (base == device) return true;
  // Only a fourth character from 1 to 9 counts, so "LPT1" and "com9.log" are devices while "COM0"
  // and "COM10" are not.
  return base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) && base[3] >= '1' &&
         base[3] <= '9';
}

}  // namespace

bool IsContainedPath(const std::string& name)
{
  if (name.empty() || name.find(':') != std::string::npos) return false;
  if (name.front() == '\\' || name.front() == '/') return false;
  size_t start = 0;
  // The "<=" lets a name that ends in a separator produce one last, empty segment, so "a/" fails
  // just as "a//b" does.
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string::npos) end = name.size();
    std::string segment = name.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (segment.back() == '.' || segment.back() == ' ') return false;
    for (char c : segment)
      if (static_cast<unsigned char>(c) < 32) return false;
    if (IsDeviceName(segment)) return false;
    start = end + 1;
  }
  return true;
}
