/*
 * Implements the setup's expression language on a generic evaluator: it registers the operators
 * and built-in functions, converts operands between text and numbers with the user's decimal
 * separator, and computes each built-in either here or through a function the platform binds with
 * SetSystemFunction. Every value is text, with numbers read by ReadNumber, written by FormatFloat,
 * and booleans as "1" and "0". Plug-in functions added by RegisterFunction are called by sending
 * their owner a request block and reading back a text it allocated. Hooks supply the separator,
 * dialogs, events and error-mode control, and a missing hook falls back to a default or makes the
 * function throw. UseEvaluatorDirectly points the global expression and condition hooks at one
 * evaluator and database.
 */
#include "expr/Evaluator.h"

#include "database/KVSelection.h"
#include "database/KVServices.h"
#include "lib/lvStrUtils.h"
#include "lib/lvVersionText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>

// Set by the AbortInstall built-in. Nothing in this file clears it.
std::atomic<bool> InstallAborted{false};

namespace {

// One row per built-in: its name and parameter count as registered with the engine, and whether
// its body is bound later in systemFunctions_.
struct TBuiltinInfo {
  const char* Name;
  int ParamCount;
  bool NeedsPlatform;  // computed by a function that the platform installs
};

// In TkvEvaluator::TkvBuiltin order.
constexpr TBuiltinInfo kBuiltins[] = {
    {"Iif", 3, false},           {"FilePath", 1, false},         {"FileName", 1, false},
    {"NormalPath", 1, false},    {"FileVersion", 1, true},       {"FileDate", 1, true},
    {"FileExists", 1, true},     {"FolderExists", 1, true},      {"CompareVersion", 2, false},
    {"CompareDate", 2, false},   {"CompareText", 2, false},      {"RegKeyExists", 1, true},
    {"RegParamExists", 2, true}, {"RegParam", 3, true},          {"AskUser", 4, false},
    {"SubStr", 3, false},        {"FindSubStr", 3, false},       {"Length", 1, false},
    {"FileSize", 1, true},       {"Round", 1, false},            {"RenameFile", 3, true},
    {"ActiveInstallType", 0, false}, {"FeatureEnabled", 1, false}, {"DotNetInstalled", 0, true},
    {"Return", 1, false},        {"AbortInstall", 0, false},     {"SuspendInstall", 0, true},
    {"ResumeInstall", 0, true},  {"SetVariable", 2, false},      {"GetVariable", 1, false},
    {"SetLanguage", 1, false},   {"SetInstallType", 1, false},   {"HasAdminRights", 0, true},
    {"ParseText", 2, false},     {"ShortFileName", 1, true},     {"WindowExists", 1, true},
    {"MutexExists", 1, true},    {"FeatureSize", 1, false},
};
// Row i must describe builtin value i. The assert only catches a difference in length, not rows
// out of order.
static_assert(std::size(kBuiltins) == TkvEvaluator::BuiltinCount);

// The operators in registration order; ApplyOperator dispatches on the index.
enum { opPlus, opMinus, opMul, opDiv, opConcat, opEq, opNe, opAnd, opOr, opNot, opLt, opGt, opLe, opGe };

// Sign maps any order value to "-1", "0" or "1".
std::string Bool(bool value) { return value ? "1" : "0"; }
std::string Sign(int order) { return order < 0 ? "-1" : order > 0 ? "1" : "0"; }

char DecimalSeparator(const TkvEvaluatorHooks& hooks)
{
  // Without a hook, the separator is '.'.
  return hooks.DecimalSeparator ? hooks.DecimalSeparator() : '.';
}

// A number as the language reads it: computed numbers are written with the user's decimal
// separator, so that separator reads as "." does. Only a text holding a character that no
// number written with "." has can hold it, and only then is the hook asked.
long double ReadNumber(const std::string& text, const TkvEvaluatorHooks& hooks, long double defaultValue)
{
  std::string written = text;
  // Only the first character that is not a digit, sign, dot, exponent letter or space is looked
  // at. With ',' as separator, "3,5" reads as 3.5. With '.' nothing is replaced, because a dot is
  // never that character.
  const size_t pos = written.find_first_not_of("0123456789+-.eE ");
  if (pos != std::string::npos && written[pos] == DecimalSeparator(hooks)) written[pos] = '.';
  // Text that is still no number gives defaultValue: 0 for operators, NaN where a whole number is
  // required.
  return StrToFloatDefault(written, defaultValue);
}

// A whole number read from an argument (NaN when it is no number); false for anything else
// (text, fractions, huge values).
bool WholeNumber(long double number, long long& value)
{
  // 3.0 passes as 3, while 2.5 and NaN fail. Magnitudes above 1e15 are refused, so the cast to
  // long long cannot go out of range.
  if (std::isnan(number) || std::floor(number) != number || std::fabs(number) > 1e15L) return false;
  value = static_cast<long long>(number);
  return true;
}

// Nearest integer; a half goes to the even neighbour.
long double RoundHalfEven(long double value)
{
  long double lower = std::floor(value);
  long double fraction = value - lower;
  // 2.5 has lower 2, which is even, and stays 2. 3.5 has lower 3, which is odd, and becomes 4.
  // -2.5 has lower -3, fmod gives -1, and it becomes -2.
  if (fraction > 0.5L || (fraction == 0.5L && std::fmod(lower, 2.0L) != 0)) lower += 1;
  return lower;
}

bool IsSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

size_t LastSeparator(const std::string& path)
{
  // The scan runs from the end, so the last backslash, slash or colon is the one found.
  for (size_t i = path.size(); i > 0; --i)
    if (IsSeparator(path[i - 1])) return i - 1;
  return std::string::npos;
}

std::string FilePathOf(const std::string& path)
{
  const size_t pos = LastSeparator(path);
  if (pos == std::string::npos) return {};
  // The separator after the folder goes, a drive's colon stays: C:\a.txt gives C:.
  return path.substr(0, path[pos] == ':' ? pos + 1 : pos);
}

std::string FileNameOf(const std::string& path)
{
  const size_t pos = LastSeparator(path);
  // Without a separator the whole text is the name; "dir\" gives an empty name.
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string NormalPathOf(const std::string& path)
{
  std::string text = path;
  // Slashes become backslashes first, so mixed paths split the same way.
  for (char& c : text)
    if (c == '/') c = '\\';
  if (text.empty()) return text;
  std::string prefix;
  size_t pos = 0;
  bool unc = false;
  // The drive letter becomes the prefix. "C:x" has no backslash after the colon and therefore
  // counts as relative.
  if (text.size() >= 2 && IsLetter(text[0]) && text[1] == ':') {
    prefix = text.substr(0, 2);
    pos = 2;
  } else if (text.rfind("\\\\", 0) == 0) {
    prefix = "\\\\";  // \\server\share keeps its leading pair
    pos = 2;
    unc = true;
  }
  const bool rooted = unc || (pos < text.size() && text[pos] == '\\');
  // Of a share, server and share name are its root: ".." never climbs above them.
  const size_t fixedSegments = unc ? 2 : 0;
  std::vector<std::string> segments;
  size_t start = pos;
  // The loop runs up to and including size, so the text after the final backslash is taken too.
  // start then passes size and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find('\\', start);
    if (end == std::string::npos) end = text.size();
    std::string segment = text.substr(start, end - start);
    // Empty segments from doubled backslashes, and "." segments, are dropped.
    if (segment.empty() || segment == ".") {
    } else if (segment == "..") {
      // Relative "a\..\..\b" becomes "..\b" because the second ".." has nothing left to pop.
      // Rooted "C:\..\x" becomes "C:\x" because ".." at the root is dropped.
      if (segments.size() > fixedSegments && segments.back() != "..") segments.pop_back();
      else if (!rooted) segments.push_back(segment);  // a relative path keeps what it cannot resolve
    } else {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string result = prefix;
  if (rooted && !unc) result += '\\';
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) result += '\\';
    result += segments[i];
  }
  // A relative path that resolves to nothing, such as "a\..", becomes ".".
  return result.empty() ? std::string(1, '.') : result;
}

// "mm/dd/yyyy" with an optional " hh:mm:ss"; "." and "-" may stand for "/".
bool ParseDateText(const std::string& text, int (&parts)[6])
{
  const std::string trimmed = Trim(text);
  size_t pos = 0;
  // Reads at most digitsMax digits and fails with fewer than digitsMin, so the year needs exactly
  // four.
  auto number = [&](int digitsMin, int digitsMax, int& value) {
    int digits = 0;
    value = 0;
    while (pos < trimmed.size() && trimmed[pos] >= '0' && trimmed[pos] <= '9' && digits < digitsMax) {
      value = value * 10 + (trimmed[pos++] - '0');
      ++digits;
    }
    return digits >= digitsMin;
  };
  auto literal = [&](const char* allowed) {
    if (pos >= trimmed.size() || !std::strchr(allowed, trimmed[pos])) return false;
    ++pos;
    return true;
  };
  for (int& p : parts) p = 0;
  // The text gives the month first, but parts holds year, month, day, hour, minute, second.
  // Comparing in index order is therefore chronological.
  if (!number(1, 2, parts[1]) || pos >= trimmed.size()) return false;
  // The second separator must repeat the first: "01/02/2003" passes, "01/02-2003" fails.
  const char dateSeparator = trimmed[pos];
  const char separators[2] = {dateSeparator, 0};
  if (!literal("/.-") || !number(1, 2, parts[2]) || !literal(separators) || !number(4, 4, parts[0]))
    return false;
  // Anything after the year must be a complete " hh:mm:ss" that ends the text.
  if (pos < trimmed.size()) {
    if (!literal(" ") || !number(1, 2, parts[3]) || !literal(":") || !number(1, 2, parts[4]) ||
        !literal(":") || !number(1, 2, parts[5]) || pos != trimmed.size())
      return false;
  }
  // February allows 29 here and the leap check below narrows it, so 2/29/1900 fails because 1900
  // divides by 100 but not by 400.
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int year = parts[0], month = parts[1], day = parts[2];
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return false;
  return parts[3] < 24 && parts[4] < 60 && parts[5] < 60;
}

std::string CompareDates(const std::string& a, const std::string& b)
{
  int left[6], right[6];
  // If either side is no valid date, the result is empty rather than an order.
  if (!ParseDateText(a, left) || !ParseDateText(b, right)) return {};
  for (int i = 0; i < 6; ++i)
    if (left[i] != right[i]) return Sign(left[i] - right[i]);
  return "0";
}

std::string CompareTexts(const std::string& a, const std::string& b)
{
  // Both texts are upper-cased in the user's locale and then compared as bytes. "abc" against
  // "ABC" gives 0, and "ab" sorts before "abc".
  const std::string left = LocaleUpperCase(a), right = LocaleUpperCase(b);
  const size_t common = std::min(left.size(), right.size());
  const int order = std::memcmp(left.data(), right.data(), common);
  if (order != 0) return Sign(order);
  return Sign(left.size() < right.size() ? -1 : left.size() > right.size() ? 1 : 0);
}

std::string SubStrOf(const std::string& text, long double startNumber, long double lengthNumber)
{
  long long start = 0, length = 0;
  if (!WholeNumber(startNumber, start) || !WholeNumber(lengthNumber, length)) return {};
  // SubStr("hello", 2, 3) gives "ell". A length past the end is cut short, and a start of 0 or
  // beyond the text gives empty.
  if (start < 1 || length < 1 || start > static_cast<long long>(text.size())) return {};
  return text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(length));
}

