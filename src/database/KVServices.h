// Services on a loaded package database: variables and their expansion, conditions,
// the variables the program defines itself, action scripts. Portable: the evaluator and
// the platform's variable sources are reached through hooks installed at start-up.
#pragma once

#include "database/KVClasses.h"

#include <cstdint>
#include <stdexcept>
#include <string>

// "Package database was not assigned." / "Wrong class has been specified.".
class EkvDatabaseError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// ---- evaluator hooks (null until the installer's evaluator is installed) ----

// A variable scope is a TkvMainDatabase or a TkvPackage; null stands for the main database
// that the hook's installer knows.
using TkvEvaluateExpressionHook = void (*)(TXMLObject* scope, const std::string& expression,
                                           bool expandVariables, std::string& result,
                                           int32_t extra);
using TkvEvaluateConditionHook = bool (*)(TXMLObject* scope, const std::string& condition,
                                          bool expandVariables, int32_t extra);

void SetEvaluatorHooks(TkvEvaluateExpressionHook evaluateExpression,
                       TkvEvaluateConditionHook evaluateCondition);
TkvEvaluateExpressionHook EvaluateExpressionHook();

// While off (the start), every condition counts as true.
void SetConditionsEnabled(bool enabled);
bool ConditionsEnabled();

// ---- platform hooks for typed variables (null: the default is used) ----

struct TkvVariableSources {
  // Registry string value `name` under the key path (root name + subkey); false when
  // absent or not a string.
  bool (*ReadRegString)(const std::string& keyPath, const std::string& name,
                        std::string& value) = nullptr;
  // Entry of an ini file through the ini cache; false when absent.
  bool (*ReadIniString)(const std::string& fileName, const std::string& section,
                        const std::string& key, std::string& value) = nullptr;
};
void SetVariableSources(const TkvVariableSources& sources);

// ---- objects and scopes ----

TkvMainDatabase* DatabaseOf(const TXMLObject* object);
TXMLObject* ContextOf(const TXMLObject* object);
bool IsConditionTrue(const TkvConditionObject* object);

// ---- variables ----

std::string Expand(TXMLObject* owner, const std::string& text, bool missingAsEmpty,
                   bool expandNames);
std::string ExpandVars(TXMLObject* owner, const std::string& text);

std::string GetVariable(TXMLObject* owner, const std::string& name,
                        const std::string& defaultValue);
int32_t GetVariableInt(TXMLObject* database, const std::string& name, int32_t defaultValue);
bool GetVariableBool(TXMLObject* database, const std::string& name, bool defaultValue);
void SetVariable(TXMLObject* owner, const std::string& name, const std::string& value);
void SetVariableInt(TXMLObject* database, const std::string& name, int32_t value);
void SetVariableBool(TXMLObject* database, const std::string& name, bool value);
void SetPathVariable(TXMLObject* database, const std::string& name, const std::string& path);
void SetPredefined(TXMLObject* database, const std::string& name, const std::string& value);
void SetPredefinedPath(TXMLObject* database, const std::string& name, const std::string& path);

std::string VariableValue(const TkvVariable& variable);

// Evaluates the actions of an "actions" document; the value of the first "Return(" action
// that runs, else empty.
std::string RunActions(const std::string& script, int32_t extra);
