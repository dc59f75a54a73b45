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
