// setup.exe as kvpack builds it, with the real setup program in front of its package,
// started under Wine the way a user starts it, and damaged the ways downloads get damaged.
#include <doctest/doctest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "UnpackInterface.h"
#include "database/Gost.h"
#include "database/lvXMLParser.h"
#include "engine/Main.h"
#include "engine/Package.h"
#include "engine/Presetup.h"
#include "plugins/KVPlugins.h"
#include "support/MsgBoxWatcher.h"
#include "support/TestPlugins.h"
#include "support/TestProcess.h"

namespace {

// Every run that stops with an error box ends with this code: the watched process's exit code as a
// DWORD, compared as-is.
const DWORD ExitFailure = 0xFFFFFFFF;  // -1

// Each of these three folders ends in a backslash, so callers append a variant or file name
// straight after it.
std::string Packages() { return EnvOrFail("TARVEX_INTEGRATION_PACKAGES") + "\\"; }
std::string Fixtures() { return EnvOrFail("TARVEX_INTEGRATION_FIXTURES") + "\\"; }
std::string BinFolder() { return EnvOrFail("TARVEX_BIN") + "\\"; }

// A file as kvpack produced it for one variant: setup.exe by default, or extras.kvp, the further
// package.
std::string Built(const std::string& variant, const std::string& file = "setup.exe")
{
  return ReadTextFile(Packages() + variant + "\\" + file);
}

// Reads the trailer from the file's very end, so call it before bytes are appended. The marker
// check takes everything from offset 20 onward, so it passes only when TrailerSize is 26 and
// "KVPEND" fills the trailer's last six bytes.
TPackageTrailer TrailerOf(const std::string& package)
{
  REQUIRE(package.size() >= TrailerSize);
  const std::string bytes = package.substr(package.size() - TrailerSize);
  REQUIRE(bytes.substr(20) == "KVPEND");
  return DecodeTrailer(bytes);
}

// Little-endian read of four bytes, each XORed with the key first. Byte at+3 becomes the top byte,
// so 10 00 00 00 with key 0 gives 16. bytes.at throws when the read runs past the end.
uint32_t Get32(const std::string& bytes, size_t at, uint8_t key)
{
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes.at(at + i) ^ key);
  return value;
}

// A compressed data block of the package's cabinet: where its payload lies in the file,
// and which bytes of the cabinet's unpacked stream it holds.
struct TDataBlock {
  // File offset of the block's payload, just past its 8-byte header.
  size_t Offset;
  // Compressed length of the payload.
  size_t Size;
  // Range [UnpackedStart, UnpackedEnd) of the cabinet's unpacked stream that this block yields.
  size_t UnpackedStart;
  size_t UnpackedEnd;
  // A payload byte away from both ends, so flipping it damages the compressed data, not its
  // framing.
  size_t Middle() const { return Offset + Size / 2; }
};

// Walks the Microsoft cabinet format that starts right after the setup program. The cabinet header
// is 36 bytes; the first folder entry follows it and gives the first data block's offset and the
// block count. Each data block has a checksum, then 16-bit compressed and unpacked sizes, then the
// payload. Only the first folder is read.
std::vector<TDataBlock> DataBlocks(const std::string& package)
{
  TPackageTrailer trailer = TrailerOf(package);
  // In a scrambled package every cabinet byte is XORed with the same key, so each field is
  // unscrambled as it is read.
  const uint8_t key = trailer.Flags & pfScrambled ? UnpackScrambleKey : 0;
  const size_t cabinet = trailer.StubSize;
  std::string signature = package.substr(cabinet, 4);
  for (char& c : signature) c = static_cast<char>(c ^ key);
  REQUIRE(signature == "MSCF");
  // This reads the file count and the flags word; 0x00040000 is flag bit 2, which would insert
  // reserved areas and move every offset used below.
  REQUIRE((Get32(package, cabinet + 28, key) & 0x00040000) == 0);  // no reserved fields
  const size_t folder = cabinet + 36;
  size_t block = cabinet + Get32(package, folder, key);
  // Only the low 16 bits hold the block count; the high 16 hold the compression type.
  const uint32_t count = Get32(package, folder + 4, key) & 0xFFFF;
  std::vector<TDataBlock> blocks;
  size_t unpacked = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Low half is the compressed payload size, high half the unpacked size.
    const uint32_t sizes = Get32(package, block + 4, key);
    const size_t payload = sizes & 0xFFFF;
    blocks.push_back({block + 8, payload, unpacked, unpacked + (sizes >> 16)});
    unpacked = blocks.back().UnpackedEnd;
    block += 8 + payload;
  }
  // The last block must end at least sizeof(TPackageTrailer) bytes before the file's end.
  REQUIRE(block <= package.size() - sizeof trailer);
  return blocks;
}

