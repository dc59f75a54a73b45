/*
 * Binds XML tags to objects described by per-class tables of property rows, each row holding typed
 * accessors, an initial value and, for enums and sets, a name list. TXMLObject loads a tag's
 * attributes into its simple rows and its child elements into its object and tag rows, and saves
 * them back the same way. Assign replaces the content, while MergeFrom sets a merge flag that
 * LoadChild passes down so nested objects merge too. TXMLStreamLoader drives the same loading from
 * elements reported one at a time by the reader. TXMLObjectList owns its items, folds an incoming
 * item into an equal existing one through SameItem, and keeps a lazily built key index that Add,
 * Delete, Clear and KeyChanged reset.
 */
#include "database/lvXMLObject.h"

#include "lib/lvStrUtils.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

// Accepts leading spaces or tabs, then either '$' with hex digits or decimal digits with an
// optional sign; any other character anywhere after that fails. On failure `result` is left
// unchanged. For example "-2147483648" gives INT32_MIN and "2147483648" fails.
bool ParseXMLInteger(const std::string& text, int32_t& result)
{
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
    ++i;
  // Empty or all-blank text is not a number.
  if (i == text.size())
    return false;
  uint64_t value = 0;
  bool negative = false;
  size_t digits = 0;
  if (text[i] == '$') {
    for (++i; i < text.size(); ++i, ++digits) {
      char c = text[i];
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        return false;
      value = value * 16 + static_cast<uint64_t>(d);
      // Checked after every digit, so the uint64 never overflows. More than eight significant hex
      // digits fail, but leading zeros do not count.
      if (value > 0xFFFFFFFFull)
        return false;
    }
    if (digits == 0)
      return false;
    // Goes through uint32 so the upper half wraps to negative, e.g. "$FFFFFFFF" gives -1 and
    // "$80000000" gives INT32_MIN.
    result = static_cast<int32_t>(static_cast<uint32_t>(value));
    return true;
  }
  if (text[i] == '-' || text[i] == '+') {
    negative = text[i] == '-';
    ++i;
  }
  for (; i < text.size(); ++i, ++digits) {
    char c = text[i];
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // 0x80000000 is the magnitude of INT32_MIN. The tighter positive bound is checked after the
    // loop.
    if (value > 0x80000000ull)
      return false;
  }
  // A lone "+" or "-" has no digits and fails here.
  if (digits == 0 || (!negative && value > 0x7FFFFFFFull))
    return false;
  // Negated in int64 so the magnitude 2147483648 does not overflow before the cast.
  result = negative ? static_cast<int32_t>(-static_cast<int64_t>(value)) : static_cast<int32_t>(value);
  return true;
}

// Returns the index in `prop.Names` of prefix + value, compared by ASCII case-insensitive match,
// or -1. With Names {"xaOne","xaTwo"}, prefix "xa" and value "two", the result is 1.
int64_t XMLOrdinalOf(const TXMLProp& prop, const std::string& prefix, const std::string& value)
{
  const std::string wanted = prefix + value;
  for (size_t i = 0; i < prop.Names.size(); ++i)
    if (SameTextAscii(prop.Names[i], wanted))
      return static_cast<int64_t>(i);
  return -1;
}

namespace {

// Only the prefix's length is used: the first prefix.size() characters are cut off. A name no
// longer than the prefix yields empty.
std::string StripPrefix(const std::string& name, const std::string& prefix)
{
  return name.size() > prefix.size() ? name.substr(prefix.size()) : std::string();
}

}  // namespace

// ---- TXMLProp ----

bool TXMLProp::Readable() const
{
  // A row is readable when the getter for its kind is set. Tag rows use TagRef for both reading
  // and writing, and every other kind goes through the ordinal getter.
  switch (Kind) {
  case TXMLPropKind::Float: return static_cast<bool>(GetFloat);
  case TXMLPropKind::String: return static_cast<bool>(GetStr);
  case TXMLPropKind::Object: return static_cast<bool>(GetObj);
  case TXMLPropKind::Tag: return static_cast<bool>(TagRef);
  default: return static_cast<bool>(GetOrd);
  }
}

bool TXMLProp::Writable() const
{
  switch (Kind) {
  case TXMLPropKind::Float: return static_cast<bool>(SetFloat);
  case TXMLPropKind::String: return static_cast<bool>(SetStr);
  case TXMLPropKind::Object: return static_cast<bool>(SetObj);
  case TXMLPropKind::Tag: return static_cast<bool>(TagRef);
  default: return static_cast<bool>(SetOrd);
  }
}

