// load_probe altered|plain PATH: loads PATH through LoadLibrarySafe, with or without the
// altered search path, and calls its RegtestDependentValue. Exit 0 when loaded and the
// call answered 43, 1 when the library did not load, 4 for a wrong answer.
// A separate process: a failed load can keep the file busy until the process ends.
#include <string>

#include "lib/lvUtils.h"

int main(int argc, char** argv)
{
  if (argc != 3) return 2;
  TModule module = LoadLibrarySafe(argv[2], std::string(argv[1]) == "altered");
  if (!module) return 1;
  void* entry = reinterpret_cast<void*>(GetProcAddress(module.Get(), "RegtestDependentValue"));
  if (!entry) return 4;
  return reinterpret_cast<int (*)()>(entry)() == 43 ? 0 : 4;
}
