/* The benchmark's user-interface plug-in, built from the public header alone: when the
   wizard would be shown it writes a performance-counter reading into the file named by
   TARVEX_BENCH_MARK (for benchlaunch) and answers that the user left, so the run ends there. */
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "tarvex_plugin.h"

static void Mark(void)
{
  char path[MAX_PATH];
  DWORD length = GetEnvironmentVariableA("TARVEX_BENCH_MARK", path, MAX_PATH);
  LARGE_INTEGER now;
  FILE* file;
  QueryPerformanceCounter(&now);
  if (length == 0 || length >= MAX_PATH) return;
  file = fopen(path, "w");
  if (!file) return;
  fprintf(file, "%lld\n", (long long)now.QuadPart);
  fclose(file);
}

static intptr_t TV_CALL EventProc(int32_t message, const char* name, intptr_t p, intptr_t q)
{
  (void)name;
  (void)q;
  if (message == EV_SHOWDIALOGS && p == 0) {
    Mark();
    return 1;
  }
  return 0;
}

__declspec(dllexport) void TV_CALL GetPluginInfo(PluginInfo* info)
{
  info->RequiredVersion = TV_ENGINE_VERSION;
  strcpy(info->ID, "BenchMark");
  info->EventProc = EventProc;
}