std::string FindSubStrOf(const std::string& sub, const std::string& text, long double startNumber)
{
  long long start = 0;
  // A start that is no whole number, or lies past the text, gives "0". A start below 1 counts as
  // 1.
  if (!WholeNumber(startNumber, start)) return "0";
  if (start > static_cast<long long>(text.size())) return "0";
  return std::to_string(PosFrom(sub, text, start < 1 ? 1 : static_cast<int>(start)));
}

TkvMainDatabase& MainDatabase(const TkvEvalData& data)
{
  TkvMainDatabase* database = data.Database ? DatabaseOf(data.Database) : nullptr;
  // Functions that need the database throw when the call carries none, or when DatabaseOf yields
  // none for it.
  if (!database) throw EkvDatabaseError("Package database was not assigned.");
  return *database;
}

// The feature of that ID; none for an empty ID, which would stand for the first feature.
const TkvFeature* FeatureByID(const TkvEvalData& data, const std::string& id)
{
  if (id.empty()) return nullptr;
  TkvMainDatabase& database = MainDatabase(data);
  TkvFeature* parent = nullptr;
  TkvFeature* next = nullptr;
  // Find also reports the parent and the next sibling, which are not needed here.
  return Find(database.Features.get(), id, parent, next);
}

std::string FeatureEnabled(const TkvEvalData& data, const std::string& id)
{
  const TkvFeature* feature = FeatureByID(data, id);
  // An unknown ID reads as not enabled, "0".
  return Bool(feature && feature->Selected);
}

