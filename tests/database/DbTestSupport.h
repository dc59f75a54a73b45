// Shared by the database tests: fixture files and a condition hook with a known answer.
#pragma once

#include "database/KVClasses.h"
#include "database/KVServices.h"

#include <doctest/doctest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

inline std::string FixturePath(const std::string& name)
{
  // ctest passes the folder (a Windows path under Wine); a direct native run falls back
  // to the folder beside this source.
  const char* env = std::getenv("TARVEX_DB_FIXTURES");
  if (env != nullptr && *env != '\0') {
    std::string dir = env;
    const char sep = dir.find('\\') != std::string::npos ? '\\' : '/';
    return dir + sep + name;
  }
  return (std::filesystem::path(__FILE__).parent_path() / "fixtures" / name).string();
}

inline std::string ReadText(const std::string& name)
{
  std::ifstream in(FixturePath(name), std::ios::binary);
  REQUIRE_MESSAGE(in.good(), "missing fixture " << name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Loaded the way the set-up program loads a main database: merged, any root name.
inline std::unique_ptr<TkvMainDatabase> LoadMainDatabase(const std::string& xml)
{
  TXMLTag root;
  root.Parse(xml);
  auto db = TXMLObject::Create<TkvMainDatabase>(nullptr);
  db->MergeFrom(root);
  return db;
}

struct TConditionCall {
  TXMLObject* Scope;
  std::string Condition;
};

// While alive: conditions switched on (or not) and evaluated by a hook that calls "0"
// false and anything else true, recording each call; optionally an expression hook too.
// Hooks and switch are reset afterwards.
class TTestConditions {
public:
  explicit TTestConditions(bool enabled = true, TkvEvaluateExpressionHook expression = nullptr)
  {
    Calls().clear();
    SetEvaluatorHooks(expression, Evaluate);
    SetConditionsEnabled(enabled);
  }
  ~TTestConditions()
  {
    SetEvaluatorHooks(nullptr, nullptr);
    SetConditionsEnabled(false);
  }
  TTestConditions(const TTestConditions&) = delete;
  TTestConditions& operator=(const TTestConditions&) = delete;

  static std::vector<TConditionCall>& Calls()
  {
    static std::vector<TConditionCall> calls;
    return calls;
  }

private:
  static bool Evaluate(TXMLObject* scope, const std::string& condition, bool expandVariables, int32_t extra)
  {
    CHECK(expandVariables);
    CHECK(extra == 0);
    Calls().push_back({scope, condition});
    return condition != "0";
  }
};

// Every bound object under `object` with its class and position, depth first.
inline void PositionsOf(const TXMLObject& object, std::string& out)
{
  out += object.Class().ClassName() + "@" + std::to_string(object.Line) + ":" + std::to_string(object.Column) + "\n";
  if (const auto* list = dynamic_cast<const TXMLObjectList*>(&object))
    for (int i = 0; i < list->Count(); ++i) PositionsOf(*list->Items(i), out);
  for (const TXMLProp* p : object.Class().ObjectProps())
    if (p->Kind == TXMLPropKind::Object)
      if (const TXMLObject* child = p->GetObj(object)) PositionsOf(*child, out);
}

// A T loaded from `before` (if any) that then merges `document`, from its tree or bound
// while it is read: the document it writes and the positions of its objects.
template <class T> std::string MergedForm(const std::string& before, const std::string& document, bool streamed)
{
  auto object = TXMLObject::Create<T>(nullptr);
  if (!before.empty()) object->LoadFromString(before, "");
  if (streamed) {
    object->MergeFromDocument(document);
  } else {
    TXMLTag root;
    root.Parse(document);
    object->MergeFrom(root);
  }
  CHECK_FALSE(object->Merging());
  std::string out = object->SaveToString("r");
  PositionsOf(*object, out);
  return out;
}