namespace {

// A row of `kind` under `name`; the row makers below fill in the rest.
TXMLProp Row(const char* name, TXMLPropKind kind)
{
  TXMLProp p;
  p.Name = name;
  p.Kind = kind;
  return p;
}

}  // namespace

// InitOrd is the value ClearProperties writes into the row on Init and Clear.
TXMLProp TXMLProp::OrdinalRow(const char* name, TXMLPropKind kind, TGetOrd get, TSetOrd set, int64_t init)
{
  TXMLProp p = Row(name, kind);
  p.GetOrd = get;
  p.SetOrd = set;
  p.InitOrd = init;
  return p;
}

// The order of `names` fixes the ordinals: an enum stores the index, and a set stores bit `index`,
// for names 0..31.
TXMLProp TXMLProp::NamedRow(const char* name, TXMLPropKind kind, TGetOrd get, TSetOrd set, int64_t init,
                            std::initializer_list<const char*> names)
{
  TXMLProp p = OrdinalRow(name, kind, get, set, init);
  p.Names.assign(names.begin(), names.end());
  return p;
}

TXMLProp TXMLProp::FloatRow(const char* name, TGetFloat get, TSetFloat set, double init)
{
  TXMLProp p = Row(name, TXMLPropKind::Float);
  p.GetFloat = get;
  p.SetFloat = set;
  p.InitFloat = init;
  return p;
}

TXMLProp TXMLProp::StrRow(const char* name, TGetStr get, TSetStr set, const char* init)
{
  TXMLProp p = Row(name, TXMLPropKind::String);
  p.GetStr = get;
  p.SetStr = set;
  p.InitStr = init;
  return p;
}

// ObjClass is called only when a sub-object must be made. IsList rows are built by
// CreateSubObjects unless MadeOnUse; a MadeOnUse list is built only when LoadChild first needs it.
TXMLProp TXMLProp::ObjRow(const char* name, TGetObj get, TSetObj set, const TXMLClass* (*objClass)(), bool isList,
                          bool madeOnUse)
{
  TXMLProp p = Row(name, TXMLPropKind::Object);
  p.GetObj = get;
  p.SetObj = set;
  p.ObjClass = objClass;
  p.IsList = isList;
  p.MadeOnUse = madeOnUse;
  return p;
}

TXMLProp TXMLProp::TagRow(const char* name, TTagRef tagRef)
{
  TXMLProp p = Row(name, TXMLPropKind::Tag);
  p.TagRef = tagRef;
  return p;
}

namespace XMLAccess {

// Each accessor reaches the field through the pointer-to-member it carries.
double GetFloat(const TXMLProp::TGetFloat& a, const TXMLObject& o)
{
  return o.*a.Member<double>();
}

void SetFloat(const TXMLProp::TSetFloat& a, TXMLObject& o, double v)
{
  o.*a.Member<double>() = v;
}

std::string GetStr(const TXMLProp::TGetStr& a, const TXMLObject& o)
{
  return o.*a.Member<std::string>();
}

void SetStr(const TXMLProp::TSetStr& a, TXMLObject& o, const std::string& v)
{
  o.*a.Member<std::string>() = v;
}

std::unique_ptr<TXMLTag>& TagRef(const TXMLProp::TTagRef& a, TXMLObject& o)
{
  return o.*a.Member<std::unique_ptr<TXMLTag>>();
}

}  // namespace XMLAccess

// ---- TXMLClass ----

TXMLClass::TXMLClass(const char* className, const TXMLClass* base, TFactory factory, std::vector<TXMLProp> props)
    : name_(className), base_(base), factory_(factory)
{
  // Inherited rows come first, except those the derived table redeclares by name. The derived rows
  // follow, and all rows are then sorted case-insensitively by name.
  if (base != nullptr) {
    // A row of the derived class replaces an inherited row of the same name.
    for (const TXMLProp& inherited : base->props_) {
      bool redeclared = std::any_of(props.begin(), props.end(),
                                    [&](const TXMLProp& p) { return SameName(p.Name, inherited.Name); });
      if (!redeclared)
        props_.push_back(inherited);
    }
  }
  for (TXMLProp& p : props)
    props_.push_back(std::move(p));
  // The stable sort keeps rows whose lowercased names are equal in insertion order. Find returns
  // the first of them, and saving also follows this order.
  std::stable_sort(props_.begin(), props_.end(), [](const TXMLProp& a, const TXMLProp& b) {
    return LowerCaseFast(a.Name) < LowerCaseFast(b.Name);
  });
  // The pointers are taken only after props_ is complete, since a later push_back could reallocate
  // and leave them dangling.
  for (const TXMLProp& p : props_)
    (p.IsSimple() ? simple_ : objects_).push_back(&p);
}

