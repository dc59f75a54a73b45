// Typed objects bound to documents. A bound class declares its properties once, in one
// table (TXMLClass); simple properties become attributes of the class's element, object
// properties child elements, and lists map child elements to item classes by name. No
// class has reading or writing code of its own. A bound class T deriving from B provides
//   static const TXMLClass& StaticClass()   // TXMLClass::Of<T, B>("T", { rows... })
//   const TXMLClass& Class() const override { return StaticClass(); }
// and is made with TXMLObject::Create<T>(owner) so its initial values are set.
// Object properties held in a TXMLLazy are there for every reader but made on first use,
// so that the many objects of a large database do not carry empty lists.
#pragma once

#include "database/lvXMLParser.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

class TXMLObject;
class TXMLObjectList;
class TXMLClass;
template <class T> class TXMLLazy;

enum class TXMLPropKind : uint8_t { Integer, Char, Bool, Enum, Set, Float, String, Object, Tag };

// A data member of a bound class with its type forgotten. A pointer to a member of a
// derived class converts to one of its base, and pointers to data members convert to one
// another and back; so one plain function per value type reaches that member in every
// class, and no property carries code of its own.
using TXMLMember = char TXMLObject::*;

// One way of reaching a property's value: such a function and the member it works on.
template <class Signature> class TXMLAccess;

template <class R, class O, class... A> class TXMLAccess<R(O&, A...)> {
public:
  using TFunction = R (*)(const TXMLAccess& access, O& object, A... args);

  TXMLAccess() = default;
  // `member` is nullptr for a function that knows its member itself.
  TXMLAccess(TFunction function, TXMLMember member) : function_(function), member_(member) {}

  R operator()(O& object, A... args) const { return function_(*this, object, std::forward<A>(args)...); }
  explicit operator bool() const { return function_ != nullptr; }

  // The member given, as its own type again.
  template <class V> V TXMLObject::*Member() const { return reinterpret_cast<V TXMLObject::*>(member_); }

private:
  TFunction function_ = nullptr;
  TXMLMember member_ = nullptr;
};

// One row of a property table.
struct TXMLProp {
  using TGetOrd = TXMLAccess<int64_t(const TXMLObject&)>;
  using TSetOrd = TXMLAccess<void(TXMLObject&, int64_t)>;
  using TGetFloat = TXMLAccess<double(const TXMLObject&)>;
  using TSetFloat = TXMLAccess<void(TXMLObject&, double)>;
  using TGetStr = TXMLAccess<std::string(const TXMLObject&)>;
  using TSetStr = TXMLAccess<void(TXMLObject&, const std::string&)>;
  using TGetObj = TXMLAccess<TXMLObject*(const TXMLObject&)>;
  using TSetObj = TXMLAccess<void(TXMLObject&, std::unique_ptr<TXMLObject>)>;
  using TTagRef = TXMLAccess<std::unique_ptr<TXMLTag>&(TXMLObject&)>;

  std::string Name;
  TXMLPropKind Kind = TXMLPropKind::Integer;
  // Value names of an enumeration, or of the element enumeration of a set, by ordinal.
  std::vector<std::string> Names;

  // Integer, Char, Bool, Enum and Set values travel as ordinals (a set as its bit mask).
  TGetOrd GetOrd;
  TSetOrd SetOrd;
  TGetFloat GetFloat;
  TSetFloat SetFloat;
  TGetStr GetStr;
  TSetStr SetStr;
  int64_t InitOrd = 0;
  double InitFloat = 0;
  std::string InitStr;

  // Object properties: the owned value, replacing it, and a new object of the class.
  TGetObj GetObj;
  TSetObj SetObj;
  const TXMLClass* (*ObjClass)() = nullptr;
  bool IsList = false;
  // Made on first use (TXMLLazy), not with its object; GetObj is nullptr until then.
  bool MadeOnUse = false;
  // Tag properties: the owned copy of an element.
  TTagRef TagRef;

  bool IsSimple() const { return Kind != TXMLPropKind::Object && Kind != TXMLPropKind::Tag; }
  bool Readable() const;
  bool Writable() const;
  // Omitted on writing when equal to its initial value.
  bool OmitsInitial() const { return Kind != TXMLPropKind::String; }

