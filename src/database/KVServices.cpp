#include "database/KVServices.h"

#include "lib/lvInProgress.h"
#include "lib/lvStrUtils.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>

namespace {

TkvEvaluateExpressionHook expressionHook = nullptr;
TkvEvaluateConditionHook conditionHook = nullptr;
bool conditionsEnabled = false;
TkvVariableSources variableSources;

// Process-wide on purpose: expansion runs on one thread at a time, and a reference cycle
// must be caught whichever path it takes.
int32_t expandDepth = 0;
constexpr int32_t MaxExpandDepth = 100;

// The work one outermost expansion may do, nested ones included: references that branch
// (a value naming a variable twice, or variables of one name whose conditions expand it)
// would take exponential time and memory well within the depth limit. Legitimate work
// grows with the texts there are to expand, so every distinct text expanded widens the
// budget by a generous multiple of its length; expanding the same texts over and over, as
// runaway branching does, widens it no further.
constexpr int64_t BaseLookUps = 10000;
constexpr int64_t BaseBytes = 16 * 1024 * 1024;
constexpr int64_t WorkPerTextByte = 64;

struct TExpandWork {
  int64_t LookUps = 0;
  int64_t Bytes = 0;
  int64_t TextBytes = 0;            // length of the distinct texts expanded
  std::unordered_set<size_t> Texts;  // their hashes

  void Count(const std::string& text)
  {
    if (Texts.insert(std::hash<std::string>()(text)).second)
      TextBytes += static_cast<int64_t>(text.size());
  }
  bool OverBudget() const
  {
    const int64_t widening = WorkPerTextByte * TextBytes;
    return LookUps > BaseLookUps + widening || Bytes > BaseBytes + widening;
  }
};
TExpandWork expandWork;

class TExpandDepth {
public:
  explicit TExpandDepth(const std::string& text)
  {
    if (++expandDepth == 1)
      expandWork = TExpandWork();
    expandWork.Count(text);
  }
  ~TExpandDepth() { --expandDepth; }
  TExpandDepth(const TExpandDepth&) = delete;
  TExpandDepth& operator=(const TExpandDepth&) = delete;
  bool TooDeep() const { return expandDepth > MaxExpandDepth || expandWork.OverBudget(); }
};

std::string InfiniteReference(const std::string& text)
{
  return "***** Infinite reference in the string \"" + text + "\" *****";
}

// A nested condition evaluation deeper than this counts as false, so that conditions
// reading other objects cannot exhaust the stack.
constexpr int MaxConditionDepth = 100;

// The scopes that hold variables; anything else is a caller's error.
void CheckScope(const TXMLObject* owner)
{
  if (owner == nullptr)
    throw EkvDatabaseError("Package database was not assigned.");
  if (dynamic_cast<const TkvMainDatabase*>(owner) == nullptr &&
      dynamic_cast<const TkvPackage*>(owner) == nullptr)
    throw EkvDatabaseError("Wrong class has been specified.");
}

TkvMainDatabase* MainOfPackage(const TkvPackage& package)
{
  TXMLObject* list = package.Owner();
  return list != nullptr ? dynamic_cast<TkvMainDatabase*>(list->Owner()) : nullptr;
}

TkvVariable* FindIn(const TkvVariables* variables, const std::string& name)
{
  return variables != nullptr ? variables->FindParam(name) : nullptr;
}

// A package's own variables first, then the main database's.
TkvVariable* LookUp(TXMLObject* owner, const std::string& name)
{
  if (auto* db = dynamic_cast<TkvMainDatabase*>(owner))
    return FindIn(db->Variables.get(), name);
  auto& package = dynamic_cast<TkvPackage&>(*owner);
  if (TkvVariable* v = FindIn(package.Variables.get(), name))
    return v;
  TkvMainDatabase* db = MainOfPackage(package);
  return db != nullptr ? FindIn(db->Variables.get(), name) : nullptr;
}

// New variables go to the main database; a package outside any database keeps its own.
TkvVariables* ListForNewVariables(TXMLObject* owner)
{
  if (auto* db = dynamic_cast<TkvMainDatabase*>(owner))
    return db->Variables.get();
  auto& package = dynamic_cast<TkvPackage&>(*owner);
  TkvMainDatabase* db = MainOfPackage(package);
  return db != nullptr ? db->Variables.get() : package.Variables.get();
}

}  // namespace

// ---- hooks and switches ----

