// Imports regtest_dependency.dll, which only lies beside this library.
#include <windows.h>

extern "C" __declspec(dllimport) int RegtestDependencyValue();

extern "C" __declspec(dllexport) int RegtestDependentValue()
{
  return RegtestDependencyValue() + 1;
}