  // Builders: a data member pointer, or (the *Fn forms) a member getter and setter given
  // as template arguments; a nullptr setter makes the property read-only, so loading
  // skips it. `init` is the value of a new or cleared object, and the value that writing
  // leaves out.
  template <class T, class V> static TXMLProp Int(const char* name, V T::*m, int32_t init = 0);
  template <class T, class V> static TXMLProp Char(const char* name, V T::*m, char init = 0);
  template <class T> static TXMLProp Bool(const char* name, bool T::*m, bool init = false);
  template <class T, class V>
  static TXMLProp Enum(const char* name, V T::*m, std::initializer_list<const char*> names, V init = V{});
  template <class T, class V>
  static TXMLProp Set(const char* name, V T::*m, std::initializer_list<const char*> names, V init = V{});
  template <class T, class V>
  static TXMLProp Set(const char* name, V T::*m, const std::vector<std::string>& names, V init = V{});
  template <class T> static TXMLProp Float(const char* name, double T::*m, double init = 0);
  template <class T> static TXMLProp Str(const char* name, std::string T::*m, const char* init = "");
  template <auto Getter, auto Setter> static TXMLProp StrFn(const char* name, const char* init = "");
  template <auto Getter, auto Setter> static TXMLProp IntFn(const char* name, int32_t init = 0);
  template <class T, class C> static TXMLProp Obj(const char* name, std::unique_ptr<C> T::*m);
  template <class T, class C> static TXMLProp Obj(const char* name, TXMLLazy<C> T::*m);
  template <class T> static TXMLProp Tag(const char* name, std::unique_ptr<TXMLTag> T::*m);

  // What the builders make, out of line so that a table costs little more than its data.
  static TXMLProp OrdinalRow(const char* name, TXMLPropKind kind, TGetOrd get, TSetOrd set, int64_t init);
  static TXMLProp NamedRow(const char* name, TXMLPropKind kind, TGetOrd get, TSetOrd set, int64_t init,
                           std::initializer_list<const char*> names);
  static TXMLProp FloatRow(const char* name, TGetFloat get, TSetFloat set, double init);
  static TXMLProp StrRow(const char* name, TGetStr get, TSetStr set, const char* init);
  static TXMLProp ObjRow(const char* name, TGetObj get, TSetObj set, const TXMLClass* (*objClass)(), bool isList,
                         bool madeOnUse);
  static TXMLProp TagRow(const char* name, TTagRef tagRef);
};

// A bound class: its property table (inherited rows first merged in), sorted by name, and
// its virtual constructor.
class TXMLClass {
public:
  using TFactory = std::unique_ptr<TXMLObject> (*)(TXMLObject* owner);
  TXMLClass(const char* className, const TXMLClass* base, TFactory factory, std::vector<TXMLProp> props);
  TXMLClass(const TXMLClass&) = delete;
  TXMLClass& operator=(const TXMLClass&) = delete;

  // Declares class T deriving from Base with these rows in addition to Base's.
  template <class T, class Base>
  static TXMLClass Of(const char* className, std::vector<TXMLProp> props)
  {
    return TXMLClass(className, &Base::StaticClass(),
                     [](TXMLObject* owner) -> std::unique_ptr<TXMLObject> { return std::make_unique<T>(owner); },
                     std::move(props));
  }

  const std::string& ClassName() const { return name_; }
  const TXMLClass* Base() const { return base_; }
  bool InheritsFrom(const TXMLClass& other) const;
  // Case-insensitive; nullptr when the class has no such property.
  const TXMLProp* Find(const std::string& propName) const;
  // Sorted by name, letters folded.
  const std::vector<const TXMLProp*>& SimpleProps() const { return simple_; }
  const std::vector<const TXMLProp*>& ObjectProps() const { return objects_; }
  // A new, initialised object (initial values set, list properties created unless they are
  // made on first use).
  std::unique_ptr<TXMLObject> New(TXMLObject* owner) const;

private:
  std::string name_;
  const TXMLClass* base_;
  TFactory factory_;
  std::vector<TXMLProp> props_;
  std::vector<const TXMLProp*> simple_;
  std::vector<const TXMLProp*> objects_;
};

