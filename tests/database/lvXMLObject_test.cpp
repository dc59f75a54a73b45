/*
 * Tests the reflective XML binding. Each class publishes a TXMLClass table of typed property rows,
 * and TXMLObject uses it to read attributes and child elements and to write them back in a fixed
 * order. TRoot owns an item list, a parameter list, one item object and a raw tag. The lists
 * choose a class for each element name through ItemClass and name the element again through
 * ItemTagName. The cases check value conversion, round trips, initial values, loading versus
 * merging, duplicates, load and save filters, files, Assign, list lookups and hostile input. They
 * also check that binding while reading, through MergedForm, ends like loading a parsed tree.
 */
#include <doctest/doctest.h>

#include "database/DbTestSupport.h"
#include "database/lvXMLObject.h"
#include "lib/lvStrUtils.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

enum TItemKind { ikNone, ikFile, ikFolder };
// The values are bit positions. Flags holds 1 << ifDontLog and so on, in the order of the set
// row's names.
enum TItemFlag : uint16_t { ifDontLog, ifNoVersion, ifShared };

class TItem : public TXMLObject {
public:
  using TXMLObject::TXMLObject;
  std::string ID;
  int32_t Size = 0;
  bool Required = false;
  TItemKind Kind = ikNone;
  uint16_t Flags = 0;
  char Letter = 0;
  double Ratio = 0;
  std::unique_ptr<TXMLTag> Note;

  // A function-local static builds the table once. Its address identifies the class in ItemTagName
  // and in InheritsFrom.
  static const TXMLClass& StaticClass()
  {
    static const TXMLClass cls = TXMLClass::Of<TItem, TXMLObject>(
        "TItem", {TXMLProp::Str("ID", &TItem::ID),
                  TXMLProp::Int("Size", &TItem::Size),
                  TXMLProp::Bool("Required", &TItem::Required),
                  TXMLProp::Enum("Kind", &TItem::Kind, {"ikNone", "ikFile", "ikFolder"}),
                  TXMLProp::Set("Flags", &TItem::Flags, {"dont_log", "no_version", "shared"}),
                  TXMLProp::Char("Letter", &TItem::Letter),
                  TXMLProp::Float("Ratio", &TItem::Ratio),
                  TXMLProp::Tag("Note", &TItem::Note)});
    return cls;
  }
  const TXMLClass& Class() const override { return StaticClass(); }
  // Returns "ik" for the kind row. From the round-trip cases, the prefix is dropped on writing and
  // added again on reading, so "folder" binds to ikFolder and "ikfile" names nothing.
  std::string EnumPrefix(const std::string& propName) const override
  {
    return propName == "kind" ? "ik" : "";
  }
};

// Refuses elements marked skip="1" and is not written while its ID is "hidden".
class TPickyItem : public TItem {
public:
  using TItem::TItem;
  static const TXMLClass& StaticClass()
  {
    static const TXMLClass cls = TXMLClass::Of<TPickyItem, TItem>("TPickyItem", {});
    return cls;
  }
  const TXMLClass& Class() const override { return StaticClass(); }
  bool CanLoad(const TXMLTag& tag) const override
  {
    for (const std::string& a : tag.Attributes)
      if (a == "skip=1")
        return false;
    return true;
  }
  bool CanSave(const TXMLTag&) const override { return ID != "hidden"; }
};

class TItems : public TXMLObjectList {
public:
  using TXMLObjectList::TXMLObjectList;
  static const TXMLClass& StaticClass()
  {
    static const TXMLClass cls = TXMLClass::Of<TItems, TXMLObjectList>("TItems", {});
    return cls;
  }
  const TXMLClass& Class() const override { return StaticClass(); }
  // A null result for an element name makes the loader drop that element with its whole subtree,
  // as happens to <stranger>.
  const TXMLClass* ItemClass(const std::string& name) const override
  {
    if (name == "item")
      return &TItem::StaticClass();
    if (name == "picky")
      return &TPickyItem::StaticClass();
    return nullptr;
  }
  std::string ItemTagName(const TXMLClass& cls) const override
  {
    if (&cls == &TItem::StaticClass())
      return "item";
    if (&cls == &TPickyItem::StaticClass())
      return "picky";
    return "";
  }
  bool SameItem(const TXMLObject& a, const TXMLObject& b) const override
  {
    return SameName(static_cast<const TItem&>(a).ID, static_cast<const TItem&>(b).ID);
  }
  // The cast holds because ItemClass only ever creates a TItem or a TPickyItem.
  TItem* At(int i) const { return static_cast<TItem*>(Items(i)); }
};

