// The harness itself: every kind of change between two snapshots is reported, and
// nothing is reported where nothing changed.
#include <doctest/doctest.h>

#include <windows.h>

#include <functional>
#include <string>

#include "lib/lvRegIni.h"
#include "support/MachineSnapshot.h"
#include "support/TestProcess.h"

namespace {

// The tests write under this key of the current user and delete it afterwards.
const char* const TestKey = "HKCU\\Software\\TarvexTest\\Snapshot";

// Joins the lines for INFO, so a failing count shows every difference found.
std::string DifferencesText(const std::vector<std::string>& lines)
{
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace

TEST_CASE("a snapshot reports each kind of change in one line and nothing when equal")
{
  struct TCase {
    const char* Name;
    std::function<void(const std::string& folder)> Change;
    const char* Expected;  // the start of the one line reported
  };
  // Each case makes one change to the fixture built in the loop. Size, time, attributes and hash
  // of a file share one entry, so a rewrite that also moves the write time still gives one line.
  const TCase cases[] = {
      {"content of the same size", [](const std::string& f) { WriteTextFile(f + "\\a.txt", "ALPHA"); },
       "changed: file "},
      {"size", [](const std::string& f) { WriteTextFile(f + "\\a.txt", "alpha!"); }, "changed: file "},
      {"last-write time", [](const std::string& f) { SetLastWriteUtc(f + "\\a.txt", 2001, 2, 3, 4, 5, 6); },
       "changed: file "},
      {"attributes", [](const std::string& f) { SetFileAttributesA((f + "\\a.txt").c_str(), FILE_ATTRIBUTE_READONLY); },
       "changed: file "},
      {"file added", [](const std::string& f) { WriteTextFile(f + "\\b.txt", ""); }, "new: file "},
      {"file removed", [](const std::string& f) { DeleteFileA((f + "\\a.txt").c_str()); }, "gone: file "},
      {"empty folder added", [](const std::string& f) { CreateDirectoryA((f + "\\new").c_str(), nullptr); },
       "new: folder "},
      {"value data", [](const std::string&) { RegWriteString(TestKey, "text", "other"); }, "changed: value "},
      {"value type", [](const std::string&) { RegWriteExpandString(TestKey, "text", "first"); }, "changed: value "},
      {"value added", [](const std::string&) { RegWriteInteger(TestKey, "", 1); }, "new: value "},
      {"value removed", [](const std::string&) { RegRemoveValue(TestKey, "number"); }, "gone: value "},
      {"empty key added", [](const std::string&) { RegWriteString(std::string(TestKey) + "\\made", "v", "");
                                                   // An empty key is made by writing a value and
                                                   // removing it, the same way as the fixture's "empty"
                                                   // subkey.
                                                   RegRemoveValue(std::string(TestKey) + "\\made", "v"); },
       "new: key "},
      {"empty key removed", [](const std::string&) { RegRemoveKey(std::string(TestKey) + "\\empty", false); },
       "gone: key "},
  };
  for (const TCase& c : cases) {
    CAPTURE(c.Name);
    // Each case rebuilds the fixture: a.txt holding "alpha" with a fixed write time, and the key
    // with a string, an integer and an empty subkey.
    const std::string folder = MakeTestFolder("snapshot");
    WriteTextFile(folder + "\\a.txt", "alpha");
    // The fixed time lets the last-write case set a visibly different one. "ALPHA" has the size of
    // "alpha", so that case differs only in hash and time.
    SetLastWriteUtc(folder + "\\a.txt", 2000, 1, 1, 0, 0, 0);
    // Clears what the previous case left in the registry.
    DeleteRegistryTree(HKEY_CURRENT_USER, "Software\\TarvexTest\\Snapshot");
    REQUIRE(RegWriteString(TestKey, "text", "first"));
    REQUIRE(RegWriteInteger(TestKey, "number", 7));
    REQUIRE(RegWriteString(std::string(TestKey) + "\\empty", "v", ""));
    REQUIRE(RegRemoveValue(std::string(TestKey) + "\\empty", "v"));

    const TMachineSnapshot before = TakeSnapshot({folder}, {TestKey});
    // Two snapshots with nothing between them must already be equal; otherwise the count of one
    // line below would mean nothing.
    CHECK(before.Differences(TakeSnapshot({folder}, {TestKey})).empty());
    c.Change(folder);
    const std::vector<std::string> lines = before.Differences(TakeSnapshot({folder}, {TestKey}));
    INFO(DifferencesText(lines));
    REQUIRE(lines.size() == 1);
    // A search from position 0 is a starts-with test on the reported line.
    CHECK(lines[0].rfind(c.Expected, 0) == 0);
    // Undoes the attributes case, since a read-only file cannot be overwritten or deleted by the
    // usual calls.
    SetFileAttributesA((folder + "\\a.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  DeleteRegistryTree(HKEY_CURRENT_USER, "Software\\TarvexTest\\Snapshot");
}

TEST_CASE("a file forgotten by both snapshots is no difference; the others still are")
{
  const std::string folder = MakeTestFolder("snapshot-forget");
  WriteTextFile(folder + "\\record.log", "first run");
  WriteTextFile(folder + "\\a.txt", "alpha");
  TMachineSnapshot before = TakeSnapshot({folder}, {});
  WriteTextFile(folder + "\\record.log", "the second run");
  WriteTextFile(folder + "\\a.txt", "beta");
  TMachineSnapshot after = TakeSnapshot({folder}, {});
  // Both snapshots must forget record.log; forgetting it in one only would report it as gone or
  // new.
  before.Forget({folder + "\\record.log"});
  after.Forget({folder + "\\record.log"});
  const std::vector<std::string> lines = before.Differences(after);
  INFO(DifferencesText(lines));
  REQUIRE(lines.size() == 1);
  // The trailing colon marks the changed form, "changed: <what>: old -> new".
  CHECK(lines[0].rfind("changed: file " + folder + "\\a.txt:", 0) == 0);
}