class TXMLObject : public TPersistent {
public:
  explicit TXMLObject(TXMLObject* owner) : owner_(owner) {}
  ~TXMLObject() override;

  static const TXMLClass& StaticClass();
  virtual const TXMLClass& Class() const { return StaticClass(); }

  // The way to make a bound object: constructs it and sets it up from its table.
  template <class T> static std::unique_ptr<T> Create(TXMLObject* owner)
  {
    std::unique_ptr<T> obj = std::make_unique<T>(owner);
    obj->Init();
    return obj;
  }
  // Initial values and list properties; what Create does after construction.
  void Init();

  TXMLObject* Owner() const { return owner_; }
  bool Merging() const { return merge_; }
  int32_t Column = 0;
  int32_t Line = 0;

  // From a TXMLTag: load; from another TXMLObject: copy through a tag.
  void Assign(const TPersistent& source) override;
  // Into a TXMLTag: write. The tag keeps its name, attributes and children.
  void AssignTo(TPersistent& dest) const override;
  // Loads adding to the present content.
  void MergeFrom(const TPersistent& source);
  // MergeFrom the root element of `text`, bound while it is read so that the whole tree is
  // never held: list properties load from their start tags and each item as its element
  // ends, which is the same as MergeFrom for classes that keep the binding's own Assign
  // and LoadChild and whose lists' CanLoad needs no more than the start tag. Parser errors
  // propagate; what was bound before the error stays.
  void MergeFromDocument(const std::string& text);

  virtual void LoadAttribute(const std::string& line);
  virtual void LoadChild(const TXMLTag& tag);
  virtual void SaveAttributes(TXMLTag& tag) const;
  virtual void SaveAttribute(const std::string& propName, TXMLTag& tag) const;
  virtual void SaveChildren(TXMLTag& tag) const;
  virtual std::string PropertyName(const std::string& xmlName, bool isElement) const;
  virtual std::string XmlName(const std::string& propName, bool isElement) const;
  virtual std::string EnumPrefix(const std::string& propName) const;
  virtual bool CanLoad(const TXMLTag& tag) const;
  virtual bool CanSave(const TXMLTag& tag) const;
  // Simple properties back to their initial values, object properties freed.
  virtual void Clear();
  virtual void CreateSubObjects();

  bool LoadFromFile(const std::string& fileName, const std::string& rootName);
  bool SaveToFile(const std::string& fileName, const std::string& rootName) const;
  // Parser errors propagate; another root name leaves the object as it is.
  void LoadFromString(const std::string& text, const std::string& rootName);
  // The document form of this object under `rootName`.
  std::string SaveToString(const std::string& rootName) const;

  static void SetPropertyFromString(TXMLObject& object, const std::string& propName,
                                    const std::string& value, const std::string& prefix);
  static std::string GetPropertyAsString(const TXMLObject& object, const std::string& propName,
                                         const std::string& prefix);

protected:
  void ClearProperties();
  // Tells the owning list that a key by which it may be indexed (FindByKey) has changed.
  void KeyChanged() const;

private:
  friend class TXMLObjectList;  // a list becomes the owner of the items added to it
  friend class TXMLStreamLoader;  // keeps the merge flag of objects loaded in turns
  TXMLObject* owner_;
  bool merge_ = false;
};

// An owned object property that every reader finds in place but that is made only when
// first used: get(), -> and * make it (an empty list, owned by `owner`) if need be. The
// binding reads it through Made(), so an unused property is neither made nor written.
template <class T> class TXMLLazy {
public:
  explicit TXMLLazy(TXMLObject* owner) : owner_(owner) {}
  TXMLLazy(const TXMLLazy&) = delete;
  TXMLLazy& operator=(const TXMLLazy&) = delete;
  TXMLLazy& operator=(std::unique_ptr<T> value)
  {
    object_ = std::move(value);
    return *this;
  }

  // Shallow const, as std::unique_ptr: a const owner still hands out its list.
  T* get() const
  {
    if (!object_)
      object_ = TXMLObject::Create<T>(owner_);
    return object_.get();
  }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  // The property always exists for its readers.
  explicit operator bool() const { return true; }
  friend bool operator==(const TXMLLazy&, std::nullptr_t) { return false; }
  // nullptr while unused.
  T* Made() const { return object_.get(); }
  void reset(std::unique_ptr<T> value = nullptr) { object_ = std::move(value); }

private:
  TXMLObject* owner_;
  mutable std::unique_ptr<T> object_;
};

