/*
 * Checks a parsed project document against the project schema and returns its issues sorted by
 * line, each an error or a warning. CheckProject walks the tree once through TChecker::Element,
 * which checks an element's attributes, the attributes it lacks and its children, and recurses
 * into each child element the schema knows. Variable definitions and %Name% references are only
 * gathered during the walk. Finish resolves the references afterwards, so a reference may stand
 * before the variable it names; it then sorts the issues and hands them over. Messages for unknown
 * names offer the nearest known name by edit distance.
 */
#include "ProjectCheck.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "ExpressionCheck.h"
#include "ProjectSchema.h"
#include "database/KVClasses.h"
#include "lib/lvStrUtils.h"

namespace {

// Defined by the setup program at start-up (docs/package-variables.md), set by it while it
// runs, and found in the environment of every Windows; "GAC" only begins an assembly's target.
const char* const kRunTimeVariables[] = {
    "BootDrive", "Windows", "System", "Desktop", "Fonts", "NetHood", "Personal", "ProgramsMenu", "Recent",
    "SendTo", "StartMenu", "StartupMenu", "Templates", "CommonStartMenu", "CommonProgramsMenu",
    "CommonStartupMenu", "CommonDesktop", "ProgramFiles", "CommonFiles", "ApplicationData", "Office97",
    "Office2000", "BDE", "Delphi", "Date", "IIS-WWWRoot", "IIS-Scripts", "SystemLangID", "UserLangID",
    "SourcePath", "OSPlatform", "OSVersion", "QuickLaunch", "ParamStr", "SilentMode", "Reboot", "LangID",
    "Charset", "LogFile", "GAC",
    "ALLUSERSPROFILE", "APPDATA", "CommonProgramFiles", "COMPUTERNAME", "ComSpec", "HOMEDRIVE", "HOMEPATH",
    "NUMBER_OF_PROCESSORS", "OS", "Path", "PATHEXT", "PROCESSOR_ARCHITECTURE", "SystemDrive", "SystemRoot",
    "TEMP", "TMP", "USERDOMAIN", "USERNAME", "USERPROFILE", "windir"};

// The roots a registry path may start with; any other names a subkey of HKCU.
const char* const kRegistryRoots[] = {"HKCR", "HKEY_CLASSES_ROOT", "HKCU", "HKEY_CURRENT_USER", "HKLM",
                                      "HKEY_LOCAL_MACHINE", "HKU", "HKEY_USERS"};

// Properties that hold a registry path.
const struct {
  // Compared exactly with the class's own name, so only that class matches; the property is
  // compared with SameName.
  const char* Class;
  const char* Property;
} kRegistryKeys[] = {{"TkvReg", "Key"}, {"TkvVariable", "RegKey"}};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Comma-separated, with no separator before the first word; an empty list gives an empty text.
std::string Joined(const std::vector<std::string>& words)
{
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
  return text;
}

// Levenshtein distance kept in a single row: row[j] holds the distance from the first i characters
// of `a` to the first j of `b`. For example, "dst" to "dest" is 1, one insertion.
size_t EditDistance(const std::string& a, const std::string& b)
{
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // `diagonal` keeps the previous row's value above-left of row[j] before that value is
    // overwritten; for j = 1 it is the old row[0], i - 1.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t substitution = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
      diagonal = row[j];
      // Deletion, insertion or substitution, whichever costs least.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, substitution});
    }
  }
  return row[b.size()];
}

// "; did you mean ...?" for the nearest of `known`, when it is near enough to be a slip.
std::string Suggestion(const std::string& word, const std::vector<std::string>& known)
{
  // Both sides are lowered, so letter case never counts as a difference; the candidate is still
  // quoted as written.
  const std::string lower = LowerCaseFast(word);
  const std::string* best = nullptr;
  // A candidate must come closer than this bound: a third of the word's length, at least 1, plus
  // one. For "conditon" (8 letters) the bound is 3, so distances up to 2 are offered; a word of up
  // to 5 letters allows only distance 1.
  size_t bestDistance = std::max<size_t>(1, lower.size() / 3) + 1;
  for (const std::string& candidate : known) {
    const size_t distance = EditDistance(lower, LowerCaseFast(candidate));
    // Strictly smaller, so among equally near candidates the first in `known` wins.
    if (distance < bestDistance) {
      bestDistance = distance;
      best = &candidate;
    }
  }
  // Empty when nothing is near enough, so callers can always append the result to a message.
  return best != nullptr ? "; did you mean " + Quoted(*best) + "?" : "";
}

