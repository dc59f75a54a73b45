// cabprobe CABINET FOLDER [UNPACK.DLL]: extracts every entry of a cabinet into FOLDER through
// the Windows cabinet API (SetupIterateCabinet), the peer our file phase is measured against;
// with UNPACK.DLL, through our cabinet component alone, without the engine around it.
// A benchmark, run by scripts/bench.sh.
#include <windows.h>
#include <setupapi.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "UnpackInterface.h"

namespace {

// Shared by both extraction callbacks and main, since neither callback is handed a context here.
// main sets Folder once. PrepareTarget rebuilds Target for each entry and records in MadeFolders
// every folder it has already created. main reads Files and Failed to decide the result.
struct TExtraction {
  std::string Folder;  // with trailing backslash
  std::set<std::string> MadeFolders;
  std::string Target;
  int Files = 0;
  bool Failed = false;
};
TExtraction extraction;

// Neither extractor makes folders. False when the target is too long for either.
bool PrepareTarget(const char* nameInCabinet)
{
  // An entry name may hold backslash-separated subfolders. For example, Folder "out\" and name
  // "a\b\c.txt" give Target "out\a\b\c.txt".
  extraction.Target = extraction.Folder + nameInCabinet;
  // MAX_PATH is also the limit lstrcpynA uses in OnCabinet, so a longer target would be cut short
  // there; it is refused instead.
  if (extraction.Target.size() >= MAX_PATH) return false;
  // The search starts at the end of Folder, so the destination folder made in main is skipped.
  // Each later backslash ends a folder prefix, and prefixes come parent first: "out\a", then
  // "out\a\b".
  for (size_t slash = extraction.Target.find('\\', extraction.Folder.size()); slash != std::string::npos;
       slash = extraction.Target.find('\\', slash + 1)) {
    const std::string folder = extraction.Target.substr(0, slash);
    // The insert reports a new prefix only once, so each folder gets one CreateDirectoryA call.
    // The call's result is not checked.
    if (extraction.MadeFolders.insert(folder).second) CreateDirectoryA(folder.c_str(), nullptr);
  }
  return true;
}

// Notification callback for SetupIterateCabinetA; what it returns decides whether each file is
// extracted and whether the iteration goes on.
UINT CALLBACK OnCabinet(PVOID, UINT notification, UINT_PTR param1, UINT_PTR)
{
  switch (notification) {
  case SPFILENOTIFY_FILEINCABINET: {
    // Writing FullTargetName sends the file to Target. FILEOP_ABORT ends the whole iteration,
    // which is how a too-long target stops the run.
    auto* info = reinterpret_cast<FILE_IN_CABINET_INFO_A*>(param1);
    if (!PrepareTarget(info->NameInCabinet)) {
      extraction.Failed = true;
      return FILEOP_ABORT;
    }
    lstrcpynA(info->FullTargetName, extraction.Target.c_str(), MAX_PATH);
    return FILEOP_DOIT;
  }
  case SPFILENOTIFY_FILEEXTRACTED: {
    const auto* paths = reinterpret_cast<const FILEPATHS_A*>(param1);
    // Handing Win32Error back lets a failed extraction end the iteration with that error, while
    // NO_ERROR lets it continue.
    if (paths->Win32Error != NO_ERROR) extraction.Failed = true;
    else ++extraction.Files;
    return paths->Win32Error;
  }
  // Only a single cabinet is measured, so a cabinet that continues into another one counts as a
  // failure.
  case SPFILENOTIFY_NEEDNEWCABINET:
    extraction.Failed = true;
    return ERROR_FILE_NOT_FOUND;
  default:
    return NO_ERROR;
  }
}

// Callback for the component's enumerate export, the counterpart of OnCabinet. The u-prefixed
// return values tell the component whether to extract, continue or stop.
int32_t TARVEX_UNPACK_CALL OnComponent(int32_t kind, void* record)
{
  switch (kind) {
  case nkBeforeFile: {
    auto& file = *static_cast<TUnpackFileRecord*>(record);
    if (!PrepareTarget(file.Name)) {
      extraction.Failed = true;
      return uaStop;
    }
    // Copies Target together with its terminating zero; PrepareTarget has already kept its size
    // below MAX_PATH.
    std::memcpy(file.Destination, extraction.Target.c_str(), extraction.Target.size() + 1);
    return uaExtract;
  }
  case nkAfterFile:
    ++extraction.Files;
    return uaContinue;
  case nkProgress:
    return uaContinue;
  default:
    return uaStop;  // one cabinet, no continuation
  }
}

bool ExtractWithCabinetApi(const char* cabinet)
{
  return SetupIterateCabinetA(cabinet, 0, OnCabinet, nullptr) != FALSE;
}

bool ExtractWithComponent(const char* cabinet, const char* component)
{
  HMODULE module = LoadLibraryA(component);
  if (!module) return false;
  // The exports are reached through GetProcAddress, and the cast goes through void* to reach the
  // function pointer types.
  auto open = reinterpret_cast<TUnpackOpen>(reinterpret_cast<void*>(GetProcAddress(module, UnpackOpenExport)));
  auto enumerate =
      reinterpret_cast<TUnpackEnumerate>(reinterpret_cast<void*>(GetProcAddress(module, UnpackEnumerateExport)));
  auto close = reinterpret_cast<TUnpackClose>(reinterpret_cast<void*>(GetProcAddress(module, UnpackCloseExport)));
  // Short-circuit order: open runs only when all three exports were found, and enumerate runs only
  // after open succeeds.
  const bool done = open && enumerate && close && open(cabinet, UnpackNotScrambled) && enumerate(OnComponent, nullptr);
  // close runs whenever its export exists, even when open failed or was never called.
  if (close) close();
  FreeLibrary(module);
  return done;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: cabprobe CABINET FOLDER [UNPACK.DLL]\n");
    return 2;
  }
  extraction.Folder = argv[2];
  // Ensures the separator that PrepareTarget's folder search starts after.
  if (extraction.Folder.back() != '\\') extraction.Folder += '\\';
  CreateDirectoryA(argv[2], nullptr);
  // A third argument chooses the component; otherwise the cabinet API is used.
  const bool done = argc == 4 ? ExtractWithComponent(argv[1], argv[3]) : ExtractWithCabinetApi(argv[1]);
  // Failed catches errors a callback saw even when the iteration itself reports success.
  if (!done || extraction.Failed) {
    std::fprintf(stderr, "cabprobe: extracting %s failed (error %lu) after %d files\n", argv[1], GetLastError(),
                 extraction.Files);
    return 1;
  }
  std::printf("files=%d\n", extraction.Files);
  return 0;
}
