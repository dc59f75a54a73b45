// cabprobe CABINET FOLDER: extracts every entry of a cabinet into FOLDER through the
// Windows cabinet API (SetupIterateCabinet), the peer our file phase is measured against.
// A benchmark, run by scripts/bench.sh.
#include <windows.h>
#include <setupapi.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

struct TExtraction {
  std::string Folder;  // with trailing backslash
  std::set<std::string> MadeFolders;
  std::string Target;
  int Files = 0;
  bool Failed = false;
};

// The cabinet API writes into existing folders only.
void MakeFolders(TExtraction& extraction, const std::string& path)
{
  for (size_t slash = path.find('\\', extraction.Folder.size()); slash != std::string::npos;
       slash = path.find('\\', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (extraction.MadeFolders.insert(folder).second) CreateDirectoryA(folder.c_str(), nullptr);
  }
}

UINT CALLBACK OnCabinet(PVOID context, UINT notification, UINT_PTR param1, UINT_PTR)
{
  auto& extraction = *static_cast<TExtraction*>(context);
  switch (notification) {
  case SPFILENOTIFY_FILEINCABINET: {
    auto* info = reinterpret_cast<FILE_IN_CABINET_INFO_A*>(param1);
    extraction.Target = extraction.Folder + info->NameInCabinet;
    if (extraction.Target.size() >= MAX_PATH) {
      extraction.Failed = true;
      return FILEOP_ABORT;
    }
    MakeFolders(extraction, extraction.Target);
    lstrcpynA(info->FullTargetName, extraction.Target.c_str(), MAX_PATH);
    return FILEOP_DOIT;
  }
  case SPFILENOTIFY_FILEEXTRACTED: {
    const auto* paths = reinterpret_cast<const FILEPATHS_A*>(param1);
    if (paths->Win32Error != NO_ERROR) extraction.Failed = true;
    else ++extraction.Files;
    return paths->Win32Error;
  }
  case SPFILENOTIFY_NEEDNEWCABINET:
    extraction.Failed = true;
    return ERROR_FILE_NOT_FOUND;
  default:
    return NO_ERROR;
  }
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 3) {
    std::fprintf(stderr, "usage: cabprobe CABINET FOLDER\n");
    return 2;
  }
  TExtraction extraction;
  extraction.Folder = argv[2];
  if (extraction.Folder.back() != '\\') extraction.Folder += '\\';
  CreateDirectoryA(argv[2], nullptr);
  if (!SetupIterateCabinetA(argv[1], 0, OnCabinet, &extraction) || extraction.Failed) {
    std::fprintf(stderr, "cabprobe: extracting %s failed (error %lu) after %d files\n", argv[1], GetLastError(),
                 extraction.Files);
    return 1;
  }
  std::printf("files=%d\n", extraction.Files);
  return 0;
}
