/*
 * Checks feature selection: the Find and FirstEnabled walks, parent states, required, excluded and
 * dependent features, disabled features, install types, and termination on cycles, duplicate IDs
 * and long chains. TFeatureTree loads the fixture features.xml or inline XML, hooks both change
 * callbacks so they append to the shared events vector, and clears it. Tests can therefore compare
 * both the final selection and the order of notifications. States are written as numbers: 0 for
 * none, 1 for all or selected, 2 for some sub-features only.
 */
#include <doctest/doctest.h>

#include "database/DbTestSupport.h"
#include "database/KVSelection.h"
#include "lib/lvStrUtils.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// Shared because the callbacks receive only the changed object; every TFeatureTree clears it.
std::vector<std::string> events;

void FeatureChanged(TkvFeature* feature)
{
  // Records "ID=state" in the order the notifications arrive.
  events.push_back(feature->ID + "=" + std::to_string(State(*feature)));
}

void InstallTypeChanged(TkvInstallType* installType)
{
  events.push_back("type " + installType->ID);
}

// The feature tree of the fixture with notifications recorded and conditions on ("0"
// is false).
struct TFeatureTree {
  // Declared before Db, so the conditions exist for the whole time the database is loaded and
  // used.
  TTestConditions Conditions;
  std::unique_ptr<TkvMainDatabase> Db;

  explicit TFeatureTree(const std::string& xml = ReadText("features.xml")) : Db(LoadMainDatabase(xml))
  {
    Db->OnFeatureChanged = FeatureChanged;
    Db->OnInstallTypeChanged = InstallTypeChanged;
    // Drops events left by an earlier test.
    events.clear();
  }

  // Any feature, also a disabled one.
  TkvFeature& Feature(const std::string& id) const
  {
    // Search visits every list, so disabled features are found too, unlike with Find.
    TkvFeature* f = Search(Db->Features.get(), id);
    REQUIRE_MESSAGE(f != nullptr, "no feature " << id);
    return *f;
  }

  // "ID=state" of every selected feature in document order, disabled ones included.
  std::string Selection() const
  {
    std::string text;
    Describe(Db->Features.get(), text);
    return text;
  }

private:
  static TkvFeature* Search(const TkvFeatures* list, const std::string& id)
  {
    for (int i = 0; list != nullptr && i < list->Count(); ++i) {
      TkvFeature* f = list->Items(i);
      if (f->ID == id)
        return f;
      if (TkvFeature* sub = Search(f->Features.get(), id))
        return sub;
    }
    return nullptr;
  }
  // Pre-order, so a parent is written before its sub-features; features in state 0 are left out.
  static void Describe(const TkvFeatures* list, std::string& text)
  {
    for (int i = 0; list != nullptr && i < list->Count(); ++i) {
      const TkvFeature* f = list->Items(i);
      if (State(*f) != 0)
        text += (text.empty() ? "" : " ") + f->ID + "=" + std::to_string(State(*f));
      Describe(f->Features.get(), text);
    }
  }
};

using TEvents = std::vector<std::string>;

}  // namespace

