// Writes the version record the helpers derive from what the system reports.
#include <cstdio>

#include "lib/lvUtils2.h"

int main(int argc, char** argv)
{
  if (argc < 2) return 2;
  FILE* out = std::fopen(argv[1], "w");
  if (!out) return 3;
  const TOSInfo& info = OSInfo();
  std::fprintf(out, "%d|%s|%s", info.Kind, info.VersionText.c_str(), GetTempDir().c_str());
  std::fclose(out);
  return 0;
}
