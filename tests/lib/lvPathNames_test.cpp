/*
 * Table test for IsContainedPath: each package-relative name is paired with whether it must be
 * accepted as staying inside its folder. Rows refused include empty names, "." and ".." segments,
 * rooted, drive-relative and UNC forms, colons that name a stream, empty segments, segments ending
 * in a dot or a space, reserved device names with or without extension, and control characters.
 * Both '\' and '/' act as separators.
 */
#include <doctest/doctest.h>

#include "lib/lvPathNames.h"

TEST_CASE("package file names must stay inside their folder")
{
  struct {
    const char* Name;
    bool Contained;
  } const cases[] = {
      {"setup.ini", true},
      {"data\\main\\program.exe", true},
      {"lng/english.lng", true},
      {"a..b\\..txt", true},      // dots inside a name are no segment
      {"console.txt", true},       // only the exact device names
      {"com10.txt", true},
      {"plugins\\1\\ui.dll", true},
      {"", false},
      {"..\\up.txt", false},
      {"data\\..\\..\\up.txt", false},
      {"data/../up.txt", false},
      {".", false},
      {"data\\.\\x", false},
      {"\\rooted.txt", false},
      {"/rooted.txt", false},
      {"\\\\server\\share\\x", false},
      {"C:\\rooted.txt", false},
      {"C:relative.txt", false},
      {"stream.txt:hidden", false},
      {"data\\\\double", false},
      {"trailing\\", false},
      {"dot.\\x", false},
      {"blank \\x", false},
      {"con", false},
      {"sub\\NUL.txt", false},
      {"Aux.dat", false},
      {"com1", false},
      {"LPT9.log", false},
      {"prn .txt", false},
      {"tab\there", false},
  };
  for (const auto& c : cases) {
    CAPTURE(c.Name);
    CHECK(IsContainedPath(c.Name) == c.Contained);
  }
}