// Name and Value through accessors, to exercise getter/setter rows.
class TParam : public TXMLObject {
public:
  using TXMLObject::TXMLObject;
  const std::string& GetName() const { return name_; }
  void SetName(const std::string& v) { name_ = v; }
  std::string Value;
  static const TXMLClass& StaticClass()
  {
    // StrFn binds the accessor pair instead of a field, and the Str row binds Value directly.
    static const TXMLClass cls = TXMLClass::Of<TParam, TXMLObject>(
        "TParam", {TXMLProp::StrFn<&TParam::GetName, &TParam::SetName>("Name"),
                   TXMLProp::Str("Value", &TParam::Value)});
    return cls;
  }
  const TXMLClass& Class() const override { return StaticClass(); }

private:
  std::string name_;
};

class TParams : public TXMLParamList {
public:
  using TXMLParamList::TXMLParamList;
  static const TXMLClass& StaticClass()
  {
    static const TXMLClass cls = TXMLClass::Of<TParams, TXMLParamList>("TParams", {});
    return cls;
  }
  const TXMLClass& Class() const override { return StaticClass(); }
  // The class SetParam instantiates when it has to append a new parameter.
  const TXMLClass& ParamClass() const override { return TParam::StaticClass(); }
  const TXMLClass* ItemClass(const std::string& name) const override
  {
    return name == "param" ? &TParam::StaticClass() : nullptr;
  }
  std::string ItemTagName(const TXMLClass& cls) const override
  {
    return &cls == &TParam::StaticClass() ? "param" : "";
  }
};

class TRoot : public TXMLObject {
public:
  using TXMLObject::TXMLObject;
  std::string Title;
  int32_t Version = 0;
  // Bound through IntFn with a null setter, which makes the row read-only. It is written but never
  // loaded.
  int32_t Build = 0;
  std::unique_ptr<TItems> Items;
  std::unique_ptr<TParams> Vars;
  std::unique_ptr<TItem> Info;
  std::unique_ptr<TXMLTag> Raw;

  static const TXMLClass& StaticClass()
  {
    // Declared out of order: the binding walks them by name.
    static const TXMLClass cls = TXMLClass::Of<TRoot, TXMLObject>(
        "TRoot", {TXMLProp::Obj("Vars", &TRoot::Vars),
                  TXMLProp::Str("Title", &TRoot::Title),
                  TXMLProp::Int("Version", &TRoot::Version, 5),
                  TXMLProp::IntFn<&TRoot::GetBuild, nullptr>("Build"),
                  TXMLProp::Obj("Items", &TRoot::Items),
                  TXMLProp::Obj("Info", &TRoot::Info),
                  TXMLProp::Tag("Raw", &TRoot::Raw)});
    return cls;
  }
  const TXMLClass& Class() const override { return StaticClass(); }
  int32_t GetBuild() const { return Build; }
  // The document calls the version "ver".
  std::string PropertyName(const std::string& xmlName, bool isElement) const override
  {
    return !isElement && xmlName == "ver" ? "version" : xmlName;
  }
  // The reverse of PropertyName, so that a written "ver" loads back into Version.
  std::string XmlName(const std::string& propName, bool isElement) const override
  {
    return !isElement && propName == "version" ? "ver" : propName;
  }
};

// Ends every line with CR LF, the line end the writer uses.
std::string Doc(std::vector<std::string> lines)
{
  std::string s;
  for (const auto& l : lines)
    s += l + "\r\n";
  return s;
}

// Loads with "item" as the expected root name.
std::unique_ptr<TItem> LoadItem(const std::string& xml)
{
  auto item = TXMLObject::Create<TItem>(nullptr);
  item->LoadFromString(xml, "item");
  return item;
}

}  // namespace

