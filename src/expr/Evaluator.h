// The installer's expression evaluator: the operators and functions of the installer
// language, operands read through the package database's variables, and the functions
// that user-interface plug-ins register. Portable: what needs Windows (files, registry,
// message boxes, windows, mutexes) is installed through hooks at start-up; without them
// such a function fails with EFunctionUnavailable.
#pragma once

#include "database/KVClasses.h"
#include "expr/lvExprEval.h"
#include "tarvex_plugin.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>


// The engine's abort request: set by AbortInstall; every loop of the installation run
// stops when it is set.
extern std::atomic<bool> InstallAborted;

// The Data of every installer evaluation.
struct TkvEvalData {
  TXMLObject* Database = nullptr;  // variable scope: a TkvMainDatabase or a TkvPackage
  bool ExpandVariables = false;    // every operand goes through the variables' expansion
  int32_t Context = 0;             // the caller's value, handed to plug-in functions
};

// An arithmetic fault of an operator ("Floating point division by zero").
class EMathError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A built-in function that this platform does not provide ("The function X needs Windows.").
class EFunctionUnavailable : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

enum class TkvAskButtons : uint8_t { abOk, abOkCancel, abYesNo, abYesNoCancel, abRetryCancel, abAbortRetryIgnore };
enum class TkvAskIcon : uint8_t { aiNone, aiInfo, aiWarning, aiError, aiQuestion };

// A built-in function computed by the platform: the argument values in, the result out.
using TkvSystemFunction = std::string (*)(const std::vector<std::string>& args);

// Services of the platform and of the engine's other parts; a null member is a service
// that is not there (yet).
struct TkvEvaluatorHooks {
  // The user's decimal separator, with which computed numbers are written and which
  // numbers may use when read; "." without it.
  char (*DecimalSeparator)() = nullptr;
  // Around every function call: no system dialog for a missing disk or an unready drive.
  // The first returns the mode to restore.
  uint32_t (*SuppressCriticalErrors)() = nullptr;
  void (*RestoreErrorMode)(uint32_t previous) = nullptr;
  // Shows the question and returns the answer word ("ok", "cancel", "yes", ...).
  std::string (*AskUser)(const std::string& caption, const std::string& text, TkvAskButtons buttons,
                         TkvAskIcon icon) = nullptr;
  // Plug-in host: an event to every plug-in; an event to one plug-in, with its answer;
  // the release of memory that a plug-in obtained from the host.
  void (*SendEvent)(int32_t event, intptr_t p, intptr_t q) = nullptr;
  intptr_t (*SendEventTo)(void* plugin, int32_t event, intptr_t p, intptr_t q) = nullptr;
  void (*FreeMemory)(void* memory) = nullptr;
  // The engine's change of the current language: its variables, the message boxes'
  // caption and the plug-ins.
  void (*SetLanguage)(TkvMainDatabase& database, const std::string& code) = nullptr;
};

class TkvEvaluator : public TlvEvaluator {
public:
  // The built-in functions in registration order, which fixes their IDs.
  enum TkvBuiltin : int {
    bfIif, bfFilePath, bfFileName, bfNormalPath, bfFileVersion, bfFileDate, bfFileExists,
    bfFolderExists, bfCompareVersion, bfCompareDate, bfCompareText, bfRegKeyExists,
    bfRegParamExists, bfRegParam, bfAskUser, bfSubStr, bfFindSubStr, bfLength, bfFileSize,
    bfRound, bfRenameFile, bfActiveInstallType, bfFeatureEnabled, bfDotNetInstalled, bfReturn,
    bfAbortInstall, bfSuspendInstall, bfResumeInstall, bfSetVariable, bfGetVariable,
    bfSetLanguage, bfSetInstallType, bfHasAdminRights, bfParseText, bfShortFileName,
    bfWindowExists, bfMutexExists, bfFeatureSize,
    BuiltinCount
  };

  TkvEvaluator();

  TkvEvaluatorHooks Hooks;

  // Line breaks are removed anywhere in the text, quoted text included.
  void EvaluateExpression(TXMLObject* database, const std::string& expression, bool expandVariables,
                          int32_t context, std::string& result);
  // A plug-in's function; 0 (nothing registered) for an empty name or one that is taken.
  int RegisterFunction(void* owner, const std::string& name, int paramCount);
  // The platform's computation of a built-in function that needs it; false for any other
  // name.
  bool SetSystemFunction(const std::string& name, TkvSystemFunction function);

protected:
  bool ResolveOperand(std::string& Value, void* Data) override;
  void ApplyOperator(const TlvOperator& Op, TlvOperatorArity Arity, const std::string& Left,
                     const std::string& Right, void* Data, std::string& Result) override;
  void CallFunction(const TlvFunction& Func, const std::vector<std::string>* Params, std::string& Result,
                    void* Data) override;

private:
  std::string FormatNumber(long double value) const;
  // The numeric value of an operand; 0 when it is no number.
  long double Number(const std::string& text) const;
  void CallBuiltin(int index, const std::string& name, const std::vector<std::string>& args,
                   const TkvEvalData& data, std::string& result);
  void CallPluginFunction(const TlvFunction& func, const std::vector<std::string>* params,
                          const TkvEvalData& data, std::string& result);
  std::string AskUser(const std::vector<std::string>& args, const TkvEvalData& data);

  std::array<TkvSystemFunction, BuiltinCount> systemFunctions_{};
};

// A number as the language writes it: the general format with 15 significant digits,
// `separator` as the decimal separator.
std::string FormatFloat(long double value, char separator);

// For tools and tests that run without the installation engine: `evaluator`, with
// `database` as the main database, becomes the database services' evaluator; failures
// propagate as exceptions instead of being shown.
void UseEvaluatorDirectly(TkvMainDatabase& database, TkvEvaluator& evaluator);