void CollectComponentIDs(const TkvFeature& feature, std::vector<std::string>& ids)
{
  // Depth-first: the feature's own components come first, then each sub-feature's in order.
  for (int i = 0; i < feature.Components->Count(); ++i) ids.push_back(feature.Components->Items(i)->ID());
  for (int i = 0; i < feature.Features->Count(); ++i) CollectComponentIDs(*feature.Features->Items(i), ids);
}

// Bytes that the feature's components, its sub-features' included, unpack, by the file
// records of their packages; -1 for no such feature, or when a component's further package
// has not been opened yet (its records are not at hand).
std::string FeatureSize(const TkvEvalData& data, const std::string& id)
{
  const TkvFeature* feature = FeatureByID(data, id);
  if (!feature) return "-1";
  TkvMainDatabase& database = MainDatabase(data);
  std::vector<std::string> ids;
  CollectComponentIDs(*feature, ids);
  std::vector<std::string> prefixes;
  for (const std::string& componentID : ids) {
    const TkvComponent* component = database.Components->FindByID(componentID);
    // Only a component that names a Package is checked. That package must be known and have file
    // records, or the size is unknown.
    if (component && !component->Package.empty()) {
      const TkvPackage* package = database.Packages->FindByFileName(component->Package);
      if (!package || package->FileInfos->Count() == 0) return "-1";
    }
    // File records are named as the entries below the data folder: the component's folder first.
    std::string prefix = LowerCaseFast(componentID);
    prefix.append("\\");
    prefixes.push_back(std::move(prefix));
  }
  int64_t size = 0;
  // The records of every package are matched against all prefixes. The break counts each record at
  // most once, even when a component ID was collected under two sub-features.
  for (int p = 0; p < database.Packages->Count(); ++p) {
    const TkvFileInfos& infos = *database.Packages->Items(p)->FileInfos;
    for (int i = 0; i < infos.Count(); ++i) {
      const TkvFileInfo& info = *infos.Items(i);
      const std::string name = LowerCaseFast(info.Name());
      for (const std::string& prefix : prefixes)
        if (name.compare(0, prefix.size(), prefix) == 0) {
          size += info.Size;
          break;
        }
    }
  }
  return std::to_string(size);
}

