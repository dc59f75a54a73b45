// A library with no code worth calling: the carrier of a resource (a type library or a
// version), or the dependency that another test library imports.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
  return TRUE;
}

extern "C" __declspec(dllexport) int RegtestDependencyValue()
{
  return 42;
}
