// The evaluator's syntax errors as a user reads them, written out independently of the
// product's own texts so that a changed message fails the tests.
#pragma once

#include <string>

inline std::string SyntaxError(const std::string& message, const std::string& expr, int position)
{
  return message + "\r\n\r\nExpression: " + expr + "\r\nPosition: " + std::to_string(position);
}

inline const char* const EE = "Expression expected.";
inline const char* const CPI = "Cannot parse identifier.";
inline const char* const NEP = "Not enough parameters.";
inline const char* const TMP = "Too many parameters.";
inline const char* const OE = "Operator expected.";
inline const char* const FPE = "Function parameters expected.";
inline const char* const QM =
    "You may not use the quotation mark symbols in an expression that is not enclosed by quotation marks itself.";
inline const char* const CQE = "Closing quotation mark is expected.";
inline const char* const WA = "Wrong operator arity (for example binary operator is used as unary).";
inline const char* const UO = "Unknown operator.";
inline const char* const NTD = "Expression is nested too deeply.";
