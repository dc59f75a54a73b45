#include <windows.h>

#include "Uninstall.h"
#include "lib/lvHandles.h"
#include "lib/lvIniFile.h"
#include "lib/lvLoadHardening.h"
#include "lib/lvUtils2.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
  RestrictDllSearchToSystem();
  InstallPlatformHooks();
  // Quoted ini values keep their quotation marks, as the setup program writes them.
  SetIniStripQuotes(false);
  // Servers unregister themselves on this thread.
  TComInit com;
  return RunUninstall(GetCommandLineA());
}