// Restores the process error mode however a function call ends.
class TErrorModeScope {
public:
  explicit TErrorModeScope(const TkvEvaluatorHooks& hooks) : hooks_(hooks)
  {
    // Both hooks must be present. With only one of them, the mode is neither changed nor restored.
    if (hooks_.SuppressCriticalErrors && hooks_.RestoreErrorMode) previous_ = hooks_.SuppressCriticalErrors();
  }
  ~TErrorModeScope()
  {
    if (hooks_.SuppressCriticalErrors && hooks_.RestoreErrorMode) hooks_.RestoreErrorMode(previous_);
  }
  TErrorModeScope(const TErrorModeScope&) = delete;
  TErrorModeScope& operator=(const TErrorModeScope&) = delete;

private:
  // This is a reference, so the hooks must outlive the scope. The evaluator's own Hooks do so for
  // the length of a call.
  const TkvEvaluatorHooks& hooks_;
  uint32_t previous_ = 0;
};

struct TAskChoice {
  const char* Name;
  TkvAskButtons Buttons;
  const char* DefaultAnswer;
};
// Button names for AskUser's third argument, compared without case. Each carries the answer that
// silent mode returns.
constexpr TAskChoice kAskButtons[] = {
    {"ok", TkvAskButtons::abOk, "ok"},
    {"okcancel", TkvAskButtons::abOkCancel, "ok"},
    {"yesno", TkvAskButtons::abYesNo, "yes"},
    {"yesnocancel", TkvAskButtons::abYesNoCancel, "yes"},
    {"retrycancel", TkvAskButtons::abRetryCancel, "retry"},
    {"abortretryignore", TkvAskButtons::abAbortRetryIgnore, "abort"},
};
struct TAskIconName {
  const char* Name;
  TkvAskIcon Icon;
};
// The empty name lets the fourth argument be left blank for no icon.
constexpr TAskIconName kAskIcons[] = {
    {"", TkvAskIcon::aiNone},         {"info", TkvAskIcon::aiInfo},   {"warning", TkvAskIcon::aiWarning},
    {"error", TkvAskIcon::aiError},   {"question", TkvAskIcon::aiQuestion},
};

}  // namespace

