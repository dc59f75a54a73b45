// dll_loader [--harden] NAME: loads NAME by name as a program would; exit 0 when loaded.
#include <windows.h>

#include <cstring>

#include "lib/lvLoadHardening.h"

int main(int argc, char** argv)
{
  int next = 1;
  if (argc > next && std::strcmp(argv[next], "--harden") == 0) {
    RestrictDllSearchToSystem();
    ++next;
  }
  if (argc <= next) return 2;
  return LoadLibraryA(argv[next]) ? 0 : 1;
}