// XOR with 0xFF changes every bit of the byte, whatever its value, so a scrambled byte is damaged
// as surely as a plain one.
void FlipByte(std::string& bytes, size_t at) { bytes.at(at) = static_cast<char>(bytes.at(at) ^ 0xFF); }

// Gives a cabinet entry another name of the same length, in place.
void RenameEntry(std::string& package, const std::string& from, const std::string& to)
{
  // Same length keeps every offset in the cabinet valid, so only the name changes.
  REQUIRE(from.size() == to.size());
  const TPackageTrailer trailer = TrailerOf(package);
  const char key = trailer.Flags & pfScrambled ? static_cast<char>(UnpackScrambleKey) : 0;
  // Turns a name into the bytes it has in the file.
  const auto stored = [key](std::string name) {
    for (char& c : name) c = static_cast<char>(c ^ key);
    return name;
  };
  // The trailing NUL matches a whole stored name rather than a prefix. The search starts after the
  // setup program, so it skips the program's own bytes. Only the first match is renamed.
  const size_t at = package.find(stored(from + '\0'), trailer.StubSize);
  REQUIRE(at != std::string::npos);
  package.replace(at, to.size(), stored(to));
}

// Overwrites four trailer bytes in host byte order, so the trailer must still be at the file's
// end. The marker stays intact, so the file is still recognised and only the size check fails.
void SetPackageSize(std::string& package, uint32_t size)
{
  const size_t at = package.size() - TrailerSize + 4;  // PackageSize
  std::memcpy(&package[at], &size, sizeof size);
}

std::string TempDir()
{
  char path[MAX_PATH];
  // GetTempPathA returns 0 on failure and a length of MAX_PATH or more when the buffer is too
  // small. Its result ends in a backslash.
  DWORD length = GetTempPathA(MAX_PATH, path);
  REQUIRE((length > 0 && length < MAX_PATH));
  return std::string(path, length);
}

// Every file and folder below `folder` with its size, time and attributes.
void CollectTree(const std::string& folder, const std::string& prefix, std::map<std::string, std::string>& tree)
{
  // Keys are paths relative to the top folder. The value joins the low 32 bits of the size, the
  // low 32 bits of the last-write time, and the attributes. A folder that cannot be listed adds
  // nothing.
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = entry.cFileName;
    if (name == "." || name == "..") continue;
    tree[prefix + name] = std::to_string(entry.nFileSizeLow) + " " +
                          std::to_string(entry.ftLastWriteTime.dwLowDateTime) + " " +
                          std::to_string(entry.dwFileAttributes);
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      CollectTree(folder + "\\" + name, prefix + name + "\\", tree);
  } while (FindNextFileA(search, &entry));
  FindClose(search);
}

// A std::map is ordered by name, so two trees compare equal only with the same entries in the same
// states.
std::map<std::string, std::string> Tree(const std::string& folder)
{
  std::map<std::string, std::string> tree;
  CollectTree(folder, "", tree);
  return tree;
}

// Names come out in byte order: capital letters sort before small ones, and a folder just before
// its contents. That gives "Uninstall.exe" before "db.pdb", and "lng" before "lng\\ENU.lng".
std::vector<std::string> TreeNames(const std::string& folder)
{
  std::vector<std::string> names;
  for (const auto& [name, state] : Tree(folder)) names.push_back(name);
  return names;
}

// A package variant in a folder of its own, as a user would have downloaded it: with the
// further package that its component needs.
std::string PlaceSetup(const std::string& bytes)
{
  // A new folder for each run, so no run sees the files of another. The extras.kvp of the plain
  // variant goes beside every variant.
  const std::string folder = MakeTestFolder("integration-setup") + "\\";
  WriteTextFile(folder + "setup.exe", bytes);
  REQUIRE(CopyFileA((Packages() + "plain\\extras.kvp").c_str(), (folder + "extras.kvp").c_str(), FALSE));
  return folder + "setup.exe";
}

