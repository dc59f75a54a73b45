// A program that registers itself on /REGSERVER and unregisters on /UNREGSERVER (see
// RegSubject.h); its exit code is the result. Any other start: exit code 2. Named with
// "hang", it records its process id and never finishes.
#include <cstring>

#include "RegSubject.h"

namespace {

void RecordProcessIdAndHang()
{
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, REGTEST_HUNG_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) ==
      ERROR_SUCCESS) {
    DWORD id = GetCurrentProcessId();
    RegSetValueExA(key, "Pid", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&id), sizeof id);
    RegCloseKey(key);
  }
  Sleep(INFINITE);
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 2) return 2;
  char path[MAX_PATH];
  const char* name = nullptr;
  if (regsubject::ModuleNames(nullptr, path, MAX_PATH, &name) && regsubject::NameSays(name, "hang"))
    RecordProcessIdAndHang();
  if (lstrcmpiA(argv[1], "/REGSERVER") == 0) return static_cast<int>(regsubject::Register(nullptr));
  if (lstrcmpiA(argv[1], "/UNREGSERVER") == 0) return static_cast<int>(regsubject::Unregister(nullptr));
  return 2;
}
