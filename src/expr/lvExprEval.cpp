/*
 * A generic infix expression evaluator over text values: a table of named operators with arity and
 * priority, a table of named functions with parameter counts, and a character-level parser that
 * reduces while it reads. Parse walks the text as a state machine (operand expected, operand being
 * read, operand read, operator being read, function name read) and recurses at every opening
 * parenthesis. Each level returns at its closing parenthesis or at the end of the text. Operand
 * text goes through the virtual ResolveOperand, operators through ApplyOperator and functions
 * through CallFunction, so a derived class supplies the meaning while this code supplies syntax,
 * precedence and errors. The parser's own errors throw TlvEvaluatorError with the expression and
 * the 1-based position.
 */
#include "expr/lvExprEval.h"

#include "lib/lvInProgress.h"

#include <cstddef>

namespace {

const char* const kExpressionExpected = "Expression expected.";
const char* const kCannotParseIdentifier = "Cannot parse identifier.";
const char* const kNotEnoughParameters = "Not enough parameters.";
const char* const kTooManyParameters = "Too many parameters.";
const char* const kOperatorExpected = "Operator expected.";
const char* const kFunctionParametersExpected = "Function parameters expected.";
const char* const kQuoteInUnquoted =
    "You may not use the quotation mark symbols in an expression that is not enclosed by "
    "quotation marks itself.";
const char* const kClosingQuoteExpected = "Closing quotation mark is expected.";
const char* const kWrongArity =
    "Wrong operator arity (for example binary operator is used as unary).";
const char* const kUnknownOperator = "Unknown operator.";
const char* const kNestedTooDeeply = "Expression is nested too deeply.";

TCharSet Range(TCharSet set, char from, char to) {
  // An int counter, so a range ending at character 255 still ends the loop instead of wrapping an
  // unsigned char back to 0.
  for (int c = static_cast<unsigned char>(from); c <= static_cast<unsigned char>(to); ++c)
    set.set(static_cast<std::size_t>(c));
  return set;
}

}  // namespace

// Only the first character decides: "1" and "10" are true, while "0", "" and "true" are false.
bool IsTrueValue(const std::string& text) { return !text.empty() && text[0] == '1'; }

TlvOperator* TlvOperatorList::Add(const std::string& Name, TlvOperatorAritySet Arity,
                                  int Priority, int Tag) {
  auto op = std::make_unique<TlvOperator>();
  // Index is the position in the list; ID comes from a separate counter.
  op->Index = Count();
  op->ID = nextID_++;
  op->Name = Name;
  op->Arity = Arity;
  op->Priority = Priority;
  op->Tag = Tag;
  items_.push_back(std::move(op));
  return items_.back().get();
}

// An empty name never matches: an empty token must not count as an operator, or
// the parser would stop advancing.
TlvOperator* TlvOperatorList::Find(const std::string& Name) const {
  if (Name.empty()) return nullptr;
  // The first match wins, so an operator added later under an existing name is never found.
  for (const auto& op : items_)
    if (SameName(op->Name, Name)) return op.get();
  return nullptr;
}

TlvFunction* TlvFunctionList::Add(const std::string& Name, int ParamCount, void* Owner) {
  auto fn = std::make_unique<TlvFunction>();
  fn->Index = Count();
  fn->ID = nextID_++;
  fn->Name = Name;
  fn->ParamCount = ParamCount;
  fn->Owner = Owner;
  items_.push_back(std::move(fn));
  return items_.back().get();
}

TlvFunction* TlvFunctionList::Find(const std::string& Name) const {
  if (Name.empty()) return nullptr;
  // As with operators, an earlier function shadows a later one of the same name.
  for (const auto& fn : items_)
    if (SameName(fn->Name, Name)) return fn.get();
  return nullptr;
}

TlvEvaluator::TlvEvaluator() {
  // Letters belong both to identifiers and to word operators: right after an operand a letter
  // starts a word operator, anywhere else it starts an identifier token.
  IdentChars = Range(Range(Range(CharSet("_"), '0', '9'), 'A', 'Z'), 'a', 'z');
  OperatorSymbolChars = CharSet("!#$%&*+-/:<=>?@\\^|~");
  OperatorWordChars = Range(Range(TCharSet(), 'A', 'Z'), 'a', 'z');
  QuoteChars = CharSet("\"'");
}