// Walks the base chain starting at this class itself and compares class identity, not names.
bool TXMLClass::InheritsFrom(const TXMLClass& other) const
{
  for (const TXMLClass* c = this; c != nullptr; c = c->base_)
    if (c == &other)
      return true;
  return false;
}

// Linear search by SameName; the first match wins.
const TXMLProp* TXMLClass::Find(const std::string& propName) const
{
  for (const TXMLProp& p : props_)
    if (SameName(p.Name, propName))
      return &p;
  return nullptr;
}

// Init runs right after construction, so every new object starts with initial values and its
// automatic lists.
std::unique_ptr<TXMLObject> TXMLClass::New(TXMLObject* owner) const
{
  std::unique_ptr<TXMLObject> obj = factory_(owner);
  obj->Init();
  return obj;
}

// ---- TXMLObject ----

const TXMLClass& TXMLObject::StaticClass()
{
  // The root class has no base and no rows.
  static const TXMLClass cls(
      "TXMLObject", nullptr,
      [](TXMLObject* owner) -> std::unique_ptr<TXMLObject> { return std::make_unique<TXMLObject>(owner); }, {});
  return cls;
}

TXMLObject::~TXMLObject() = default;

// Resets the merge flag, writes the initial values, then rebuilds the lists that ClearProperties
// released.
void TXMLObject::Init()
{
  merge_ = false;
  ClearProperties();
  CreateSubObjects();
}

// Read-only simple rows keep their value. Object rows with a setter get nullptr, releasing the
// sub-object, and tag rows are reset.
void TXMLObject::ClearProperties()
{
  TXMLObject& self = *this;
  for (const TXMLProp* p : Class().SimpleProps()) {
    if (!p->Writable())
      continue;
    switch (p->Kind) {
    case TXMLPropKind::Float: p->SetFloat(self, p->InitFloat); break;
    case TXMLPropKind::String: p->SetStr(self, p->InitStr); break;
    default: p->SetOrd(self, p->InitOrd); break;
    }
  }
  for (const TXMLProp* p : Class().ObjectProps()) {
    if (p->Kind == TXMLPropKind::Object && p->SetObj)
      p->SetObj(self, nullptr);
    else if (p->Kind == TXMLPropKind::Tag)
      p->TagRef(self).reset();
  }
}

void TXMLObject::Clear()
{
  ClearProperties();
}

// Only creates list rows that are not MadeOnUse, have a setter and are currently empty. Existing
// sub-objects are left alone.
void TXMLObject::CreateSubObjects()
{
  for (const TXMLProp* p : Class().ObjectProps())
    if (p->Kind == TXMLPropKind::Object && p->IsList && !p->MadeOnUse && p->SetObj && p->GetObj(*this) == nullptr)
      p->SetObj(*this, p->ObjClass()->New(this));
}

// Call this after changing a listed item's key. Otherwise FindByKey keeps answering from the stale
// index.
void TXMLObject::KeyChanged() const
{
  if (auto* list = dynamic_cast<TXMLObjectList*>(owner_))
    list->index_.reset();
}

// Loading from a tag copies its position, clears and rebuilds the lists unless merging, then loads
// the attributes and the element children in order. Another TXMLObject is copied by saving it to a
// temporary tag and loading that tag, so only what it saves is transferred.
void TXMLObject::Assign(const TPersistent& source)
{
  if (const TXMLTag* tag = dynamic_cast<const TXMLTag*>(&source)) {
    Column = tag->Column;
    Line = tag->Line;
    if (!merge_) {
      Clear();
      CreateSubObjects();
    }
    for (const std::string& line : tag->Attributes)
      LoadAttribute(line);
    const TXMLTagList& children = tag->Children();
    for (int i = 0; i < children.Count(); ++i)
      if (children[i]->Kind == xkElement)
        LoadChild(*children[i]);
    return;
  }
  if (const TXMLObject* obj = dynamic_cast<const TXMLObject*>(&source)) {
    TXMLTag temp;
    obj->AssignTo(temp);
    Assign(temp);
    return;
  }
  TPersistent::Assign(source);
}

