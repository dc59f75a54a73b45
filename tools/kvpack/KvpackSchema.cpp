// kvpack schema: the reference of a project's elements and attributes, written from the
// schema that the build checks projects against (docs/project-reference.md is its output).
#include <cctype>
#include <map>
#include <set>
#include <sstream>

#include "KvpackCommon.h"
#include "ProjectSchema.h"
#include "lib/lvStrUtils.h"

namespace {

// The ~ delimiter lets the Markdown contain )" without ending the literal. Text writes this intro
// first, then "## The elements".
const char* const kIntroduction = R"~(# Project reference

<!-- Written by `kvpack schema` from the package database's property tables and the notes in
     tools/kvpack/ProjectSchema.cpp; the tests compare this file with its output. -->

Every element and attribute that a project (docs/project-format.md) may hold, with what
the setup program does with it. `kvpack build` checks a project against the same schema:
it refuses unknown elements, attributes and values, items that lack what they need and
conditions that do not read, and warns of what the setup program would ignore.

- Element and attribute names are lower case here; the setup program reads them in any
  case. A few attributes have a second name, which is read as well.
- Texts said to be *expanded* have their `%Name%` references replaced by the variables'
  values when the setup program uses them (docs/package-variables.md); kvpack warns of a
  reference to a variable that nothing defines.
- Integers are decimal, or `$` and hexadecimal digits. Where a list of names is allowed,
  the names are separated by commas. An empty attribute is the same as a missing one.
- *Build only* attributes are read by `kvpack build` alone: they say where packed files
  come from, and never reach the package.
- Conditions are expressions (docs/expressions.md).
- A package needs language files and, for a wizard, a user-interface plug-in: see *What a
  package needs* in docs/project-format.md.
)~";

// Code wraps text in backticks, which Anchor later drops when it builds a heading's link target.
std::string Code(const std::string& text) { return "`" + text + "`"; }

// Escapes '|' so text inside a table cell cannot split the row into extra columns: "a|b" becomes
// "a\|b".
std::string Cell(const std::string& text) { return ReplaceAll(text, "|", "\\|"); }

// A child without a note is never refused.
bool IsRefused(const TSchemaChild& child) { return child.Note != nullptr && child.Note->Use == TPropertyUse::Refused; }

// Both section headings and links go through Heading, so a link's anchor always matches the
// heading it points to.
std::string Heading(const TSchemaElement& element, const std::string& name)
{
  if (element.IsReference()) return Code(name) + " as a reference";
  if (&element == &ProjectSchema().Root()) return Code("kv2project") + ", the root";
  return Code(name);
}

// The anchor a Markdown renderer gives a heading.
std::string Anchor(const std::string& heading)
{
  std::string anchor;
  for (const char c : LowerCaseFast(heading)) {
    if (c == ' ') anchor += '-';
    else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') anchor += c;
  }
  return "#" + anchor;
}

// The constructor walks the schema from the root, recording where each element stands. Text then
// writes the intro, an indented tree and one section per element. Text appends to out_, so a
// second call would repeat the document.
class TReferenceWriter {
public:
  TReferenceWriter();
  std::string Text();

private:
  // Each element is described once; its name is the one it first stands under.
  struct TPlace {
    std::string Name;
    // One entry per place the element stands, already code-formatted, such as "`files` in
    // `component`".
    std::vector<std::string> Parents;
  };
  void Place(const TSchemaElement& element, const std::string& name, const std::string& parent);
  void Collect(const TSchemaElement& element);
  std::string Link(const TSchemaElement& element) const;
  void Tree(const TSchemaElement& element, int depth, std::set<const TSchemaElement*>& expanded);
  void TreeChildren(const TSchemaElement& element, int depth, std::set<const TSchemaElement*>& expanded);
  void Section(const TSchemaElement& element);
  std::string Values(const TSchemaAttribute& attribute) const;
  std::string Default(const TSchemaAttribute& attribute) const;
  std::string Holds(const TSchemaChild& child) const;

  const TProjectSchema& schema_;
  // Keyed by element address, so an element reached under several names keeps the first name and
  // gathers every parent.
  std::map<const TSchemaElement*, TPlace> places_;
  // Stops Collect from walking an element twice, which also ends the walk for elements that
  // contain themselves.
  std::set<const TSchemaElement*> collected_;
  std::ostringstream out_;
};

TReferenceWriter::TReferenceWriter() : schema_(ProjectSchema())
{
  // The root is named before Collect, because Collect reads its element's name from places_ to
  // describe the parent. The root gets no parents.
  places_[&schema_.Root()].Name = "kv2project";
  Collect(schema_.Root());
}

void TReferenceWriter::Place(const TSchemaElement& element, const std::string& name, const std::string& parent)
{
  // emplace keeps an earlier entry untouched, and the parent is added either way. An element
  // reached as x under a, then as y under b, ends with Name x and Parents `a`, `b`.
  places_.emplace(&element, TPlace{name, {}}).first->second.Parents.push_back(parent);
}