// What one run of the program yields: the exit code and every message box it showed.
struct TSetupRun {
  DWORD ExitCode = 0;
  std::vector<TBoxRecord> Boxes;
};

// The run watched from outside, with Wine's own temporary folder: the same before and
// after the run means the run wrote nowhere in it (nor beside the package, which lies in it).
TSetupRun RunBuiltSetup(const std::string& program, const std::string& arguments,
                   std::function<void(const TBoxRecord&)> onBox = {})
{
  // Snapshot of the temporary folder, taken before the run starts.
  const std::string temp = TempDir();
  const auto before = Tree(temp);
  TSetupRun run;
  {
    // The watcher reports each box to onBox as it sees it, which lets a caller look around while
    // the run still waits on that box.
    TMsgBoxWatcher watcher({}, std::move(onBox));
    run.ExitCode = RunProgram("\"" + program + "\" " + arguments);
    watcher.Stop();
    run.Boxes = watcher.Records();
  }
  // Compared after the watcher's scope has ended, when the run is over.
  CHECK(Tree(temp) == before);
  return run;
}

// Expects exactly one error box with the given caption and text.
void CheckErrorBox(const TSetupRun& run, const std::string& caption, const std::string& text)
{
  CHECK(run.Boxes.size() == 1);
  // Returns early so the checks below never index an empty list.
  if (run.Boxes.size() != 1) return;
  CHECK(run.Boxes[0].Caption == caption);
  CHECK(run.Boxes[0].Text == text);
  CHECK(run.Boxes[0].Icon == TBoxIcon::Error);
}

const char* const InvalidPackage = "Invalid package";
// The box text holds the full path of the program that was run, with two carriage returns after
// the first sentence.
std::string InvalidPackageText(const std::string& path)
{
  return "Invalid package size!\r\rPackage \"" + path + "\" has been corrupted, installation impossible.";
}
const std::string CannotPrepare =
    "Cannot prepare main package.\rProbably incorrect TMP/TEMP variables or there is no execute permission for "
    "temporary folder.";

std::string VariableValue(const TkvVariables& variables, const std::string& name)
{
  const auto* variable = static_cast<const TkvVariable*>(variables.FindParam(name));
  return variable ? variable->Value : "<none>";
}

// A repair run of an application that was never installed stops at its error box once
// the package has been unpacked: the moment to look at what the run has made.
const char* const UninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// Both application IDs under both roots, so a /repair run finds nothing installed and stops at
// "Cannot repair application!".
void ForgetRegistrations()
{
  for (const char* appId : {"App", "TarvexIntegrationCheck"})
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
      DeleteRegistryTree(root, UninstallKey + std::string(appId));
}

// What the run's temporary folder holds while a box is open.
struct TRunFolder {
  // The run's unique folder, found by comparison with the list taken before the run.
  std::vector<std::string> New;  // entries of the temporary folder that the run added
  // Entries directly inside the run's folder.
  std::vector<std::string> Top;
  // Bytes of Resume.exe, or empty when the run made none.
  std::string ResumeCopy;
  std::vector<std::string> Package;  // the main package's folder, recursively
  // Contents of each file under "setup", keyed by its relative path; folders are left out.
  std::map<std::string, std::string> Files;
  // The run's folder with a trailing backslash; empty unless exactly one new entry was found.
  std::string Path;
};

// Meant to run from the box callback, while the run's folder still exists.
TRunFolder LookIntoRun(const std::vector<std::string>& before)
{
  TRunFolder run;
  for (const std::string& name : FolderEntries(TempDir()))
    if (std::find(before.begin(), before.end(), name) == before.end()) run.New.push_back(name);
  // With no new entry, or with several, the rest is left empty and the caller's REQUIRE on New
  // reports it.
  if (run.New.size() != 1) return run;
  run.Path = TempDir() + run.New[0] + "\\";
  run.Top = FolderEntries(run.Path);
  if (PathExists(run.Path + "Resume.exe")) run.ResumeCopy = ReadTextFile(run.Path + "Resume.exe");
  run.Package = TreeNames(run.Path + "setup");
  for (const std::string& name : run.Package)
    if (!(GetFileAttributesA((run.Path + "setup\\" + name).c_str()) & FILE_ATTRIBUTE_DIRECTORY))
      run.Files[name] = ReadTextFile(run.Path + "setup\\" + name);
  return run;
}

