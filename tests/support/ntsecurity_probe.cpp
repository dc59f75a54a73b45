// Writes what the NT security helpers answer in this process: admin|bound|SID outcome.
#include <cstdio>
#include <string>

#include "lib/lvNTSecurity.h"

int main(int argc, char** argv)
{
  if (argc < 2) return 2;
  std::string sid = "created";
  try {
    if (!CreateWellKnownSid(AdministratorsSid)) sid = "empty";
  } catch (const ESecurityError& error) {
    sid = error.what();
  }
  bool admin = IsUserAdmin();
  FILE* out = std::fopen(argv[1], "w");
  if (!out) return 3;
  std::fprintf(out, "%d|%d|%s", admin ? 1 : 0, SecurityFunctions().Loaded() ? 1 : 0, sid.c_str());
  std::fclose(out);
  return 0;
}
