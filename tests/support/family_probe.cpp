// family_probe COMMAND ARGS: runs one helper whose work differs between the Windows 95
// and NT families, under whatever version Wine reports to this program.
//   replace SOURCE [TARGET]   the replacement at the next restart
//   setenv NAME [VALUE]       stores (or with no value removes) an environment variable
// Exit 0 on success, 1 with the message on an input/output error, 2 on bad use,
// 3 when the helper reports failure.
#include <cstdio>
#include <cstring>

#include "lib/lvFileUtils.h"
#include "lib/lvUtils2.h"

int main(int argc, char** argv)
{
  if (argc < 3) return 2;
  const char* second = argc > 3 ? argv[3] : "";
  try {
    if (std::strcmp(argv[1], "replace") == 0) return ReplaceOnReboot(argv[2], second) ? 0 : 3;
    if (std::strcmp(argv[1], "setenv") == 0) return WriteEnvVar(argv[2], second, false) ? 0 : 3;
  } catch (const EInOutError& error) {
    std::printf("%s\n", error.what());
    return 1;
  }
  return 2;
}
