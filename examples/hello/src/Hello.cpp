// The example's program: shows the library's greeting.
#include <windows.h>

#include "Greeting.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
  MessageBoxA(nullptr, GreetingText(), "Hello", MB_OK | MB_ICONINFORMATION);
  return 0;
}