void SetEvaluatorHooks(TkvEvaluateExpressionHook evaluateExpression,
                       TkvEvaluateConditionHook evaluateCondition)
{
  expressionHook = evaluateExpression;
  conditionHook = evaluateCondition;
}

TkvEvaluateExpressionHook EvaluateExpressionHook()
{
  return expressionHook;
}

void SetConditionsEnabled(bool enabled)
{
  conditionsEnabled = enabled;
}

bool ConditionsEnabled()
{
  return conditionsEnabled;
}

void SetVariableSources(const TkvVariableSources& sources)
{
  variableSources = sources;
}

// ---- objects and scopes ----

TkvMainDatabase* DatabaseOf(const TXMLObject* object)
{
  for (const TXMLObject* o = object; o != nullptr; o = o->Owner())
    if (auto* db = dynamic_cast<const TkvMainDatabase*>(o))
      return const_cast<TkvMainDatabase*>(db);
  return nullptr;
}

TXMLObject* ContextOf(const TXMLObject* object)
{
  for (const TXMLObject* o = object; o != nullptr; o = o->Owner()) {
    if (dynamic_cast<const TkvPackage*>(o) != nullptr || dynamic_cast<const TkvMainDatabase*>(o) != nullptr)
      return const_cast<TXMLObject*>(o);
    if (auto* component = dynamic_cast<const TkvComponent*>(o)) {
      TkvMainDatabase* db = DatabaseOf(component);
      if (db != nullptr && db->Packages != nullptr)
        if (TkvPackage* package = db->Packages->FindByFileName(component->Package))
          return package;
    }
  }
  return nullptr;
}

bool IsConditionTrue(const TkvConditionObject* object)
{
  if (!conditionsEnabled || object->Condition.empty() || conditionHook == nullptr)
    return true;
  // A condition that reads its own object (through a function call, which the expansion
  // depth does not see) finds it false instead of recursing.
  using TEvaluating = TInProgress<TkvConditionObject>;
  if (TEvaluating::Contains(*object) || TEvaluating::Depth() >= MaxConditionDepth)
    return false;
  TEvaluating evaluating(*object);
  return conditionHook(ContextOf(object), object->Condition, true, 0);
}

TkvVariable* TkvVariables::FindParam(const std::string& name) const
{
  for (int i = 0; i < Count(); ++i) {
    TkvVariable* v = Items(i);
    if (v != nullptr && v->VarType != TkvVarType::vtEnvVar && SameTextAscii(v->Name, name) &&
        IsConditionTrue(v))
      return v;
  }
  return nullptr;
}

// ---- variables ----

std::string Expand(TXMLObject* owner, const std::string& text, bool missingAsEmpty, bool expandNames)
{
  if (text.empty())
    return {};
  TExpandDepth depth(text);
  if (depth.TooDeep())
    return InfiniteReference(text);

  enum class TState { Plain, Percent, Bar, Hash };
  TState state = TState::Plain;
  std::string result;
  std::string name;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (state) {
      case TState::Plain:
        if (c == '#') {
          name.clear();
          state = TState::Hash;
        } else if (c == '%' && expandNames) {
          name.clear();
          state = TState::Percent;
        } else if (c == '|' && expandNames) {
          state = TState::Bar;
        } else {
          result += c;
        }
        break;
      case TState::Percent:
        if (c == '%') {
          if (name.empty()) {
            result += '%';
          } else {
            ++expandWork.LookUps;
            const std::string value = GetVariable(owner, name, missingAsEmpty ? std::string() : "%" + name + "%");
            expandWork.Bytes += static_cast<int64_t>(value.size());
            if (expandWork.OverBudget())
              return InfiniteReference(text);
            result += value;
          }
          state = TState::Plain;
        } else {
          name += c;
        }
        break;
      case TState::Bar:
        state = TState::Plain;
        if (c == '|') {
          result += "\r\n";
        } else {
          result += '|';
          --i;  // the byte is read again as plain text
        }
        break;
      case TState::Hash:
        if (c == '#') {
          result += name.empty() ? "#" : "#" + name + "#";
          state = TState::Plain;
        } else {
          name += c;
        }
        break;
    }
  }
  switch (state) {
    case TState::Plain: break;
    case TState::Percent: result += "%" + name; break;
    case TState::Bar: result += '|'; break;
    case TState::Hash: result += "#" + name; break;
  }
  return result;
}

std::string ExpandVars(TXMLObject* owner, const std::string& text)
{
  return Expand(owner, text, false, true);
}

