/*
 * Runs the expression evaluator through doctest cases using two subclasses. TestEvaluator adds
 * four logged test functions, a variable map and a list of names that fail to resolve.
 * BareEvaluator keeps the engine defaults and only brackets operator operands so that grouping is
 * visible. Each case calls Evaluate with an expression, a Data pointer and an output string, then
 * checks the result or the TlvEvaluatorError message that SyntaxError builds from a message, the
 * expression and a position. ErrorOf turns a failure into its message and also checks that the
 * output string was emptied.
 */
#include <doctest/doctest.h>

#include "expr/Evaluator.h"
#include "expr/lvExprEval.h"
#include "expr/EvaluatorMessages.h"

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The address of this variable tags the functions TestEvaluator registers, so its CallFunction can
// tell them apart from any others and pass those to the base class.
int gTestFunctionOwner = 0;

// The installer's language with a few test functions and optional variables, enough to
// exercise the engine for real.
class TestEvaluator : public TkvEvaluator {
public:
  std::map<std::string, std::string> Variables;  // identifier -> value
  std::vector<std::string> Unresolvable;         // identifiers that fail to resolve
  std::vector<std::string> CallLog;              // "name(arg|arg)" or "name" per call

  // The second argument is the parameter count. Join's -1 lets it take any number of arguments, or
  // none when written without parentheses.
  TestEvaluator() {
    AddFunction("Zero", 0, &gTestFunctionOwner);   // constant "z"
    AddFunction("Pair", 2, &gTestFunctionOwner);   // "a|b"
    AddFunction("Join", -1, &gTestFunctionOwner);  // arguments joined with "|", "<none>" without parentheses
    AddFunction("Boom", 1, &gTestFunctionOwner);   // throws its argument
  }

  std::string Eval(const std::string& expr) {
    std::string result;
    Evaluate(expr, nullptr, result);
    return result;
  }

protected:
  // A name listed in Unresolvable returns false, and the engine then raises an error at that
  // token. A known variable is replaced by its value. Anything else passes through unchanged, so
  // "42" stays "42".
  bool ResolveOperand(std::string& Value, void*) override {
    for (const auto& bad : Unresolvable)
      if (Value == bad) return false;
    auto it = Variables.find(Value);
    if (it != Variables.end()) Value = it->second;
    return true;
  }

  void CallFunction(const TlvFunction& Func, const std::vector<std::string>* Params,
                    std::string& Result, void* Data) override {
    if (Func.Owner != &gTestFunctionOwner) {
      TkvEvaluator::CallFunction(Func, Params, Result, Data);
      return;
    }
    std::string joined;
    if (Params)
      for (std::size_t i = 0; i < Params->size(); ++i) joined += (i ? "|" : "") + (*Params)[i];
    CallLog.push_back(Params ? Func.Name + "(" + joined + ")" : Func.Name);
    if (SameName(Func.Name, "Zero")) Result = "z";
    else if (SameName(Func.Name, "Boom")) throw std::runtime_error("boom: " + joined);
    else Result = Params ? joined : "<none>";
  }
};

// Engine defaults only: no overrides of ResolveOperand.
class BareEvaluator : public TlvEvaluator {
protected:
  // Wrapping both sides in brackets exposes the order of application; a prefix operator arrives
  // with an empty Left, as "[[,a],b]" shows.
  void ApplyOperator(const TlvOperator&, TlvOperatorArity, const std::string& Left,
                     const std::string& Right, void*, std::string& Result) override {
    Result = "[" + Left + "," + Right + "]";
  }
  void CallFunction(const TlvFunction&, const std::vector<std::string>*, std::string&,
                    void*) override {}
};

// The message of the TlvEvaluatorError raised, or "<no error: result>".
std::string ErrorOf(TestEvaluator& ev, const std::string& expr) {
  // Starting from a non-empty value lets the CHECK below prove that Evaluate clears the output on
  // failure instead of leaving it alone.
  std::string result = "untouched";
  try {
    ev.Evaluate(expr, nullptr, result);
  } catch (const TlvEvaluatorError& e) {
    CHECK(result.empty());  // left empty on failure
    return e.what();
  }
  // The result is echoed inside the marker so a test that expected an error shows what was
  // produced instead.
  return "<no error: " + result + ">";
}

}  // namespace

