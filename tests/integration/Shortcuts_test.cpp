// Shell links made by a real setup.exe built with kvpack, under Wine with the test plug-in
// as its user interface: each link is read back through the shell's link object, and a
// failed run takes new links away and brings replaced and removed ones back.
#include <doctest/doctest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/lvFileUtils.h"
#include "lib/lvHandles.h"
#include "lib/lvRegIni.h"
#include "support/MachineSnapshot.h"
#include "support/MsgBoxWatcher.h"
#include "support/SetupRun.h"
#include "support/TestProcess.h"

namespace {

// Uninstall entry path used under both HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER;
// RemoveInstallation deletes it under each root, because the setup may write it under either.
const char* const UninstallEntry = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TarvexLinksCheck";

std::string Packages() { return EnvOrFail("TARVEX_INTEGRATION_PACKAGES") + "\\"; }
std::string InstallFolder() { return EnvOrFail("ProgramFiles") + "\\Tarvex Links Check"; }
std::string Links() { return InstallFolder() + "\\Links\\"; }

// ReadLink fills every field when the link loads. If the link does not load, REQUIRE_MESSAGE ends
// the case, so the -1 and 0 defaults never reach a check.
struct TLink {
  std::string Path, Arguments, WorkingDirectory, Description, IconFile;
  int ShowCmd = -1, IconIndex = -1;
  WORD Hotkey = 0;
};

// The link as the shell reads it.
TLink ReadLink(const std::string& file)
{
  // TComInit keeps COM initialized for this function, which CoCreateInstance needs. The link
  // object is released before the function returns.
  TComInit com;
  TLink link;
  IShellLinkA* shellLink = nullptr;
  REQUIRE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                     reinterpret_cast<void**>(&shellLink))));
  IPersistFile* persist = nullptr;
  REQUIRE(SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))));
  std::wstring wide(file.begin(), file.end());
  // The load result is kept rather than required at once, so both interfaces are released before
  // REQUIRE_MESSAGE below can end the case.
  const bool loaded = SUCCEEDED(persist->Load(wide.c_str(), STGM_READ));
  persist->Release();
  if (loaded) {
    // One buffer serves every getter, and each call overwrites it with the next field. MAX_PATH
    // bounds each field.
    char text[MAX_PATH] = "";
    // SLGP_RAWPATH asks for the path as stored, without expanding environment strings, so it can
    // be compared with the literal install path.
    shellLink->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH);
    link.Path = text;
    shellLink->GetArguments(text, MAX_PATH);
    link.Arguments = text;
    shellLink->GetWorkingDirectory(text, MAX_PATH);
    link.WorkingDirectory = text;
    shellLink->GetDescription(text, MAX_PATH);
    link.Description = text;
    shellLink->GetIconLocation(text, MAX_PATH, &link.IconIndex);
    link.IconFile = text;
    shellLink->GetHotkey(&link.Hotkey);
  }
  shellLink->Release();
  REQUIRE_MESSAGE(loaded, file);
  // Wine's link object does not read the show command back: it is taken from the file's
  // header, where the link format keeps it (a 32-bit value at offset 0x3C).
  const std::string bytes = ReadFileToString(file);
  // At least 0x40 bytes guarantees that both bytes read below exist.
  REQUIRE(bytes.size() >= 0x40);
  // Only the low two bytes of the little-endian value are combined. For example, bytes 07 00 give
  // 7, which is SW_SHOWMINNOACTIVE.
  link.ShowCmd = static_cast<unsigned char>(bytes[0x3C]) | static_cast<unsigned char>(bytes[0x3D]) << 8;
  return link;
}

std::string IniText(const std::string& file, const std::string& section, const std::string& key)
{
  char value[MAX_PATH] = "";
  // The "(missing)" default tells an absent key from one that is present with an empty value; the
  // install-log checks rely on that difference.
  GetPrivateProfileStringA(section.c_str(), key.c_str(), "(missing)", value, sizeof value, file.c_str());
  return value;
}

