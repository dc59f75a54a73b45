// Feeds arbitrary bytes to the installer's expression evaluator as an expression: it must
// answer or fail with an exception for every input, without crashing, hanging or
// undefined behaviour. Variables are expanded against a small database, references
// that loop included.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "database/KVServices.h"
#include "expr/Evaluator.h"

namespace {

const char* const kDatabase = R"(<kv2project>
  <variables>
    <var name="AppName" value="Sample"/>
    <var name="Loop" value="%Loop2%"/>
    <var name="Loop2" value="%Loop%"/>
    <var name="Hidden" value="1" condition="GetVariable('AppName') = 'Sample'"/>
  </variables>
  <features><feature id="Docs"><features><feature id="Manual"/></features></feature></features>
  <installtypes><installtype id="Full"><features><feature id="Docs"/></features></installtype></installtypes>
</kv2project>)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // A fresh database each time: SetVariable and SetInstallType change it.
  auto database = TXMLObject::Create<TkvMainDatabase>(nullptr);
  database->LoadFromString(kDatabase, "kv2project");
  TkvEvaluator evaluator;
  evaluator.RegisterFunction(&evaluator, "PluginFn", -1);  // no host: answers empty
  UseEvaluatorDirectly(*database, evaluator);
  SetConditionsEnabled(true);
  const std::string expression(reinterpret_cast<const char*>(data), size);
  for (bool expand : {true, false}) {
    std::string result;
    try {
      evaluator.EvaluateExpression(database.get(), expression, expand, 0, result);
    } catch (const std::exception&) {
    }
  }
  InstallAborted = false;
  return 0;
}