TEST_CASE("table is sorted by name with inherited rows and found case-insensitively")
{
  const TXMLClass& cls = TPickyItem::StaticClass();
  std::vector<std::string> names;
  for (const TXMLProp* p : cls.SimpleProps())
    names.push_back(p->Name);
  // Simple rows come back sorted by name, whatever order the table lists them in. The tag row Note
  // is kept apart as the only object row.
  CHECK(names == std::vector<std::string>{"Flags", "ID", "Kind", "Letter", "Ratio", "Required", "Size"});
  REQUIRE(cls.ObjectProps().size() == 1);
  CHECK(cls.ObjectProps()[0]->Name == "Note");
  CHECK(cls.Find("rEqUiReD") != nullptr);
  CHECK(cls.Find("nothing") == nullptr);
  CHECK(cls.InheritsFrom(TItem::StaticClass()));
  CHECK_FALSE(TItem::StaticClass().InheritsFrom(cls));
}

TEST_CASE("attribute conversions on load and on write")
{
  struct Case {
    std::string attr;        // attribute in the source
    std::string written;     // attributes as written back ("" = none)
  };
  // Only "1" makes required true, and "0" is the initial value, so it is omitted. Unknown and
  // empty flags are dropped, and known ones are written in table order. Integers accept leading
  // spaces, "+" and "$" hex, so $FFFFFFFF wraps to -1. Trailing junk, overflow, empty text and a
  // lone minus are rejected. Char keeps the first character only.
  const Case cases[] = {
      {"required=\"True\"", ""},
      {"required=\"true\"", ""},
      {"required=\"1\"", "required=\"1\""},
      {"required=\"0\"", ""},
      {"kind=\"FOLDER\"", "kind=\"folder\""},
      {"kind=\"ikfile\"", ""},  // the prefix is added on reading, so this names nothing
      {"kind=\"bogus\"", ""},
      {"flags=\"dont_log, shared,,bogus\"", "flags=\"dont_log,shared\""},
      {"flags=\"SHARED,no_version\"", "flags=\"no_version,shared\""},
      {"flags=\",,\"", ""},
      {"size=\"42\"", "size=\"42\""},
      {"size=\"  -7\"", "size=\"-7\""},
      {"size=\"+3\"", "size=\"3\""},
      {"size=\"$ff\"", "size=\"255\""},
      {"size=\"$FFFFFFFF\"", "size=\"-1\""},
      {"size=\"12x\"", ""},
      {"size=\"2147483648\"", ""},
      {"size=\"-2147483648\"", "size=\"-2147483648\""},
      {"size=\"\"", ""},
      {"size=\"-\"", ""},
      {"letter=\"xyz\"", "letter=\"x\""},
      {"ratio=\"1.5\"", "ratio=\"1.5\""},
      {"ratio=\"abc\"", ""},
      {"id=\"A b\"", "id=\"A b\""},
      {"unknown=\"1\"", ""},
  };
  for (const Case& c : cases) {
    CAPTURE(c.attr);
    auto item = LoadItem("<item " + c.attr + "/>");
    const std::string expected = c.written.empty() ? "<item/>\r\n" : "<item " + c.written + "/>\r\n";
    CHECK(item->SaveToString("item") == expected);
    // And what was written loads to the same document again.
    auto again = LoadItem(expected);
    CHECK(again->SaveToString("item") == expected);
  }
}

TEST_CASE("typed values after loading")
{
  // "$10" is hexadecimal, so it gives 16.
  auto item = LoadItem("<item required=\"1\" kind=\"file\" flags=\"shared,dont_log\" size=\"$10\" letter=\"q\"/>");
  CHECK(item->Required);
  CHECK(item->Kind == ikFile);
  CHECK(item->Flags == ((1u << ifDontLog) | (1u << ifShared)));
  CHECK(item->Size == 16);
  CHECK(item->Letter == 'q');
  // The third argument is a prefix to drop. "ik" turns ikFile into "File", and "" keeps the whole
  // name.
  CHECK(TXMLObject::GetPropertyAsString(*item, "KIND", "ik") == "File");
  CHECK(TXMLObject::GetPropertyAsString(*item, "kind", "") == "ikFile");
  CHECK(TXMLObject::GetPropertyAsString(*item, "flags", "") == "dont_log,shared");
  CHECK(TXMLObject::GetPropertyAsString(*item, "nothing", "") == "");
  // Setting from text takes the full name with its prefix when the prefix argument is empty.
  TXMLObject::SetPropertyFromString(*item, "Kind", "ikFolder", "");
  CHECK(item->Kind == ikFolder);
  TXMLObject::SetPropertyFromString(*item, "nothing", "1", "");  // no such property: no effect
  // Out-of-range values held by the object write nothing rather than crash.
  item->Kind = static_cast<TItemKind>(3);
  CHECK(TXMLObject::GetPropertyAsString(*item, "kind", "ik") == "");
}