void TReferenceWriter::Collect(const TSchemaElement& element)
{
  // The parent was recorded by Place before this check, so repeated visits still add to Parents
  // even though the walk stops here.
  if (!collected_.insert(&element).second) return;
  const std::string parent = Code(places_.at(&element).Name);
  for (const TSchemaChild& child : element.Children()) {
    // Any-XML and refused children get no place, and so no section.
    if (child.Element == nullptr || IsRefused(child)) continue;
    if (!child.Element->IsList()) {
      Place(*child.Element, child.Name, parent);
      Collect(*child.Element);
      continue;
    }
    // A list is placed with no parents of its own. Its items name the list and the element it sits
    // in as their parent.
    places_.emplace(child.Element, TPlace{child.Name, {}});
    for (const TSchemaChild& item : child.Element->Children()) {
      Place(*item.Element, item.Name, Code(child.Name) + " in " + parent);
      Collect(*item.Element);
    }
  }
}

std::string TReferenceWriter::Link(const TSchemaElement& element) const
{
  // places_.at throws for an element Collect never placed, so only placed elements may be linked.
  const std::string& name = places_.at(&element).Name;
  // Appended, not "[" + ...: GCC 12 at -O2 takes that for an overlapping copy.
  std::string link = "[";
  link.append(Code(name)).append("](").append(Anchor(Heading(element, name))).append(")");
  return link;
}

// A list without attributes of its own is no section: it stands in the tree and the tables
// by its items.
bool HasSection(const TSchemaElement& element) { return !element.IsList() || !element.Attributes().empty(); }

// Indents two spaces per depth. A second occurrence of an element with children prints "(as
// above)" and stops, which keeps recursive elements finite. Childless elements are repeated in
// full.
void TReferenceWriter::Tree(const TSchemaElement& element, int depth, std::set<const TSchemaElement*>& expanded)
{
  out_ << std::string(size_t(depth) * 2, ' ') << "- " << Link(element);
  if (element.IsReference()) out_ << " (a reference)";
  if (!expanded.insert(&element).second && !element.Children().empty()) {
    out_ << " (as above)\n";
    return;
  }
  out_ << "\n";
  TreeChildren(element, depth + 1, expanded);
}

// A list without a section prints only its name and lists its items one level deeper. Any other
// child goes through Tree at the same depth.
void TReferenceWriter::TreeChildren(const TSchemaElement& element, int depth, std::set<const TSchemaElement*>& expanded)
{
  for (const TSchemaChild& child : element.Children()) {
    if (child.Element == nullptr || IsRefused(child)) {
      out_ << std::string(size_t(depth) * 2, ' ') << "- " << Code(child.Name)
           << (IsRefused(child) ? ": refused here\n" : ": any XML\n");
    } else if (child.Element->IsList() && !HasSection(*child.Element)) {
      out_ << std::string(size_t(depth) * 2, ' ') << "- " << Code(child.Name) << ":\n";
      TreeChildren(*child.Element, depth + 1, expanded);
    } else {
      Tree(*child.Element, depth, expanded);
    }
  }
}

// Build-only attributes show their build type. Otherwise only the value names that have an effect
// are listed, and some is set when any were filtered out. An enum with four names, three of them
// effective, gives "one of `a`, `b`, `c` (the others have no effect here)".
std::string TReferenceWriter::Values(const TSchemaAttribute& attribute) const
{
  if (attribute.Build != nullptr) return std::string(attribute.Build->Type) + ", build only";
  std::vector<std::string> names;
  for (const std::string& name : TSchemaElement::ValueNames(attribute))
    if (TSchemaElement::HasEffect(attribute, name)) names.push_back(Code(name));
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) list += (i == 0 ? "" : ", ") + names[i];
  const bool some = names.size() < TSchemaElement::ValueNames(attribute).size();
  switch (attribute.Prop->Kind) {
    case TXMLPropKind::Integer: return "integer";
    case TXMLPropKind::Bool: return "`1` or `0`";
    case TXMLPropKind::Enum: return "one of " + list + (some ? " (the others have no effect here)" : "");
    case TXMLPropKind::Set:
      if (names.empty()) return "none has an effect here";
      return "any of " + list + (some ? " (the others have no effect here)" : "");
    // Text properties show as "expression" when the property is the condition, and as "text"
    // otherwise.
    default: return SameName(attribute.Prop->Name, "Condition") ? "expression" : "text";
  }
}

// Integers and bools show InitOrd; an enum uses InitOrd as an index into its value names, where
// at() throws if it is out of range. Build-only attributes have no Prop and leave the cell empty.
std::string TReferenceWriter::Default(const TSchemaAttribute& attribute) const
{
  const TXMLProp* prop = attribute.Prop;
  if (prop == nullptr) return "";
  switch (prop->Kind) {
    case TXMLPropKind::Integer:
    case TXMLPropKind::Bool: return Code(std::to_string(prop->InitOrd));
    case TXMLPropKind::Enum: return Code(TSchemaElement::ValueNames(attribute).at(size_t(prop->InitOrd)));
    default: return prop->InitStr.empty() ? "" : Code(prop->InitStr);
  }
}

