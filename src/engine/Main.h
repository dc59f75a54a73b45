// The setup driver: the program's entry, its modes and its main flow.
#pragma once
#include <windows.h>

#include <string>

#include <memory>

#include "database/KVClasses.h"
#include "engine/SetupCommandLine.h"
#include "expr/Evaluator.h"
#include "lib/lvHandles.h"

// Process-wide state of one setup run.
struct TSetupDriver {
  TSetupCommandLine CommandLine;
  std::string ExeName;     // the main package's file
  std::string TempFolder;  // the run's own folder, trailing backslash
  std::unique_ptr<TkvMainDatabase> MainDatabase = TXMLObject::Create<TkvMainDatabase>(nullptr);
  std::unique_ptr<TkvSilentSettings> SilentSettings = TXMLObject::Create<TkvSilentSettings>(nullptr);
  std::unique_ptr<TkvEvaluator> Evaluator;  // made at start-up, with its hooks
  std::string AppID;
  std::string InstallLogPath;  // the install log a repair run works with
  bool ShutdownPending = false;  // Windows is ending the session and the program agreed
  bool DisableRollback = false;
  bool RebootAfterExit = false;
  HWND MainWindow = nullptr;
};

extern TSetupDriver Setup;

// The evaluator that conditions and computed values go through, with what it needs of
// Windows and the plug-in host, before anything evaluates.
void StartEngine();
// The whole run; returns the process exit code (0 or -1).
int StartSetup();
bool RunSetup();