// The keys of an install-log section in file order.
std::vector<std::string> SectionKeys(const std::string& file, const std::string& section)
{
  // The section comes back as key=value strings, each ended by a null, with a second null after
  // the last one. The returned length stops before that final null.
  std::vector<char> buffer(32768);
  const DWORD length =
      GetPrivateProfileSectionA(section.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()), file.c_str());
  std::vector<std::string> keys;
  // Each step reads one string and moves past it and its null. For example, "A=1\0B=\0" gives keys
  // A and B. A line without '=' is kept whole, because find returns npos.
  for (DWORD at = 0; at < length;) {
    const std::string line = buffer.data() + at;
    keys.push_back(line.substr(0, line.find('=')));
    at += static_cast<DWORD>(line.size()) + 1;
  }
  return keys;
}

TSetupRun Install(const std::string& script)
{
  // Each run gets a fresh medium folder holding only the copied setup.exe. The plug-in named "ui"
  // is loaded with the id UI, which Received and the log lines use.
  const std::string medium = MakeTestFolder("links-medium") + "\\";
  REQUIRE(CopyFileA((Packages() + "shortcuts\\setup.exe").c_str(), (medium + "setup.exe").c_str(), FALSE));
  TSetupRunOptions options;
  options.Plugins = {{"ui", {"UI", script}}};
  return RunScriptedSetup(medium + "setup.exe", options);
}

void RemoveInstallation()
{
  // Called at the start and end of each case, so every case begins without the folder or the
  // uninstall entry.
  DeleteFolder(InstallFolder(), true);
  DeleteRegistryTree(HKEY_LOCAL_MACHINE, UninstallEntry);
  DeleteRegistryTree(HKEY_CURRENT_USER, UninstallEntry);
}

}  // namespace

TEST_CASE("a real installation writes links that the shell reads back as the package describes them")
{
  RemoveInstallation();
  const TSetupRun run = Install("");
  CHECK(run.ExitCode == 0);
  CHECK(run.Boxes.empty());
  const std::string tool = InstallFolder() + "\\tool.exe";

  const TLink full = ReadLink(Links() + "Group\\Deep\\Tool.lnk");
  CHECK(full.Path == tool);  // given in double quotes, stored without them
  CHECK(full.Arguments == "\"two words\" -x");
  CHECK(full.WorkingDirectory == InstallFolder());
  CHECK(full.Description == "The tool");
  CHECK(full.IconFile == tool);
  CHECK(full.IconIndex == 1);
  CHECK(full.ShowCmd == SW_SHOWMINNOACTIVE);
  CHECK(full.Hotkey == 0x0644);
  CHECK(ReadLink(Links() + "Max.lnk").ShowCmd == SW_SHOWMAXIMIZED);
  CHECK(ReadLink(Links() + "Hidden.lnk").ShowCmd == SW_SHOWNORMAL);
  CHECK(ReadLink(Links() + "Kept.lnk").Path == tool);
  CHECK_FALSE(PathExists(Links() + "Old.lnk"));

  // The event names the link without its .lnk and gives the target inside doubled quote marks
  // within its quoted field. remove=0 goes with a link written; remove=1 goes with Old, which is
  // taken away.
  CHECK(run.Received("UI", "EV_BEFOREPROCESSITEM 12 kind=3 {\"" + Links() + "Group\\Deep\\Tool\" \"\"" + tool +
                               "\"\" remove=0}"));
  CHECK(run.Received("UI", "EV_AFTERPROCESSITEM 13 kind=3 {\"" + Links() + "Old\" \"\" remove=1}"));

  // The uninstaller's records: the links, and the folders made for them outermost first.
  const std::string log = InstallFolder() + "\\install.log";
  // Each written link, Replaced.lnk included, must have a key with an empty value. Old.lnk, being
  // removed, has none, so the default text comes back for it.
  for (const char* name : {"Group\\Deep\\Tool.lnk", "Max.lnk", "Hidden.lnk", "Kept.lnk", "Replaced.lnk"}) {
    CAPTURE(name);
    CHECK(IniText(log, "Shortcuts", Links() + name) == "");
  }
  CHECK(IniText(log, "Shortcuts", Links() + "Old.lnk") == "(missing)");
  const std::vector<std::string> folders = SectionKeys(log, "CreateDirs");
  const std::vector<std::string> linkFolders = {InstallFolder() + "\\Links", Links() + "Group",
                                                Links() + "Group\\Deep"};
  // std::search needs the three folders next to each other and in this order, outermost first.
  // Other folders may come before or after them.
  auto first = std::search(folders.begin(), folders.end(), linkFolders.begin(), linkFolders.end());
  CHECK_MESSAGE(first != folders.end(), Listed(folders));
  RemoveInstallation();
}