// Sets the tag's kind and content but not its name, which callers set beforehand.
void TXMLObject::AssignTo(TPersistent& dest) const
{
  if (TXMLTag* tag = dynamic_cast<TXMLTag*>(&dest)) {
    tag->Kind = xkElement;
    SaveAttributes(*tag);
    SaveChildren(*tag);
    return;
  }
  TPersistent::AssignTo(dest);
}

// With the flag set, Assign skips clearing and LoadChild merges into existing sub-objects instead
// of replacing them.
void TXMLObject::MergeFrom(const TPersistent& source)
{
  // Restored also when loading throws; an enclosing merge keeps its flag.
  struct Restore {
    bool& flag;
    bool old;
    ~Restore() { flag = old; }
  } restore{merge_, merge_};
  merge_ = true;
  Assign(source);
}

// The binding of MergeFromDocument: the document's elements as the reader reports them.
class TXMLStreamLoader : public TXMLElementSink {
public:
  explicit TXMLStreamLoader(TXMLObject& root) : root_(root) {}
  bool ElementStarted(const TXMLTag& element) override;
  void ElementEnded(const TXMLTag& element) override;

private:
  // One reported element: streamed into Object (nullptr: its content is dropped), or kept
  // whole and loaded by its owner's LoadChild when it ends.
  struct TFrame {
    TXMLObject* Object;
    bool Merging;  // the merge flag the object would have through MergeFrom of the root
    bool Streamed;
  };
  // Calls into an object with the merge flag it has while its own element loads.
  struct TMergeScope {
    TMergeScope(TXMLObject& object, bool merging) : Object(object), Old(object.merge_) { object.merge_ = merging; }
    ~TMergeScope() { Object.merge_ = Old; }
    TXMLObject& Object;
    const bool Old;
  };

  // Holds one frame per open element, with the root at the bottom, so ElementEnded always pops the
  // frame of the element ending.
  TXMLObject& root_;
  std::vector<TFrame> frames_;
};

// Returning false asks for the element to be kept whole and delivered at its end. True means its
// children are reported separately. The first element is the root and is merged, never cleared.
bool TXMLStreamLoader::ElementStarted(const TXMLTag& element)
{
  if (frames_.empty()) {
    root_.MergeFrom(element);  // position and attributes: the content comes in turn
    frames_.push_back({&root_, true, true});
    return true;
  }
  const TFrame owner = frames_.back();
  // Inside a dropped element every descendant is dropped too. A copy of the frame is pushed so the
  // stack stays in step with ElementEnded.
  if (owner.Object == nullptr) {
    frames_.push_back(owner);
    return true;
  }
  const TXMLProp* p = nullptr;
  // A list's children are items, not rows, so p stays null and each item element is kept whole and
  // loaded by the list's LoadChild when it ends.
  if (dynamic_cast<TXMLObjectList*>(owner.Object) == nullptr)
    p = owner.Object->Class().Find(owner.Object->PropertyName(element.Name(), true));
  // Simple object rows, tag rows and unknown names are all kept whole, not streamed.
  if (p == nullptr || p->Kind != TXMLPropKind::Object || !p->IsList || !p->SetObj) {
    frames_.push_back({nullptr, false, false});
    return false;
  }
  // A list: made and loaded from its start tag now, its items as they end.
  {
    // LoadChild on the start tag creates or reuses the list and loads its attributes, with the
    // merge flag the owner would have under the root's MergeFrom.
    TMergeScope scope(*owner.Object, owner.Merging);
    owner.Object->LoadChild(element);
  }
  TXMLObject* list = p->GetObj(*owner.Object);
  // A refused list gets a null frame, so its content is dropped.
  if (list != nullptr && !list->CanLoad(element))
    list = nullptr;
  frames_.push_back({list, owner.Merging, true});
  return true;
}

void TXMLStreamLoader::ElementEnded(const TXMLTag& element)
{
  // Streamed frames have already been loaded. A kept-whole element always has an owner frame below
  // it, since the root frame is streamed.
  const TFrame frame = frames_.back();
  frames_.pop_back();
  if (frame.Streamed)
    return;
  const TFrame& owner = frames_.back();
  TMergeScope scope(*owner.Object, owner.Merging);
  owner.Object->LoadChild(element);
}