TlvOperator* TlvEvaluator::AddOperator(const std::string& Name, TlvOperatorAritySet Arity,
                                       int Priority, int Tag) {
  return Operators.Add(Name, Arity, Priority, Tag);
}

TlvFunction* TlvEvaluator::AddFunction(const std::string& Name, int ParamCount, void* Owner) {
  return Functions.Add(Name, ParamCount, Owner);
}

int TlvEvaluator::ComparePriority(const std::string& A, const std::string& B) const {
  const TlvOperator* a = FindOperator(A);
  const TlvOperator* b = FindOperator(B);
  // A name that is no operator counts as priority 0; a positive result means A binds tighter than
  // B.
  return (a ? a->Priority : 0) - (b ? b->Priority : 0);
}

// Leaves the text unchanged and accepts it; an override that returns false makes the parser fail
// with Cannot parse identifier.
bool TlvEvaluator::ResolveOperand(std::string& /*Value*/, void* /*Data*/) { return true; }

// Shared by all recursion levels: the cursor index and the 1-based position counter.
struct TlvEvaluator::Cursor {
  const std::string& Expression;
  std::ptrdiff_t Index = 0;
  // Moves together with Index, so it always equals Index + 1 and gives the current character's
  // 1-based place.
  int Position = 1;

  bool AtEnd() const { return Index >= static_cast<std::ptrdiff_t>(Expression.size()); }
  unsigned char Char() const {
    return static_cast<unsigned char>(Expression[static_cast<std::size_t>(Index)]);
  }
  // The character after the current one, or 0 past the end.
  unsigned char Next() const {
    std::size_t n = static_cast<std::size_t>(Index + 1);
    return n < Expression.size() ? static_cast<unsigned char>(Expression[n]) : 0;
  }
  // StepBack makes the main loop's unconditional Advance land on the same character again, so that
  // a new state re-reads it.
  void Advance() { ++Index; ++Position; }
  void StepBack() { --Index; --Position; }

  [[noreturn]] void Fail(const char* message) const {
    throw TlvEvaluatorError(std::string(message) + "\r\n\r\nExpression: " + Expression +
                            "\r\nPosition: " + std::to_string(Position));
  }
};

void TlvEvaluator::Evaluate(const std::string& Expression, void* Data, std::string& Result) {
  // Cleared first, so if parsing throws, Result is left empty instead of keeping an older value.
  Result.clear();
  Cursor cur{Expression};
  std::string value;
  Parse(cur, value, Data, nullptr);
  Result = std::move(value);
}

std::string TlvEvaluator::Apply(Cursor& cur, const std::string& Name, TlvOperatorArity Arity,
                                const std::string& Left, const std::string& Right, void* Data) {
  const TlvOperator* op = FindOperator(Name);
  if (!op) cur.Fail(kUnknownOperator);
  // Arity is checked only when the operator is applied, so a name that is valid for one arity
  // fails here when used with the other.
  if (!op->Arity.Contains(Arity)) cur.Fail(kWrongArity);
  std::string result;
  ApplyOperator(*op, Arity, Left, Right, Data, result);
  return result;
}