std::string FormatFloat(long double value, char separator)
{
  // Zero returns early, so negative zero prints as "0" rather than "-0".
  if (value == 0) return "0";
  char buffer[64];
  // Fifteen significant digits round away binary noise beyond them, so 0.1 + 0.2 prints as 0.3.
  std::snprintf(buffer, sizeof buffer, "%.14Le", value);  // -d.dddddddddddddde+XXXX
  const char* p = buffer;
  std::string result;
  if (*p == '-') {
    result = "-";
    ++p;
  }
  std::string digits(1, *p);
  // p += 2 skips the leading digit and the point character; the loop then collects the fraction
  // digits.
  for (p += 2; *p >= '0' && *p <= '9'; ++p) digits += *p;
  // p now points at the 'e', and atoi reads the signed exponent after it.
  const int exponent = std::atoi(p + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  // Plain notation is used for exponents -5 through 14. 1234.5 has exponent 3 and so 4 integer
  // digits, giving "1234", the separator and "5". 0.00012 has exponent -4 and gives "0.00012".
  if (exponent >= -5 && exponent < 15) {
    if (exponent >= 0) {
      const size_t integerDigits = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= integerDigits) {
        result += digits + std::string(integerDigits - digits.size(), '0');
      } else {
        result += digits.substr(0, integerDigits) + separator + digits.substr(integerDigits);
      }
    } else {
      result += std::string("0") + separator + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    }
    return result;
  }
  // Outside that range 1.5e20 gives "1.5E20", using the user's separator, and 1e-6 gives "1E-6".
  result += digits.substr(0, 1);
  if (digits.size() > 1) result += separator + digits.substr(1);
  return result + "E" + std::to_string(exponent);
}

TkvEvaluator::TkvEvaluator()
{
  // '%' and '.' become identifier characters and '%' stops being an operator symbol, so a name
  // such as %x% or a.b reads as one operand.
  IdentChars |= CharSet("%.");
  OperatorSymbolChars.reset('%');
  using A = TlvOperatorArity;
  // Registration order fixes each operator's Index, which ApplyOperator's enum mirrors. The third
  // argument ranks them: not 5, * and / 4, + - & 3, comparisons 2, and 1, or 0.
  AddOperator("+", {A::oaPrefix, A::oaInfix}, 3, 0);
  AddOperator("-", {A::oaPrefix, A::oaInfix}, 3, 0);
  AddOperator("*", {A::oaInfix}, 4, 0);
  AddOperator("/", {A::oaInfix}, 4, 0);
  AddOperator("&", {A::oaInfix}, 3, 0);
  AddOperator("=", {A::oaInfix}, 2, 0);
  AddOperator("<>", {A::oaInfix}, 2, 0);
  AddOperator("and", {A::oaInfix}, 1, 0);
  AddOperator("or", {A::oaInfix}, 0, 0);
  AddOperator("not", {A::oaPrefix}, 5, 0);
  AddOperator("<", {A::oaInfix}, 2, 0);
  AddOperator(">", {A::oaInfix}, 2, 0);
  AddOperator("<=", {A::oaInfix}, 2, 0);
  AddOperator(">=", {A::oaInfix}, 2, 0);
  // Built-ins are registered without an owner, which CallFunction reads as built-in, and their
  // index follows table order.
  for (const TBuiltinInfo& builtin : kBuiltins) AddFunction(builtin.Name, builtin.ParamCount, nullptr);
}

void TkvEvaluator::EvaluateExpression(TXMLObject* database, const std::string& expression, bool expandVariables,
                                      int32_t context, std::string& result)
{
  std::string text;
  text.reserve(expression.size());
  // Line breaks are removed, so an expression may span several lines of the database text.
  for (char c : expression)
    if (c != '\r' && c != '\n') text += c;
  TkvEvalData data;
  data.Database = database;
  data.ExpandVariables = expandVariables;
  data.Context = context;
  // data lives on this frame for the whole evaluation, and the engine hands its address back as
  // Data.
  Evaluate(text, &data, result);
}