void TXMLObject::MergeFromDocument(const std::string& text)
{
  TXMLStreamLoader loader(*this);
  ReadXML(text, loader);
}

// `line` is "name=value". Without '=' the whole line is the name and the value is empty. Names map
// through PropertyName, and only simple rows are set; unknown names are ignored.
void TXMLObject::LoadAttribute(const std::string& line)
{
  const size_t eq = line.find('=');
  const std::string name = LowerCaseFast(line.substr(0, eq));
  const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
  const std::string propName = LowerCaseFast(PropertyName(name, false));
  const TXMLProp* p = Class().Find(propName);
  if (p == nullptr || !p->IsSimple())
    return;
  SetPropertyFromString(*this, propName, value, EnumPrefix(propName));
}

// Tag rows keep a copy of the whole tag. Object rows need a setter and get a sub-object made on
// first use. If CanLoad refuses, a sub-object just made is removed, while an existing one stays
// unchanged.
void TXMLObject::LoadChild(const TXMLTag& tag)
{
  const std::string propName = PropertyName(tag.Name(), true);
  const TXMLProp* p = Class().Find(propName);
  if (p == nullptr)
    return;
  if (p->Kind == TXMLPropKind::Tag) {
    std::unique_ptr<TXMLTag>& ref = p->TagRef(*this);
    if (!ref)
      ref = std::make_unique<TXMLTag>();
    ref->Assign(tag);
    return;
  }
  if (p->Kind != TXMLPropKind::Object || !p->SetObj)
    return;
  TXMLObject* obj = p->GetObj(*this);
  bool isNew = false;
  if (obj == nullptr) {
    p->SetObj(*this, p->ObjClass()->New(this));
    obj = p->GetObj(*this);
    isNew = true;
    if (obj == nullptr)
      return;
  }
  // The merge flag carries down: a merging owner merges its child, and a replacing owner replaces
  // it.
  if (obj->CanLoad(tag)) {
    if (merge_)
      obj->MergeFrom(tag);
    else
      obj->Assign(tag);
  } else if (isNew) {
    p->SetObj(*this, nullptr);
  }
}

void TXMLObject::SaveAttributes(TXMLTag& tag) const
{
  for (const TXMLProp* p : Class().SimpleProps())
    SaveAttribute(LowerCaseFast(p->Name), tag);
}

// Empty text is never written, so a Char of 0 or an empty set leaves no attribute. Rows that omit
// their initial value are compared with a freshly made object of this class, which costs one
// construction per such attribute. Enum, bool and set text is lowercased.
void TXMLObject::SaveAttribute(const std::string& propName, TXMLTag& tag) const
{
  const TXMLProp* p = Class().Find(propName);
  if (p == nullptr || !p->IsSimple())
    return;
  const std::string prefix = EnumPrefix(propName);
  std::string text = GetPropertyAsString(*this, propName, prefix);
  if (p->OmitsInitial() && !text.empty()) {
    // The initial value comes from a fresh object of this class, as a document reader
    // would build it.
    std::unique_ptr<TXMLObject> fresh = Class().New(nullptr);
    if (GetPropertyAsString(*fresh, propName, prefix) == text)
      text.clear();
  }
  if (text.empty())
    return;
  if (p->Kind == TXMLPropKind::Enum || p->Kind == TXMLPropKind::Bool || p->Kind == TXMLPropKind::Set)
    text = LowerCaseFast(text);
  tag.Attributes.push_back(LowerCaseFast(XmlName(propName, false)) + "=" + text);
}

// Tag rows are copied as they are. Null sub-objects and empty lists are skipped, and CanSave can
// veto each child element.
void TXMLObject::SaveChildren(TXMLTag& tag) const
{
  for (const TXMLProp* p : Class().ObjectProps()) {
    if (p->Kind == TXMLPropKind::Tag) {
      // The tag accessor takes a non-const object, so the const object is cast; the reference is
      // only read.
      const std::unique_ptr<TXMLTag>& ref = p->TagRef(const_cast<TXMLObject&>(*this));
      if (ref) {
        auto copy = std::make_unique<TXMLTag>();
        copy->Assign(*ref);
        tag.Children().Add(std::move(copy));
      }
      continue;
    }
    const TXMLObject* obj = p->GetObj(*this);
    if (obj == nullptr)
      continue;
    const auto* list = dynamic_cast<const TXMLObjectList*>(obj);
    if (list != nullptr && list->Count() == 0)
      continue;
    auto child = std::make_unique<TXMLTag>();
    child->SetName(XmlName(LowerCaseFast(p->Name), true));
    if (obj->CanSave(*child)) {
      obj->AssignTo(*child);
      tag.Children().Add(std::move(child));
    }
  }
}

