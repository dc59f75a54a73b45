// What the package builder knows of a project's schema: the notes of every element and
// attribute, and the values the binding takes; and the lines its refusals name.
#include <doctest/doctest.h>

#include <memory>
#include <set>
#include <string>

#include "PackageProject.h"
#include "ProjectSchema.h"
#include "lib/lvStrUtils.h"

namespace {

std::unique_ptr<TXMLTag> Parsed(const std::string& text)
{
  auto root = std::make_unique<TXMLTag>();
  root->Parse(text);
  return root;
}

const TXMLClass* ClassNamed(const std::string& name)
{
  for (const TSchemaElement* element : ProjectSchema().Elements())
    for (const TXMLClass* c = &element->Class(); c != nullptr; c = c->Base())
      if (c->ClassName() == name) return c;
  return nullptr;
}

}  // namespace

TEST_CASE("every element and attribute of a project has its note, and every note its property")
{
  const TProjectSchema& schema = ProjectSchema();
  for (const TSchemaElement* element : schema.Elements()) {
    CAPTURE(element->Class().ClassName());
    if (!element->IsList() && !element->IsReference()) CHECK(element->Note() != nullptr);
    for (const TSchemaAttribute& attribute : element->Attributes()) {
      CAPTURE(attribute.Name);
      CHECK(((attribute.Note != nullptr) != (attribute.Build != nullptr)));
    }
    for (const TSchemaChild& child : element->Children()) {
      CAPTURE(child.Name);
      CHECK((child.Note != nullptr || (child.Element != nullptr && child.Element->Note() != nullptr)));
    }
  }
  for (const TPropertyNote& note : PropertyNotes()) {
    CAPTURE(note.Class);
    CAPTURE(note.Property);
    const TXMLClass* cls = ClassNamed(note.Class);
    REQUIRE(cls != nullptr);
    CHECK((*note.Property == 0 || cls->Find(note.Property) != nullptr));
  }
  for (const TBuildAttribute& build : BuildAttributes()) {
    CAPTURE(build.Name);
    const TXMLClass* cls = ClassNamed(build.Class);
    REQUIRE(cls != nullptr);
    CHECK(cls->Find(build.Name) == nullptr);  // the binding would read it
  }
}

TEST_CASE("attributes are found by their document names and take the values the binding takes")
{
  const TSchemaElement& component =
      *ProjectSchema().Root().FindChild("components")->Element->FindChild("component")->Element;
  const TSchemaElement& reg = *component.FindChild("registry")->Element->FindChild("reg")->Element;
  const TSchemaAttribute& type = *reg.FindAttribute("type");
  CHECK(reg.FindAttribute("paramtype") == &type);
  CHECK(reg.FindAttribute("TYPE") == &type);
  CHECK(reg.FindAttribute("from") == nullptr);
  CHECK(TSchemaElement::ValueNames(type) == std::vector<std::string>{"str", "int", "bin", "mstr"});
  const TSchemaElement& shortcut = *component.FindChild("shortcuts")->Element->FindChild("shortcut")->Element;
  const TSchemaElement& file = *component.FindChild("files")->Element->FindChild("file")->Element;
  const TSchemaElement& runapp = *component.FindChild("runapps")->Element->FindChild("runapp")->Element;
  CHECK(file.FindAttribute("from")->Build != nullptr);

  struct TCase {
    const TSchemaAttribute* Attribute;
    const char* Value;
    bool Valid;
    const char* Unknown;
  };
  for (const TCase& c : {TCase{&type, "Int", true, ""}, TCase{&type, "dword", false, "dword"},
                         TCase{shortcut.FindAttribute("showcmd"), "Max", true, ""},
                         TCase{shortcut.FindAttribute("showcmd"), "scMax", false, "scMax"},
                         TCase{file.FindAttribute("flags"), "shared, dont_log", true, ""},
                         TCase{file.FindAttribute("flags"), "shared,,", true, ""},
                         TCase{file.FindAttribute("flags"), "shared,bogus", false, "bogus"},
                         TCase{shortcut.FindAttribute("icon"), "$1F", true, ""},
                         TCase{shortcut.FindAttribute("icon"), "big", false, ""},
                         TCase{shortcut.FindAttribute("icon"), "99999999999", false, ""},
                         TCase{file.FindAttribute("action"), "", true, ""}}) {
    CAPTURE(c.Value);
    std::string unknown;
    CHECK(TSchemaElement::ValidValue(*c.Attribute, c.Value, unknown) == c.Valid);
    if (!c.Valid && *c.Unknown != 0) CHECK(unknown == c.Unknown);
  }
  CHECK_FALSE(TSchemaElement::HasEffect(*file.FindAttribute("flags"), "dont_wait"));
  CHECK(TSchemaElement::HasEffect(*file.FindAttribute("flags"), "Reg_Font"));
  CHECK(TSchemaElement::HasEffect(*runapp.FindAttribute("flags"), "dont_wait"));
  CHECK_FALSE(TSchemaElement::HasEffect(*runapp.FindAttribute("action"), "remove"));
}

TEST_CASE("a refusal names the line of the item it concerns")
{
  struct TCase {
    const char* Body;
    int Line;
    const char* Message;
  };
  for (const TCase& c :
       {TCase{"<components><component id=\"c\"><files>\n<file id=\"f\" src=\"a\" dst=\"b\"/>\n"
              "<file id=\"F\" src=\"b\" dst=\"b\"/></files></component></components>",
              4, "duplicate file ID in component \"c\": \"F\""},
        TCase{"<components>\n<component id=\"c\"><files>\n<file id=\"f\" src=\"a\" dst=\"b\" from=\"nowhere.txt\"/>"
              "</files></component></components>",
              4, "component \"c\", file \"f\": source file \"nowhere.txt\" not found in "},
        TCase{"<components>\n<component id=\"c\" package=\"more\"/></components>", 3,
              "component \"c\" names package \"more\", which the project lacks"},
        TCase{"<components><component id=\"c\"/></components>\n<features><feature id=\"f\"><components>\n"
              "<component id=\"d\"/></components></feature></features>",
              4, "feature \"f\" refers to component \"d\", which the project lacks"},
        TCase{"<packages>\n<package id=\"a\" main=\"1\"/>\n<package id=\"b\" main=\"1\"/></packages>", 4,
              "more than one main package"}}) {
    CAPTURE(c.Body);
    const std::unique_ptr<TXMLTag> root = Parsed(std::string("<kv2project>\n") + c.Body + "\n</kv2project>");
    try {
      PlanProject(*root, "/nonexistent/project.xml", {});
      FAIL("the project was not refused");
    } catch (const EProjectError& error) {
      CHECK(std::string(error.what()).find(c.Message) != std::string::npos);
      CHECK(error.Line == c.Line);
    }
  }
}