TEST_CASE("Find walks the enabled features in depth-first pre-order")
{
  TFeatureTree tree;
  std::vector<std::string> walk;
  TkvFeature* parent = nullptr;
  TkvFeature* next = nullptr;
  std::string id;
  // Each round feeds the returned next ID back in, and an empty ID starts at the first enabled
  // feature. The cap of 50 stops the loop if next never becomes null.
  do {
    TkvFeature* f = Find(tree.Db->Features.get(), id, parent, next);
    REQUIRE(f != nullptr);
    walk.push_back(f->ID);
    id = next != nullptr ? next->ID : "";
  } while (next != nullptr && walk.size() < 50);
  // Hidden, HiddenSub and SampleC are absent because they are disabled.
  CHECK(walk == std::vector<std::string>{"Core", "Docs", "Manual", "Samples", "SampleA", "SampleB", "Plugin",
                                         "Runtime", "Lite", "Full", "Tools", "Loose"});

  // The sentinel shows whether Find wrote parent: "input" cases expect it untouched, which holds
  // for top-level features and for IDs not found.
  TkvFeature sentinel(nullptr);
  struct TCase {
    std::string Id;
    std::string Found;   // empty: none
    std::string Parent;  // "input": left as given
    std::string Next;
  };
  const std::vector<TCase> cases = {
      {"", "Core", "input", "Docs"},
      {"core", "Core", "input", "Docs"},
      {"Docs", "Docs", "input", "Manual"},
      {"MANUAL", "Manual", "Docs", "Samples"},
      {"Samples", "Samples", "Docs", "SampleA"},
      {"SampleA", "SampleA", "Samples", "SampleB"},
      // Last enabled of its list: the successor is found further up, past the disabled.
      {"sampleb", "SampleB", "Samples", "Plugin"},
      {"Tools", "Tools", "input", "Loose"},
      {"Loose", "Loose", "input", ""},
      {"SampleC", "", "input", ""},
      {"Hidden", "", "input", ""},
      {"HiddenSub", "", "input", ""},
      {"Nowhere", "", "input", ""},
  };
  for (const TCase& c : cases) {
    CAPTURE(c.Id);
    parent = &sentinel;
    next = &sentinel;
    TkvFeature* f = Find(tree.Db->Features.get(), c.Id, parent, next);
    CHECK((f != nullptr ? f->ID : "") == c.Found);
    if (c.Parent == "input")
      CHECK(parent == &sentinel);
    else
      CHECK((parent != nullptr ? parent->ID : "?") == c.Parent);
    CHECK((next != nullptr ? next->ID : "") == c.Next);
  }

  // An empty list finds nothing and clears next.
  auto empty = TXMLObject::Create<TkvFeatures>(nullptr);
  next = &sentinel;
  CHECK(Find(empty.get(), "", parent, next) == nullptr);
  CHECK(next == nullptr);
  CHECK(Find(nullptr, "Core", parent, next) == nullptr);
  CHECK(FirstEnabled(tree.Db->Features.get(), 2)->ID == "Plugin");
  // Tools has no enabled sub-feature, so there is nothing to return.
  CHECK(FirstEnabled(tree.Feature("Tools").Features.get(), 0) == nullptr);
  CHECK(FirstEnabled(nullptr, 0) == nullptr);
}

TEST_CASE("a parent follows its sub-features and shows all, some or none")
{
  TFeatureTree tree;
  CHECK(SelectFeature(*tree.Db, "Docs", true));
  // Selecting Docs selects every enabled descendant in pre-order.
  CHECK(events == TEvents{"Docs=1", "Manual=1", "Samples=1", "SampleA=1", "SampleB=1"});
  CHECK(tree.Selection() == "Docs=1 Manual=1 Samples=1 SampleA=1 SampleB=1");
  // SampleC is disabled, so the cascade passed it by.
  CHECK(State(tree.Feature("SampleC")) == 0);

  events.clear();
  CHECK(SelectFeature(*tree.Db, "SampleA", false));
  // The change is reported bottom-up: the feature first, then Samples and Docs, which both drop to
  // 2 (some).
  CHECK(events == TEvents{"SampleA=0", "Samples=2", "Docs=2"});
  CHECK(tree.Selection() == "Docs=2 Manual=1 Samples=2 SampleB=1");

  events.clear();
  CHECK(SelectFeature(*tree.Db, "SampleB", false));
  // Docs keeps 2 because Manual is still selected, so it gets no notification.
  CHECK(events == TEvents{"SampleB=0", "Samples=0"});
  CHECK(tree.Selection() == "Docs=2 Manual=1");

  events.clear();
  CHECK(SelectFeature(*tree.Db, "Manual", false));
  CHECK(events == TEvents{"Manual=0", "Docs=0"});
  CHECK(tree.Selection().empty());

  events.clear();
  CHECK(SelectFeature(*tree.Db, "Samples", true));
  // Samples and its children become 1, but Docs goes only to 2 because Manual is off.
  CHECK(events == TEvents{"Samples=1", "SampleA=1", "SampleB=1", "Docs=2"});
  CHECK(UpdateState(tree.Feature("Docs")) == 2);
  // Docs' list mixes 0 and 1, giving 2, while Samples' list is all 1. A null list gives 0.
  CHECK(Aggregate(tree.Feature("Docs").Features.get()) == 2);
  CHECK(Aggregate(tree.Feature("Samples").Features.get()) == 1);
  CHECK(Aggregate(nullptr) == 0);
}