TEST_CASE("quoting, grouping and function calls") {
  struct Case { const char* expr; const char* result; };
  // "Pair(1, 2" yields "2": an argument list the text leaves open never calls Pair and leaves the
  // last argument as the result. Doubled quotes inside a quoted string give one quote.
  const Case cases[] = {
      {"\"say \"\"hi\"\"\"", "say \"hi\""},
      {"'a \"b\" c'", "a \"b\" c"},
      {"'6 / 4'", "6 / 4"},
      {"-(2 + 3) * 2", "-10"},
      {"  42  ", "42"},
      {"((((7))))", "7"},
      {"2>1", "1"},
      {"Zero", "z"},
      {"zero & 'x'", "zx"},
      {"Pair(1, 2)", "1|2"},
      {"Pair(1 + 1, 'a' & 'b')", "2|ab"},
      {"Pair (3,4)", "3|4"},
      {"JOIN('', '')", "|"},
      {"Join(1)", "1"},
      {"Join(1, 2, 3, 4) & '!'", "1|2|3|4!"},
      {"Join(Pair(1,2), (3))", "1|2|3"},
      {"Pair(1, 2", "2"},
      {"7 = (1 + 2 * 3)", "1"},
      {"1 or 0 and 0", "1"},
  };
  for (const Case& c : cases) {
    TestEvaluator ev;
    CAPTURE(c.expr);
    // A non-empty start shows that Evaluate replaces the output rather than appending to it.
    std::string result = "stale";
    ev.Evaluate(c.expr, nullptr, result);
    CHECK(result == c.result);
  }
}

TEST_CASE("syntax failures carry the exact message and position") {
  struct Case { const char* expr; const char* message; int position; };
  const Case cases[] = {
      {"1 xor 2", UO, 6},
      {"", EE, 1},
      {"   ", EE, 4},
      {"(", EE, 2},
      {"NOT not 1", EE, 7},
      {"1 * * 2", WA, 8},
      {"Pair(1)", NEP, 7},
      {"Pair(1, 2, 3)", TMP, 13},
      {"Pair 1", FPE, 6},
      {"Pair", FPE, 5},
      {"1 + Join", FPE, 9},
      {"Zero()", EE, 5},
      {"Join(1,,2)", EE, 7},
      {"\t1", EE, 0},  // the token-ending step back lands before the text
      {"1 + ;", EE, 4},
      {"1 $ 2", UO, 4},
      {"x = 1", CPI, 1},
      {"(x)", CPI, 2},
      {"'x' & 1", CPI, 3},
  };
  for (const Case& c : cases) {
    TestEvaluator ev;
    // With "x" unresolvable, the last three cases fail at the position just past that token: 1, 2
    // and 3.
    ev.Unresolvable = {"x"};
    CAPTURE(c.expr);
    CHECK(ErrorOf(ev, c.expr) == SyntaxError(c.message, c.expr, c.position));
  }
}

TEST_CASE("deep nesting fails with an error instead of exhausting the stack") {
  TestEvaluator ev;
  const int limit = TlvEvaluator::MaxNestingDepth;
  // The top level is depth 1, so limit - 1 groups still evaluate.
  std::string ok = std::string(static_cast<std::size_t>(limit - 1), '(') + "5";
  CHECK(ev.Eval(ok) == "5");
  std::string deep = std::string(static_cast<std::size_t>(limit), '(') + "5";
  CHECK(ErrorOf(ev, deep) == SyntaxError(NTD, deep, limit + 1));
  std::string huge(100000, '(');
  // rfind with start 0 only checks that the message begins with the nesting message, so these very
  // long inputs are not compared against an exact position.
  CHECK(ErrorOf(ev, huge).rfind(NTD, 0) == 0);
  std::string calls;
  for (int i = 0; i < 100000; ++i) calls += "Join(";
  CHECK(ErrorOf(ev, calls).rfind(NTD, 0) == 0);
}

