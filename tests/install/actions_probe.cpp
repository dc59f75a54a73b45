// Loads the state documents that a suspended run saved in FOLDER and rolls the loaded
// action log back, as a resumed setup does after a failure: actions_probe FOLDER
// Exit code 0 when rolled back, 1 when the state did not load.
#include <string>

#include "install/Actions.h"

int main(int argc, char** argv)
{
  if (argc < 2) return 2;
  auto database = TXMLObject::Create<TkvMainDatabase>(nullptr);
  TInstallActions& actions = InstallActions();
  actions.Database = database.get();
  if (!actions.LoadInstallState(std::string(argv[1]) + "\\")) return 1;
  actions.RollbackAll();
  return 0;
}
