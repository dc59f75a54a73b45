#include "ExpressionCheck.h"

#include <cctype>
#include <cstdlib>

#include "expr/Evaluator.h"

// The installer's evaluator with its operators and functions, giving every value as empty:
// what it reads is the syntax alone.
class TSyntaxEvaluator : public TkvEvaluator {
public:
  std::vector<std::string> Assigned;

protected:
  bool ResolveOperand(std::string& /*Value*/, void* /*Data*/) override { return true; }
  void ApplyOperator(const TlvOperator& /*Op*/, TlvOperatorArity /*Arity*/, const std::string& /*Left*/,
                     const std::string& /*Right*/, void* /*Data*/, std::string& Result) override
  {
    Result.clear();
  }
  void CallFunction(const TlvFunction& Func, const std::vector<std::string>* Params, std::string& Result,
                    void* /*Data*/) override
  {
    if (Func.Index == bfSetVariable && Params != nullptr && !Params->empty() && !Params->front().empty())
      Assigned.push_back(Params->front());
    Result.clear();
  }
};

namespace {

// The message's own text and the position the evaluator reports after it.
void SplitMessage(const std::string& message, std::string& text, int& position)
{
  text = message.substr(0, message.find('\r'));
  const size_t at = message.rfind("Position: ");
  position = at == std::string::npos ? 0 : std::atoi(message.c_str() + at + 10);
}

// The name written before the "(" at `position` (from 1), if that is where the reading stopped.
std::string CalledName(const std::string& text, int position, const TCharSet& identChars)
{
  if (position < 2 || static_cast<size_t>(position) > text.size() || text[size_t(position) - 1] != '(') return "";
  size_t end = size_t(position) - 1;
  while (end > 0 && text[end - 1] == ' ') --end;
  size_t start = end;
  while (start > 0 && identChars.test(static_cast<unsigned char>(text[start - 1]))) --start;
  const std::string name = text.substr(start, end - start);
  const bool word = !name.empty() && (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_');
  return word ? name : "";
}

}  // namespace

TExpressionChecker::TExpressionChecker() : evaluator_(std::make_unique<TSyntaxEvaluator>()) {}

TExpressionChecker::~TExpressionChecker() = default;

TExpressionCheck TExpressionChecker::Check(const std::string& expression)
{
  std::string text;
  for (const char c : expression)
    if (c != '\r' && c != '\n') text += c;
  TExpressionCheck check;
  for (;;) {
    evaluator_->Assigned.clear();
    try {
      std::string ignored;
      evaluator_->Evaluate(text, nullptr, ignored);
      check.AssignedVariables = evaluator_->Assigned;
      return check;
    } catch (const TlvEvaluatorError& error) {
      SplitMessage(error.what(), check.Error, check.Position);
      // "Name(" reads as an operand and a stray "(" when no function has the name.
      const std::string name = CalledName(text, check.Position, evaluator_->IdentChars);
      if (check.Error != "Operator expected." || name.empty() || evaluator_->IsOperator(name) ||
          evaluator_->RegisterFunction(nullptr, name, -1) == 0)
        return check;
      check.UnknownFunctions.push_back(name);
      check.Error.clear();
      check.Position = 0;
    }
  }
}
