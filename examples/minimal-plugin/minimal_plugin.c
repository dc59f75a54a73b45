/* The smallest useful user-interface plug-in: it asks the user once whether to install,
   with the application's name read from the package, and tells the setup program the
   answer. Build: see docs/plugin-sdk.md. */
#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include "tarvex_plugin.h"

static StartupInfo host;

/* A text from the setup program by the size protocol: ask for the size, then fetch. */
static char* ParseText(const char* text)
{
  intptr_t size = host.SendCommand(host.Number, CM_PARSETEXT, (intptr_t)text, 0, 1);
  char* result = (char*)calloc(size > 0 ? (size_t)size : 1, 1);
  if (result && size > 0) host.SendCommand(host.Number, CM_PARSETEXT, (intptr_t)text, (intptr_t)result, 1);
  return result;
}

static intptr_t TV_CALL EventProc(int32_t message, const char* name, intptr_t p, intptr_t q)
{
  (void)name;
  (void)q;
  switch (message) {
  case EV_SETSTARTUPINFO:
    host = *(const StartupInfo*)p;
    return 0;
  case EV_SHOWDIALOGS:
    if (p == 0) {
      char* question = ParseText("Install %AppName% now?");
      int answer = MessageBoxA(NULL, question ? question : "Install now?", "Setup", MB_YESNO | MB_ICONQUESTION);
      free(question);
      return answer == IDYES ? 0 : 1; /* non-zero: the user left the wizard */
    }
    return 0;
  default:
    return 0;
  }
}

__declspec(dllexport) void TV_CALL GetPluginInfo(PluginInfo* info)
{
  info->RequiredVersion = TV_ENGINE_VERSION;
  strcpy(info->ID, "Minimal");
  info->EventProc = EventProc;
}
