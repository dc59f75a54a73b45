/*
 * Routes every expression and condition evaluation through one evaluator and one main database,
 * which InstallEvaluatorHooks stores in two file-level pointers. That call must come first, or
 * CalcExpression fails with its error box. CalcExpression turns any standard exception into the
 * error box and then ESilentAbort. An ESilentAbort from a nested evaluation passes through
 * unchanged, so the user sees only one box. The two hook wrappers only pass their trailing
 * argument on as the context.
 */
#include "install/Install.h"

#include <windows.h>

#include <stdexcept>

#include "database/KVServices.h"
#include "expr/EvaluatorSystem.h"
#include "lib/lvUtils2.h"

namespace {

TkvMainDatabase* gMainDatabase = nullptr;
TkvEvaluator* gEvaluator = nullptr;

[[noreturn]] void ShowEvaluationError(const std::string& message)
{
  MessageBoxCentered(ActiveWindow(), "Expression evaluation error", message, MB_OK | MB_ICONERROR);
  throw ESilentAbort();
}

void EvaluateExpressionHook(TXMLObject* scope, const std::string& expression, bool expandVariables,
                            std::string& result, int32_t extra)
{
  // The hook's trailing `extra` becomes CalcExpression's `context`, which comes before `result`.
  CalcExpression(scope, expression, expandVariables, extra, result);
}

bool EvaluateConditionHook(TXMLObject* scope, const std::string& condition, bool expandVariables, int32_t extra)
{
  return CalcBoolExpression(scope, condition, expandVariables, extra);
}

}  // namespace

void CalcExpression(TXMLObject* scope, const std::string& expression, bool expandVariables, int32_t context,
                    std::string& result)
{
  result.clear();
  try {
    if (!gEvaluator) throw std::runtime_error("The expression evaluator has not been installed.");
    // A null scope falls back to the main database.
    gEvaluator->EvaluateExpression(scope ? scope : gMainDatabase, expression, expandVariables, context, result);
  } catch (const ESilentAbort&) {
    throw;  // a nested evaluation has shown its message already
  } catch (const std::exception& error) {
    // The result is cleared again so that a partial value from the failed evaluation does not
    // survive the abort.
    result.clear();
    ShowEvaluationError(error.what());
  }
}

bool CalcBoolExpression(TXMLObject* scope, const std::string& expression, bool expandVariables, int32_t context)
{
  std::string result;
  CalcExpression(scope, expression, expandVariables, context, result);
  return IsTrueValue(result);
}

void InstallEvaluatorHooks(TkvMainDatabase& database, TkvEvaluator& evaluator)
{
  gMainDatabase = &database;
  gEvaluator = &evaluator;
  SetEvaluatorHooks(EvaluateExpressionHook, EvaluateConditionHook);
}