TEST_CASE("document round trip: sorted attributes and children, renamed attribute, exact text")
{
  const std::string source = Doc({
      "<project>",
      "\t<vars>",
      "\t\t<param name=\"B\" value=\"2\"/>",
      "\t\t<param name=\"a\" value=\"1\"/>",
      "\t</vars>",
      "\t<!-- comment -->",
      "\t<raw x=\"1\"><deep/></raw>",
      "\t<items>",
      "\t\t<item size=\"3\" id=\"one\" required=\"1\"><note k=\"v\"/></item>",
      "\t\t<item kind=\"folder\" id=\"two\"/>",
      "\t\t<stranger id=\"lost\"><item id=\"nested\"/></stranger>",
      "\t</items>",
      "\t<unknown><item id=\"x\"/></unknown>",
      "\t<info id=\"inf\"/>",
      "</project>",
  });
  // Written with attributes by property name and children by property name, whatever
  // the source order; the unknown elements are gone with their subtrees.
  const std::string expected = Doc({
      "<project title=\"T\">",
      "\t<info id=\"inf\"/>",
      "\t<items>",
      "\t\t<item id=\"one\" required=\"1\" size=\"3\">",
      "\t\t\t<note k=\"v\"/>",
      "\t\t</item>",
      "\t\t<item id=\"two\" kind=\"folder\"/>",
      "\t</items>",
      "\t<raw x=\"1\">",
      "\t\t<deep/>",
      "\t</raw>",
      "\t<vars>",
      "\t\t<param name=\"B\" value=\"2\"/>",
      "\t\t<param name=\"a\" value=\"1\"/>",
      "\t</vars>",
      "</project>",
  });
  std::string withTitle = source;
  // "<project>" is nine characters, so it is replaced by the same tag with a title attribute.
  withTitle.replace(0, 9, "<project title=\"T\">");
  auto root = TXMLObject::Create<TRoot>(nullptr);
  root->LoadFromString(withTitle, "PROJECT");
  REQUIRE(root->Items->Count() == 2);
  CHECK(root->Items->At(0)->Owner() == root->Items.get());
  CHECK(root->Items->Owner() == root.get());
  REQUIRE(root->Info);
  CHECK(root->Info->Owner() == root.get());
  // Line is 1-based in the source. The second item sits on the tenth line of the document.
  CHECK(root->Items->At(1)->Line == 10);
  // The source has no ver attribute, so Version keeps its initial value of 5.
  CHECK(root->Version == 5);
  CHECK(root->SaveToString("project") == expected);

  auto again = TXMLObject::Create<TRoot>(nullptr);
  again->LoadFromString(expected, "project");
  CHECK(again->SaveToString("project") == expected);
}

TEST_CASE("initial values are omitted; a value equal to 0 but not initial is written")
{
  auto root = TXMLObject::Create<TRoot>(nullptr);
  CHECK(root->Version == 5);
  CHECK(root->SaveToString("r") == "<r/>\r\n");
  root->Version = 0;
  // 0 differs from the initial 5, so it is written, and under the name "ver".
  CHECK(root->SaveToString("r") == "<r ver=\"0\"/>\r\n");
  root->LoadFromString("<r ver=\"0\"/>", "r");
  CHECK(root->Version == 0);
  // An element without the attribute goes back to the initial value, not to 0, so that
  // omitting it on writing loses nothing.
  root->LoadFromString("<r/>", "r");
  CHECK(root->Version == 5);
  root->Version = 9;
  // Clear also resets rows to their initial values, not to zero.
  root->Clear();
  CHECK(root->Version == 5);
  // Read-only rows are written but never loaded.
  root->Build = 4;
  CHECK(root->SaveToString("r") == "<r build=\"4\"/>\r\n");
  root->LoadFromString("<r build=\"8\"/>", "r");
  CHECK(root->Build == 4);
}