TEST_CASE("required features stay selected")
{
  TFeatureTree tree;
  // The refusal returns false, yet Core is still notified with its unchanged state.
  CHECK_FALSE(SelectFeature(*tree.Db, "Core", false));
  CHECK(tree.Feature("Core").Selected);
  CHECK(events == TEvents{"Core=1"});
  // The lower-level Select refuses as well.
  Select(tree.Feature("Core"), false);
  CHECK(tree.Feature("Core").Selected);
  CHECK(SelectFeature(*tree.Db, "core", true));
}

TEST_CASE("excluded features are deselected and not selected again by the same change")
{
  TFeatureTree tree;
  Select(tree.Feature("Full"), true);
  events.clear();
  // Full is deselected before Lite is selected.
  CHECK(SelectFeature(*tree.Db, "Lite", true));
  CHECK(events == TEvents{"Full=0", "Lite=1"});
  CHECK(tree.Feature("Full").Required);  // lifted only while it was deselected
  CHECK(tree.Selection() == "Lite=1");

  // A change of its own may select it again.
  CHECK(SelectFeature(*tree.Db, "Full", true));
  CHECK(tree.Selection() == "Lite=1 Full=1");
}

// Plugin depends on Runtime in the fixture.
TEST_CASE("dependencies: selecting selects what is needed, deselecting drops the dependants")
{
  TFeatureTree tree;
  CHECK(SelectFeature(*tree.Db, "Plugin", true));
  CHECK(tree.Selection() == "Plugin=1 Runtime=1");
  CHECK(SelectFeature(*tree.Db, "Runtime", false));
  // Deselecting the dependency drops its dependant afterwards.
  CHECK(events == TEvents{"Plugin=1", "Runtime=1", "Runtime=0", "Plugin=0"});
  CHECK(tree.Selection().empty());

  SelectFeature(*tree.Db, "Plugin", true);
  CHECK(SelectFeature(*tree.Db, "Plugin", false));
  // Deselecting the dependant keeps the dependency.
  CHECK(tree.Selection() == "Runtime=1");

  // A required dependant goes too.
  tree.Feature("Plugin").Required = true;
  SelectFeature(*tree.Db, "Plugin", true);
  CHECK(SelectFeature(*tree.Db, "Runtime", false));
  CHECK_FALSE(tree.Feature("Plugin").Selected);
  CHECK(tree.Feature("Plugin").Required);
}

TEST_CASE("disabled features take no part")
{
  TFeatureTree tree;
  // Even a direct Select leaves a disabled feature out.
  Select(tree.Feature("Hidden"), true);
  CHECK_FALSE(SelectFeature(*tree.Db, "Hidden", true));
  CHECK_FALSE(SelectFeature(*tree.Db, "HiddenSub", true));
  CHECK(tree.Selection().empty());
  CHECK(events.empty());

  // Selected before its condition turned false, it is not deselected either.
  tree.Feature("Hidden").Condition = "";
  Select(tree.Feature("Hidden"), true);
  tree.Feature("Hidden").Condition = "0";
  Select(tree.Feature("Hidden"), false);
  UpdateState(tree.Feature("Hidden"));
  CHECK(tree.Feature("Hidden").Selected);
}

TEST_CASE("a parent whose sub-features are all disabled keeps its own selection")
{
  TFeatureTree tree;
  CHECK(SelectFeature(*tree.Db, "Tools", true));
  CHECK(State(tree.Feature("Tools")) == 1);
  // The state comes from Tools' own selection, because there are no enabled sub-features to
  // aggregate.
  CHECK(UpdateState(tree.Feature("Tools")) == 1);
  CHECK_FALSE(tree.Feature("ToolsWin9x").Selected);
}

TEST_CASE("references without an ID name no feature")
{
  TFeatureTree tree;
  // Direct Select calls, then Aggregate, which brings Docs to 2; events are cleared after.
  Select(tree.Feature("Manual"), true);
  Select(tree.Feature("Core"), true);
  Aggregate(tree.Db->Features.get());
  events.clear();
  CHECK(SelectFeature(*tree.Db, "Loose", true));
  // Loose's references have no ID, so nothing but Loose itself changes.
  CHECK(events == TEvents{"Loose=1"});
  CHECK(tree.Selection() == "Core=1 Docs=2 Manual=1 Loose=1");
}