class TXMLObjectList : public TXMLObject {
public:
  explicit TXMLObjectList(TXMLObject* owner) : TXMLObject(owner) {}
  ~TXMLObjectList() override;
  static const TXMLClass& StaticClass();
  const TXMLClass& Class() const override { return StaticClass(); }

  bool AllowDuplicates = true;

  virtual const TXMLClass* ItemClass(const std::string& elementName) const;
  virtual std::string ItemTagName(const TXMLClass& itemClass) const;
  // The element names ItemClass takes, for describing the schema.
  virtual std::vector<std::string> ItemElements() const;
  virtual bool SameItem(const TXMLObject& a, const TXMLObject& b) const;

  void LoadChild(const TXMLTag& tag) override;
  void SaveChildren(TXMLTag& tag) const override;
  void Clear() override;

  int Count() const { return static_cast<int>(items_.size()); }
  // Raises std::out_of_range for a bad index.
  TXMLObject* Items(int index) const { return items_.at(static_cast<size_t>(index)).get(); }
  // The list becomes the item's owner.
  int Add(std::unique_ptr<TXMLObject> item);
  void Delete(int index);
  int IndexOf(const TXMLObject* item) const;
  int Remove(const TXMLObject* item);
  TXMLObject* FindSame(const TXMLObject& item) const;
  TXMLObject* FindByProp(const std::string& propName, const std::string& value, bool caseSensitive) const;
  virtual TXMLObject* FindByID(const std::string& id) const { return FindByProp("ID", id, false); }

protected:
  // An item's key as FindByKey compares it (already folded), or nothing for an item that
  // has none. Items must report a change of the key through KeyChanged.
  using TItemKey = std::optional<std::string> (*)(const TXMLObject& item);
  // The first item whose key is `key`, in O(log n): the index is made by the first look-up
  // and dropped whenever the list changes (Add, Delete, Clear) or an item's key changes, so
  // it is made anew by the next look-up after a change.
  TXMLObject* FindByKey(TItemKey itemKey, const std::string& key) const;

private:
  friend class TXMLObject;  // KeyChanged drops the index
  // Items with a key, sorted by key and then by position, so that the first of equal keys
  // is the one a scan would find.
  struct TKeyIndex {
    TItemKey ItemKey;
    std::vector<std::pair<std::string, TXMLObject*>> Entries;
  };
  std::vector<std::unique_ptr<TXMLObject>> items_;
  mutable std::unique_ptr<TKeyIndex> index_;
};

// Name/value items whose class has the string properties Name and Value.
class TXMLParamList : public TXMLObjectList {
public:
  explicit TXMLParamList(TXMLObject* owner) : TXMLObjectList(owner) {}
  static const TXMLClass& StaticClass();
  const TXMLClass& Class() const override { return StaticClass(); }

  virtual const TXMLClass& ParamClass() const;
  virtual TXMLObject* FindParam(const std::string& name) const;
  void SetParam(const std::string& name, const std::string& value);
};

// How the binding reads an integer attribute: leading blanks, then an optional sign and
// decimal digits, or "$" and hex digits; the whole text must be used and the value fit 32
// bits. False leaves `result` alone (the binding then takes 0).
bool ParseXMLInteger(const std::string& text, int32_t& result);
// The ordinal of an enumeration or set element named prefix + value, ASCII letters
// folded; -1 when there is none (an enumeration then takes 0, a set leaves the name out).
int64_t XMLOrdinalOf(const TXMLProp& prop, const std::string& prefix, const std::string& value);

// ---- builders ----