// Together with the next three, these are hooks for subclasses. The base keeps names unchanged,
// uses no enum prefix and accepts every tag.
std::string TXMLObject::PropertyName(const std::string& xmlName, bool /*isElement*/) const
{
  return xmlName;
}

std::string TXMLObject::XmlName(const std::string& propName, bool /*isElement*/) const
{
  return propName;
}

std::string TXMLObject::EnumPrefix(const std::string& /*propName*/) const
{
  return std::string();
}

bool TXMLObject::CanLoad(const TXMLTag& /*tag*/) const
{
  return true;
}

bool TXMLObject::CanSave(const TXMLTag& /*tag*/) const
{
  return true;
}

// Fails when the file cannot be loaded, when the root's name differs from a non-empty `rootName`
// under SameName, or when the root is not an element. On success the content is replaced, not
// merged.
bool TXMLObject::LoadFromFile(const std::string& fileName, const std::string& rootName)
{
  TXMLTag root;
  if (!root.LoadFromFile(fileName))
    return false;
  if (!rootName.empty() && !SameName(rootName, root.Name()))
    return false;
  if (root.Kind != xkElement)
    return false;
  Assign(root);
  return true;
}

bool TXMLObject::SaveToFile(const std::string& fileName, const std::string& rootName) const
{
  TXMLTag root;
  root.SetName(rootName);
  AssignTo(root);
  return root.SaveToFile(fileName);
}

// Unlike LoadFromFile it reports nothing: a name or kind mismatch just leaves the object as it
// was.
void TXMLObject::LoadFromString(const std::string& text, const std::string& rootName)
{
  TXMLTag root;
  root.Parse(text);
  if ((rootName.empty() || SameName(rootName, root.Name())) && root.Kind == xkElement)
    Assign(root);
}

std::string TXMLObject::SaveToString(const std::string& rootName) const
{
  TXMLTag root;
  root.SetName(rootName);
  AssignTo(root);
  return root.XML();
}

// Read-only and non-simple rows are ignored. Text that fails to convert falls back to 0: a bad
// integer, an unknown enum name, or float text StrToFloatDefault rejects. A Char takes the first
// byte. A Bool is true only for exactly "1", so "true" gives false.
void TXMLObject::SetPropertyFromString(TXMLObject& object, const std::string& propName,
                                       const std::string& value, const std::string& prefix)
{
  const TXMLProp* p = object.Class().Find(propName);
  if (p == nullptr || !p->IsSimple() || !p->Writable())
    return;
  switch (p->Kind) {
  case TXMLPropKind::Integer: {
    int32_t v = 0;
    if (!ParseXMLInteger(value, v))
      v = 0;
    p->SetOrd(object, v);
    break;
  }
  case TXMLPropKind::Char:
    p->SetOrd(object, value.empty() ? 0 : static_cast<unsigned char>(value[0]));
    break;
  case TXMLPropKind::Bool:
    p->SetOrd(object, value == "1" ? 1 : 0);
    break;
  case TXMLPropKind::Enum: {
    const int64_t ord = XMLOrdinalOf(*p, prefix, value);
    p->SetOrd(object, ord < 0 ? 0 : ord);
    break;
  }
  case TXMLPropKind::Set: {
    uint32_t bits = 0;
    size_t start = 0;
    // The `<=` makes the word after the last comma count, e.g. "a, b" yields "a" and "b". Empty
    // text runs once with an empty word and sets no bits.
    while (start <= value.size()) {
      size_t comma = value.find(',', start);
      if (comma == std::string::npos)
        comma = value.size();
      const std::string word = Trim(value.substr(start, comma - start));
      if (!word.empty()) {
        const int64_t ord = XMLOrdinalOf(*p, prefix, word);
        // Unknown names and ordinals above 31 are dropped, since the set is stored in 32 bits.
        if (ord >= 0 && ord <= 31)
          bits |= 1u << ord;
      }
      // After the last word, start becomes value.size() + 1, which ends the loop.
      start = comma + 1;
    }
    p->SetOrd(object, bits);
    break;
  }
  case TXMLPropKind::Float: {
    const long double v = StrToFloatDefault(value, 0);
    p->SetFloat(object, static_cast<double>(v));
    break;
  }
  case TXMLPropKind::String:
    p->SetStr(object, value);
    break;
  default:
    break;
  }
}