int TkvEvaluator::RegisterFunction(void* owner, const std::string& name, int paramCount)
{
  // Returns 0 for an empty name or one already registered, built-in names included.
  if (name.empty() || IsFunction(name)) return 0;
  return AddFunction(name, paramCount, owner)->ID;
}

bool TkvEvaluator::SetSystemFunction(const std::string& name, TkvSystemFunction function)
{
  for (int i = 0; i < BuiltinCount; ++i) {
    // Only rows marked NeedsPlatform can be bound. Other built-ins, and unknown names, give false.
    if (kBuiltins[i].NeedsPlatform && SameName(kBuiltins[i].Name, name)) {
      systemFunctions_[static_cast<size_t>(i)] = function;
      return true;
    }
  }
  return false;
}

bool TkvEvaluator::ResolveOperand(std::string& Value, void* Data)
{
  const auto* data = static_cast<const TkvEvalData*>(Data);
  // Operands are expanded against the database only when the caller asked for it; otherwise they
  // are used as written.
  if (data && data->ExpandVariables) Value = Expand(data->Database, Value, false, true);
  return true;
}

std::string TkvEvaluator::FormatNumber(long double value) const
{
  // NaN and infinity become exceptions, so no result text holds them.
  if (std::isnan(value)) throw EMathError("Invalid floating point operation");
  if (std::isinf(value)) throw EMathError("Floating point overflow");
  return FormatFloat(value, DecimalSeparator(Hooks));
}

// Operators read non-numeric text as 0, so "abc" + 1 gives "1".
long double TkvEvaluator::Number(const std::string& text) const { return ReadNumber(text, Hooks, 0); }

void TkvEvaluator::ApplyOperator(const TlvOperator& Op, TlvOperatorArity Arity, const std::string& Left,
                                 const std::string& Right, void* /*Data*/, std::string& Result)
{
  const bool prefix = Arity == TlvOperatorArity::oaPrefix;
  switch (Op.Index) {
    case opPlus: Result = FormatNumber(prefix ? Number(Right) : Number(Left) + Number(Right)); break;
    case opMinus: Result = FormatNumber(prefix ? -Number(Right) : Number(Left) - Number(Right)); break;
    case opMul: Result = FormatNumber(Number(Left) * Number(Right)); break;
    case opDiv: {
      const long double divisor = Number(Right);
      if (divisor == 0) {
        // 0/0 reports an invalid operation; any other number divided by 0 reports a division by
        // zero.
        throw EMathError(Number(Left) == 0 ? "Invalid floating point operation" : "Floating point division by zero");
      }
      Result = FormatNumber(Number(Left) / divisor);
      break;
    }
    // &, = and <> work on the texts, so "1.0" = "1" is false. The comparisons below compare
    // numbers instead.
    case opConcat: Result = Left + Right; break;
    case opEq: Result = Bool(Left == Right); break;
    case opNe: Result = Bool(Left != Right); break;
    // Each side's truth follows IsTrueValue, and the result is "1" or "0".
    case opAnd: Result = Bool(IsTrueValue(Left) && IsTrueValue(Right)); break;
    case opOr: Result = Bool(IsTrueValue(Left) || IsTrueValue(Right)); break;
    case opNot: Result = Bool(!IsTrueValue(Right)); break;
    case opLt: Result = Bool(Number(Left) < Number(Right)); break;
    case opGt: Result = Bool(Number(Left) > Number(Right)); break;
    case opLe: Result = Bool(Number(Left) <= Number(Right)); break;
    case opGe: Result = Bool(Number(Left) >= Number(Right)); break;
    default: break;
  }
}

void TkvEvaluator::CallFunction(const TlvFunction& Func, const std::vector<std::string>* Params, std::string& Result,
                                void* Data)
{
  Result.clear();
  // Calls without evaluation data get an empty record, so the built-ins can read its fields
  // without a check.
  static const TkvEvalData kNoData;
  const TkvEvalData& data = Data ? *static_cast<const TkvEvalData*>(Data) : kNoData;
  // Critical-error dialogs stay off for the whole call, including platform and plug-in functions.
  // The old mode returns even when the call throws.
  TErrorModeScope errorMode(Hooks);
  // A function with an owner was registered by a plug-in; otherwise Index picks the built-in's
  // row.
  if (Func.Owner) {
    CallPluginFunction(Func, Params, data, Result);
  } else if (Func.Index < BuiltinCount) {
    static const std::vector<std::string> kNoArgs;
    // Without a parameter list, built-ins see an empty vector, and arg() then yields empty texts.
    CallBuiltin(Func.Index, Func.Name, Params ? *Params : kNoArgs, data, Result);
  }
}

