// Generic engine of the expression language: every value is a string. The engine
// knows lexical classes, the operator and function tables and the evaluation order;
// a subclass gives operators, functions and operands their meaning.
#pragma once

#include "lib/lvStrUtils.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

enum class TlvOperatorArity : std::uint8_t { oaPrefix, oaInfix };

// Where an operator may stand; a set of TlvOperatorArity.
class TlvOperatorAritySet {
public:
  constexpr TlvOperatorAritySet() = default;
  constexpr TlvOperatorAritySet(std::initializer_list<TlvOperatorArity> items) {
    for (TlvOperatorArity a : items) bits_ |= Bit(a);
  }
  constexpr bool Contains(TlvOperatorArity a) const { return (bits_ & Bit(a)) != 0; }

private:
  static constexpr std::uint8_t Bit(TlvOperatorArity a) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(a));
  }
  std::uint8_t bits_ = 0;
};

struct TlvOperator {
  int Index = 0;  // position in registration order; subclasses dispatch on it
  int ID = 0;
  std::string Name;
  TlvOperatorAritySet Arity;
  int Priority = 0;  // larger binds tighter
  int Tag = 0;       // never read by the engine
};

struct TlvFunction {
  int Index = 0;
  int ID = 0;
  std::string Name;
  int ParamCount = 0;       // -1: any number, not checked
  void* Owner = nullptr;    // provider of the function; null for the subclass's own
};

// Collections own their items; returned pointers stay valid for the list's lifetime.
class TlvOperatorList {
public:
  TlvOperator* Add(const std::string& Name, TlvOperatorAritySet Arity, int Priority, int Tag);
  // First match in registration order (SameName); null when absent or Name is empty.
  TlvOperator* Find(const std::string& Name) const;
  int Count() const { return static_cast<int>(items_.size()); }
  TlvOperator& Items(int index) const { return *items_.at(static_cast<std::size_t>(index)); }

private:
  std::vector<std::unique_ptr<TlvOperator>> items_;
  int nextID_ = 0;
};

class TlvFunctionList {
public:
  TlvFunction* Add(const std::string& Name, int ParamCount, void* Owner);
  TlvFunction* Find(const std::string& Name) const;
  int Count() const { return static_cast<int>(items_.size()); }
  TlvFunction& Items(int index) const { return *items_.at(static_cast<std::size_t>(index)); }

private:
  std::vector<std::unique_ptr<TlvFunction>> items_;
  int nextID_ = 0;
};

// Truth of a value: non-empty and starting with the digit 1 ("1", "10" and "1abc" are
// true; "0", "", "2", "-1" and "true" are false).
bool IsTrueValue(const std::string& text);

// Syntax failure; the message carries the expression text and the 1-based position.
class TlvEvaluatorError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TlvEvaluator {
public:
  // Nesting of parentheses and argument lists allowed before evaluation fails, counted
  // over all evaluations nested in one thread (an operand's expansion may evaluate
  // conditions); expressions come from packages, so the recursion must stay bounded.
  static constexpr int MaxNestingDepth = 256;

  TlvEvaluator();
  virtual ~TlvEvaluator() = default;
  TlvEvaluator(const TlvEvaluator&) = delete;
  TlvEvaluator& operator=(const TlvEvaluator&) = delete;

  TlvOperatorList Operators;
  TlvFunctionList Functions;
  TCharSet IdentChars;
  TCharSet OperatorSymbolChars;
  TCharSet OperatorWordChars;
  TCharSet QuoteChars;

  // Result is cleared first and stays empty when an exception propagates.
  void Evaluate(const std::string& Expression, void* Data, std::string& Result);

  TlvOperator* AddOperator(const std::string& Name, TlvOperatorAritySet Arity, int Priority,
                           int Tag);
  TlvFunction* AddFunction(const std::string& Name, int ParamCount, void* Owner = nullptr);
  TlvOperator* FindOperator(const std::string& Name) const { return Operators.Find(Name); }
  TlvFunction* FindFunction(const std::string& Name) const { return Functions.Find(Name); }
  bool IsOperator(const std::string& Name) const { return FindOperator(Name) != nullptr; }
  bool IsFunction(const std::string& Name) const { return FindFunction(Name) != nullptr; }
  // Priority(A) - Priority(B); both names must be registered.
  int ComparePriority(const std::string& A, const std::string& B) const;

protected:
  // Called for every finished operand; false fails with "Cannot parse identifier.".
  virtual bool ResolveOperand(std::string& Value, void* Data);
  // Prefix applications get an empty Left and the operand in Right.
  virtual void ApplyOperator(const TlvOperator& Op, TlvOperatorArity Arity,
                             const std::string& Left, const std::string& Right, void* Data,
                             std::string& Result) = 0;
  // Params is null when the function was written without parentheses. Result comes
  // in holding the engine's current value for that slot.
  virtual void CallFunction(const TlvFunction& Func, const std::vector<std::string>* Params,
                            std::string& Result, void* Data) = 0;

private:
  struct Cursor;
  void Parse(Cursor& cur, std::string& Result, void* Data, const TlvFunction* CurrentFunction);
  std::string Apply(Cursor& cur, const std::string& Name, TlvOperatorArity Arity,
                    const std::string& Left, const std::string& Right, void* Data);
};