// This is the inverse of SetPropertyFromString. An out-of-range enum ordinal gives empty text. A
// set joins its names with bare commas, e.g. bits 5 with names {xA,xB,xC} and prefix "x" give
// "A,C". Floats use %.15g, so 0.1 prints as "0.1".
std::string TXMLObject::GetPropertyAsString(const TXMLObject& object, const std::string& propName,
                                            const std::string& prefix)
{
  const TXMLProp* p = object.Class().Find(propName);
  if (p == nullptr || !p->IsSimple() || !p->Readable())
    return std::string();
  switch (p->Kind) {
  case TXMLPropKind::Integer:
    return std::to_string(static_cast<int32_t>(p->GetOrd(object)));
  case TXMLPropKind::Char: {
    const int64_t c = p->GetOrd(object);
    return c == 0 ? std::string() : std::string(1, static_cast<char>(c));
  }
  case TXMLPropKind::Bool:
    return p->GetOrd(object) != 0 ? "1" : "0";
  case TXMLPropKind::Enum: {
    const int64_t ord = p->GetOrd(object);
    if (ord < 0 || ord >= static_cast<int64_t>(p->Names.size()))
      return std::string();
    return StripPrefix(p->Names[static_cast<size_t>(ord)], prefix);
  }
  case TXMLPropKind::Set: {
    const uint64_t bits = static_cast<uint64_t>(p->GetOrd(object));
    std::string text;
    for (size_t i = 0; i < 32 && i < p->Names.size(); ++i) {
      if ((bits >> i) & 1u) {
        if (!text.empty())
          text += ',';
        text += StripPrefix(p->Names[i], prefix);
      }
    }
    return text;
  }
  case TXMLPropKind::Float: {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", p->GetFloat(object));
    return buf;
  }
  case TXMLPropKind::String:
    return p->GetStr(object);
  default:
    return std::string();
  }
}

// ---- TXMLObjectList ----

const TXMLClass& TXMLObjectList::StaticClass()
{
  static const TXMLClass cls = TXMLClass::Of<TXMLObjectList, TXMLObject>("TXMLObjectList", {});
  return cls;
}

TXMLObjectList::~TXMLObjectList() = default;

// With the base hooks no item class is found, so LoadChild loads nothing. Items with an empty tag
// name are not saved, and no two items count as the same.
const TXMLClass* TXMLObjectList::ItemClass(const std::string& /*elementName*/) const
{
  return nullptr;
}

std::string TXMLObjectList::ItemTagName(const TXMLClass& /*itemClass*/) const
{
  return std::string();
}

std::vector<std::string> TXMLObjectList::ItemElements() const
{
  return {};
}

bool TXMLObjectList::SameItem(const TXMLObject& /*a*/, const TXMLObject& /*b*/) const
{
  return false;
}

// The item is loaded into a new object first. If FindSame finds an equal item, that item is
// assigned from the new one through a tag round trip, and it clears first unless its own merge
// flag is set. Otherwise the new item is appended, and an item refused by CanLoad is discarded.
void TXMLObjectList::LoadChild(const TXMLTag& tag)
{
  const TXMLClass* cls = ItemClass(tag.Name());
  if (cls == nullptr)
    return;
  std::unique_ptr<TXMLObject> item = cls->New(this);
  if (!item->CanLoad(tag))
    return;
  if (Merging())
    item->MergeFrom(tag);
  else
    item->Assign(tag);
  if (TXMLObject* existing = FindSame(*item))
    existing->Assign(*item);
  else
    Add(std::move(item));
}

// Only the items are saved as child elements, each named by ItemTagName.
void TXMLObjectList::SaveChildren(TXMLTag& tag) const
{
  for (const auto& item : items_) {
    const std::string name = ItemTagName(item->Class());
    if (name.empty())
      continue;
    auto child = std::make_unique<TXMLTag>();
    child->SetName(name);
    if (item->CanSave(*child)) {
      item->AssignTo(*child);
      tag.Children().Add(std::move(child));
    }
  }
}

