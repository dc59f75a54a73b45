#include "engine/Presetup.h"

#include "install/KVUnpacker.h"
#include "engine/Main.h"
#include "engine/Package.h"
#include "lib/lvFileUtils.h"
#include "lib/lvStrUtils.h"

namespace {

const std::string DataFolder = "data\\";

bool PreparePackage(TkvPackage& package, std::string& failure)
{
  std::string folder = IncludeTrailingBackslash(package.TempPath);
  ForceFolders(folder);
  TkvUnpacker unpacker(Setup.TempFolder + "unpack.dll", package.FullFileName, (package.Flags & pfScrambled) != 0);
  bool unpacked = unpacker.Enumerate(
      [&folder](const std::string& name, DWORD, DWORD, const FILETIME&, std::string& destination) -> int {
        // The application's files come last in a package; they wait for the installation.
        if (SameTextAscii(name.substr(0, DataFolder.size()), DataFolder)) return uaStop;
        destination = folder + name;
        ForceFolders(destination.substr(0, destination.find_last_of('\\')));
        return uaExtract;
      });
  failure = unpacker.FailureText();
  return unpacked;
}

}  // namespace

bool PreparePackages(std::string* failure)
{
  const TkvPackages& packages = *Setup.MainDatabase->Packages;
  for (int i = 0; i < packages.Count(); ++i) {
    TkvPackage* package = packages.Items(i);
    if (!package || package->Prepared) continue;
    std::string why;
    if (!PreparePackage(*package, why)) {
      if (failure) *failure = why;
      return false;
    }
    package->Prepared = true;
  }
  return true;
}