std::string VariableValue(const TkvVariable& variable)
{
  TXMLObject* list = variable.Owner();
  TXMLObject* scope = list != nullptr ? list->Owner() : nullptr;
  std::string value;
  switch (variable.VarType) {
    case TkvVarType::vtNormal:
    case TkvVarType::vtEnvVar:
      return variable.Value;
    case TkvVarType::vtReg:
      if (variableSources.ReadRegString != nullptr &&
          variableSources.ReadRegString(ExpandVars(scope, variable.RegKey), ExpandVars(scope, variable.RegParam),
                                        value))
        return value;
      return variable.DefValue;
    case TkvVarType::vtIni:
      if (variableSources.ReadIniString != nullptr &&
          variableSources.ReadIniString(ExpandVars(scope, variable.IniFile), ExpandVars(scope, variable.IniSection),
                                        ExpandVars(scope, variable.IniParam), value))
        return value;
      return variable.DefValue;
  }
  return variable.Value;
}

std::string GetVariable(TXMLObject* owner, const std::string& name, const std::string& defaultValue)
{
  if (name.empty())
    return {};
  CheckScope(owner);
  const TkvVariable* variable = LookUp(owner, name);
  std::string result = variable != nullptr ? VariableValue(*variable) : defaultValue;
  const TkvFlags flags = variable != nullptr ? variable->Flags : 0;
  if ((flags & FlagBit(TkvFlag::dont_parse)) != 0)
    return result;
  // A value that is its own reference (also the default Expand passes) stays as it is.
  if (SameTextAscii(result, "%" + name + "%"))
    return result;
  return Expand(owner, result, false, (flags & FlagBit(TkvFlag::dont_parse_identifiers)) == 0);
}

int32_t GetVariableInt(TXMLObject* database, const std::string& name, int32_t defaultValue)
{
  return StrToIntDefault(GetVariable(database, name, std::to_string(defaultValue)), defaultValue);
}

bool GetVariableBool(TXMLObject* database, const std::string& name, bool defaultValue)
{
  return (GetVariableInt(database, name, defaultValue ? 1 : 0) & 0xFF) != 0;
}

void SetVariable(TXMLObject* owner, const std::string& name, const std::string& value)
{
  if (name.empty())
    return;
  CheckScope(owner);
  // The look-up only finds variables whose condition holds.
  if (TkvVariable* variable = LookUp(owner, name)) {
    variable->Value = value;
    return;
  }
  TkvVariables* list = ListForNewVariables(owner);
  if (list == nullptr)
    return;
  auto variable = TXMLObject::Create<TkvVariable>(list);
  variable->Name = name;
  variable->Value = value;
  list->Add(std::move(variable));
}

void SetVariableInt(TXMLObject* database, const std::string& name, int32_t value)
{
  SetVariable(database, name, std::to_string(value));
}

void SetVariableBool(TXMLObject* database, const std::string& name, bool value)
{
  SetVariable(database, name, value ? "1" : "0");
}

void SetPathVariable(TXMLObject* database, const std::string& name, const std::string& path)
{
  std::string trimmed = Trim(path);
  if (!trimmed.empty() && trimmed.back() == '\\')
    trimmed.pop_back();
  SetVariable(database, name, trimmed);
}

namespace {

void MarkPredefined(TXMLObject* database, const std::string& name)
{
  if (TkvVariable* variable = LookUp(database, name))
    variable->Predefined = true;
}

}  // namespace

void SetPredefined(TXMLObject* database, const std::string& name, const std::string& value)
{
  if (name.empty())
    return;
  SetVariable(database, name, value);
  MarkPredefined(database, name);
}

void SetPredefinedPath(TXMLObject* database, const std::string& name, const std::string& path)
{
  if (name.empty())
    return;
  SetPathVariable(database, name, path);
  MarkPredefined(database, name);
}

std::string RunActions(const std::string& script, int32_t extra)
{
  auto actions = TXMLObject::Create<TkvActions>(nullptr);
  actions->LoadFromString(script, "actions");
  for (int i = 0; i < actions->Count(); ++i) {
    const TkvAction* action = actions->Items(i);
    if (action == nullptr || !IsConditionTrue(action))
      continue;
    const std::string expression = Trim(action->Expression);
    std::string value;
    if (expressionHook != nullptr)
      expressionHook(nullptr, expression, true, value, extra);
    if (SameTextAscii(expression.substr(0, 7), "Return("))
      return value;
  }
  return {};
}