// The index is dropped before the items are destroyed, so it never points at freed items.
void TXMLObjectList::Clear()
{
  index_.reset();
  items_.clear();
  TXMLObject::Clear();
}

// Setting the owner lets KeyChanged on the item reach this list's index. Returns the new item's
// index.
int TXMLObjectList::Add(std::unique_ptr<TXMLObject> item)
{
  if (!item)
    throw std::invalid_argument("A list item cannot be nil.");
  index_.reset();
  item->owner_ = this;
  items_.push_back(std::move(item));
  return Count() - 1;
}

// Throws std::out_of_range for a bad index. The erased item is destroyed.
void TXMLObjectList::Delete(int index)
{
  if (index < 0 || index >= Count())
    throw std::out_of_range("List index out of bounds.");
  index_.reset();
  items_.erase(items_.begin() + index);
}

int TXMLObjectList::IndexOf(const TXMLObject* item) const
{
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == item)
      return static_cast<int>(i);
  return -1;
}

// Returns the index the item had, or -1 when it is not in the list.
int TXMLObjectList::Remove(const TXMLObject* item)
{
  const int index = IndexOf(item);
  if (index >= 0)
    Delete(index);
  return index;
}

TXMLObject* TXMLObjectList::FindSame(const TXMLObject& item) const
{
  if (AllowDuplicates)
    return nullptr;
  for (const auto& existing : items_)
    if (SameItem(item, *existing))
      return existing.get();
  return nullptr;
}

// Integer rows match only when `value` parses as an integer. String rows match exactly or by
// SameName, and other kinds never match. The first match in list order is returned.
TXMLObject* TXMLObjectList::FindByProp(const std::string& propName, const std::string& value,
                                       bool caseSensitive) const
{
  int32_t wanted = 0;
  const bool validInt = ParseXMLInteger(value, wanted);
  for (const auto& item : items_) {
    const TXMLProp* p = item->Class().Find(propName);
    if (p == nullptr || !p->Readable())
      continue;
    if (p->Kind == TXMLPropKind::Integer) {
      if (validInt && static_cast<int32_t>(p->GetOrd(*item)) == wanted)
        return item.get();
    } else if (p->Kind == TXMLPropKind::String) {
      const std::string s = p->GetStr(*item);
      if (caseSensitive ? s == value : SameName(s, value))
        return item.get();
    }
  }
  return nullptr;
}

// The index is rebuilt when absent or built for another key function. Items whose key is nullopt
// are left out. Keys compare as exact bytes, and the stable sort makes lower_bound find the
// earliest-added of equal keys.
TXMLObject* TXMLObjectList::FindByKey(TItemKey itemKey, const std::string& key) const
{
  if (!index_ || index_->ItemKey != itemKey) {
    auto index = std::make_unique<TKeyIndex>();
    index->ItemKey = itemKey;
    index->Entries.reserve(items_.size());
    for (const auto& item : items_)
      if (std::optional<std::string> k = itemKey(*item))
        index->Entries.emplace_back(std::move(*k), item.get());
    std::stable_sort(index->Entries.begin(), index->Entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    index_ = std::move(index);
  }
  const auto& entries = index_->Entries;
  const auto found = std::lower_bound(entries.begin(), entries.end(), key,
                                      [](const auto& entry, const std::string& k) { return entry.first < k; });
  return found != entries.end() && found->first == key ? found->second : nullptr;
}

// ---- TXMLParamList ----

const TXMLClass& TXMLParamList::StaticClass()
{
  static const TXMLClass cls = TXMLClass::Of<TXMLParamList, TXMLObjectList>("TXMLParamList", {});
  return cls;
}

// SetParam creates items of this class. Its Name and Value rows must be writable for the values to
// be stored.
const TXMLClass& TXMLParamList::ParamClass() const
{
  return TXMLObject::StaticClass();
}

TXMLObject* TXMLParamList::FindParam(const std::string& name) const
{
  return FindByProp("Name", name, false);
}

// Updates the item whose Name matches case-insensitively, else appends one. The Name is rewritten
// in the given spelling.
void TXMLParamList::SetParam(const std::string& name, const std::string& value)
{
  TXMLObject* item = FindByProp("Name", name, false);
  if (item == nullptr) {
    const int index = Add(ParamClass().New(this));
    item = Items(index);
  }
  SetPropertyFromString(*item, "Name", name, "");
  SetPropertyFromString(*item, "Value", value, "");
}
