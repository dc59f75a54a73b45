/*
 * kvpack eval. RunEval parses its arguments and builds a main database, either empty or merged
 * from a plain XML file. It binds a TkvEvaluator to that database, sets the --var variables,
 * evaluates the expression and prints the result on standard output. EvalSynopsis and EvalHelp are
 * the command's help texts.
 */
#include "KvpackEval.h"

#include <iostream>
#include <memory>

#include "KvpackCommon.h"
#include "database/KVServices.h"
#include "expr/Evaluator.h"

const char* const EvalSynopsis = "eval [--db FILE] [--var NAME=VALUE]... [--no-expand] [--] EXPR";
const char* const EvalHelp =
    "Evaluates the expression EXPR as the setup program would and prints its value.\n"
    "\n"
    "  --db FILE          the main package database: a plain XML document as 'kvpack db'\n"
    "                     reads it (decipher a .pdb file first with 'kvpack decrypt');\n"
    "                     without it the database is empty\n"
    "  --var NAME=VALUE   sets a variable before the evaluation (may be repeated)\n"
    "  --no-expand        operands are taken as written, without expanding %Name% references\n"
    "  --                 ends the options, for an EXPR that starts with '-'\n"
    "\n"
    "Conditions of variables, features and install types are evaluated with the same\n"
    "evaluator. The variables the setup program defines at run time (folders, date,\n"
    "environment) do not exist here. Functions that need Windows (files, registry, windows,\n"
    "mutexes, message boxes) fail with a message; AskUser answers its default button when\n"
    "the variable SilentMode is 1. An evaluation error prints the evaluator's message\n"
    "(exit status 1).";

int RunEval(const std::vector<std::string>& args)
{
  std::string dbFile;
  std::vector<std::pair<std::string, std::string>> variables;
  bool expand = true;
  bool haveExpression = false;
  std::string expression;
  bool options = true;
  // After "--", no argument is treated as an option, so even "--db" would become the expression.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && arg == "--db") {
      if (i + 1 == args.size()) return Usage("eval", "--db needs a file name");
      dbFile = args[++i];
    } else if (options && arg == "--var") {
      if (i + 1 == args.size()) return Usage("eval", "--var needs NAME=VALUE");
      const std::string& assignment = args[++i];
      const size_t equals = assignment.find('=');
      // Only the first '=' splits the assignment: "A=b=c" sets A to "b=c", and "A=" sets A to an
      // empty value. "=x" is refused because its name is empty.
      if (equals == std::string::npos || equals == 0)
        return Usage("eval", "--var needs NAME=VALUE, not '" + assignment + "'");
      variables.emplace_back(assignment.substr(0, equals), assignment.substr(equals + 1));
    } else if (options && arg == "--no-expand") {
      expand = false;
    } else if (!haveExpression) {
      expression = arg;
      haveExpression = true;
    } else {
      return Usage("eval", "eval takes one EXPR (quote it as one argument)");
    }
  }
  if (!haveExpression) return Usage("eval", "eval needs an EXPR");

  // The database is created even without --db, so the expression then runs against an empty
  // database.
  auto database = TXMLObject::Create<TkvMainDatabase>(nullptr);
  if (!dbFile.empty()) {
    TXMLTag root;
    // ParseDocument has already reported the failure; its exit status is passed on unchanged.
    if (int status = ParseDocument(dbFile, root)) return status;
    database->MergeFrom(root);
  }
  TkvEvaluator evaluator;
  UseEvaluatorDirectly(*database, evaluator);
  SetConditionsEnabled(true);
  std::string result;
  try {
    // The variables are set in command-line order inside the try block, so a failing assignment is
    // reported like an evaluation error.
    for (const auto& [name, value] : variables) SetVariable(database.get(), name, value);
    evaluator.EvaluateExpression(database.get(), expression, expand, 0, result);
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return ExitBadInput;
  }
  // Output is written only on success, with a trailing newline.
  WriteStdout(result + "\n");
  return 0;
}