// Refused children get an empty Holds cell; UseText marks them refused in the last column.
std::string TReferenceWriter::Holds(const TSchemaChild& child) const
{
  if (child.Element == nullptr) return "any XML";
  if (IsRefused(child)) return "";
  if (!child.Element->IsList()) return Link(*child.Element);
  std::string items;
  for (const TSchemaChild& item : child.Element->Children())
    items += (items.empty() ? "" : ", ") + Link(*item.Element);
  return items + " items";
}

// Requirements other than the three named ones leave the Needed cell empty.
const char* Needed(TRequirement required)
{
  switch (required) {
    case TRequirement::Needed: return "yes";
    case TRequirement::NeededToAdd: return "to add";
    case TRequirement::Advised: return "advised";
    default: return "";
  }
}

// Each text ends in a space because it is put straight before the note's own text.
std::string UseText(const TPropertyNote& note)
{
  switch (note.Use) {
    case TPropertyUse::SetupProgram: return "*Set by the setup program at run time; leave it out.* ";
    case TPropertyUse::Builder: return "*Written by kvpack; leave it out.* ";
    case TPropertyUse::Refused: return "*Refused here.* ";
    case TPropertyUse::NotInstalled: return "*Not installed.* ";
    default: return "";
  }
}

// Parents are joined as "In A, B and C.": nothing before the first, " and " before the last, ", "
// before the others.
void TReferenceWriter::Section(const TSchemaElement& element)
{
  const TPlace& place = places_.at(&element);
  out_ << "\n## " << Heading(element, place.Name) << "\n\n";
  if (&element == &schema_.Root()) {
    out_ << "The root element, of any name.";
  } else {
    out_ << "In ";
    for (size_t i = 0; i < place.Parents.size(); ++i)
      out_ << (i == 0 ? "" : i + 1 == place.Parents.size() ? " and " : ", ") << place.Parents[i];
    out_ << ".";
  }
  if (element.IsReference())
    out_ << " A reference to an item of the project: only `id` counts, anything else is ignored.";
  else if (element.Note() != nullptr)
    out_ << " " << UseText(*element.Note()) << element.Note()->Text;
  out_ << "\n";
  if (!element.Attributes().empty()) {
    out_ << "\n| Attribute | Values | Default | Needed | Read by | What it does |\n|---|---|---|---|---|---|\n";
    for (const TSchemaAttribute& attribute : element.Attributes()) {
      out_ << "| " << Code(attribute.Name);
      if (!attribute.OtherName.empty()) out_ << " (or " << Code(attribute.OtherName) << ")";
      out_ << " | " << Cell(Values(attribute)) << " | " << Default(attribute) << " | ";
      // A build-only row leaves Needed empty and names kvpack build as its reader.
      if (attribute.Build != nullptr)
        out_ << " | kvpack build | " << Cell(attribute.Build->Text) << " |\n";
      else
        out_ << Needed(attribute.Note->Required) << " | " << Cell(attribute.Note->ReadBy) << " | "
             << Cell(UseText(*attribute.Note) + attribute.Note->Text) << " |\n";
    }
  }
  if (!element.Children().empty()) {
    out_ << "\n| Element | Holds | Read by | What it does |\n|---|---|---|---|\n";
    for (const TSchemaChild& child : element.Children()) {
      // A child's own note takes precedence over its element's note.
      const TPropertyNote* note = child.Note != nullptr ? child.Note : child.Element->Note();
      out_ << "| " << Code(child.Name) << " | " << Holds(child) << " | " << Cell(note->ReadBy) << " | "
           << Cell(UseText(*note) + note->Text) << " |\n";
    }
  }
}

// The tree comes before the sections, and sections follow the order of schema_.Elements(); lists
// without a section are skipped.
std::string TReferenceWriter::Text()
{
  out_ << kIntroduction << "\n## The elements\n\n";
  std::set<const TSchemaElement*> expanded;
  Tree(schema_.Root(), 0, expanded);
  for (const TSchemaElement* element : schema_.Elements())
    if (HasSection(*element)) Section(*element);
  return out_.str();
}

// Takes no arguments and builds a fresh writer, so each run produces the whole reference once.
int RunSchema(const std::vector<std::string>& args)
{
  if (!args.empty()) return Usage("schema", "schema takes no arguments");
  WriteStdout(TReferenceWriter().Text());
  return 0;
}

}  // namespace

// extern gives the const its external linkage.
extern const TCommand SchemaCommand = {
    "schema", "schema",
    "Writes the reference of every element and attribute a project may hold (Markdown, as in\n"
    "docs/project-reference.md): its values, default, whether an item needs it, which part of\n"
    "the setup program reads it and what it does. It is made from the same schema that\n"
    "'kvpack build' checks projects against.",
    RunSchema};