// The functions that reach a member of each value type, and the forgetting of its type.
namespace XMLAccess {

template <class T, class V> TXMLMember Forget(V T::*m)
{
  static_assert(std::is_base_of_v<TXMLObject, T>, "bound classes derive from TXMLObject");
  return reinterpret_cast<TXMLMember>(static_cast<V TXMLObject::*>(m));
}

// The class of a getter or setter.
template <class M> struct TMethodClass;
template <class C, class R> struct TMethodClass<R (C::*)() const> {
  using Type = C;
};
template <class C, class P> struct TMethodClass<void (C::*)(P)> {
  using Type = C;
};

template <class V> int64_t GetOrd(const TXMLProp::TGetOrd& a, const TXMLObject& o)
{
  return static_cast<int64_t>(o.*a.Member<V>());
}

template <class V> void SetOrd(const TXMLProp::TSetOrd& a, TXMLObject& o, int64_t v)
{
  o.*a.Member<V>() = static_cast<V>(v);
}

template <class V> int64_t GetChar(const TXMLProp::TGetOrd& a, const TXMLObject& o)
{
  return static_cast<int64_t>(static_cast<unsigned char>(o.*a.Member<V>()));
}

double GetFloat(const TXMLProp::TGetFloat& a, const TXMLObject& o);
void SetFloat(const TXMLProp::TSetFloat& a, TXMLObject& o, double v);
std::string GetStr(const TXMLProp::TGetStr& a, const TXMLObject& o);
void SetStr(const TXMLProp::TSetStr& a, TXMLObject& o, const std::string& v);
std::unique_ptr<TXMLTag>& TagRef(const TXMLProp::TTagRef& a, TXMLObject& o);

template <auto Getter> std::string GetStrVia(const TXMLProp::TGetStr&, const TXMLObject& o)
{
  using C = typename TMethodClass<decltype(Getter)>::Type;
  return std::string((static_cast<const C&>(o).*Getter)());
}

template <auto Setter> void SetStrVia(const TXMLProp::TSetStr&, TXMLObject& o, const std::string& v)
{
  using C = typename TMethodClass<decltype(Setter)>::Type;
  (static_cast<C&>(o).*Setter)(v);
}

template <auto Getter> int64_t GetOrdVia(const TXMLProp::TGetOrd&, const TXMLObject& o)
{
  using C = typename TMethodClass<decltype(Getter)>::Type;
  return static_cast<int64_t>((static_cast<const C&>(o).*Getter)());
}

template <auto Setter> void SetOrdVia(const TXMLProp::TSetOrd&, TXMLObject& o, int64_t v)
{
  using C = typename TMethodClass<decltype(Setter)>::Type;
  (static_cast<C&>(o).*Setter)(static_cast<int32_t>(v));
}

template <class C> TXMLObject* GetOwned(const TXMLProp::TGetObj& a, const TXMLObject& o)
{
  return (o.*a.Member<std::unique_ptr<C>>()).get();
}

// Only objects of the property's class are stored; anything else is freed.
template <class C> void SetOwned(const TXMLProp::TSetObj& a, TXMLObject& o, std::unique_ptr<TXMLObject> v)
{
  C* typed = dynamic_cast<C*>(v.get());
  if (typed != nullptr)
    v.release();
  (o.*a.Member<std::unique_ptr<C>>()).reset(typed);
}

template <class C> TXMLObject* GetLazy(const TXMLProp::TGetObj& a, const TXMLObject& o)
{
  return (o.*a.Member<TXMLLazy<C>>()).Made();
}

template <class C> void SetLazy(const TXMLProp::TSetObj& a, TXMLObject& o, std::unique_ptr<TXMLObject> v)
{
  C* typed = dynamic_cast<C*>(v.get());
  if (typed != nullptr)
    v.release();
  (o.*a.Member<TXMLLazy<C>>()).reset(std::unique_ptr<C>(typed));
}

template <class C> const TXMLClass* ClassOf()
{
  return &C::StaticClass();
}

}  // namespace XMLAccess

template <class T, class V> TXMLProp TXMLProp::Int(const char* name, V T::*m, int32_t init)
{
  const TXMLMember member = XMLAccess::Forget(m);
  return OrdinalRow(name, TXMLPropKind::Integer, {&XMLAccess::GetOrd<V>, member}, {&XMLAccess::SetOrd<V>, member},
                    init);
}

template <class T, class V> TXMLProp TXMLProp::Char(const char* name, V T::*m, char init)
{
  const TXMLMember member = XMLAccess::Forget(m);
  return OrdinalRow(name, TXMLPropKind::Char, {&XMLAccess::GetChar<V>, member}, {&XMLAccess::SetOrd<V>, member},
                    static_cast<unsigned char>(init));
}

