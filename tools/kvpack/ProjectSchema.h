// A project's elements and attributes as authors meet them: what the bound classes of the
// package database read (their property tables), the build-only attributes, and, for
// each, what it does at run time. The reference (kvpack schema) and the build's checks
// both read it, so neither can drift from the binding.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "database/lvXMLObject.h"

// Who writes a property, and so what the build says when a project holds it.
enum class TPropertyUse : uint8_t {
  Author,        // the author's to write
  Kept,          // kept in the databases; nothing in the setup program reads it
  NotInstalled,  // kept, but no phase of the installation acts on it: warned
  SetupProgram,  // the setup program's own state at run time: warned
  Builder,       // kvpack writes it from the project: warned, the project's is replaced
  Refused,       // kvpack refuses it where it stands
};

enum class TRequirement : uint8_t {
  Optional,
  Needed,        // an item without it breaks the package
  NeededToAdd,   // needed unless the item's action is remove
  Advised,       // an item without it is doubtful
};

// What the reference says of one property of a class (Property "" for the element itself).
// A note of a base class serves every class deriving from it that has none of its own.
struct TPropertyNote {
  const char* Class;
  const char* Property;
  TPropertyUse Use;
  TRequirement Required;
  // For enumerations and sets: the values that have an effect here, comma-separated;
  // nullptr when all have.
  const char* Effective;
  const char* ReadBy;  // the part of the run that reads it
  const char* Text;
};

// An attribute that only kvpack reads: where a packed file comes from and the like. The
// build refuses what lacks one it needs, with its own message.
struct TBuildAttribute {
  const char* Class;
  const char* Name;
  const char* Type;
  const char* Text;
};

// One attribute of an element as the binding reads it.
struct TSchemaAttribute {
  std::string Name;         // as written, lower case
  std::string OtherName;    // the property's own name when the attribute is named otherwise
  const TXMLProp* Prop = nullptr;            // nullptr for a build-only attribute
  const TPropertyNote* Note = nullptr;       // nullptr for a build-only attribute
  const TBuildAttribute* Build = nullptr;
  std::string Prefix;       // of enumeration and set values
};

class TSchemaElement;

// A child element: a list, an object, or a raw element kept as a tree (Class nullptr).
struct TSchemaChild {
  std::string Name;
  const TXMLProp* Prop = nullptr;  // nullptr for a list's item
  const TPropertyNote* Note = nullptr;
  const TSchemaElement* Element = nullptr;  // nullptr for a raw element
};

// A bound class in one role: an element whose attributes and children the binding reads,
// or a reference (an item of a reference list, of which only the ID counts).
class TSchemaElement {
public:
  const TXMLClass& Class() const { return *class_; }
  bool IsList() const { return list_; }
  bool IsReference() const { return reference_; }
  const TPropertyNote* Note() const { return note_; }
  // In the order of the class's table, the build-only ones after them.
  const std::vector<TSchemaAttribute>& Attributes() const { return attributes_; }
  const std::vector<TSchemaChild>& Children() const { return children_; }
  // By the name as written (either name of a renamed attribute); nullptr for none.
  const TSchemaAttribute* FindAttribute(const std::string& name) const;
  const TSchemaChild* FindChild(const std::string& name) const;
  // Whether a value is one the property takes, and the names it takes.
  static bool ValidValue(const TSchemaAttribute& attribute, const std::string& value, std::string& unknownName);
  static std::vector<std::string> ValueNames(const TSchemaAttribute& attribute);
  static bool HasEffect(const TSchemaAttribute& attribute, const std::string& name);

private:
  friend class TProjectSchema;
  const TXMLClass* class_ = nullptr;
  bool list_ = false;
  bool reference_ = false;
  const TPropertyNote* note_ = nullptr;
  std::vector<TSchemaAttribute> attributes_;
  std::vector<TSchemaChild> children_;
  std::map<std::string, size_t> attributeIndex_, childIndex_;
};

// The whole tree from the project's root (a main database), each class and role once.
class TProjectSchema {
public:
  TProjectSchema();
  const TSchemaElement& Root() const { return *root_; }
  // Every element in the order a walk from the root first meets it.
  const std::vector<const TSchemaElement*>& Elements() const { return order_; }

private:
  // `unused`: below an element that the setup program keeps but never acts on.
  const TSchemaElement* Element(const TXMLClass& cls, bool reference, bool unused);
  std::map<std::pair<const TXMLClass*, bool>, std::unique_ptr<TSchemaElement>> elements_;
  std::vector<const TSchemaElement*> order_;
  const TSchemaElement* root_ = nullptr;
};

// The schema every caller shares: built once.
const TProjectSchema& ProjectSchema();

// The property notes and build-only attributes, for tests that hold them to the tables.
const std::vector<TPropertyNote>& PropertyNotes();
const std::vector<TBuildAttribute>& BuildAttributes();
