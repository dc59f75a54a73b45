#include "database/KVSelection.h"

#include "database/KVServices.h"
#include "lib/lvInProgress.h"
#include "lib/lvStrUtils.h"

#include <optional>
#include <string>
#include <vector>

namespace {

// Features excluded during the selection change running on this thread; null outside
// one. A plain pointer, so the thread-local needs no destructor.
thread_local std::vector<std::string>* excluded = nullptr;

// The outermost selection change owns the excluded list; nested ones share it.
class TExcludedScope {
public:
  TExcludedScope()
  {
    if (excluded == nullptr) {
      excluded = &list_;
      owner_ = true;
    }
  }
  ~TExcludedScope()
  {
    if (owner_)
      excluded = nullptr;
  }
  TExcludedScope(const TExcludedScope&) = delete;
  TExcludedScope& operator=(const TExcludedScope&) = delete;

private:
  std::vector<std::string> list_;
  bool owner_ = false;
};

bool IsExcluded(const std::string& id)
{
  for (const std::string& e : *excluded)
    if (SameName(e, id))
      return true;
  return false;
}

void AddExcluded(const std::string& id)
{
  if (!IsExcluded(id))
    excluded->push_back(id);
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

void Deselect(TkvFeature& feature)
{
  TRequiredLifted lifted(feature);
  Select(feature, false);
}

// A reference names a feature of the database by ID; one without an ID names none.
TkvFeature* Resolve(const TkvFeature& reference)
{
  TkvMainDatabase* db = DatabaseOf(&reference);
  if (db == nullptr || reference.ID.empty())
    return nullptr;
  TkvFeature* parent = nullptr;
  TkvFeature* next = nullptr;
  return Find(db->Features.get(), reference.ID, parent, next);
}

// Enabled features in depth-first pre-order, each once even when IDs repeat.
void CollectEnabled(const TkvFeatures* features, std::vector<TkvFeature*>& out)
{
  if (features == nullptr)
    return;
  for (int i = 0; i < features->Count(); ++i) {
    TkvFeature* f = features->Items(i);
    if (f == nullptr || !Enabled(*f))
      continue;
    out.push_back(f);
    CollectEnabled(f->Features.get(), out);
  }
}

bool DependsOn(const TkvFeature& feature, const std::string& id)
{
  const TkvFeatures* depends = feature.Depends.get();
  if (depends == nullptr)
    return false;
  for (int i = 0; i < depends->Count(); ++i)
    if (const TkvFeature* d = depends->Items(i); d != nullptr && SameTextAscii(d->ID, id))
      return true;
  return false;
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

void SetSelected(TkvFeature& feature, bool select, bool recurse, bool partial)
{
  if (!Enabled(feature))
    return;
  const int oldState = State(feature);
  TExcludedScope scope;
  if (feature.Required)
    select = true;

  if (select) {
    if (IsExcluded(feature.ID) || TInProgress<TkvFeature>::Contains(feature))
      return;
    if (const TkvFeatures* excepts = feature.Excepts.get()) {
      for (int i = 0; i < excepts->Count(); ++i) {
        const TkvFeature* reference = excepts->Items(i);
        TkvFeature* other = reference != nullptr ? Resolve(*reference) : nullptr;
        if (other == nullptr)
          continue;
        AddExcluded(other->ID);
        if (other->Selected)
          Deselect(*other);
      }
    }
  }

  // Being deselected: nothing this change does selects it again, so that dependencies that
  // go round through required sub-features end instead of recursing for ever.
  std::optional<TInProgress<TkvFeature>> deselecting;
  if (!select)
    deselecting.emplace(feature);
  feature.Selected = select;
  feature.Partial = partial;
  TkvMainDatabase* db = DatabaseOf(&feature);
  if (State(feature) != oldState && db != nullptr && db->OnFeatureChanged != nullptr)
    db->OnFeatureChanged(&feature);

  if (recurse && feature.Features != nullptr)
    for (int i = 0; i < feature.Features->Count(); ++i)
      if (TkvFeature* sub = feature.Features->Items(i))
        Select(*sub, select);

  if (!select) {
    if (db == nullptr)
      return;
    std::vector<TkvFeature*> all;
    CollectEnabled(db->Features.get(), all);
    for (TkvFeature* g : all)
      if (g->ID != feature.ID && DependsOn(*g, feature.ID) && g->Selected)
        Deselect(*g);
  } else if (const TkvFeatures* depends = feature.Depends.get()) {
    for (int i = 0; i < depends->Count(); ++i) {
      const TkvFeature* reference = depends->Items(i);
      TkvFeature* other = reference != nullptr ? Resolve(*reference) : nullptr;
      if (other != nullptr && !other->Selected)
        Select(*other, true);
    }
  }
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