TEST_CASE("loading twice replaces; merging adds")
{
  const std::string doc = "<r title=\"x\"><items><item id=\"a\"/><item id=\"b\"/></items></r>";
  auto root = TXMLObject::Create<TRoot>(nullptr);
  root->LoadFromString(doc, "r");
  // A second load replaces the content. Appending would give 4 items.
  root->LoadFromString(doc, "r");
  CHECK(root->Items->Count() == 2);

  TXMLTag tag;
  tag.Parse("<r ver=\"7\"><items><item id=\"c\" size=\"1\"/></items><info size=\"2\"/></r>");
  // A merge keeps Title, overwrites Version with the attribute it names, and appends item c. The
  // merging flag is clear again afterwards on the root and on the new item.
  root->MergeFrom(tag);
  CHECK_FALSE(root->Merging());
  CHECK(root->Title == "x");
  CHECK(root->Version == 7);
  REQUIRE(root->Items->Count() == 3);
  CHECK(root->Items->At(2)->ID == "c");
  CHECK_FALSE(root->Items->At(2)->Merging());

  TXMLTag same;
  same.Parse(doc);
  // Items a and b are appended a second time, giving 3 + 2 = 5.
  root->MergeFrom(same);
  CHECK(root->Items->Count() == 5);
  // A merge loads into an existing child object instead of replacing it.
  TXMLTag info;
  info.Parse("<r><info id=\"i\"/></r>");
  root->MergeFrom(info);
  REQUIRE(root->Info);
  CHECK(root->Info->Size == 2);
  CHECK(root->Info->ID == "i");
  // Assign from a tag loads in full. The tag has no items and no size on info, so both go back to
  // empty and zero.
  root->Assign(info);
  CHECK(root->Info->Size == 0);
  CHECK(root->Items->Count() == 0);
}

TEST_CASE("duplicates: FindSame hands the new item to the existing one")
{
  auto list = TXMLObject::Create<TItems>(nullptr);
  list->AllowDuplicates = false;
  // "A" matches "a", so it is loaded into the existing first item, replacing its ID and size. "b"
  // is appended, giving 2 items.
  list->LoadFromString("<items><item id=\"a\" size=\"1\"/><item id=\"A\" size=\"2\"/><item id=\"b\"/></items>", "");
  REQUIRE(list->Count() == 2);
  CHECK(list->At(0)->ID == "A");
  CHECK(list->At(0)->Size == 2);
  list->AllowDuplicates = true;
  // With duplicates allowed, FindSame never reports a match.
  CHECK(list->FindSame(*list->At(0)) == nullptr);
}

TEST_CASE("empty lists exist but are not written; absent objects stay nil")
{
  auto root = TXMLObject::Create<TRoot>(nullptr);
  root->LoadFromString("<r><items/></r>", "r");
  REQUIRE(root->Items);
  REQUIRE(root->Vars);
  CHECK(root->Items->Count() == 0);
  CHECK_FALSE(root->Info);
  CHECK_FALSE(root->Raw);
  CHECK(root->SaveToString("r") == "<r/>\r\n");
}

TEST_CASE("CanLoad and CanSave")
{
  auto list = TXMLObject::Create<TItems>(nullptr);
  // q is refused by CanLoad. hidden is loaded but not written, because CanSave is false for it.
  list->LoadFromString("<l><picky id=\"p\"/><picky id=\"q\" skip=\"1\"/><picky id=\"hidden\"/></l>", "l");
  REQUIRE(list->Count() == 2);
  CHECK(list->At(0)->ID == "p");
  CHECK(list->SaveToString("l") == Doc({"<l>", "\t<picky id=\"p\"/>", "</l>"}));
}

TEST_CASE("other root name leaves the object; parser errors pass through")
{
  auto root = TXMLObject::Create<TRoot>(nullptr);
  root->LoadFromString("<r title=\"keep\"/>", "r");
  // The root name differs, so the object is left as it was.
  root->LoadFromString("<other title=\"new\"/>", "r");
  CHECK(root->Title == "keep");
  // An empty expected name accepts any root.
  root->LoadFromString("<other title=\"any\"/>", "");
  CHECK(root->Title == "any");
  CHECK_THROWS_AS(root->LoadFromString("<r><x></r>", "r"), TXMLParserError);
}