// The %Name% references of a text as the expansion finds them: "%%" is no reference and
// text between two "#" is never expanded.
std::vector<std::string> VariableReferences(const std::string& text)
{
  std::vector<std::string> names;
  // plain is outside any mark, percent inside %...%, hash inside #...#. The buffer is cleared on
  // entering either, and a mark still open at the end of the text yields nothing.
  enum { plain, percent, hash } state = plain;
  std::string buffer;
  for (const char c : text) {
    if (state == plain) {
      if (c == '%' || c == '#') buffer.clear();
      state = c == '%' ? percent : c == '#' ? hash : plain;
    } else if (c == (state == percent ? '%' : '#')) {
      // An empty buffer here means "%%", which is no reference. "%A%%B%" gives A and B; "50%% off"
      // gives none; "#%X%#" gives none, because its percents lie between hashes.
      if (state == percent && !buffer.empty()) names.push_back(buffer);
      state = plain;
    } else {
      buffer += c;
    }
  }
  return names;
}

bool HasRegistryRoot(const std::string& path)
{
  // The part before the first backslash, or the whole path when it has none. "HKLM\Software\X"
  // tests "HKLM"; "Software\X" tests "Software" and fails. Letter case is ignored.
  const std::string root = path.substr(0, path.find('\\'));
  return std::any_of(std::begin(kRegistryRoots), std::end(kRegistryRoots),
                     [&](const char* known) { return SameTextAscii(root, known); });
}

bool IsRegistryKey(const TXMLClass& cls, const TXMLProp& prop)
{
  return std::any_of(std::begin(kRegistryKeys), std::end(kRegistryKeys), [&](const auto& key) {
    return cls.ClassName() == key.Class && SameName(prop.Name, key.Property);
  });
}