// Eight characters from 0-9 and A-V, an alphabet of exactly 32 symbols.
bool IsUniqueName(const std::string& name)
{
  if (name.size() != 8) return false;
  for (char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'V'))) return false;
  return true;
}

// An enciphered database, deciphered and merged into `object`.
void MergeDatabase(TXMLObject& object, const std::string& enciphered)
{
  // The bytes go into a file first, because LoadDatabaseText takes a path.
  const std::string path = MakeTestFolder("integration-pdb") + "\\copy.pdb";
  WriteTextFile(path, enciphered);
  TXMLTag root;
  root.Parse(LoadDatabaseText(path));
  object.MergeFrom(root);
}

}  // namespace

// Each case runs twice, in the normal way and with /S.
TEST_CASE("a built setup.exe, plain, scrambled or quiet, unpacks its package and ends with success")
{
  struct TCase {
    std::string Name;
    const char* Variant;
    std::function<void(std::string&)> Change;
  } const cases[] = {
      {"plain", "plain", {}},
      {"scrambled", "scrambled", {}},
      {"no pre-setup display", "quiet", {}},
      // A signature block appended by a distributor: its length is added before the check.
      {"bytes appended", "plain", [](std::string& bytes) { bytes += std::string(1000, 'S'); }},
      {"bytes appended, the trailer at the very start of the last 64 KB", "plain",
       [](std::string& bytes) { bytes += std::string(65536 - 26, '\0'); }},
      {"bytes appended to a scrambled package", "scrambled",
       [](std::string& bytes) { bytes += std::string(300, 'S'); }},
      // The application's files are read at installation, not before.
      {"the last data block of the application's files damaged", "plain",
       [](std::string& bytes) {
         auto blocks = DataBlocks(bytes);
         FlipByte(bytes, blocks.back().Middle());
       }},
  };
  for (const TCase& c : cases) {
    for (std::string arguments : {"", "/S"}) {
      CAPTURE(c.Name);
      CAPTURE(arguments);
      std::string bytes = Built(c.Variant);
      if (c.Change) c.Change(bytes);
      std::string program = PlaceSetup(bytes);
      TSetupRun run = RunBuiltSetup(program, arguments);
      CHECK(run.ExitCode == 0);
      CHECK(run.Boxes.empty());
      // The run must leave its own file as it was.
      CHECK(ReadTextFile(program) == bytes);
    }
  }
}

