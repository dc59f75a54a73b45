// selfdel_probe keep|remove|tree REPORT: arranges its own deletion (with "remove" also
// its folder's, with "tree" also the folder's above) and exits. Before exiting it copies
// each batch file that now lies in the folder above those it removes into REPORT: the
// file name on the first line, then the content. Exit 1 with the message in REPORT when
// the batch file cannot be written.
#include <cstdio>
#include <string>
#include <vector>

#include "lib/lvFileUtils.h"
#include "lib/lvUtils.h"

int main(int argc, char** argv)
{
  if (argc != 3) return 2;
  std::string mode = argv[1];
  FILE* report = std::fopen(argv[2], "wb");
  if (!report) return 2;
  std::string program = ModuleFileName();
  std::string folder = program.substr(0, program.find_last_of('\\'));
  std::string parent = folder.substr(0, folder.find_last_of('\\'));
  try {
    if (mode == "tree") DeleteSelf(std::vector<std::string>{folder, parent});
    else DeleteSelf(mode == "remove");
  } catch (const EInOutError& error) {
    std::fprintf(report, "%s\n", error.what());
    std::fclose(report);
    return 1;
  }
  std::string batchFolder = (mode == "tree" ? parent.substr(0, parent.find_last_of('\\')) : parent) + "\\";
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA((batchFolder + "*.bat").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::fprintf(report, "%s\n%s", entry.cFileName, ReadFileToString(batchFolder + entry.cFileName).c_str());
    } while (FindNextFileA(search, &entry));
    FindClose(search);
  }
  std::fclose(report);
  return 0;
}
