#include <doctest/doctest.h>

#include "database/DbTestSupport.h"
#include "database/KVSelection.h"

#include <windows.h>

#include <memory>
#include <string>

namespace {

// Two copies of the fixture: the second is changed on another thread while the first is
// in the middle of a change that has excluded "Full".
std::unique_ptr<TkvMainDatabase> other;
bool otherSelected = false;
bool threadRan = false;

DWORD WINAPI SelectFullElsewhere(void*)
{
  otherSelected = SelectFeature(*other, "Full", true);
  return 0;
}

void FeatureChanged(TkvFeature* feature)
{
  if (feature->ID != "Lite" || threadRan)
    return;
  threadRan = true;
  HANDLE thread = CreateThread(nullptr, 0, SelectFullElsewhere, nullptr, 0, nullptr);
  REQUIRE(thread != nullptr);
  CHECK(WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0);
  CloseHandle(thread);
}

}  // namespace

TEST_CASE("a selection change on one thread does not see another thread's excluded features")
{
  TTestConditions conditions;
  auto db = LoadMainDatabase(ReadText("features.xml"));
  other = LoadMainDatabase(ReadText("features.xml"));
  db->OnFeatureChanged = FeatureChanged;

  // Lite excludes Full for the rest of this change.
  CHECK(SetInstallType(*db, "Compact"));
  CHECK(threadRan);
  auto* full = dynamic_cast<TkvFeature*>(db->Features->FindByID("Full"));
  auto* otherFull = dynamic_cast<TkvFeature*>(other->Features->FindByID("Full"));
  REQUIRE(full != nullptr);
  REQUIRE(otherFull != nullptr);
  CHECK_FALSE(full->Selected);
  CHECK(otherSelected);
  CHECK(otherFull->Selected);
  other.reset();
}