TEST_CASE("function exceptions propagate unchanged") {
  TestEvaluator ev;
  std::string result = "stale";
  // CHECK_THROWS_WITH_AS checks both the message and the type, so the function's
  // std::runtime_error reaches the caller without being wrapped in TlvEvaluatorError.
  CHECK_THROWS_WITH_AS(ev.Evaluate("Boom('x')", nullptr, result), "boom: x",
                       std::runtime_error);
  // Functions called before a failure keep their effects.
  ev.CallLog.clear();
  // Zero runs and is logged before Pair(1) fails at position 14, the end of the text. Pair itself
  // is never called, because its argument count is rejected first.
  CHECK(ErrorOf(ev, "Zero & Pair(1)") == SyntaxError(NEP, "Zero & Pair(1)", 14));
  // This is the output from the Boom call, so a non-syntax exception also leaves it empty.
  CHECK(result.empty());
  CHECK(ev.CallLog == std::vector<std::string>{"Zero"});
  // The object keeps no state between evaluations.
  CHECK(ev.Eval("Pair(1, 2)") == "1|2");
}

TEST_CASE("functions receive their arguments and their results are operands") {
  TestEvaluator ev;
  // The "1|2" entry lets the test show that a function's output goes through ResolveOperand like
  // any other operand.
  ev.Variables = {{"v", "10"}, {"1|2", "pair"}};
  CHECK(ev.Eval("v + 1") == "11");
  CHECK(ev.Eval("(v)") == "10");
  CHECK(ev.Eval("'v'") == "10");  // quoted text is resolved too
  CHECK(ev.Eval("Pair(1, 2)") == "pair");  // the function result is resolved
  ev.CallLog.clear();
  CHECK(ev.Eval("Join(v, Zero, 'a''b')") == "10|z|a'b");
  // Zero is called while Join's arguments are gathered, so it is logged before Join.
  CHECK(ev.CallLog == std::vector<std::string>{"Zero", "Join(10|z|a'b)"});
  // An argument list left open by the end of the text never calls the function.
  ev.CallLog.clear();
  CHECK(ev.Eval("Join(7, 8") == "8");
  CHECK(ev.CallLog.empty());
}

TEST_CASE("Data reaches every virtual operation unchanged") {
  struct Probe : TlvEvaluator {
    std::vector<void*> seen;
    Probe() {
      AddOperator("+", {TlvOperatorArity::oaInfix}, 1, 0);
      AddFunction("f", 1);
    }
    bool ResolveOperand(std::string&, void* Data) override {
      seen.push_back(Data);
      return true;
    }
    void ApplyOperator(const TlvOperator&, TlvOperatorArity, const std::string& Left,
                       const std::string& Right, void* Data, std::string& Result) override {
      seen.push_back(Data);
      Result = Left + Right;
    }
    void CallFunction(const TlvFunction&, const std::vector<std::string>* Params,
                      std::string& Result, void* Data) override {
      seen.push_back(Data);
      Result = Params ? (*Params)[0] : "";
    }
  } probe;
  int marker = 0;
  std::string result;
  probe.Evaluate("f(a) + b", &marker, result);
  CHECK(result == "ab");
  // Any call the engine makes without forwarding Data would show up here as a pointer other than
  // &marker.
  REQUIRE(probe.seen.size() == 5);  // a, f, f(a), b, +
  for (void* d : probe.seen) CHECK(d == &marker);
}

TEST_CASE("the base engine leaves operands alone and uses its default sets") {
  BareEvaluator ev;
  ev.AddOperator("+", {TlvOperatorArity::oaInfix}, 1, 0);
  std::string result;
  // BareEvaluator does not override ResolveOperand, so both the bare word and the quoted text
  // arrive unchanged.
  ev.Evaluate("abc + 'x y'", nullptr, result);
  CHECK(result == "[abc,x y]");
  ev.AddOperator("~", {TlvOperatorArity::oaPrefix}, 1, 0);
  ev.Evaluate("~ a + b", nullptr, result);  // prefix: empty Left, binds to the next operand
  CHECK(result == "[[,a],b]");
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  CHECK(ev.IdentChars == CharSet("0123456789_" + letters));
  CHECK(ev.OperatorSymbolChars == CharSet("!#$%&*+-/:<=>?@\\^|~"));
  CHECK(ev.OperatorWordChars == CharSet(letters));
  CHECK(ev.QuoteChars == CharSet("\"'"));
}