bool IsBlank(const std::string& text)
{
  // True for an empty text too.
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Holds the state of one check: the issues found so far, the references waiting for Finish, and
// the variable names defined anywhere in the document. Element is the walk's only entry point;
// Finish ends it.
class TChecker {
public:
  explicit TChecker(int rootLine) : rootLine_(rootLine) {}
  void Element(const TXMLTag& tag, const TSchemaElement& schema);
  std::vector<TProjectIssue> Finish();

private:
  // A %Name% reference, resolved once every variable of the document is known.
  struct TReference {
    // The line and message prefix of the attribute that holds the reference, so that Finish can
    // report it where it stands.
    int Line;
    std::string Where;
    std::string Name;
  };
  void Report(bool error, int line, const std::string& message) { issues_.push_back({error, line, message}); }
  // The root takes the line given to the constructor; every other tag takes its own.
  int LineOf(const TXMLTag& tag) const { return tag.Parent() == nullptr ? rootLine_ : tag.Line; }
  void Attribute(const TXMLTag& tag, const TSchemaElement& schema, const std::string& item, const std::string& name,
                 const std::string& value, std::set<const TSchemaAttribute*>& seen);
  void Value(const TXMLTag& tag, const TSchemaElement& schema, const std::string& what,
             const TSchemaAttribute& attribute, const std::string& value);
  void Condition(int line, const std::string& where, const std::string& condition);
  void Child(const TXMLTag& tag, const TSchemaElement& schema, const std::string& item, const TXMLTag& child,
             std::set<const TSchemaChild*>& seen);
  void Requirements(const TXMLTag& tag, const TSchemaElement& schema, const std::string& item);

  int rootLine_;
  TExpressionChecker expressions_;
  std::vector<TProjectIssue> issues_;
  // Gathered during the walk and checked only by Finish, once every definition in the document is
  // known.
  std::vector<TReference> references_;
  // emplace keeps the first spelling when a name is defined twice. The map is also fed by
  // variables that conditions assign.
  std::unordered_map<std::string, std::string> defined_;  // variable names in lower case, and as written
  std::unordered_set<std::string> environment_;  // names of environment variables the installation sets
};

// Finds the attribute bound to `property` through the schema, so either name of an aliased
// attribute counts. When several lines match, the last wins, which agrees with the warning that
// the last of a repeated attribute counts. Empty when absent; build-only attributes have no
// property and never match.
std::string AttributeValue(const TXMLTag& tag, const TSchemaElement& schema, const char* property)
{
  std::string value;
  for (const std::string& line : tag.Attributes) {
    const TSchemaAttribute* attribute = schema.FindAttribute(Trim(NamePart(line)));
    if (attribute != nullptr && attribute->Prop != nullptr && SameName(attribute->Prop->Name, property))
      value = ValuePart(line);
  }
  return value;
}

// The item as messages name it: its element and its ID or name.
std::string ItemName(const TXMLTag& tag, const TSchemaElement& schema)
{
  // For <reg id="Run" ...> this gives `reg "Run"`; with neither ID nor Name, it gives just the
  // element name.
  std::string name = AttributeValue(tag, schema, "ID");
  if (name.empty()) name = AttributeValue(tag, schema, "Name");
  return name.empty() ? tag.Name() : tag.Name() + " " + Quoted(name);
}

void TChecker::Element(const TXMLTag& tag, const TSchemaElement& schema)
{
  // Computed once and passed down, so every message about this element names it the same way.
  const std::string item = ItemName(tag, schema);
  std::set<const TSchemaAttribute*> seenAttributes;
  for (const std::string& line : tag.Attributes)
    Attribute(tag, schema, item, Trim(NamePart(line)), ValuePart(line), seenAttributes);
  // Missing attributes are checked apart from the loop above, which only sees the attributes that
  // are present.
  Requirements(tag, schema, item);
  // Only elements of exactly the variable class that define something count; a reference element
  // only names an item. An envvar variable has no name as a variable, so it goes to environment_,
  // which Finish uses only to explain a reference that no variable satisfies.
  if (&schema.Class() == &TkvVariable::StaticClass() && !schema.IsReference()) {
    const std::string name = AttributeValue(tag, schema, "Name");
    const bool environment = SameTextAscii(AttributeValue(tag, schema, "VarType"), "envvar");
    if (environment)
      environment_.insert(LowerCaseFast(name));
    else
      defined_.emplace(LowerCaseFast(name), name);
  }
  // A fresh set per element: each element may carry an object property once.
  std::set<const TSchemaChild*> seenChildren;
  const TXMLTagList& children = tag.Children();
  for (int i = 0; i < children.Count(); ++i) Child(tag, schema, item, *children[i], seenChildren);
}

void TChecker::Attribute(const TXMLTag& tag, const TSchemaElement& schema, const std::string& item,
                         const std::string& name, const std::string& value, std::set<const TSchemaAttribute*>& seen)
{
  // Attribute issues carry the element's line, since the tag keeps no line for each attribute.
  const int line = LineOf(tag);
  const TSchemaAttribute* attribute = schema.FindAttribute(name);
  if (attribute == nullptr) {
    // Inside a reference, extra attributes only get a warning, because a reference's schema holds
    // nothing but id.
    if (schema.IsReference()) {
      Report(false, line, item + ": only \"id\" counts in a reference; " + Quoted(name) + " is ignored");
      return;
    }
    std::vector<std::string> known;
    for (const TSchemaAttribute& a : schema.Attributes()) known.push_back(a.Name);
    // An element name written as an attribute gets a pointer to the element form instead of a
    // suggestion.
    const TSchemaChild* child = schema.FindChild(name);
    Report(true, line, item + ": unknown attribute " + Quoted(name) +
                           (child != nullptr ? " (<" + name + "> is an element)" : Suggestion(name, known)));
    return;
  }
  // Named as written: "paramtype" is "type" too.
  const std::string what = item + ": " + LowerCaseFast(name);
  // `seen` holds schema attributes, not names, so an attribute given once under each of its two
  // names counts as given twice.
  if (!seen.insert(attribute).second) Report(false, line, what + " is given twice; the last one counts");
  // Attributes that the setup program or kvpack fill in get a warning, and their value goes
  // unchecked.
  if (attribute->Note != nullptr) {
    switch (attribute->Note->Use) {
      case TPropertyUse::SetupProgram:
        Report(false, line, what + " is the setup program's own at run time; leave it out");
        return;
      case TPropertyUse::Builder: Report(false, line, what + " is written by kvpack; leave it out"); return;
      default: break;
    }
  }
  Value(tag, schema, what, *attribute, value);
}

void TChecker::Value(const TXMLTag& tag, const TSchemaElement& schema, const std::string& what,
                     const TSchemaAttribute& attribute, const std::string& value)
{
  const int line = LineOf(tag);
  const TXMLProp* prop = attribute.Prop;
  if (prop == nullptr) return;  // build-only: the build reads it
  std::string unknown;
  // An empty value passes here; a needed value that is missing is Requirements' concern.
  if (!TSchemaElement::ValidValue(attribute, value, unknown)) {
    // Only values that do something are offered, both in the list and as the suggestion.
    std::vector<std::string> names;
    for (const std::string& name : TSchemaElement::ValueNames(attribute))
      if (TSchemaElement::HasEffect(attribute, name)) names.push_back(name);
    switch (prop->Kind) {
      case TXMLPropKind::Integer: Report(true, line, what + " " + Quoted(value) + " is no number"); break;
      case TXMLPropKind::Bool: Report(true, line, what + " " + Quoted(value) + " is neither 1 nor 0"); break;
      default:
        // `unknown` holds the offending word of an enum or set; the list joins the stripped,
        // lower-case value names.
        Report(true, line, what + ": " + Quoted(unknown) + " is none of " + Joined(names) + Suggestion(unknown, names));
    }
    return;
  }
  // Valid words that the note marks as having no effect for this class become warnings. For
  // example, action "remove" on a program to run: its note lists only add.
  if (prop->Kind == TXMLPropKind::Enum || prop->Kind == TXMLPropKind::Set) {
    const TCharSet comma = CharSet(",");
    for (int i = 1; i <= WordCount(value, comma); ++i) {
      const std::string word = Trim(ExtractWord(i, value, comma));
      if (!TSchemaElement::HasEffect(attribute, word))
        Report(false, line, what + ": " + Quoted(word) + " has no effect on a " + tag.Name());
    }
  }
  // Only strings go further: registry roots, conditions and %Name% references live in texts.
  if (prop->Kind != TXMLPropKind::String) return;
  // A value starting with '%' is passed over because a variable may supply the root; an empty
  // value is left to Requirements.
  if (IsRegistryKey(schema.Class(), *prop) && !value.empty() && value[0] != '%' && !HasRegistryRoot(value))
    Report(true, line, what + " " + Quoted(value) + " starts with no registry root (HKLM, HKCU, HKCR, HKU or their "
                           "HKEY_ forms); the setup program would take it below HKCU");
  // Conditions are parsed as expressions; a condition that assigns a variable also defines it.
  if (SameName(prop->Name, "Condition")) Condition(line, what, value);
  // The value of a variable that is never expanded holds no references.
  const std::string flags = AttributeValue(tag, schema, "Flags");
  const TCharSet separators = CharSet(", \t");
  // Only a variable element's Value honours these flags, read from the same element.
  const bool unexpanded = &schema.Class() == &TkvVariable::StaticClass() && SameName(prop->Name, "Value") &&
                          (IsWordPresent("dont_parse", flags, separators, false) ||
                           IsWordPresent("dont_parse_identifiers", flags, separators, false));
  if (!unexpanded)
    for (const std::string& name : VariableReferences(value)) references_.push_back({line, what, name});
}

void TChecker::Condition(int line, const std::string& where, const std::string& condition)
{
  const TExpressionCheck check = expressions_.Check(condition);
  // Unknown functions are warnings because a plug-in may register them.
  for (const std::string& name : check.UnknownFunctions)
    Report(false, line, where + ": " + name + " is no function of the setup program; unless a plug-in registers "
                               "it, conditions calling it fail at run time with \"Operator expected.\"");
  // A syntax error breaks the package; the message carries the checker's error text and position.
  if (!check.Error.empty())
    Report(true, line, where + " " + Quoted(condition) + ": " + check.Error + " (position " +
                           std::to_string(check.Position) + ")");
  // A name that a condition assigns counts as defined for every reference in the document, since
  // Finish runs after the whole walk.
  for (const std::string& name : check.AssignedVariables) defined_.emplace(LowerCaseFast(name), name);
}

void TChecker::Child(const TXMLTag& tag, const TSchemaElement& schema, const std::string& item, const TXMLTag& child,
                     std::set<const TSchemaChild*>& seen)
{
  const int line = LineOf(tag);
  // Whitespace between elements is normal and passes; other text gets a warning at the parent's
  // line. Comments and other node kinds are skipped by the next test.
  if (child.Kind == xkText && !IsBlank(child.Text)) {
    Report(false, line, item + ": text inside <" + tag.Name() + "> is ignored");
    return;
  }
  if (child.Kind != xkElement) return;
  const TSchemaChild* found = schema.FindChild(child.Name());
  if (found == nullptr) {
    // Inside a reference, unknown children are ignored with a warning, as unknown attributes are.
    if (schema.IsReference()) {
      Report(false, child.Line, item + ": only \"id\" counts in a reference; <" + child.Name() + "> is ignored");
      return;
    }
    // An item directly in the element that holds its list, such as a <shortcut> in a <component>.
    for (const TSchemaChild& list : schema.Children()) {
      if (list.Element != nullptr && list.Element->IsList() && list.Element->FindChild(child.Name()) != nullptr) {
        Report(true, child.Line,
               item + ": <" + child.Name() + "> stands inside <" + list.Name + ">, not directly in <" + tag.Name() +
                   ">; as it is, it is dropped");
        return;
      }
    }
    std::vector<std::string> known;
    for (const TSchemaChild& c : schema.Children()) known.push_back(c.Name);
    // An attribute written as an element gets a pointer to the attribute form.
    const std::string hint = schema.FindAttribute(child.Name()) != nullptr
                                 ? " (" + child.Name() + " is an attribute of <" + tag.Name() + ">)"
                                 : Suggestion(child.Name(), known);
    Report(true, child.Line, item + ": unknown element <" + child.Name() + ">" + hint);
    return;
  }
  // The binding loads an object property anew for each of its elements: the last one wins.
  if (!schema.IsList() && !seen.insert(found).second)
    Report(true, child.Line, item + ": a second <" + child.Name() + "> replaces the first; keep them in one");
  // Refused, builder-written and not-installed children are reported and not descended into, so
  // nothing inside them is checked.
  if (found->Note != nullptr) {
    const std::string what = item + ": <" + child.Name() + ">";
    switch (found->Note->Use) {
      case TPropertyUse::Refused: Report(true, child.Line, what + " is refused here: " + found->Note->Text); return;
      case TPropertyUse::Builder: Report(false, child.Line, what + " is written by kvpack; leave it out"); return;
      case TPropertyUse::NotInstalled: Report(false, child.Line, what + ": " + found->Note->Text); return;
      default: break;
    }
  }
  // Only children with a schema element are walked. The walk shares this checker, so definitions
  // and references from every depth land in the same maps.
  if (found->Element != nullptr) Element(child, *found->Element);
}

void TChecker::Requirements(const TXMLTag& tag, const TSchemaElement& schema, const std::string& item)
{
  // An item whose action is remove does not need what only adding needs, such as a file's src.
  const bool removes = SameTextAscii(AttributeValue(tag, schema, "Action"), "remove");
  for (const TSchemaAttribute& attribute : schema.Attributes()) {
    // Attributes without a note have no requirement, and build-only attributes have no property;
    // both are skipped.
    if (attribute.Note == nullptr || attribute.Prop == nullptr) continue;
    const TRequirement required = attribute.Note->Required;
    if (required == TRequirement::Optional || (required == TRequirement::NeededToAdd && removes)) continue;
    // An empty value counts as missing, since AttributeValue cannot tell the two apart.
    if (!AttributeValue(tag, schema, attribute.Prop->Name.c_str()).empty()) continue;
    // Advised gives a warning. Needed, and NeededToAdd on an item that adds, give an error that
    // names what reads the attribute.
    if (required == TRequirement::Advised)
      Report(false, LineOf(tag), item + " has no " + attribute.Name + "; without it the item does nothing useful");
    else
      Report(true, LineOf(tag), item + " has no " + attribute.Name + " (needed by " + attribute.Note->ReadBy + ")");
  }
}

std::vector<TProjectIssue> TChecker::Finish()
{
  // Suggestions draw on the run-time names and, further down, on every defined name as written.
  std::vector<std::string> known(std::begin(kRunTimeVariables), std::end(kRunTimeVariables));
  for (const TReference& reference : references_) {
    const std::string name = LowerCaseFast(reference.Name);
    // Names compare without case: defined_ holds lowered keys, and IsRunTimeVariable uses
    // SameTextAscii.
    if (defined_.count(name) != 0 || IsRunTimeVariable(reference.Name)) continue;
    // A name that only an envvar element gives gets its own message, because %Name% expansion does
    // not reach environment variables.
    if (environment_.count(name) != 0) {
      Report(false, reference.Line, reference.Where + " refers to %" + reference.Name +
                                        "%, an environment variable that the installation sets; no variable has "
                                        "that name, so the text stays as written");
      continue;
    }
    std::vector<std::string> candidates = known;
    for (const auto& [lower, name] : defined_) candidates.push_back(name);
    Report(false, reference.Line, reference.Where + " refers to %" + reference.Name + "%, which no variable defines" +
                                      Suggestion(reference.Name, candidates));
  }
  // Stable, so the issues of one line keep the order the walk found them in. Reference issues are
  // added last and follow the others of their line.
  std::stable_sort(issues_.begin(), issues_.end(),
                   [](const TProjectIssue& a, const TProjectIssue& b) { return a.Line < b.Line; });
  // Moves the issues out, which leaves the checker with nothing to report, so Finish is called
  // once per check.
  return std::move(issues_);
}

}  // namespace

