// Expressions of a project read as the setup program will read them, without evaluating
// anything: no function runs and no operand is expanded, so a build can check every
// condition on any machine.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct TExpressionCheck {
  std::string Error;  // the evaluator's message (its first line); empty when the expression reads
  int Position = 0;   // where the evaluator stopped, from 1, line breaks left out
  // Names called as functions that the setup program does not know: a plug-in may register
  // them at run time, and the rest of the expression is read as if one had.
  std::vector<std::string> UnknownFunctions;
  // Names given to SetVariable as written text.
  std::vector<std::string> AssignedVariables;
};

class TSyntaxEvaluator;

// Reads the expressions of one project. A name found to be an unknown function counts as a
// function from then on, so it is reported where it is first called.
class TExpressionChecker {
public:
  TExpressionChecker();
  ~TExpressionChecker();
  TExpressionChecker(const TExpressionChecker&) = delete;
  TExpressionChecker& operator=(const TExpressionChecker&) = delete;
  TExpressionCheck Check(const std::string& expression);

private:
  std::unique_ptr<TSyntaxEvaluator> evaluator_;
};