void TlvEvaluator::Parse(Cursor& cur, std::string& Result, void* Data,
                         const TlvFunction* CurrentFunction) {
  // Levels of every evaluation running in this thread count, also of those that operands
  // start (a condition reached through a variable): one budget bounds the whole stack.
  TInProgress<Cursor> level(cur);
  if (TInProgress<Cursor>::Depth() > MaxNestingDepth) cur.Fail(kNestedTooDeeply);

  std::string Token;
  int State = 0;
  // HaveOperand tells state 3 whether the operator just read is prefix or infix. TokenStarted is
  // also set by an opening quote, so "" is a valid empty operand, while an empty unquoted token is
  // an error.
  bool HaveOperand = false, TokenStarted = false, InQuote = false, Done = false;
  unsigned char QuoteChar = 0;
  std::string UnaryOp, Op1, Op2;  // empty: none pending
  std::string Operand1, Operand2, Operand3;
  const TlvFunction* PendingFunction = nullptr;
  // The character class that state 3 collects, chosen by the first character after an operand.
  const TCharSet* ScanSet = &OperatorSymbolChars;
  // The argument values of CurrentFunction, collected at each comma and at the closing
  // parenthesis.
  std::vector<std::string> Args;

  auto resolve = [&](std::string& value) {
    if (!ResolveOperand(value, Data)) cur.Fail(kCannotParseIdentifier);
  };
  // At most two infix operators wait; a third is resolved by priority right away.
  auto pushOperand = [&](std::string value) {
    // A pending prefix operator binds to this one operand only, before any infix operator is
    // applied.
    if (!UnaryOp.empty()) {
      value = Apply(cur, UnaryOp, TlvOperatorArity::oaPrefix, std::string(), value, Data);
      UnaryOp.clear();
    }
    if (!Op2.empty()) Operand3 = std::move(value);
    else if (!Op1.empty()) Operand2 = std::move(value);
    else Operand1 = std::move(value);
    // When Op1 ranks lower than Op2, the right pair is computed first. For 1+2*3, with * of higher
    // priority, Operand2 becomes 6 and + waits. With equal priority the left pair goes first, so
    // 1-2-3 gives (1-2)-3.
    if (!Op2.empty()) {
      if (ComparePriority(Op1, Op2) < 0) {
        Operand2 = Apply(cur, Op2, TlvOperatorArity::oaInfix, Operand2, Operand3, Data);
      } else {
        Operand1 = Apply(cur, Op1, TlvOperatorArity::oaInfix, Operand1, Operand2, Data);
        Op1 = Op2;
        Operand2 = Operand3;
      }
      Op2.clear();
      Operand3.clear();
    }
  };
  auto reduce = [&]() {
    // Folds the last waiting infix operator, so Operand1 holds the whole value before an argument
    // is taken or Parse returns.
    if (!Op1.empty()) {
      Operand1 = Apply(cur, Op1, TlvOperatorArity::oaInfix, Operand1, Operand2, Data);
      Op1.clear();
      Operand2.clear();
    }
  };
  auto operandComplete = [&]() {
    // Every operand goes through ResolveOperand, a quoted text or a parenthesized result included.
    resolve(Token);
    pushOperand(Token);
    TokenStarted = false;
    HaveOperand = true;
    State = 2;
  };
  auto checkParamCount = [&](const TlvFunction& fn) {
    // -1 accepts any number of arguments.
    if (fn.ParamCount == -1) return;
    if (Args.size() < static_cast<std::size_t>(fn.ParamCount)) cur.Fail(kNotEnoughParameters);
    if (Args.size() > static_cast<std::size_t>(fn.ParamCount)) cur.Fail(kTooManyParameters);
  };

  while (!cur.AtEnd() && !Done) {
    const unsigned char c = cur.Char();
    switch (State) {
      case 0:  // an operand is expected
        if (c == ' ') {
        } else if (OperatorSymbolChars.test(c)) {
          HaveOperand = false;
          cur.StepBack();
          State = 2;  // read through states 2 and 3 as a prefix operator
        } else if (QuoteChars.test(c)) {
          Token.clear();
          QuoteChar = c;
          InQuote = true;
          TokenStarted = true;
          State = 1;
        } else if (c == '(') {
          cur.Advance();
          // The inner Parse consumes up to and past the matching ')'; the StepBack after
          // operandComplete offsets the loop's Advance.
          Parse(cur, Token, Data, nullptr);
          operandComplete();
          cur.StepBack();
        } else {
          // Anything else starts an unquoted token. A character that cannot start one, such as ','
          // or ')', reaches state 1 with an empty token and fails there.
          Token.clear();
          cur.StepBack();
          State = 1;
        }
        break;

      case 1:  // an operand token is being read
        if (QuoteChars.test(c)) {
          if (!InQuote) cur.Fail(kQuoteInUnquoted);
          if (c != QuoteChar) {
            Token += static_cast<char>(c);
          } else if (cur.Next() == QuoteChar) {
            Token += static_cast<char>(c);  // a doubled mark stands for itself
            cur.Advance();
          } else {
            InQuote = false;
            operandComplete();
          }
        } else if (InQuote || IdentChars.test(c)) {
          Token += static_cast<char>(c);
          TokenStarted = true;
        } else {
          cur.StepBack();
          // The token ended at the character stepped back to. A word operator becomes the pending
          // prefix, and two in a row fail. A known function waits for its arguments. Any other
          // started text is an operand.
          if (IsOperator(Token)) {
            if (!UnaryOp.empty()) cur.Fail(kExpressionExpected);
            HaveOperand = false;
            UnaryOp = Token;
            State = 0;
          } else if (const TlvFunction* fn = FindFunction(Token)) {
            PendingFunction = fn;
            State = 4;
          } else if (TokenStarted) {
            operandComplete();
          } else {
            cur.Fail(kExpressionExpected);
          }
        }
        break;

      case 2:  // an operand has been read
        if (c == ' ') {
        } else if (c == ')') {
          // Done ends this level, and the Advance after the switch still moves past ')'. At a
          // function's level, the last argument is taken and the call's result replaces Operand1.
          Done = true;
          if (CurrentFunction) {
            reduce();
            Args.push_back(Operand1);
            checkParamCount(*CurrentFunction);
            CallFunction(*CurrentFunction, &Args, Operand1, Data);
          }
        } else if (c == ',') {
          // A comma only separates arguments; outside a function's parentheses it is an error.
          if (!CurrentFunction) cur.Fail(kOperatorExpected);
          reduce();
          Args.push_back(Operand1);
          Operand1.clear();
          State = 0;
        } else {
          if (OperatorSymbolChars.test(c)) ScanSet = &OperatorSymbolChars;
          else if (OperatorWordChars.test(c)) ScanSet = &OperatorWordChars;
          else cur.Fail(kOperatorExpected);
          Token.clear();
          cur.StepBack();
          State = 3;
        }
        break;

      case 3:  // an operator is being read: the longest run of ScanSet characters
        // The longest run is taken, so after an operand <= is one token and not < followed by =.
        if (ScanSet->test(c)) {
          Token += static_cast<char>(c);
        } else {
          if (!IsOperator(Token)) cur.Fail(kUnknownOperator);
          // With no operand read yet on this side it is a prefix operator; otherwise it fills the
          // first or second waiting infix slot.
          if (!HaveOperand) UnaryOp = Token;
          else if (!Op1.empty()) Op2 = Token;
          else Op1 = Token;
          cur.StepBack();
          State = 0;
        }
        break;

      case 4:  // a function name has been read
        if (c == ' ') {
        } else if (c == '(') {
          cur.Advance();
          const TlvFunction* fn = PendingFunction;
          Parse(cur, Token, Data, fn);
          PendingFunction = nullptr;
          operandComplete();
          cur.StepBack();
        } else {
          // A function name not followed by parentheses is a call with no arguments, allowed only
          // when the function takes none. f() itself fails, because its empty argument is an empty
          // token.
          if (PendingFunction->ParamCount != 0) cur.Fail(kFunctionParametersExpected);
          CallFunction(*PendingFunction, nullptr, Token, Data);
          PendingFunction = nullptr;
          operandComplete();
          cur.StepBack();
        }
        break;
    }
    cur.Advance();
  }

  // The input ended while an operand, an operator or a function's parentheses were still expected.
  if (State == 0 || State == 3 || State == 4) cur.Fail(kExpressionExpected);
  if (State == 1) {
    if (!TokenStarted) cur.Fail(kExpressionExpected);
    if (InQuote) cur.Fail(kClosingQuoteExpected);
    if (!Token.empty()) {
      // A token that ends the input is called if it names a function, and the call's result then
      // goes through ResolveOperand like any other operand.
      if (const TlvFunction* fn = FindFunction(Token)) {
        if (fn->ParamCount != 0) cur.Fail(kFunctionParametersExpected);
        CallFunction(*fn, nullptr, Token, Data);
      }
      resolve(Token);
    }
    pushOperand(Token);
  }
  reduce();
  Result = Operand1;
}
