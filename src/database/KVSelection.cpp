#include "database/KVSelection.h"

#include "database/KVServices.h"
#include "lib/lvInProgress.h"
#include "lib/lvStrUtils.h"

#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// The outermost scope of a kind on this thread owns a T; the scopes nested in it share it.
template <typename T>
class TOutermost {
public:
  TOutermost()
  {
    if (current_ == nullptr) {
      current_ = &own_;
      owner_ = true;
    }
  }
  ~TOutermost()
  {
    if (owner_)
      current_ = nullptr;
  }
  TOutermost(const TOutermost&) = delete;
  TOutermost& operator=(const TOutermost&) = delete;

  static T& Current() { return *current_; }

private:
  // A plain pointer, so the thread-local needs no destructor.
  static inline thread_local T* current_ = nullptr;
  T own_;
  bool owner_ = false;
};

// The IDs of the features excluded during the selection change running on this thread.
struct TExcluded {
  std::vector<std::string> IDs;
};
using TExcludedScope = TOutermost<TExcluded>;

bool IsExcluded(const std::string& id)
{
  for (const std::string& e : TExcludedScope::Current().IDs)
    if (SameName(e, id))
      return true;
  return false;
}

void AddExcluded(const std::string& id)
{
  if (!IsExcluded(id))
    TExcludedScope::Current().IDs.push_back(id);
}

bool Enabled(const TkvFeature& feature)
{
  return IsConditionTrue(&feature);
}

// Lifts Required while a nested change deselects the feature.
class TRequiredLifted {
public:
  explicit TRequiredLifted(TkvFeature& feature) : feature_(feature), required_(feature.Required)
  {
    feature_.Required = false;
  }
  ~TRequiredLifted() { feature_.Required = required_; }
  TRequiredLifted(const TRequiredLifted&) = delete;
  TRequiredLifted& operator=(const TRequiredLifted&) = delete;

private:
  TkvFeature& feature_;
  bool required_;
};

// The same text for IDs that are equal but for the case of ASCII letters.
std::string IDKey(const std::string& id)
{
  std::string key = id;
  for (char& c : key)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return key;
}

// Enabled, and so are the features it lies in: the features that a walk of the tree sees.
bool Visible(const TkvFeature& feature)
{
  for (const TXMLObject* o = &feature; o != nullptr; o = o->Owner())
    if (auto* f = dynamic_cast<const TkvFeature*>(o); f != nullptr && !Enabled(*f))
      return false;
  return true;
}

// The database's features by ID and by the IDs they depend on, each list in depth-first
// pre-order. The tree keeps its shape during a change, so one index serves all of it;
// searching the tree at every link of a long chain of dependencies would take quadratic
// time. Conditions are asked when the index is used.
struct TFeatureIndex {
  const TkvMainDatabase* Database = nullptr;
  std::unordered_map<std::string, std::vector<TkvFeature*>> ByID;
  std::unordered_map<std::string, std::vector<TkvFeature*>> DependentsOf;

  void Add(const TkvFeatures* features)
  {
    for (int i = 0; features != nullptr && i < features->Count(); ++i) {
      TkvFeature* f = features->Items(i);
      if (f == nullptr)
        continue;
      ByID[IDKey(f->ID)].push_back(f);
      for (int j = 0; f->Depends != nullptr && j < f->Depends->Count(); ++j) {
        const TkvFeature* d = f->Depends->Items(j);
        if (d == nullptr)
          continue;
        std::vector<TkvFeature*>& dependents = DependentsOf[IDKey(d->ID)];
        if (dependents.empty() || dependents.back() != f)
          dependents.push_back(f);
      }
      Add(f->Features.get());
    }
  }
};
using TIndexScope = TOutermost<TFeatureIndex>;

const TFeatureIndex& IndexOf(const TkvMainDatabase& database)
{
  TFeatureIndex& index = TIndexScope::Current();
  if (index.Database != &database) {
    index = TFeatureIndex();
    index.Database = &database;
    index.Add(database.Features.get());
  }
  return index;
}