TEST_CASE("the pre-setup files are unpacked, the application's files are not, and Resume.exe is the program alone")
{
  const std::string sources = Packages() + "sources\\";
  // The bare setup program from the build's bin folder, with no package behind it.
  const std::string stub = ReadTextFile(BinFolder() + "setup.exe");
  struct TCase {
    std::string Name;
    const char* Variant;
    size_t Appended;
    const char* Arguments;
  } const cases[] = {
      {"plain", "plain", 0, "/repair"},
      {"plain, silent", "plain", 0, "/repair /S"},
      {"scrambled", "scrambled", 0, "/repair"},
      {"scrambled, silent", "scrambled", 0, "/repair /S"},
      {"no pre-setup display", "quiet", 0, "/repair"},
      {"bytes appended", "plain", 4000, "/repair"},
  };
  for (const TCase& c : cases) {
    CAPTURE(c.Name);
    // Without earlier registrations, /repair stops at its error box once the package has been
    // unpacked.
    ForgetRegistrations();
    const std::string built = Built(c.Variant);
    const TPackageTrailer trailer = TrailerOf(built);
    std::string program = PlaceSetup(built + std::string(c.Appended, 'x'));
    const std::vector<std::string> before = FolderEntries(TempDir());
    TRunFolder during;
    // The callback fires while the error box is open, so the folder is captured before the run
    // clears it away.
    TSetupRun run = RunBuiltSetup(program, c.Arguments, [&](const TBoxRecord&) { during = LookIntoRun(before); });
    CHECK(run.ExitCode == ExitFailure);
    CheckErrorBox(run, "Error", "Cannot repair application!");

    REQUIRE(during.New.size() == 1);
    CHECK(IsUniqueName(during.New[0]));
    CHECK_FALSE(PathExists(during.Path));  // gone after the run
    std::vector<std::string> others;
    int uniqueFolders = 0;
    for (const std::string& name : during.Top) {
      if (IsUniqueName(name)) ++uniqueFolders;
      else others.push_back(name);
    }
    // Besides the three fixed entries, the run's folder holds three more folders with unique
    // names.
    CHECK(uniqueFolders == 3);
    CHECK(others == std::vector<std::string>{"Resume.exe", "setup", "unpack.dll"});

    CHECK(trailer.StubSize == stub.size());
    // Resume.exe is the first StubSize bytes of the package: the setup program with the cabinet
    // and trailer left off, and any appended bytes too.
    CHECK(during.ResumeCopy == built.substr(0, trailer.StubSize));
    CHECK(during.ResumeCopy == stub);

    // Order follows TreeNames, which puts capital letters first.
    CHECK(during.Package == std::vector<std::string>{"Uninstall.exe", "db.pdb", "lng", "lng\\ENU.lng", "main.pdb",
                                                     "presetup.bmp", "presetup.rgn"});
    CHECK(during.Files["Uninstall.exe"] == ReadTextFile(sources + "noise-uninstall.exe"));
    CHECK(during.Files["presetup.bmp"] == ReadTextFile(sources + "presetup.bmp"));
    CHECK(during.Files["presetup.rgn"] == ReadTextFile(sources + "presetup.rgn"));
    CHECK(during.Files["lng\\ENU.lng"] == ReadTextFile(Fixtures() + "lang\\ENU.lng"));
    // Folders are not in Files, so this adds up the unpacked files alone, which must match the
    // pre-setup size the trailer records.
    size_t presetupSize = 0;
    for (const auto& [name, bytes] : during.Files) presetupSize += bytes.size();
    CHECK(presetupSize == trailer.PresetupSize);

    auto package = TXMLObject::Create<TkvPackage>(nullptr);
    MergeDatabase(*package, during.Files["db.pdb"]);
    REQUIRE(package->Variables);
    CHECK(VariableValue(*package->Variables, "MainNote") == "from the main package");
    CHECK(package->FileInfos->Count() == 2);
    auto database = TXMLObject::Create<TkvMainDatabase>(nullptr);
    MergeDatabase(*database, during.Files["main.pdb"]);
    CHECK(VariableValue(*database->Variables, "AppName") == "Integration Check");
    // The main database lists one further package by name; its file is located later.
    REQUIRE(database->Packages->Count() == 1);
    CHECK(database->Packages->Items(0)->FileName == "extras");
  }
}

