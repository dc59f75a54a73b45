#include "lib/lvLoadHardening.h"

#include <windows.h>

void RestrictDllSearchToSystem()
{
  // Both functions are newer than the oldest systems we run on: bind them at run time.
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (!kernel) return;
  using TSetDefaultDllDirectories = BOOL(WINAPI*)(DWORD);
  using TSetDllDirectoryA = BOOL(WINAPI*)(LPCSTR);
  constexpr DWORD loadLibrarySearchSystem32 = 0x00000800;
  if (auto setDefault = reinterpret_cast<TSetDefaultDllDirectories>(
          reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories"))))
    setDefault(loadLibrarySearchSystem32);
  if (auto setDllDirectory = reinterpret_cast<TSetDllDirectoryA>(
          reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryA"))))
    setDllDirectory("");
}
