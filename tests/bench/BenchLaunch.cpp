// benchlaunch PROGRAM [ARGUMENTS...]: starts a program, waits for it and prints its wall time
// and peak working set. When the environment names a file in TARVEX_BENCH_MARK, a program
// (the benchmark plug-in) may write a performance-counter reading there; its distance from
// the start is printed too. A benchmark, run by scripts/bench.sh; no test times anything.
// Output, one "name=value" a line: seconds, peak_mb, exit, and mark_seconds when marked.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/lvHandles.h"

namespace {

// The launcher's own command line after its first token, quoting kept as it came (NSIS
// wants its /D= switch unquoted).
std::string ChildCommandLine()
{
  const char* line = GetCommandLineA();
  if (*line == '"') {
    for (++line; *line && *line != '"'; ++line) {}
    if (*line) ++line;
  } else {
    while (*line && *line != ' ' && *line != '\t') ++line;
  }
  while (*line == ' ' || *line == '\t') ++line;
  return line;
}

int64_t Counter()
{
  LARGE_INTEGER value;
  QueryPerformanceCounter(&value);
  return value.QuadPart;
}

double Seconds(int64_t ticks)
{
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(ticks) / static_cast<double>(frequency.QuadPart);
}

// Wine answers only while the process lives, so the peak is read while waiting.
SIZE_T PeakWorkingSet(HANDLE process, SIZE_T peak)
{
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (GetProcessMemoryInfo(process, &counters, sizeof counters) && counters.PeakWorkingSetSize > peak)
    return counters.PeakWorkingSetSize;
  return peak;
}

std::string MarkFile()
{
  char path[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableA("TARVEX_BENCH_MARK", path, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::string(path, length) : std::string();
}

}  // namespace

int main()
{
  std::string command = ChildCommandLine();
  if (command.empty()) {
    std::fprintf(stderr, "usage: benchlaunch PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  const std::string markFile = MarkFile();
  if (!markFile.empty()) DeleteFileA(markFile.c_str());

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const int64_t start = Counter();
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    std::fprintf(stderr, "benchlaunch: cannot start %s (error %lu)\n", command.c_str(), GetLastError());
    return 1;
  }
  TKernelHandle process(info.hProcess);
  TKernelHandle thread(info.hThread);
  SIZE_T peak = 0;
  while (WaitForSingleObject(process.Get(), 10) == WAIT_TIMEOUT) peak = PeakWorkingSet(process.Get(), peak);
  const int64_t end = Counter();
  peak = PeakWorkingSet(process.Get(), peak);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.Get(), &exitCode);

  std::printf("seconds=%.3f\npeak_mb=%.1f\nexit=%ld\n", Seconds(end - start),
              static_cast<double>(peak) / (1024 * 1024), static_cast<long>(exitCode));
  if (!markFile.empty()) {
    FILE* file = std::fopen(markFile.c_str(), "r");
    long long mark = 0;
    if (file && std::fscanf(file, "%lld", &mark) == 1) std::printf("mark_seconds=%.3f\n", Seconds(mark - start));
    if (file) std::fclose(file);
  }
  return 0;
}