TEST_CASE("a damaged setup.exe stops with its error, normal or silent, and leaves nothing behind")
{
  // Changes of the file; each one gives the box's caption and text for the file's path.
  using TChange = std::function<void(std::string&)>;
  // Only the invalid-package text names the file; the other two texts are fixed.
  const auto invalid = [](const std::string& path) { return InvalidPackageText(path); };
  const auto prepare = [](const std::string&) { return CannotPrepare; };
  const auto leaves = [](const std::string&) {
    return std::string("The package holds a file name that would leave its folder: \"..\\setup.bmp\"");
  };
  struct TCase {
    std::string Name;
    const char* Variant;
    TChange Change;
    const char* Caption;
    std::function<std::string(const std::string&)> Text;
  } const cases[] = {
      {"package size one more", "plain",
       [](std::string& b) { SetPackageSize(b, TrailerOf(b).PackageSize + 1); }, InvalidPackage, invalid},
      {"package size one less", "plain",
       [](std::string& b) { SetPackageSize(b, TrailerOf(b).PackageSize - 1); }, InvalidPackage, invalid},
      {"package size one more, scrambled", "scrambled",
       [](std::string& b) { SetPackageSize(b, TrailerOf(b).PackageSize + 1); }, InvalidPackage, invalid},
      {"bytes appended and counted in the package size too", "plain",
       [](std::string& b) {
         // The 500 appended bytes are counted once by the stored size and once more as appended,
         // so the size check fails.
         SetPackageSize(b, TrailerOf(b).PackageSize + 500);
         b += std::string(500, 'S');
       },
       InvalidPackage, invalid},
      {"bytes appended, the marker no longer in the last 64 KB", "plain",
       [](std::string& b) { b += std::string(65536 - 5, '\0'); }, InvalidPackage, invalid},
      {"bytes appended that end in a marker of their own", "plain",
       [](std::string& b) { b += std::string(100, '\0') + "KVPEND"; }, InvalidPackage, invalid},
      {"the end cut off, marker and all", "plain", [](std::string& b) { b.resize(b.size() - 13); }, InvalidPackage,
       invalid},
      {"a piece of the cabinet cut out", "plain", [](std::string& b) { b.erase(TrailerOf(b).StubSize + 5000, 4096); },
       InvalidPackage, invalid},
      {"the setup program alone", "plain", [](std::string& b) { b.resize(TrailerOf(b).StubSize); }, InvalidPackage,
       invalid},
      {"the cabinet's signature damaged", "plain", [](std::string& b) { FlipByte(b, TrailerOf(b).StubSize + 3); },
       "Error", prepare},
      {"the cabinet's version damaged", "scrambled", [](std::string& b) { FlipByte(b, TrailerOf(b).StubSize + 25); },
       "Error", prepare},
      // The first block holds the start of the pre-setup files.
      {"compressed pre-setup data damaged", "plain",
       [](std::string& b) {
         auto blocks = DataBlocks(b);
         // The first block lies inside the pre-setup files, as the block test below checks.
         FlipByte(b, blocks.front().Middle());
       },
       "Error", prepare},
      // The unpacker's refusal says more than a guess about the temporary folder.
      {"a pre-setup file named to leave its folder", "plain",
       [](std::string& b) { RenameEntry(b, "presetup.bmp", "..\\setup.bmp"); }, "Error", leaves},
      {"a pre-setup file named to leave its folder, scrambled", "scrambled",
       [](std::string& b) { RenameEntry(b, "presetup.bmp", "..\\setup.bmp"); }, "Error", leaves},
      {"compressed pre-setup data damaged, scrambled", "scrambled",
       [](std::string& b) {
         auto blocks = DataBlocks(b);
         // The second block also lies inside the pre-setup files. Offset 100 requires its payload
         // to be longer than 100 bytes.
         FlipByte(b, blocks[1].Offset + 100);
       },
       "Error", prepare},
  };
  for (const TCase& c : cases) {
    for (std::string arguments : {"", "/S"}) {
      CAPTURE(c.Name);
      CAPTURE(arguments);
      std::string bytes = Built(c.Variant);
      // Every case here has a change, so it is called without the check the first test makes.
      c.Change(bytes);
      std::string program = PlaceSetup(bytes);
      TSetupRun run = RunBuiltSetup(program, arguments);
      CHECK(run.ExitCode == ExitFailure);
      // Texts that name the file are given the path of the copy that was run.
      CheckErrorBox(run, c.Caption, c.Text(program));
      CHECK(ReadTextFile(program) == bytes);
    }
  }
}

TEST_CASE("the built package's blocks of pre-setup files come before its application's files")
{
  // The damage above is placed by these facts.
  for (std::string variant : {"plain", "scrambled"}) {
    CAPTURE(variant);
    const std::string bytes = Built(variant);
    const TPackageTrailer trailer = TrailerOf(bytes);
    auto blocks = DataBlocks(bytes);
    // At least three blocks, so blocks[1] and the last block are different blocks.
    REQUIRE(blocks.size() >= 3);
    // The pre-setup files come first in the cabinet's stream: the first two blocks lie
    // inside them, the last one inside the application's files.
    CHECK(blocks[1].UnpackedEnd <= trailer.PresetupSize);
    CHECK(blocks.back().UnpackedStart >= trailer.PresetupSize);
    // The unpacked stream ends exactly where the pre-setup and application data together end.
    CHECK(blocks.back().UnpackedEnd == size_t{trailer.PresetupSize} + trailer.DataSize);
    CHECK(trailer.Flags == (std::string(variant) == "scrambled" ? uint32_t{pfScrambled} : 0u));
    // The further package carries no setup program in front of its cabinet.
    CHECK(TrailerOf(Built(variant, "extras.kvp")).StubSize == 0);
  }
  // The quiet variant sets exactly these two flags.
  CHECK(TrailerOf(Built("quiet")).Flags == (pfNoPresetupWindow | pfNoPresetupDisplay));
}

