// reboot_probe SOURCE [TARGET]: schedules the replacement at the next restart, the way
// the running Windows version does it; exit 1 with the message on an input/output error.
#include <cstdio>

#include "lib/lvFileUtils.h"

int main(int argc, char** argv)
{
  if (argc < 2) return 2;
  try {
    ReplaceOnReboot(argv[1], argc > 2 ? argv[2] : "");
  } catch (const EInOutError& error) {
    std::printf("%s\n", error.what());
    return 1;
  }
  return 0;
}