template <class T> TXMLProp TXMLProp::Bool(const char* name, bool T::*m, bool init)
{
  const TXMLMember member = XMLAccess::Forget(m);
  return NamedRow(name, TXMLPropKind::Bool, {&XMLAccess::GetOrd<bool>, member}, {&XMLAccess::SetOrd<bool>, member},
                  init ? 1 : 0, {"False", "True"});
}

template <class T, class V>
TXMLProp TXMLProp::Enum(const char* name, V T::*m, std::initializer_list<const char*> names, V init)
{
  const TXMLMember member = XMLAccess::Forget(m);
  return NamedRow(name, TXMLPropKind::Enum, {&XMLAccess::GetOrd<V>, member}, {&XMLAccess::SetOrd<V>, member},
                  static_cast<int64_t>(init), names);
}

template <class T, class V>
TXMLProp TXMLProp::Set(const char* name, V T::*m, std::initializer_list<const char*> names, V init)
{
  static_assert(std::is_unsigned_v<V>, "a set is held as an unsigned bit mask");
  const TXMLMember member = XMLAccess::Forget(m);
  return NamedRow(name, TXMLPropKind::Set, {&XMLAccess::GetOrd<V>, member}, {&XMLAccess::SetOrd<V>, member},
                  static_cast<int64_t>(init), names);
}

template <class T, class V>
TXMLProp TXMLProp::Set(const char* name, V T::*m, const std::vector<std::string>& names, V init)
{
  TXMLProp p = Set(name, m, std::initializer_list<const char*>(), init);
  p.Names = names;
  return p;
}

template <class T> TXMLProp TXMLProp::Float(const char* name, double T::*m, double init)
{
  const TXMLMember member = XMLAccess::Forget(m);
  return FloatRow(name, {&XMLAccess::GetFloat, member}, {&XMLAccess::SetFloat, member}, init);
}

template <class T> TXMLProp TXMLProp::Str(const char* name, std::string T::*m, const char* init)
{
  const TXMLMember member = XMLAccess::Forget(m);
  return StrRow(name, {&XMLAccess::GetStr, member}, {&XMLAccess::SetStr, member}, init);
}

template <auto Getter, auto Setter> TXMLProp TXMLProp::StrFn(const char* name, const char* init)
{
  TSetStr set;
  if constexpr (Setter != nullptr)
    set = TSetStr(&XMLAccess::SetStrVia<Setter>, nullptr);
  return StrRow(name, {&XMLAccess::GetStrVia<Getter>, nullptr}, set, init);
}

template <auto Getter, auto Setter> TXMLProp TXMLProp::IntFn(const char* name, int32_t init)
{
  TSetOrd set;
  if constexpr (Setter != nullptr)
    set = TSetOrd(&XMLAccess::SetOrdVia<Setter>, nullptr);
  return OrdinalRow(name, TXMLPropKind::Integer, {&XMLAccess::GetOrdVia<Getter>, nullptr}, set, init);
}

template <class T, class C> TXMLProp TXMLProp::Obj(const char* name, std::unique_ptr<C> T::*m)
{
  static_assert(std::is_base_of_v<TXMLObject, C>, "object properties hold bound objects");
  const TXMLMember member = XMLAccess::Forget(m);
  return ObjRow(name, {&XMLAccess::GetOwned<C>, member}, {&XMLAccess::SetOwned<C>, member}, &XMLAccess::ClassOf<C>,
                std::is_base_of_v<TXMLObjectList, C>, false);
}

template <class T, class C> TXMLProp TXMLProp::Obj(const char* name, TXMLLazy<C> T::*m)
{
  static_assert(std::is_base_of_v<TXMLObject, C>, "object properties hold bound objects");
  const TXMLMember member = XMLAccess::Forget(m);
  return ObjRow(name, {&XMLAccess::GetLazy<C>, member}, {&XMLAccess::SetLazy<C>, member}, &XMLAccess::ClassOf<C>,
                std::is_base_of_v<TXMLObjectList, C>, true);
}

template <class T> TXMLProp TXMLProp::Tag(const char* name, std::unique_ptr<TXMLTag> T::*m)
{
  return TagRow(name, {&XMLAccess::TagRef, XMLAccess::Forget(m)});
}
