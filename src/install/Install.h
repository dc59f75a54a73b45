// The installation engine's side of expression evaluation: the evaluator that conditions
// and computed values go through, its error box, and the silent abort that follows.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "database/KVClasses.h"
#include "expr/Evaluator.h"

// Ends the current operation after its message has already been shown.
class ESilentAbort : public std::exception {
public:
  const char* what() const noexcept override { return "Operation aborted."; }
};

// Evaluates with the installed evaluator in `scope` (null: the main database). Any failure
// is shown in the box "Expression evaluation error", owned by the user interface's active
// window, and then raises ESilentAbort.
void CalcExpression(TXMLObject* scope, const std::string& expression, bool expandVariables, int32_t context,
                    std::string& result);
// CalcExpression, then the truth of the result.
bool CalcBoolExpression(TXMLObject* scope, const std::string& expression, bool expandVariables, int32_t context);

// Makes `database` the main database and `evaluator` the evaluator of CalcExpression, and
// installs both wrappers as the database services' evaluator hooks.
void InstallEvaluatorHooks(TkvMainDatabase& database, TkvEvaluator& evaluator);
