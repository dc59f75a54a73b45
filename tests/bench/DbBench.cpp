// dbbench: how a large package database loads and how fast the file phase's look-ups are.
//   dbbench write FILE [FILES [COMPONENTS]]  a package database with FILES file records
//                                            (100,000) in COMPONENTS components (1,000)
//   dbbench load FILE                        loads it as the setup program does and prints
//                                            the load time, the memory and the look-up times
// A benchmark, run by scripts/bench.sh; no test times anything.
#include "database/KVClasses.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

namespace {

std::string ComponentID(int c) { return "comp" + std::to_string(c); }
std::string FileSrc(int f) { return "dir" + std::to_string(f % 37) + "\\file" + std::to_string(f) + ".dat"; }

std::string AsciiUpper(std::string text)
{
  for (char& ch : text)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return text;
}

// The shape kvpack writes: components with their files, then one record per packed file.
std::string PackageDocument(int files, int components)
{
  std::string text = "<package id=\"main\" main=\"1\">\r\n\t<components>\r\n";
  for (int c = 0; c < components; ++c) {
    const std::string id = ComponentID(c);
    text += "\t\t<component id=\"" + id + "\" name=\"Component " + std::to_string(c) + "\">\r\n\t\t\t<files>\r\n";
    for (int f = c; f < files; f += components)
      text += "\t\t\t\t<file dst=\"%InstallPath%\\" + FileSrc(f) + "\" id=\"f" + std::to_string(f) + "\" src=\"" +
              FileSrc(f) + "\"/>\r\n";
    text += "\t\t\t</files>\r\n\t\t</component>\r\n";
  }
  text += "\t</components>\r\n\t<fileinfos>\r\n";
  for (int f = 0; f < files; ++f)
    text += "\t\t<fileinfo name=\"" + ComponentID(f % components) + "\\" + FileSrc(f) + "\" size=\"" +
            std::to_string(1000 + f) + "\" version=\"1.0.0." + std::to_string(f % 100) + "\"/>\r\n";
  text += "\t</fileinfos>\r\n</package>\r\n";
  return text;
}

// Peak working set (peak resident set natively).
double PeakMemoryMB()
{
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return static_cast<double>(counters.PeakWorkingSetSize) / (1024 * 1024);
#else
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<double>(usage.ru_maxrss) / 1024;
#endif
}

using TClock = std::chrono::steady_clock;
double Since(TClock::time_point start) { return std::chrono::duration<double>(TClock::now() - start).count(); }

int Write(const std::string& fileName, int files, int components)
{
  if (files < 1 || components < 1 || components > files) {
    std::cerr << "dbbench: FILES and COMPONENTS must be positive, COMPONENTS at most FILES\n";
    return 2;
  }
  std::ofstream out(fileName, std::ios::binary);
  out << PackageDocument(files, components);
  if (!out.flush()) {
    std::cerr << "dbbench: cannot write " << fileName << "\n";
    return 1;
  }
  return 0;
}

int Load(const std::string& fileName)
{
  auto package = TXMLObject::Create<TkvPackage>(nullptr);
  TClock::time_point start = TClock::now();
  {
    // As the setup program loads a package's db.pdb.
    std::ifstream in(fileName, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.empty()) {
      std::cerr << "dbbench: cannot read " << fileName << "\n";
      return 1;
    }
    package->MergeFromDocument(text);
  }
  const double loadSeconds = Since(start);
  const double peakMB = PeakMemoryMB();

  const TkvFileInfos& infos = *package->FileInfos;
  const TkvComponents& components = *package->Components;
  const int lookups = 1000;
  std::vector<std::string> names, ids;
  for (int i = 0; i < lookups; ++i) {
    // Spread over the whole lists, in the other letter case.
    names.push_back(AsciiUpper(infos.Items(static_cast<int>(int64_t{i} * infos.Count() / lookups))->Name()));
    ids.push_back(AsciiUpper(components.Items(static_cast<int>(int64_t{i} * components.Count() / lookups))->ID()));
  }
  int missing = 0;
  start = TClock::now();
  for (const std::string& name : names)
    if (infos.FindByName(name) == nullptr) ++missing;
  const double byNameSeconds = Since(start);
  start = TClock::now();
  for (const std::string& id : ids)
    if (components.FindByID(id) == nullptr) ++missing;
  const double byIDSeconds = Since(start);

  std::printf("database: %d file records, %d components\n", infos.Count(), components.Count());
  std::printf("load: %.3f s; peak memory %.1f MB\n", loadSeconds, peakMB);
  std::printf("%d look-ups by name: %.4f s; %d components by ID: %.4f s\n", lookups, byNameSeconds, lookups,
              byIDSeconds);
  if (missing != 0) {
    std::fprintf(stderr, "dbbench: %d look-ups found nothing\n", missing);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv)
{
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args.size() <= 4 && args[0] == "write")
    return Write(args[1], args.size() > 2 ? std::stoi(args[2]) : 100000, args.size() > 3 ? std::stoi(args[3]) : 1000);
  if (args.size() == 2 && args[0] == "load") return Load(args[1]);
  std::cerr << "usage: dbbench write FILE [FILES [COMPONENTS]] | dbbench load FILE\n";
  return 2;
}
