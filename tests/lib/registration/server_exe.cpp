// A program that registers itself on /REGSERVER and unregisters on /UNREGSERVER (see
// RegSubject.h); its exit code is the result. Any other start: exit code 2.
#include <cstring>

#include "RegSubject.h"

int main(int argc, char** argv)
{
  if (argc != 2) return 2;
  if (lstrcmpiA(argv[1], "/REGSERVER") == 0) return static_cast<int>(regsubject::Register(nullptr));
  if (lstrcmpiA(argv[1], "/UNREGSERVER") == 0) return static_cast<int>(regsubject::Unregister(nullptr));
  return 2;
}