// A copy: asking conditions may start a change of another database, which rebuilds the index.
std::vector<TkvFeature*> Listed(const std::unordered_map<std::string, std::vector<TkvFeature*>>& map,
                                const std::string& id)
{
  const auto it = map.find(IDKey(id));
  return it != map.end() ? it->second : std::vector<TkvFeature*>();
}

// A reference names the first visible feature of the database with its ID, as Find does;
// one without an ID names none.
TkvFeature* Resolve(const TkvFeature& reference)
{
  TkvMainDatabase* db = DatabaseOf(&reference);
  if (db == nullptr || reference.ID.empty())
    return nullptr;
  for (TkvFeature* f : Listed(IndexOf(*db).ByID, reference.ID))
    if (Visible(*f))
      return f;
  return nullptr;
}

// The visible features that depend on the ID, each once.
std::vector<TkvFeature*> DependentsOf(const TkvMainDatabase& database, const std::string& id)
{
  std::vector<TkvFeature*> dependents;
  for (TkvFeature* f : Listed(IndexOf(database).DependentsOf, id))
    if (Visible(*f))
      dependents.push_back(f);
  return dependents;
}

TkvFeature* FindFrom(const TkvFeatures* features, const std::string& id, TkvFeature* candidate,
                     TkvFeature*& parent, TkvFeature*& next)
{
  for (int i = 0; i < features->Count(); ++i) {
    TkvFeature* f = features->Items(i);
    if (f == nullptr || !Enabled(*f))
      continue;
    TkvFeature* found = nullptr;
    if (SameTextAscii(f->ID, id)) {
      found = f;
      parent = candidate;
      if (next == nullptr)
        next = FirstEnabled(f->Features.get(), 0);
    } else if (f->Features != nullptr) {
      found = FindFrom(f->Features.get(), id, f, parent, next);
    }
    if (found != nullptr) {
      if (next == nullptr && i < features->Count() - 1)
        next = FirstEnabled(features, i + 1);
      return found;
    }
  }
  return nullptr;
}

}  // namespace

int State(const TkvFeature& feature)
{
  if (!feature.Selected)
    return 0;
  return feature.Partial ? 2 : 1;
}

TkvFeature* FirstEnabled(const TkvFeatures* features, int start)
{
  if (features == nullptr)
    return nullptr;
  for (int i = start < 0 ? 0 : start; i < features->Count(); ++i)
    if (TkvFeature* f = features->Items(i); f != nullptr && Enabled(*f))
      return f;
  return nullptr;
}

TkvFeature* Find(const TkvFeatures* features, const std::string& id, TkvFeature*& parent, TkvFeature*& next)
{
  next = nullptr;
  if (features == nullptr || features->Count() == 0)
    return nullptr;
  std::string wanted = id;
  if (wanted.empty()) {
    const TkvFeature* first = FirstEnabled(features, 0);
    if (first == nullptr)
      return nullptr;
    wanted = first->ID;
  }
  return FindFrom(features, wanted, parent, parent, next);
}

namespace {

// One selection change of one feature: the steps of SetSelected, with the changes they cause
// kept as further calls on an explicit stack. A chain of dependencies is as long as a
// package makes it; a recursion per link would exhaust the thread's stack.
struct TSelectionCall {
  enum TStep { sStart, sExcepts, sApply, sSubFeatures, sDependents, sDepends };

  TSelectionCall(TkvFeature& feature, bool select, bool recurse, bool partial, bool liftRequired)
      : Feature(feature), Select(select), Recurse(recurse), Partial(partial)
  {
    if (liftRequired)
      Lifted.emplace(feature);
  }
  TSelectionCall(const TSelectionCall&) = delete;
  TSelectionCall& operator=(const TSelectionCall&) = delete;

