// Runs the launch checks under the Windows version the system reports to this program:
// launch_probe PACKAGE_FOLDER [NAME=VALUE...], the folder holding the language files in
// "lng\". Exit code 0 when the checks pass, 1 when one fails.
#include <windows.h>

#include "database/KVServices.h"
#include "engine/LaunchChecks.h"
#include "lib/lvStrUtils.h"
#include "plugins/KVPlugins.h"

int main(int argc, char** argv)
{
  if (argc < 2) return 2;
  auto database = TXMLObject::Create<TkvMainDatabase>(nullptr);
  auto package = TXMLObject::Create<TkvPackage>(database->Packages.get());
  package->Main = true;
  package->TempPath = argv[1];
  database->Packages->Add(std::move(package));
  for (int i = 2; i < argc; ++i) SetVariable(database.get(), NamePart(argv[i]), ValuePart(argv[i]));
  StartPluginHost(nullptr, *database);
  return RunLaunchChecks(*database) ? 0 : 1;
}
