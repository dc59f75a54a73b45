// Writes the OSPlatform and OSVersion that the run-time variables give under the Windows
// version the system reports to this program: runtime_probe OUTPUT
#include <windows.h>

#include <cstdio>

#include "database/KVServices.h"
#include "install/RunTimeVariables.h"

int main(int argc, char** argv)
{
  if (argc < 2) return 2;
  auto database = TXMLObject::Create<TkvMainDatabase>(nullptr);
  SetRunTimeVariables(*database, argv[0], GetCommandLineA());
  FILE* out = std::fopen(argv[1], "w");
  if (!out) return 3;
  std::fprintf(out, "%s|%s", GetVariable(database.get(), "OSPlatform", "").c_str(),
               GetVariable(database.get(), "OSVersion", "").c_str());
  std::fclose(out);
  return 0;
}
