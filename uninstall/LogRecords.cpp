/*
 * Splits install log records into fields and builds typed records from them. Quoted fields have no
 * escapes, so a closing quote is recognised only by the comma or record end after it. The file
 * also edits ";"-lists and orders numbered keys. All functions are free string functions with no
 * shared state.
 */
#include "LogRecords.h"

#include <algorithm>
#include <climits>
#include <set>

#include "lib/lvStrUtils.h"

namespace {

const char Quote = '\'';

// The position of the quote that closes the field opened at `open`; npos when none does.
size_t ClosingQuote(const std::string& record, size_t open)
{
  for (size_t i = open + 1; i < record.size(); ++i)
    if (record[i] == Quote && (i + 1 == record.size() || record[i + 1] == ',')) return i;
  return std::string::npos;
}

std::string EntryKey(const std::string& entry) { return LocaleUpperCase(Trim(entry)); }

}  // namespace

std::vector<std::string> RecordFields(const std::string& record)
{
  std::vector<std::string> fields;
  size_t at = 0;
  for (;;) {
    size_t end;
    // A quote that is never closed is read as part of an unquoted field: "'ab,c" gives "'ab" and
    // "c".
    if (at < record.size() && record[at] == Quote && (end = ClosingQuote(record, at)) != std::string::npos) {
      fields.push_back(record.substr(at + 1, end - at - 1));
      ++end;
    } else {
      end = std::min(record.find(',', at), record.size());
      fields.push_back(record.substr(at, end - at));
    }
    // A trailing comma yields a last empty field ("a," gives "a" and ""), and an empty record
    // yields one empty field.
    if (end >= record.size()) return fields;
    at = end + 1;  // past the comma
  }
}

std::vector<TRegValueName> RegValueReadings(const std::string& record)
{
  std::vector<TRegValueName> readings;
  if (record.size() < 3 || record.back() != Quote) return readings;
  const size_t nameEnd = record.size() - 1;
  // Backslash-quote pairs are searched from right to left, so the shortest name comes first. For
  // "K\'x'", the pair at 1 gives key "K" and name "x". A pair at position 0 is skipped because its
  // key would be empty.
  for (size_t at = record.rfind("\\'", nameEnd - 2); at != std::string::npos;
       at = at == 0 ? std::string::npos : record.rfind("\\'", at - 1))
    if (at > 0) readings.push_back({record.substr(0, at), record.substr(at + 2, nameEnd - at - 2)});
  return readings;
}

bool ParseIniParam(const std::string& record, TIniParam& param)
{
  const std::vector<std::string> fields = RecordFields(record);
  if (fields.size() != 3 || fields[0].empty()) return false;
  param = {fields[0], fields[1], fields[2]};
  return true;
}

bool ParseLoggedApp(const std::string& record, TLoggedApp& app)
{
  const std::vector<std::string> fields = RecordFields(record);
  if (fields.size() != 7 || fields[0].empty()) return false;
  app.CmdLine = fields[0];
  app.Arg = fields[1];
  app.WorkDir = fields[2];
  // Each numeric field is trimmed and handed to StrToIntDefault with its default: show 1, wait 1,
  // exit-code check 0.
  app.ShowCode = StrToIntDefault(Trim(fields[3]), 1);
  app.Msg = fields[4];
  app.Wait = StrToIntDefault(Trim(fields[5]), 1) != 0;
  app.CheckExitCode = StrToIntDefault(Trim(fields[6]), 0) != 0;
  return true;
}

bool ParseEnvVarRecord(const std::string& value, TEnvVarRecord& record)
{
  const size_t comma = value.find(',');
  if (comma == std::string::npos) return false;
  // Only a trimmed "1" selects the machine's variable; Added keeps everything after the first
  // comma, untrimmed.
  record.System = Trim(value.substr(0, comma)) == "1";
  record.Added = value.substr(comma + 1);
  return true;
}

std::string WithoutEntries(const std::string& list, const std::string& removed)
{
  const TCharSet separator = CharSet(";");
  std::set<std::string> gone;
  for (int i = 1; i <= WordCount(removed, separator); ++i) gone.insert(EntryKey(ExtractWord(i, removed, separator)));
  std::string result;
  for (int i = 1; i <= WordCount(list, separator); ++i) {
    const std::string entry = Trim(ExtractWord(i, list, separator));
    if (entry.empty() || gone.count(EntryKey(entry)) != 0) continue;
    // For list "C:\a; c:\B ;;D" with removed "c:\b", the result is "C:\a;D".
    result += (result.empty() ? "" : ";") + entry;
  }
  return result;
}

std::vector<std::string> ByNumber(const std::vector<std::string>& keys)
{
  auto number = [](const std::string& key) {
    const std::string digits = Trim(key);
    const bool isNumber = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
      return c >= '0' && c <= '9';
    });
    // Only up to nine digits are converted, which keeps stoll in range. Longer or non-digit keys
    // map to LLONG_MAX, and the stable sort keeps them in their order: {"10","2","x","1"} becomes
    // 1, 2, 10, x.
    return isNumber && digits.size() < 10 ? std::stoll(digits) : LLONG_MAX;
  };
  std::vector<std::string> sorted = keys;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](const std::string& a, const std::string& b) { return number(a) < number(b); });
  return sorted;
}