TEST_CASE("files")
{
  const std::string name = (std::filesystem::temp_directory_path() / "tv_xmlobject_test.xml").string();
  auto root = TXMLObject::Create<TRoot>(nullptr);
  root->Title = "file";
  root->Items->Add(TXMLObject::Create<TItem>(root->Items.get()));
  TXMLObject::SetPropertyFromString(*root->Items->At(0), "ID", "f", "");
  REQUIRE(root->SaveToFile(name, "project"));
  auto back = TXMLObject::Create<TRoot>(nullptr);
  // The wrong root name gives false and leaves the object unchanged. The root name check ignores
  // case.
  CHECK_FALSE(back->LoadFromFile(name, "other"));
  CHECK(back->Title.empty());
  REQUIRE(back->LoadFromFile(name, "PROJECT"));
  CHECK(back->Title == "file");
  REQUIRE(back->Items->Count() == 1);
  CHECK(back->Items->At(0)->ID == "f");
  std::remove(name.c_str());
  // Once the file is removed, loading it returns false instead of throwing.
  CHECK_FALSE(back->LoadFromFile(name, "project"));
}

TEST_CASE("Assign between objects and into tags")
{
  auto a = TXMLObject::Create<TRoot>(nullptr);
  a->LoadFromString("<r title=\"t\" ver=\"3\"><items><item id=\"x\" flags=\"shared\"/></items></r>", "r");
  auto b = TXMLObject::Create<TRoot>(nullptr);
  b->Title = "old";
  // Assign makes a deep copy. The new items are distinct objects owned by b's own list.
  b->Assign(*a);
  CHECK(b->Title == "t");
  CHECK(b->Version == 3);
  REQUIRE(b->Items->Count() == 1);
  CHECK(b->Items->At(0) != a->Items->At(0));
  CHECK(b->Items->At(0)->Owner() == b->Items.get());
  CHECK(b->SaveToString("r") == a->SaveToString("r"));
  b->Assign(*b);  // copying onto itself keeps the content
  CHECK(b->SaveToString("r") == a->SaveToString("r"));

  TXMLTag tag;
  tag.SetName("r");
  // The tag is given the object's written form under the tag's own name.
  tag.Assign(*a);  // the tag asks the object to write itself
  CHECK(tag.XML() == a->SaveToString("r"));

  // Another kind of persistent object is refused both ways.
  TPersistent other;
  CHECK_THROWS_AS(a->Assign(other), EConvertError);
  CHECK_THROWS_AS(a->AssignTo(other), EConvertError);
}

TEST_CASE("list operations and lookups")
{
  auto list = TXMLObject::Create<TItems>(nullptr);
  // The third item's ID is a pair of high bytes, used to check case folding beyond ASCII.
  list->LoadFromString("<l><item id=\"One\" size=\"10\"/><item id=\"two\" size=\"-2\"/><item id=\"\xC0\xC1\"/></l>", "l");
  REQUIRE(list->Count() == 3);
  // FindByID ignores case. With true as the last argument, FindByProp matches case-sensitively.
  CHECK(list->FindByID("one") == list->Items(0));
  CHECK(list->FindByProp("ID", "one", true) == nullptr);
  CHECK(list->FindByProp("ID", "One", true) == list->Items(0));
  CHECK(list->FindByID("\xE0\xE1") == list->Items(2));  // code page 1251 folding
  CHECK(list->FindByProp("size", "-2", false) == list->Items(1));
  // Integer rows compare by value. " $a" parses as 10, and "10x" fails to parse.
  CHECK(list->FindByProp("size", " $a", false) == list->Items(0));
  CHECK(list->FindByProp("size", "10x", false) == nullptr);
  CHECK(list->FindByProp("required", "0", false) == nullptr);  // not an integer or string
  CHECK(list->FindByProp("missing", "x", false) == nullptr);
  CHECK(list->FindByID("none") == nullptr);

  TXMLObject* two = list->Items(1);
  CHECK(list->IndexOf(two) == 1);
  // Remove returns the removed index, and -1 when the object is not in the list.
  CHECK(list->Remove(two) == 1);
  CHECK(list->Count() == 2);
  CHECK(list->Remove(two) == -1);
  list->Delete(0);
  CHECK(list->Count() == 1);
  CHECK_THROWS_AS(list->Delete(5), std::out_of_range);
  CHECK_THROWS_AS(list->Items(-1), std::out_of_range);
  // Add returns the index of the new item.
  CHECK(list->Add(TXMLObject::Create<TItem>(list.get())) == 1);
  list->Clear();
  CHECK(list->Count() == 0);
}

