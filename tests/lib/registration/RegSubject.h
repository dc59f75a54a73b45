// What the self-registering test subjects write: a key named after the subject's own
// file, holding its full path, under the registration tests' scratch key. A subject
// whose file name contains "fail" reports failure and writes nothing.
#pragma once
#include <windows.h>

#define REGTEST_SCRATCH_KEY "Software\\TarvexTests\\lib_utils"
#define REGTEST_REGISTERED_KEY REGTEST_SCRATCH_KEY "\\Registered"
// Where a program subject whose file name contains "hang" records its process id (value
// "Pid") before it waits for ever instead of registering.
#define REGTEST_HUNG_KEY REGTEST_SCRATCH_KEY "\\Hung"

namespace regsubject {

inline bool ModuleNames(HMODULE module, char* path, DWORD size, const char** name)
{
  DWORD length = GetModuleFileNameA(module, path, size);
  if (length == 0 || length >= size) return false;
  const char* slash = strrchr(path, '\\');
  *name = slash ? slash + 1 : path;
  return true;
}

inline bool NameSays(const char* name, const char* word)
{
  char lower[MAX_PATH];
  lstrcpynA(lower, name, MAX_PATH);
  CharLowerA(lower);
  return strstr(lower, word) != nullptr;
}

// S_OK, or E_FAIL for a subject named to fail or a registry that refuses.
inline HRESULT Register(HMODULE module)
{
  char path[MAX_PATH];
  const char* name = nullptr;
  if (!ModuleNames(module, path, MAX_PATH, &name) || NameSays(name, "fail")) return E_FAIL;
  char keyName[MAX_PATH + 64];
  lstrcpyA(keyName, REGTEST_REGISTERED_KEY "\\");
  lstrcatA(keyName, name);
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, keyName, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return E_FAIL;
  LONG status = RegSetValueExA(key, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                               static_cast<DWORD>(lstrlenA(path) + 1));
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? S_OK : E_FAIL;
}

inline HRESULT Unregister(HMODULE module)
{
  char path[MAX_PATH];
  const char* name = nullptr;
  if (!ModuleNames(module, path, MAX_PATH, &name) || NameSays(name, "fail")) return E_FAIL;
  char keyName[MAX_PATH + 64];
  lstrcpyA(keyName, REGTEST_REGISTERED_KEY "\\");
  lstrcatA(keyName, name);
  LONG status = RegDeleteKeyA(HKEY_CURRENT_USER, keyName);
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK : E_FAIL;
}

}  // namespace regsubject
