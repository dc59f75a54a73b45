#include <windows.h>

#include "database/lvXMLParser.h"
#include "engine/Main.h"
#include "lib/lvDocumentFile.h"
#include "lib/lvHandles.h"
#include "lib/lvIniFile.h"
#include "lib/lvLoadHardening.h"
#include "lib/lvUtils2.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
  RestrictDllSearchToSystem();
  InstallPlatformHooks();
  SetXMLFileOpener(OpenWindowsDocumentFile);
  // Quoted ini values keep their quotation marks in the running setup.
  SetIniStripQuotes(false);
  // Shell links and COM servers are made on this thread.
  TComInit com;
  return StartSetup();
}
