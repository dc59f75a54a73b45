#include <windows.h>

#include "engine/Main.h"
#include "lib/lvLoadHardening.h"
#include "lib/lvUtils2.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
  RestrictDllSearchToSystem();
  InstallPlatformHooks();
  return StartSetup();
}