namespace {

// The main package taken through the setup's steps in this process, ready for the
// further packages.
struct TInProcessRun {
  std::string Folder;
  // Built before the constructor body runs, so it records every box from the setup steps below.
  TMsgBoxWatcher Watcher;

  // Fills the global Setup the way a run does: the main package is located, its pre-setup files
  // are unpacked and its database is loaded. Then main.pdb is merged, which adds the further
  // package as a second entry. InstallAborted is cleared first, because a failed locate may set
  // it.
  explicit TInProcessRun(const std::string& variant)
  {
    Folder = MakeTestFolder("integration-inprocess") + "\\";
    for (const char* name : {"setup.exe", "extras.kvp"})
      REQUIRE(CopyFileA((Packages() + variant + "\\" + name).c_str(), (Folder + name).c_str(), FALSE));
    Setup.TempFolder = MakeTestFolder("integration-inprocess-temp") + "\\";
    // The unpacker must lie in the temporary folder, where the package steps use it.
    REQUIRE(CopyFileA((BinFolder() + "unpack.dll").c_str(), (Setup.TempFolder + "unpack.dll").c_str(), FALSE));
    Setup.ExeName = Folder + "setup.exe";
    Setup.MainDatabase = TXMLObject::Create<TkvMainDatabase>(nullptr);
    InstallAborted = false;

    auto created = TXMLObject::Create<TkvPackage>(Setup.MainDatabase->Packages.get());
    // The reference is taken before ownership passes to the list.
    TkvPackage& main = *created;
    Setup.MainDatabase->Packages->Add(std::move(created));
    main.FullFileName = Setup.ExeName;
    main.Main = true;
    REQUIRE(LocatePackage(main));
    REQUIRE(PreparePackages());
    REQUIRE(LoadPackageDatabase(main));
    TXMLTag root;
    root.Parse(ReadPackageDatabaseFile(main.TempPath + "main.pdb"));
    Setup.MainDatabase->MergeFrom(root);
    REQUIRE(Setup.MainDatabase->Packages->Count() == 2);
    // The delete succeeding proves the main package's preparation wrote Resume.exe, and lets the
    // tests check that a further package writes none.
    REQUIRE(DeleteFileA((Setup.TempFolder + "Resume.exe").c_str()));
  }
  // InstallAborted is global, so a case that set it must not carry it into the next one.
  ~TInProcessRun() { InstallAborted = false; }
  // Entry 0 is the main package added in the constructor; entry 1 came from merging main.pdb.
  TkvPackage& Extras() { return *Setup.MainDatabase->Packages->Items(1); }
};

}  // namespace

TEST_CASE("a further package built beside the real setup program is located, unpacked and loaded")
{
  for (std::string variant : {"plain", "scrambled"}) {
    CAPTURE(variant);
    TInProcessRun run(variant);
    TkvPackage& extras = run.Extras();
    CHECK(extras.FileName == "extras");
    extras.FullFileName = run.Folder + "extras.kvp";
    REQUIRE(LocatePackage(extras));
    // Each further package unpacks into a subfolder of the temporary folder named after its
    // FileName.
    CHECK(extras.TempPath == Setup.TempFolder + "extras\\");
    CHECK_FALSE(PathExists(Setup.TempFolder + "Resume.exe"));  // for the main package only
    REQUIRE(PreparePackages());
    CHECK(extras.Prepared);
    CHECK(TreeNames(extras.TempPath) == std::vector<std::string>{"db.pdb", "lng", "lng\\ENU.lng"});
    CHECK(ReadTextFile(extras.TempPath + "lng\\ENU.lng") == ReadTextFile(Fixtures() + "lang\\ENU.lng"));
    REQUIRE(LoadPackageDatabase(extras));
    CHECK(VariableValue(*extras.Variables, "ExtrasNote") == "from the further package");
    // The package's Presetup variable points into its own temporary folder.
    CHECK(VariableValue(*extras.Variables, "Presetup") == extras.TempPath + "presetup");
    REQUIRE(extras.Components->Count() == 1);
    CHECK(extras.Components->Items(0)->ID() == "extra");
    run.Watcher.Stop();
    CHECK(run.Watcher.Records().empty());
    // Locating and unpacking wrote nothing beside the packages.
    CHECK(FolderEntries(run.Folder) == std::vector<std::string>{"extras.kvp", "setup.exe"});
  }
}