void TkvEvaluator::CallBuiltin(int index, const std::string& name, const std::vector<std::string>& args,
                               const TkvEvalData& data, std::string& result)
{
  constexpr long double kNoNumber = std::numeric_limits<long double>::quiet_NaN();
  // The engine has checked the argument count; missing ones only when written without
  // parentheses, which it allows for functions without parameters alone.
  auto arg = [&args](size_t i) -> const std::string& {
    static const std::string kEmpty;
    return i < args.size() ? args[i] : kEmpty;
  };
  // A platform built-in goes entirely to the function bound by SetSystemFunction, with the raw
  // argument list. It throws when none is bound.
  if (kBuiltins[index].NeedsPlatform) {
    TkvSystemFunction function = systemFunctions_[static_cast<size_t>(index)];
    if (!function) throw EFunctionUnavailable("The function " + name + " needs Windows.");
    result = function(args);
    return;
  }
  switch (index) {
    case bfIif: result = IsTrueValue(arg(0)) ? arg(1) : arg(2); break;
    case bfFilePath: result = FilePathOf(arg(0)); break;
    case bfFileName: result = FileNameOf(arg(0)); break;
    case bfNormalPath: result = NormalPathOf(arg(0)); break;
    case bfCompareVersion: result = Sign(CompareVersionText(arg(0), arg(1))); break;
    case bfCompareDate: result = CompareDates(arg(0), arg(1)); break;
    case bfCompareText: result = CompareTexts(arg(0), arg(1)); break;
    case bfAskUser: result = AskUser(args, data); break;
    case bfSubStr:
      // Start and length default to NaN, so non-numeric text makes SubStr return empty.
      result = SubStrOf(arg(0), ReadNumber(arg(1), Hooks, kNoNumber), ReadNumber(arg(2), Hooks, kNoNumber));
      break;
    case bfFindSubStr: result = FindSubStrOf(arg(0), arg(1), ReadNumber(arg(2), Hooks, kNoNumber)); break;
    case bfLength: result = std::to_string(arg(0).size()); break;
    // Round reads a non-number as 0.
    case bfRound: result = FormatNumber(RoundHalfEven(Number(arg(0)))); break;
    case bfActiveInstallType: result = MainDatabase(data).ActiveInstallType; break;
    case bfFeatureEnabled: result = FeatureEnabled(data, arg(0)); break;
    case bfFeatureSize: result = FeatureSize(data, arg(0)); break;
    case bfReturn: result = arg(0); break;
    case bfAbortInstall:
      // The flag is set even without an event hook, and the result stays empty.
      InstallAborted = true;
      if (Hooks.SendEvent) Hooks.SendEvent(EV_ABORTINSTALL, 0, 0);
      break;
    case bfSetVariable: SetVariable(data.Database, arg(0), arg(1)); break;
    // An unknown variable reads as empty.
    case bfGetVariable: result = GetVariable(data.Database, arg(0), ""); break;
    case bfSetLanguage: {
      TkvMainDatabase& database = MainDatabase(data);
      if (!Hooks.SetLanguage) throw EFunctionUnavailable("The function SetLanguage needs Windows.");
      Hooks.SetLanguage(database, arg(0));
      break;
    }
    case bfSetInstallType: SetInstallType(MainDatabase(data), arg(0)); break;
    // The first argument is expanded, and the second argument's truth is passed as Expand's flag.
    case bfParseText: result = Expand(data.Database, arg(0), IsTrueValue(arg(1)), true); break;
    default: break;
  }
}