TEST_CASE("install types")
{
  TFeatureTree tree;
  struct TStep {
    std::string Id;
    bool Result;
    std::string Selection;
    TEvents Events;
  };
  // A failing step leaves the selection and the active type as they were, with no events.
  const std::vector<TStep> steps = {
      {"Nowhere", false, "", {}},
      {"Secret", false, "", {}},  // disabled
      {"typical", true, "Core=1 Docs=1 Manual=1 Samples=1 SampleA=1 SampleB=1 Plugin=1 Runtime=1 Full=1",
       {"Core=1", "Full=1", "Docs=1", "Manual=1", "Samples=1", "SampleA=1", "SampleB=1", "Plugin=1", "Runtime=1",
        "type Typical"}},
      {"Secret", false, "Core=1 Docs=1 Manual=1 Samples=1 SampleA=1 SampleB=1 Plugin=1 Runtime=1 Full=1", {}},
      // Lite excludes Full, so the later reference to Full does not bring it back.
      {"Compact", true, "Core=1 Lite=1",
       {"Docs=0", "Manual=0", "Samples=0", "SampleA=0", "SampleB=0", "Plugin=0", "Runtime=0", "Full=0", "Lite=1",
        "type Compact"}},
      {"Everything", true,
       "Core=1 Docs=1 Manual=1 Samples=1 SampleA=1 SampleB=1 Plugin=1 Runtime=1 Full=1 Tools=1",
       // Full is required again once the change that excluded it is over.
       {"Lite=0", "Full=1", "Docs=1", "Manual=1", "Samples=1", "SampleA=1", "SampleB=1", "Plugin=1", "Runtime=1",
        "Tools=1", "type Everything"}},
  };
  // Holds the last ID that succeeded. ActiveInstallType is compared regardless of case, but must
  // equal the active type's own ID exactly.
  std::string active;
  for (const TStep& s : steps) {
    CAPTURE(s.Id);
    events.clear();
    CHECK(SetInstallType(*tree.Db, s.Id) == s.Result);
    CHECK(tree.Selection() == s.Selection);
    CHECK(events == s.Events);
    if (s.Result)
      active = s.Id;
    CHECK(SameTextAscii(tree.Db->ActiveInstallType, active));
    CHECK((tree.Db->InstallTypes->Active != nullptr ? tree.Db->InstallTypes->Active->ID : "") ==
          tree.Db->ActiveInstallType);
  }
}

TEST_CASE("FindInstallType sees enabled install types only")
{
  TFeatureTree tree;
  struct TCase {
    std::string Id;
    std::string Found;
    std::string Next;
  };
  const std::vector<TCase> cases = {
      {"", "Typical", "Compact"},
      {"TYPICAL", "Typical", "Compact"},
      {"compact", "Compact", "Everything"},
      {"Everything", "Everything", ""},
      {"Secret", "", ""},
      {"Nowhere", "", ""},
  };
  for (const TCase& c : cases) {
    CAPTURE(c.Id);
    // next starts non-null, so that an expected "" shows Find cleared it.
    TkvInstallType* next = tree.Db->InstallTypes->Items(0);
    TkvInstallType* t = FindInstallType(tree.Db->InstallTypes.get(), c.Id, next);
    CHECK((t != nullptr ? t->ID : "") == c.Found);
    CHECK((next != nullptr ? next->ID : "") == c.Next);
  }
  // With Typical disabled, an empty ID finds Compact.
  tree.Db->InstallTypes->Items(0)->Condition = "0";
  TkvInstallType* next = nullptr;
  CHECK(FindInstallType(tree.Db->InstallTypes.get(), "", next)->ID == "Compact");
  CHECK(FindInstallType(nullptr, "", next) == nullptr);
}

TEST_CASE("deselection finishes when feature IDs repeat")
{
  // X appears twice, once under A and once at top level; D depends on X.
  TFeatureTree tree(R"(<setup><features>
    <feature id="A"><features><feature id="X"/></features></feature>
    <feature id="X"/>
    <feature id="D"><depends><feature id="X"/></depends></feature>
  </features></setup>)");
  CHECK(SelectFeature(*tree.Db, "D", true));
  // Only one X shows as selected, yet deselecting X must still finish with nothing left.
  CHECK(tree.Selection() == "A=1 X=1 D=1");
  CHECK(SelectFeature(*tree.Db, "X", false));
  CHECK(tree.Selection().empty());
}