// A fresh checker for each document; the schema is shared and built on first use.
std::vector<TProjectIssue> CheckProject(const TXMLTag& root, int rootLine)
{
  TChecker checker(rootLine);
  checker.Element(root, ProjectSchema().Root());
  return checker.Finish();
}

// Counts newlines up to the first start tag, skipping comments and processing instructions as
// whole spans so that a '<' inside them is not taken for a tag. A '<!' construct other than a
// comment, an unclosed comment or processing instruction, or a text with no tag gives 0. For
// example, "<?xml?>\n<!-- a\nb -->\n<project>" counts up to 2, then 3 over the comment's newline,
// then 4: the line of <project>.
int RootLine(const std::string& text)
{
  int line = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') ++line;
    // A '<' as the last character opens no tag.
    if (text[i] != '<' || i + 1 == text.size()) continue;
    const char* end = text.compare(i, 4, "<!--") == 0 ? "-->" : text[i + 1] == '?' ? "?>" : nullptr;
    if (end == nullptr) return text[i + 1] == '!' ? 0 : line;
    const size_t close = text.find(end, i + 2);
    if (close == std::string::npos) return 0;
    // Newlines inside the skipped span are counted here, since the loop jumps over them.
    line += static_cast<int>(std::count(text.begin() + long(i), text.begin() + long(close), '\n'));
    // i lands on the closing mark's first character; the rest of the mark holds no '<' or newline,
    // so the loop passes over it.
    i = close;
  }
  return 0;
}

// Letter case is ignored, by SameTextAscii.
bool IsRunTimeVariable(const std::string& name)
{
  return std::any_of(std::begin(kRunTimeVariables), std::end(kRunTimeVariables),
                     [&](const char* known) { return SameTextAscii(name, known); });
}