TEST_CASE("a link that cannot be written is reported and skipped; the installation goes on")
{
  RemoveInstallation();
  // With Inject set to "broken", the box must name a link placed below tool.exe, which is a file
  // rather than a folder.
  const TSetupRun run = Install("on EV_START call CM_SETVARIABLE \"Inject\" \"broken\"\n");
  CHECK(run.ExitCode == 0);
  REQUIRE(run.Boxes.size() == 1);
  CHECK(run.Boxes[0].Caption == "Error");
  CHECK(run.Boxes[0].Text == "Error creating shortcut \"" + InstallFolder() + "\\tool.exe\\Broken.lnk\".");
  // rfind at position zero is a starts-with test. The failed link must get no after-item event.
  CHECK_FALSE(std::any_of(run.Log.begin(), run.Log.end(), [](const std::string& line) {
    return line.rfind("UI event EV_AFTERPROCESSITEM 13 kind=3", 0) == 0 && line.find("Broken") != std::string::npos;
  }));
  // The links after it are written.
  CHECK(ReadLink(Links() + "Replaced.lnk").Description == "New");
  CHECK(ReadFileToString(InstallFolder() + "\\tool.exe") == ReadFileToString(EnvOrFail("TARVEX_BIN") + "\\standin.exe"));
  RemoveInstallation();
}

TEST_CASE("links of an earlier installation: kept, replaced and removed, and all back after a failed run")
{
  RemoveInstallation();
  // doctest runs this body afresh for each SUBCASE. So the installation, the overwritten links and
  // the removed Group folder are set up before either branch, and the cleanup at the end runs
  // after each.
  REQUIRE(Install("").ExitCode == 0);
  // The earlier links, told apart from what this run writes.
  const std::string earlier = "earlier link bytes\r\n";
  // Plain text rather than link data lets a replaced link be told from the earlier one by its
  // content.
  for (const char* name : {"Kept.lnk", "Old.lnk", "Replaced.lnk"}) WriteTextFile(Links() + name, earlier);
  DeleteFolder(Links() + "Group", true);

  SUBCASE("a failure after the links rolls every link back")
  {
    // The snapshot is taken after the earlier links are written, so a complete rollback shows no
    // difference at all.
    const TMachineSnapshot before = TakeSnapshot({InstallFolder()}, {});
    const TSetupRun run = Install("on EV_AFTERPROCESSITEMS@3 call CM_ABORTINSTALL 0 0\n");
    // The -1 exit code is compared as a DWORD, that is 0xFFFFFFFF.
    CHECK(run.ExitCode == static_cast<DWORD>(-1));
    CHECK(Listed(before.Differences(TakeSnapshot({InstallFolder()}, {}))) == "");
    CHECK(ReadTextFile(Links() + "Replaced.lnk") == earlier);
  }
  SUBCASE("a successful run replaces and removes them, and leaves the kept one alone without a word")
  {
    const TSetupRun run = Install("");
    CHECK(run.ExitCode == 0);
    CHECK(ReadTextFile(Links() + "Kept.lnk") == earlier);
    CHECK(ReadLink(Links() + "Replaced.lnk").Description == "New");
    CHECK_FALSE(PathExists(Links() + "Old.lnk"));
    // No log line may name Kept's quoted path, so the kept link must pass without any event or
    // message.
    CHECK(std::none_of(run.Log.begin(), run.Log.end(),
                       [](const std::string& line) { return line.find("\\Links\\Kept\"") != std::string::npos; }));
  }
  RemoveInstallation();
}