  TkvFeature& Feature;
  bool Select;
  bool Recurse;
  bool Partial;
  // Declared before Deselecting: the guard ends before Required comes back.
  std::optional<TRequiredLifted> Lifted;
  std::optional<TInProgress<TkvFeature>> Deselecting;
  TStep Step = sStart;
  int OldState = 0;
  int Index = 0;
  std::vector<TkvFeature*> Dependents;
};

// The calls in progress, innermost last; a deque keeps each call in place while others come
// and go, as its guards need.
using TSelectionCalls = std::deque<TSelectionCall>;

// Deselects a feature that the change excludes or that depends on one being deselected,
// required or not.
void PushDeselect(TSelectionCalls& calls, TkvFeature& feature)
{
  calls.emplace_back(feature, false, true, false, true);
}

void PushSelect(TSelectionCalls& calls, TkvFeature& feature, bool select)
{
  calls.emplace_back(feature, select, true, false, false);
}

// Runs the call's steps up to the next nested call (true) or to its end (false).
bool Proceed(TSelectionCall& call, TSelectionCalls& calls)
{
  TkvFeature& feature = call.Feature;
  for (;;) {
    switch (call.Step) {
      case TSelectionCall::sStart:
        if (!Enabled(feature))
          return false;
        call.OldState = State(feature);
        if (feature.Required)
          call.Select = true;
        // Being deselected further up this change: nothing it does selects the feature again,
        // so that dependencies that go round through required sub-features end.
        if (call.Select && (IsExcluded(feature.ID) || TInProgress<TkvFeature>::Contains(feature)))
          return false;
        call.Step = call.Select ? TSelectionCall::sExcepts : TSelectionCall::sApply;
        break;
      case TSelectionCall::sExcepts:
        for (const TkvFeatures* excepts = feature.Excepts.get(); excepts != nullptr && call.Index < excepts->Count();) {
          const TkvFeature* reference = excepts->Items(call.Index++);
          TkvFeature* other = reference != nullptr ? Resolve(*reference) : nullptr;
          if (other == nullptr)
            continue;
          AddExcluded(other->ID);
          if (other->Selected) {
            PushDeselect(calls, *other);
            return true;
          }
        }
        call.Step = TSelectionCall::sApply;
        break;
      case TSelectionCall::sApply: {
        if (!call.Select)
          call.Deselecting.emplace(feature);
        feature.Selected = call.Select;
        feature.Partial = call.Partial;
        TkvMainDatabase* db = DatabaseOf(&feature);
        if (State(feature) != call.OldState && db != nullptr && db->OnFeatureChanged != nullptr)
          db->OnFeatureChanged(&feature);
        call.Step = TSelectionCall::sSubFeatures;
        call.Index = 0;
        break;
      }
      case TSelectionCall::sSubFeatures:
        while (call.Recurse && feature.Features != nullptr && call.Index < feature.Features->Count()) {
          if (TkvFeature* sub = feature.Features->Items(call.Index++)) {
            PushSelect(calls, *sub, call.Select);
            return true;
          }
        }
        call.Index = 0;
        if (call.Select) {
          call.Step = TSelectionCall::sDepends;
        } else {
          TkvMainDatabase* db = DatabaseOf(&feature);
          if (db == nullptr)
            return false;
          call.Dependents = DependentsOf(*db, feature.ID);
          call.Step = TSelectionCall::sDependents;
        }
        break;
      case TSelectionCall::sDependents:
        while (call.Index < static_cast<int>(call.Dependents.size())) {
          TkvFeature* g = call.Dependents[static_cast<size_t>(call.Index++)];
          if (g->ID != feature.ID && g->Selected) {
            PushDeselect(calls, *g);
            return true;
          }
        }
        return false;
      case TSelectionCall::sDepends:
        for (const TkvFeatures* depends = feature.Depends.get(); depends != nullptr && call.Index < depends->Count();) {
          const TkvFeature* reference = depends->Items(call.Index++);
          TkvFeature* other = reference != nullptr ? Resolve(*reference) : nullptr;
          if (other != nullptr && !other->Selected) {
            PushSelect(calls, *other, true);
            return true;
          }
        }
        return false;
    }
  }
}

}  // namespace