TEST_CASE("SetParam and FindParam")
{
  auto vars = TXMLObject::Create<TParams>(nullptr);
  vars->LoadFromString("<vars><param name=\"x\" value=\"0\"/></vars>", "vars");
  // The existing "x" is matched without regard to case, and both its value and its name are
  // overwritten.
  vars->SetParam("X", "1");
  REQUIRE(vars->Count() == 1);
  auto* p = static_cast<TParam*>(vars->Items(0));
  CHECK(p->Value == "1");
  CHECK(p->GetName() == "X");
  // An unknown name appends a new ParamClass object owned by the list.
  vars->SetParam("y", "2");
  REQUIRE(vars->Count() == 2);
  CHECK(vars->Items(1)->Owner() == vars.get());
  CHECK(vars->FindParam("Y") == vars->Items(1));
  CHECK(vars->FindParam("z") == nullptr);
  CHECK(vars->SaveToString("vars") ==
        Doc({"<vars>", "\t<param name=\"X\" value=\"1\"/>", "\t<param name=\"y\" value=\"2\"/>", "</vars>"}));
}

TEST_CASE("hostile documents do not crash")
{
  // A 20-digit number, empty values, nested lists, repeated objects and a duplicated attribute.
  // Each must load and then reproduce its own written form.
  const char* docs[] = {
      "<r ver=\"99999999999999999999\" title=\"\"><items><item flags=\",,,,\" kind=\"\" size=\"$\"/></items></r>",
      "<r><info><info><info/></info></info><vars><param/><param name=\"\"/></vars></r>",
      "<r><items><items><item/></items></items><raw/><raw><a/></raw></r>",
      "<r title=\"a\" title=\"b\"/>",
  };
  for (const char* d : docs) {
    CAPTURE(d);
    auto root = TXMLObject::Create<TRoot>(nullptr);
    root->LoadFromString(d, "r");
    const std::string out = root->SaveToString("r");
    auto again = TXMLObject::Create<TRoot>(nullptr);
    again->LoadFromString(out, "r");
    CHECK(again->SaveToString("r") == out);
  }
  // Deep nesting up to the parser's bound.
  std::string deep;
  // Together with <r>, this nests XMLMaxDepth elements.
  for (int i = 0; i < XMLMaxDepth - 1; ++i)
    deep += "<info>";
  for (int i = 0; i < XMLMaxDepth - 1; ++i)
    deep += "</info>";
  auto root = TXMLObject::Create<TRoot>(nullptr);
  root->LoadFromString("<r>" + deep + "</r>", "r");
  CHECK(root->Info);
}

TEST_CASE("a document bound while it is read loads as its tree does")
{
  struct TCase {
    std::string before;
    std::string document;
  };
  // Includes comments, text, refused and unknown elements, a second items element with its own
  // ver, and an element after the root closes.
  const std::string rich =
      "<r title=\"t\" ver=\"7\"><!-- c -->\r\n<items>\r\n <item id=\"a\" size=\"1\" kind=\"file\"><note x=\"1\"><y/>"
      "</note></item>\r\n <picky id=\"p\" skip=\"1\"/><picky id=\"q\"/><unknown><item id=\"no\"/></unknown>"
      "<item id=\"b\"/>\r\n</items>\r\n<vars><param name=\"n\" value=\"v\"/></vars><info id=\"i\" size=\"3\"><note/>"
      "</info><raw a=\"1\"><b><c/></b>text</raw><unknown><items><item id=\"deep\"/></items></unknown>"
      "<items ver=\"9\"><item id=\"again\"/></items></r><items><item id=\"after\"/></items>";
  // Cases with a non-empty before string start from content loaded earlier. Others are unclosed or
  // cut inside a tag, and one is empty.
  const TCase cases[] = {
      {"", rich},
      {"<r title=\"old\"><items><item id=\"x\"/></items><info size=\"5\"/></r>", rich},
      {rich, "<r><items><item id=\"c\"/></items><info id=\"j\"/><raw/></r>"},
      // Unclosed, and cut inside a start tag.
      {"", "<r title=\"u\"><items><item id=\"a\"><note><z/></note></item><item id=\"b\" size=\"2\""},
      {"", "<r><items/><vars></vars></r>"},
      {"", ""},
  };
  for (const TCase& c : cases) {
    CAPTURE(c.document);
    CAPTURE(c.before);
    CHECK(MergedForm<TRoot>(c.before, c.document, true) == MergedForm<TRoot>(c.before, c.document, false));
  }
  // Mismatched end tags still raise the parser's error when binding while reading.
  CHECK_THROWS_AS(TXMLObject::Create<TRoot>(nullptr)->MergeFromDocument("<r><items><item></r>"), TXMLParserError);
}