TEST_CASE("a further package that is missing or damaged is reported and not unpacked")
{
  struct TCase {
    std::string Name;
    std::function<void(const std::string& path)> Change;
    const char* Caption;
    bool Aborts;
  } const cases[] = {
      {"missing", [](const std::string& path) { REQUIRE(DeleteFileA(path.c_str())); }, "File not found", true},
      {"cut short",
       [](const std::string& path) {
         std::string bytes = ReadTextFile(path);
         WriteTextFile(path, bytes.substr(0, bytes.size() / 2));
       },
       InvalidPackage, false},
      {"package size changed",
       [](const std::string& path) {
         std::string bytes = ReadTextFile(path);
         SetPackageSize(bytes, TrailerOf(bytes).PackageSize + 2);
         WriteTextFile(path, bytes);
       },
       InvalidPackage, false},
  };
  for (const TCase& c : cases) {
    CAPTURE(c.Name);
    TInProcessRun run("plain");
    TkvPackage& extras = run.Extras();
    const std::string path = run.Folder + "extras.kvp";
    extras.FullFileName = path;
    // The change happens after FullFileName is set, so LocatePackage meets the damaged or missing
    // file.
    c.Change(path);
    CHECK_FALSE(LocatePackage(extras));
    run.Watcher.Stop();
    const std::string text =
        c.Aborts ? "File \"extras.kvp\" was not found on your computer. Setup is unable to proceed.\r"
                   "If this problem persists contact the software vendor."
                 : InvalidPackageText(path);
    std::vector<TBoxRecord> boxes = run.Watcher.Records();
    REQUIRE(boxes.size() == 1);
    CHECK(boxes[0].Caption == c.Caption);
    CHECK(boxes[0].Text == text);
    CHECK(boxes[0].Icon == TBoxIcon::Error);
    // Only the missing file aborts the installation; a damaged package is reported but leaves the
    // flag unset.
    CHECK(InstallAborted == c.Aborts);
    // No case may leave an unpacked folder behind.
    CHECK_FALSE(PathExists(Setup.TempFolder + "extras"));
  }
}

TEST_CASE("a further package missing beside setup.exe is found where a plug-in points")
{
  TInProcessRun run("scrambled");
  const std::string elsewhere = MakeTestFolder("integration-medium") + "\\";
  // Nothing is left beside setup.exe, so only the plug-in's answer can lead to the file.
  REQUIRE(MoveFileA((run.Folder + "extras.kvp").c_str(), (elsewhere + "extras.kvp").c_str()));
  // A real plug-in names the folder.
  TTestPlugins plugins(MakeTestFolder("integration-medium-plugin") + "\\");
  // The plug-in host must be running before a plug-in is loaded into it.
  StartPluginHost(nullptr, *Setup.MainDatabase);
  // The plug-in's script answers EV_GETPACKAGE with the folder that now holds the file.
  plugins.Load(*Setup.MainDatabase->Packages->Items(0), "Medium", "answer EV_GETPACKAGE \"" + elsewhere + "\"\n");
  TkvPackage& extras = run.Extras();
  extras.FullFileName = run.Folder + "extras.kvp";
  REQUIRE(LocatePackage(extras));
  // The event carries the file name, and a buffer that holds the folder where the package was
  // expected.
  CHECK(plugins.Logged("Medium event EV_GETPACKAGE 19 p=\"extras.kvp\" buffer=\"" + run.Folder +
                       "\" zero-filled=1 thread=main"));
  // The package now points at the file in the folder the plug-in gave.
  CHECK(extras.FullFileName == elsewhere + "extras.kvp");
  REQUIRE(PreparePackages());
  CHECK(TreeNames(extras.TempPath) == std::vector<std::string>{"db.pdb", "lng", "lng\\ENU.lng"});
  run.Watcher.Stop();
  CHECK(run.Watcher.Records().empty());
}
