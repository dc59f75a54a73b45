/*
 * Checks that documents loaded and saved through OpenWindowsDocumentFile keep other handles from
 * writing the file while it is open, let them read it, and cope with files others hold or that
 * carry read-only, hidden or system attributes. TWindowsOpener installs that function as the XML
 * file opener for one test and clears it at the end, so TXMLTag's LoadFromFile and SaveToFile go
 * through it. TScratchFolder gives each test its own folder, deleted afterwards, and OpenError
 * probes an open stream's share mode from a second handle.
 */
#include <doctest/doctest.h>

#include <windows.h>

#include <memory>
#include <string>

#include "database/lvXMLParser.h"
#include "lib/lvDocumentFile.h"
#include "lib/lvFileUtils.h"
#include "lib/lvHandles.h"
#include "support/TestProcess.h"

namespace {

// The opener the setup program installs, for one test.
struct TWindowsOpener {
  TWindowsOpener() { SetXMLFileOpener(OpenWindowsDocumentFile); }
  ~TWindowsOpener() { SetXMLFileOpener(nullptr); }
  TWindowsOpener(const TWindowsOpener&) = delete;
  TWindowsOpener& operator=(const TWindowsOpener&) = delete;
};

struct TStreamCloser {
  // The stream is closed with fclose when it leaves scope, so the probes below run while it is
  // still open.
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using TStream = std::unique_ptr<std::FILE, TStreamCloser>;

// 0 when another handle opens the file with this access, otherwise the system's error.
DWORD OpenError(const std::string& path, DWORD access)
{
  // The probe shares everything itself, so a refusal can come only from the share mode of a handle
  // already open on the file.
  TFileHandle file(CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file ? 0 : GetLastError();
}

class TScratchFolder {
public:
  explicit TScratchFolder(const std::string& name) : path_(MakeTestFolder("documentfile-" + name)) {}
  ~TScratchFolder() { DeleteFolder(path_, true); }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;
  // Joins a name onto the folder with a backslash.
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

private:
  std::string path_;
};

}  // namespace

TEST_CASE("a document is read with writes denied to others")
{
  TWindowsOpener opener;
  TScratchFolder folder("read");
  std::string path = folder / "settings.xml";
  WriteTextFile(path, "<settings mode=\"1\"/>");

  // doctest runs the test case again for each SUBCASE, so the folder and file are made afresh for
  // each.
  SUBCASE("nobody may write the file while it is open for reading; others may read it")
  {
    TStream stream(OpenWindowsDocumentFile(path, false));
    REQUIRE(stream);
    // A sharing violation shows the stream's handle denies writing, while a second reader is let
    // in.
    CHECK(OpenError(path, GENERIC_WRITE) == ERROR_SHARING_VIOLATION);
    CHECK(OpenError(path, GENERIC_READ) == 0);
  }

  SUBCASE("a file that another handle holds")
  {
    struct {
      const char* Name;
      DWORD Access;
      DWORD Share;
      bool Loads;
    } const cases[] = {
        {"for writing, sharing everything", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
        {"for reading and writing", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
        {"for reading, sharing reading only", GENERIC_READ, FILE_SHARE_READ, true},
        {"for reading, sharing everything", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
    };
    // The read denies write sharing, so it conflicts with any handle already open for writing and
    // the load fails, leaving the document empty; readers that share reading do not stop it.
    for (const auto& c : cases) {
      CAPTURE(std::string(c.Name));
      TFileHandle other(
          CreateFileA(path.c_str(), c.Access, c.Share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      REQUIRE(other);
      TXMLTag document;
      CHECK(document.LoadFromFile(path) == c.Loads);
      // A loaded document's XML ends with CR LF.
      CHECK(document.XML() == (c.Loads ? "<settings mode=\"1\"/>\r\n" : ""));
    }
  }

  SUBCASE("a missing file")
  {
    TXMLTag document;
    CHECK_FALSE(document.LoadFromFile(folder / "missing.xml"));
  }
}

TEST_CASE("a document is saved over a read-only, hidden or system file")
{
  TWindowsOpener opener;
  TScratchFolder folder("save");
  TXMLTag document;
  document.Parse("<state step=\"2\"><item/></state>");
  struct {
    const char* Name;
    DWORD Attributes;
  } const cases[] = {
      {"plain", FILE_ATTRIBUTE_NORMAL},
      {"read-only", FILE_ATTRIBUTE_READONLY},
      {"hidden", FILE_ATTRIBUTE_HIDDEN},
      {"system", FILE_ATTRIBUTE_SYSTEM},
      {"all three", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
  };
  for (const auto& c : cases) {
    CAPTURE(std::string(c.Name));
    std::string path = folder / (std::string(c.Name) + ".xml");
    WriteTextFile(path, "<old/>");
    // FILE_ATTRIBUTE_NORMAL is accepted only on its own, which is how the plain case uses it.
    REQUIRE(SetFileAttributesA(path.c_str(), c.Attributes));
    // The same document is saved over each file; afterwards none of the three attributes remains
    // and the file loads back to the same XML.
    CHECK(document.SaveToFile(path));
    CHECK(ReadTextFile(path) == document.XML());
    CHECK((GetFileAttributesA(path.c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) ==
          0);
    TXMLTag loaded;
    REQUIRE(loaded.LoadFromFile(path));
    CHECK(loaded.XML() == document.XML());
  }

  // doctest reruns the test case for each SUBCASE, so the attribute loop above runs again before
  // each one.
  SUBCASE("nobody may write the file while it is being written; others may read it")
  {
    std::string path = folder / "new.xml";
    // Opening for writing gives a stream even though the file does not exist yet.
    TStream stream(OpenWindowsDocumentFile(path, true));
    REQUIRE(stream);
    CHECK(OpenError(path, GENERIC_WRITE) == ERROR_SHARING_VIOLATION);
    CHECK(OpenError(path, GENERIC_READ) == 0);
  }

  SUBCASE("a file that another program holds to itself stays as it was")
  {
    std::string path = folder / "held.xml";
    WriteTextFile(path, "<old/>");
    {
      // Share mode 0 denies every other open; the handle's scope ends before the file is read
      // back, since it could not be opened while held.
      TFileHandle other(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
      REQUIRE(other);
      CHECK_FALSE(document.SaveToFile(path));
    }
    CHECK(ReadTextFile(path) == "<old/>");
  }
}