TEST_CASE("selection terminates when dependencies, required sub-features and exclusions go round")
{
  // G's required sub-feature C needs X, and X needs G back.
  const std::string roundabout = R"(<setup><features>
    <feature id="G"><depends><feature id="X"/></depends>
      <features><feature id="C" required="1"><depends><feature id="X"/></depends></feature></features></feature>
    <feature id="X"><depends><feature id="G"/></depends></feature>
  </features>
  <installtypes><installtype id="T"><features/></installtype>
    <installtype id="WithG"><features><feature id="G"/></features></installtype></installtypes></setup>)";
  // A and B need each other, and B excludes A.
  const std::string exclusive = R"(<setup><features>
    <feature id="A"><depends><feature id="B"/></depends></feature>
    <feature id="B"><depends><feature id="A"/></depends><excepts><feature id="A"/></excepts></feature>
  </features></setup>)";
  struct TCase {
    std::string Name;
    // Refers to one of the two strings above, which outlive the vector.
    const std::string& Xml;
    std::string InstallType;  // empty: SelectFeature(Feature, Select) instead
    std::string Feature;
    bool Select;
    bool Result;
    std::string Selection;
  };
  const std::vector<TCase> cases = {
      // Deselecting G must not select G again through C and X: all end deselected.
      {"install type selecting nothing", roundabout, "T", "", false, true, ""},
      {"install type selecting G", roundabout, "WithG", "", false, true, "G=1 C=1 X=1"},
      {"deselecting G", roundabout, "", "G", false, true, ""},
      {"deselecting X", roundabout, "", "X", false, true, ""},
      {"selecting X", roundabout, "", "X", true, true, "G=1 C=1 X=1"},
      {"selecting A", exclusive, "", "A", true, false, "B=1"},
      {"selecting B", exclusive, "", "B", true, true, "B=1"},
  };
  for (const TCase& c : cases) {
    CAPTURE(c.Name);
    TFeatureTree tree(c.Xml);
    if (c.InstallType.empty()) {
      if (!c.Select)
        SetInstallType(*tree.Db, "WithG");
      CHECK(SelectFeature(*tree.Db, c.Feature, c.Select) == c.Result);
    } else {
      CHECK(SetInstallType(*tree.Db, c.InstallType) == c.Result);
    }
    CHECK(tree.Selection() == c.Selection);
  }
}

TEST_CASE("a long chain of dependencies selects and deselects completely")
{
  // L0 needs L1, which needs L2, and so on: one link per nested change.
  constexpr int links = 20000;
  // Builds the chain L0 to L19999, with the last link depending on nothing.
  std::string xml = "<setup><features>";
  for (int i = 0; i < links; ++i) {
    xml += "<feature id=\"L" + std::to_string(i) + "\">";
    if (i + 1 < links)
      xml += "<depends><feature id=\"L" + std::to_string(i + 1) + "\"/></depends>";
    xml += "</feature>";
  }
  TFeatureTree tree(xml + "</features></setup>");
  const std::string last = "L" + std::to_string(links - 1);

  CHECK(SelectFeature(*tree.Db, "L0", true));
  CHECK(tree.Feature(last).Selected);
  // Each link is notified exactly once, and Aggregate 1 means all are selected.
  CHECK(events.size() == static_cast<size_t>(links));
  CHECK(Aggregate(tree.Db->Features.get()) == 1);

  events.clear();
  // Deselecting the end of the chain drops every dependant back to L0.
  CHECK(SelectFeature(*tree.Db, last, false));
  CHECK_FALSE(tree.Feature("L0").Selected);
  CHECK(events.size() == static_cast<size_t>(links));
  CHECK(tree.Selection().empty());
}

TEST_CASE("a feature whose deselection is over may be selected again by the same change")
{
  // Selecting A excludes B, which takes C (needing B) with it; then A's own dependency
  // selects C again, while B stays excluded.
  TFeatureTree tree(R"(<setup><features>
    <feature id="A"><depends><feature id="C"/></depends><excepts><feature id="B"/></excepts></feature>
    <feature id="B"/>
    <feature id="C"><depends><feature id="B"/></depends></feature>
  </features></setup>)");
  CHECK(SelectFeature(*tree.Db, "C", true));
  CHECK(tree.Selection() == "B=1 C=1");
  events.clear();
  CHECK(SelectFeature(*tree.Db, "A", true));
  // B goes first, then its dependant C, then A, and A's dependency brings C back.
  CHECK(events == TEvents{"B=0", "C=0", "A=1", "C=1"});
  CHECK(tree.Selection() == "A=1 C=1");
}