std::string TkvEvaluator::AskUser(const std::vector<std::string>& args, const TkvEvalData& data)
{
  const TAskChoice* choice = nullptr;
  for (const TAskChoice& c : kAskButtons)
    if (SameTextAscii(c.Name, args[2])) choice = &c;
  const TAskIconName* icon = nullptr;
  for (const TAskIconName& i : kAskIcons)
    if (SameTextAscii(i.Name, args[3])) icon = &i;
  // An unknown button set or icon name gives an empty answer without asking the user.
  if (!choice || !icon) return {};
  // In silent mode the set's default answer comes back, such as "yes" for yesno, and no dialog
  // hook is needed.
  if (data.Database && GetVariableBool(data.Database, "SilentMode", false)) return choice->DefaultAnswer;
  if (!Hooks.AskUser) throw EFunctionUnavailable("The function AskUser needs Windows.");
  return Hooks.AskUser(args[0], args[1], choice->Buttons, icon->Icon);
}

// The request block, one piece of zero-filled memory:
//   0 function ID, 4 address of the name, 8 address of the first argument,
//   12 argument count, 16 context, 20 the name and its zero byte, then each argument
//   with its zero byte (a single zero byte without arguments) and one more zero byte.
// Addresses are 32-bit, as the plug-ins are.
void TkvEvaluator::CallPluginFunction(const TlvFunction& func, const std::vector<std::string>* params,
                                      const TkvEvalData& data, std::string& result)
{
  constexpr size_t kHeader = 20;
  const size_t nameSize = func.Name.size() + 1;
  size_t argsSize = 0;
  if (params && !params->empty()) {
    for (const std::string& a : *params) argsSize += a.size() + 1;
  } else {
    argsSize = 1;
  }
  // For name "F" with arguments "ab" and "c", the block is 20 + 2 + 5 + 1 = 28 bytes. The zero
  // fill supplies every terminator, and the last byte makes the final double zero.
  std::vector<char> block(kHeader + nameSize + argsSize + 1, '\0');
  char* name = block.data() + kHeader;
  char* firstArg = name + nameSize;
  auto put32 = [&block](size_t offset, uint32_t value) { std::memcpy(block.data() + offset, &value, 4); };
  // Only the low 32 bits of each address are stored.
  auto address32 = [](const char* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); };
  put32(0, static_cast<uint32_t>(func.ID));
  put32(4, address32(name));
  put32(8, address32(firstArg));
  put32(12, static_cast<uint32_t>(params ? params->size() : 0));
  put32(16, static_cast<uint32_t>(data.Context));
  std::memcpy(name, func.Name.data(), func.Name.size());
  if (params) {
    // Stepping size + 1 leaves each argument's zero byte from the fill in place.
    char* out = firstArg;
    for (const std::string& a : *params) {
      std::memcpy(out, a.data(), a.size());
      out += a.size() + 1;
    }
  }
  if (!Hooks.SendEventTo) return;
  // The block's address goes as the event's first value. The answer is 0 for no result, or
  // otherwise the address of a zero-terminated text allocated by the receiver.
  const intptr_t answer = Hooks.SendEventTo(func.Owner, EV_CALCFUNCTION, reinterpret_cast<intptr_t>(block.data()), 0);
  if (answer == 0) return;
  void* text = reinterpret_cast<void*>(answer);
  result = static_cast<const char*>(text);
  // The text is freed only when a FreeMemory hook is set.
  if (Hooks.FreeMemory) Hooks.FreeMemory(text);
}

namespace {

// Both are set by UseEvaluatorDirectly, and the functions below use them without a check, so that
// call must come first.
TkvMainDatabase* gDirectDatabase = nullptr;
TkvEvaluator* gDirectEvaluator = nullptr;

void DirectExpression(TXMLObject* scope, const std::string& expression, bool expandVariables, std::string& result,
                      int32_t extra)
{
  // A null scope falls back to the main database, and extra becomes the evaluation context that
  // plug-ins receive.
  gDirectEvaluator->EvaluateExpression(scope ? scope : gDirectDatabase, expression, expandVariables, extra, result);
}

bool DirectCondition(TXMLObject* scope, const std::string& condition, bool expandVariables, int32_t extra)
{
  std::string result;
  DirectExpression(scope, condition, expandVariables, result, extra);
  // A condition holds when the result text is true by IsTrueValue.
  return IsTrueValue(result);
}

}  // namespace

void UseEvaluatorDirectly(TkvMainDatabase& database, TkvEvaluator& evaluator)
{
  gDirectDatabase = &database;
  gDirectEvaluator = &evaluator;
  SetEvaluatorHooks(DirectExpression, DirectCondition);
}