void SetSelected(TkvFeature& feature, bool select, bool recurse, bool partial)
{
  TIndexScope index;
  TExcludedScope scope;
  TSelectionCalls calls;
  calls.emplace_back(feature, select, recurse, partial, false);
  while (!calls.empty())
    if (!Proceed(calls.back(), calls))
      calls.pop_back();
}

void Select(TkvFeature& feature, bool select)
{
  SetSelected(feature, select, true, false);
}

int UpdateState(TkvFeature& feature)
{
  // A parent whose sub-features are all disabled keeps its own selection.
  if (Enabled(feature) && FirstEnabled(feature.Features.get(), 0) != nullptr) {
    switch (Aggregate(feature.Features.get())) {
      case 0: SetSelected(feature, false, false, false); break;
      case 1: SetSelected(feature, true, false, false); break;
      default: SetSelected(feature, true, false, true); break;
    }
  }
  return State(feature);
}

int Aggregate(const TkvFeatures* features)
{
  if (features == nullptr)
    return 0;
  bool first = true;
  int result = 0;
  for (int i = 0; i < features->Count(); ++i) {
    TkvFeature* f = features->Items(i);
    if (f == nullptr || !Enabled(*f))
      continue;
    const int state = UpdateState(*f);
    if (first) {
      result = state;
      first = false;
    } else if (state != result) {  // also covers a partial one after a whole one
      result = 2;
    }
  }
  return result;
}

bool SetInstallType(TkvMainDatabase& database, const std::string& id)
{
  if (database.InstallTypes == nullptr)
    return false;
  auto* type = dynamic_cast<TkvInstallType*>(database.InstallTypes->FindByID(id));
  if (type == nullptr || !IsConditionTrue(type))
    return false;
  TIndexScope index;
  database.InstallTypes->Active = type;
  database.ActiveInstallType = type->ID;

  if (TkvFeatures* features = database.Features.get())
    for (int i = 0; i < features->Count(); ++i)
      if (TkvFeature* f = features->Items(i))
        Select(*f, false);

  {
    TExcludedScope scope;
    if (const TkvFeatures* references = type->Features.get()) {
      for (int i = 0; i < references->Count(); ++i) {
        const TkvFeature* reference = references->Items(i);
        TkvFeature* f = reference != nullptr ? Resolve(*reference) : nullptr;
        if (f != nullptr)
          Select(*f, true);
      }
    }
  }
  Aggregate(database.Features.get());
  if (database.OnInstallTypeChanged != nullptr)
    database.OnInstallTypeChanged(type);
  return true;
}

bool SelectFeature(TkvMainDatabase& database, const std::string& id, bool select)
{
  TkvFeature* parent = nullptr;
  TkvFeature* next = nullptr;
  TkvFeature* feature = Find(database.Features.get(), id, parent, next);
  if (feature == nullptr)
    return false;
  Select(*feature, select);
  Aggregate(database.Features.get());
  return feature->Selected == select;
}

TkvInstallType* FindInstallType(const TkvInstallTypes* installTypes, const std::string& id, TkvInstallType*& next)
{
  next = nullptr;
  if (installTypes == nullptr || installTypes->Count() == 0)
    return nullptr;
  std::string wanted = id;
  int i = 0;
  if (wanted.empty()) {
    for (; i < installTypes->Count(); ++i)
      if (const TkvInstallType* t = installTypes->Items(i); t != nullptr && IsConditionTrue(t))
        break;
    if (i == installTypes->Count())
      return nullptr;
    wanted = installTypes->Items(i)->ID;
  }
  for (i = 0; i < installTypes->Count(); ++i) {
    TkvInstallType* t = installTypes->Items(i);
    if (t == nullptr || !SameTextAscii(t->ID, wanted) || !IsConditionTrue(t))
      continue;
    for (int j = i + 1; j < installTypes->Count(); ++j)
      if (TkvInstallType* n = installTypes->Items(j); n != nullptr && IsConditionTrue(n)) {
        next = n;
        break;
      }
    return t;
  }
  return nullptr;
}
