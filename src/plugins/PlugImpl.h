// The services that plug-ins call: the three entries of their start-up record and the
// commands behind them.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "database/lvXMLObject.h"
#include "expr/Evaluator.h"
#include "tarvex_plugin.h"

intptr_t TV_CALL ServiceRegisterMessage(intptr_t unused, const char* name);
intptr_t TV_CALL ServiceSendCommand(int32_t plugin, int32_t command, intptr_t p, intptr_t q, int32_t all);
intptr_t TV_CALL ServiceSendCommandByName(int32_t plugin, const char* name, intptr_t p, intptr_t q, int32_t all);

// What the services reach in the parts of the engine above the host; a member left empty
// is a part that is not there (yet), and its command does nothing.
struct TServiceLinks {
  // The installation's worker thread while the file phase runs.
  HANDLE WorkerThread = nullptr;
  // The languages of the package, code and display name, in list order.
  const std::vector<std::pair<std::string, std::string>>* Languages = nullptr;
  void (*SetLanguage)(const std::string& code) = nullptr;
  // Writes key=value into a section of the install log; false when no log is active.
  bool (*AddLogRecord)(const std::string& section, const std::string& key, const std::string& value) = nullptr;
  // Plug-ins register their functions with it.
  TkvEvaluator* Evaluator = nullptr;
  // Evaluation with its error box; both throw the silent abort after a failure.
  void (*CalcExpression)(TXMLObject* scope, const std::string& expression, int32_t context,
                         std::string& result) = nullptr;
};
extern TServiceLinks ServiceLinks;

// Sets InstallAborted and tells every plug-in; every step of the run stops.
void AbortInstallation();

// Zero-filled memory that plug-ins and the engine hand each other; CM_FREEMEM releases it.
void* AllocPluginMemory(size_t size);
void FreePluginMemory(void* memory);