TEST_CASE("a subclass may change the character sets") {
  BareEvaluator ev;
  ev.AddOperator("+", {TlvOperatorArity::oaInfix}, 1, 0);
  std::string result;
  // '%' is in the default operator symbol set, so this text cannot be read as an operand. Adding
  // '%' and '.' to IdentChars and removing '%' from the operators makes the whole of "%Dir%.x" one
  // identifier.
  CHECK_THROWS_AS(ev.Evaluate("%Dir%.x", nullptr, result), TlvEvaluatorError);
  ev.IdentChars |= CharSet("%.");
  ev.OperatorSymbolChars.reset('%');
  ev.Evaluate("%Dir%.x + 1", nullptr, result);
  CHECK(result == "[%Dir%.x,1]");
}

TEST_CASE("tables: registration order, case-insensitive lookup, priorities") {
  TestEvaluator ev;
  // The 14 operators come from TestEvaluator's base, and their indices follow registration order:
  // "<>" is 6 and "and" is 7.
  REQUIRE(ev.Operators.Count() == 14);
  CHECK(ev.Operators.Items(7).Name == "and");
  CHECK(ev.FindOperator("AND")->Index == 7);
  CHECK(ev.FindOperator("<>")->Index == 6);
  CHECK(ev.FindOperator("xor") == nullptr);
  CHECK_FALSE(ev.IsOperator(""));
  CHECK(ev.IsFunction("pAIR"));
  CHECK_FALSE(ev.IsFunction("Pai"));
  CHECK(ev.ComparePriority("*", "+") == 1);
  // ComparePriority returns a signed value, positive when the first operator ranks higher; "*"
  // over "+" gives 1.
  CHECK(ev.ComparePriority("or", "not") == -5);
  // Duplicates are accepted; the first registered wins the lookup.
  TlvOperator* dup = ev.AddOperator("AND", {TlvOperatorArity::oaPrefix}, 9, 42);
  // A duplicate name still gets the next free index, 14, after the 14 existing operators.
  CHECK(dup->Index == 14);
  CHECK(dup->Tag == 42);
  CHECK(ev.FindOperator("and")->Index == 7);
  int owner = 0;
  TlvFunction* fn = ev.AddFunction("Plug", 3, &owner);
  CHECK(ev.FindFunction("PLUG") == fn);
  CHECK(fn->Owner == &owner);
  CHECK(fn->ParamCount == 3);
  // Names fold through the code page 1251 upper-case table.
  TlvFunction* cyr = ev.AddFunction("\xC0\xC1\xA8", 0);
  CHECK(ev.FindFunction("\xE0\xE1\xB8") == cyr);
  // Lookup matches whole names only, so the two-byte prefix finds nothing.
  CHECK(ev.FindFunction("\xE0\xE1") == nullptr);
}

TEST_CASE("an empty operator or function name never matches a token") {
  TestEvaluator ev;
  ev.AddOperator("", {TlvOperatorArity::oaPrefix}, 1, 0);
  ev.AddFunction("", 0);
  // Were "" a name, an empty token would be taken for an empty prefix operator
  // (which means none) and the parser would loop forever.
  CHECK(ErrorOf(ev, ";") == SyntaxError(EE, ";", 0));
  CHECK(ErrorOf(ev, "1 + ;") == SyntaxError(EE, "1 + ;", 4));
  CHECK(ev.Eval("1 + 1") == "2");
}

TEST_CASE("arbitrary input never crashes") {
  TestEvaluator ev;
  const std::string alphabet = "()'\",+-*/=<>&! \tnotandor1a9Pair(Join(Zero.%";
  unsigned state = 12345;
  int evaluated = 0, failed = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string expr;
    // A linear congruential step with a fixed seed makes every run produce the same 20000
    // expressions. Bits 16 and up pick the length (0 to 23) and each character.
    state = state * 1103515245u + 12345u;
    const std::size_t len = (state >> 16) % 24;
    for (std::size_t k = 0; k < len; ++k) {
      state = state * 1103515245u + 12345u;
      expr += alphabet[(state >> 16) % alphabet.size()];
    }
    try {
      std::string result;
      ev.Evaluate(expr, nullptr, result);
      ++evaluated;
    } catch (const TlvEvaluatorError&) {
      ++failed;
    } catch (const std::exception&) {
      ++failed;  // division by zero and Boom are legitimate
    }
  }
  // Every expression must either evaluate or throw a std::exception, and the checks below require
  // that both outcomes occur.
  CHECK(evaluated + failed == 20000);
  CHECK(evaluated > 0);
  CHECK(failed > 0);
}
