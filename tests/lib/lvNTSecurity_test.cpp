/*
 * Tests the NT security unit against the system's own view of the same things. Helpers read the
 * process token's groups and the text form of SIDs through advapi32, and read the import table of
 * program files from their bytes; the results are compared with what the unit reports. Cases cover
 * packing SIDs into 32-bit values, the Administrators check on a full token and on a deny-only
 * token, and the 9x and NT answers when advapi32 is missing or lacks its entry points. Others
 * check for leaked handles and that the probe binds the security functions at run time rather than
 * importing them.
 */
#include <doctest/doctest.h>
#include <windows.h>
// after windows.h, which it needs
#include <sddl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/lvNTSecurity.h"
#include "support/TestProcess.h"

namespace {

// The test's own look at SIDs and tokens goes to advapi32 directly, apart from the unit.
std::string SidText(PSID sid)
{
  // ConvertSidToStringSidA allocates the text with LocalAlloc, so it is copied into a std::string
  // before LocalFree releases it.
  char* text = nullptr;
  REQUIRE(ConvertSidToStringSidA(sid, &text));
  std::string result = text;
  LocalFree(text);
  return result;
}

// One token group: the SID in its "S-1-..." text form, so tests can compare it as a string, and
// the raw SE_GROUP_* attribute bits.
struct TGroup {
  std::string Sid;
  DWORD Attributes;
};

std::vector<TGroup> GroupsOf(HANDLE token)
{
  DWORD size = 0;
  // The first call passes no buffer and is expected to fail; it only reports the size needed,
  // which is why its result is not checked.
  GetTokenInformation(token, TokenGroups, nullptr, 0, &size);
  REQUIRE(size >= sizeof(TOKEN_GROUPS));
  std::vector<unsigned char> buffer(size);
  REQUIRE(GetTokenInformation(token, TokenGroups, buffer.data(), size, &size));
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
  std::vector<TGroup> result;
  // Groups is declared as a one-element array, so entries past the first are reached through a
  // pointer to the first element rather than by indexing the declared array.
  for (DWORD i = 0; i < groups->GroupCount; ++i)
    result.push_back({SidText((&groups->Groups[0])[i].Sid), (&groups->Groups[0])[i].Attributes});
  return result;
}

// Opens this process's token with the given access; the caller must close the handle.
HANDLE OpenOwnToken(DWORD access)
{
  HANDLE token = nullptr;
  REQUIRE(OpenProcessToken(GetCurrentProcess(), access, &token));
  return token;
}

// Wine hands out the lowest free handle slots: handles left open by the code under
// test push the highest of a batch of new handles up.
uintptr_t HighestNewHandle()
{
  std::vector<HANDLE> events;
  for (int i = 0; i < 256; ++i) {
    events.push_back(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    REQUIRE(events.back());
  }
  uintptr_t highest = 0;
  // Every event is closed again, so the next call starts from the same free slots and returns the
  // same highest value unless a handle was left open in between.
  for (HANDLE event : events) {
    highest = std::max(highest, reinterpret_cast<uintptr_t>(event));
    CloseHandle(event);
  }
  return highest;
}

// Names imported by a program file, as "library!function" with the library in lower case.
std::set<std::string> ImportsOf(const std::string& path)
{
  // The whole file is read into a string; read() copies a fixed-size structure from an offset and
  // fails the test rather than reading past the end.
  std::string image = ReadTextFile(path);
  auto read = [&](size_t offset, void* into, size_t size) {
    REQUIRE(offset + size <= image.size());
    std::memcpy(into, image.data() + offset, size);
  };
  // Reads a NUL-terminated name; a name that runs to the end of the file still stops at the
  // string's own terminator.
  auto text = [&](size_t offset) {
    REQUIRE(offset < image.size());
    return std::string(image.c_str() + offset);
  };
  IMAGE_DOS_HEADER dos;
  read(0, &dos, sizeof dos);
  REQUIRE(dos.e_magic == IMAGE_DOS_SIGNATURE);
  // Only the 32-bit header layout is read, so the image is taken to be a 32-bit program.
  IMAGE_NT_HEADERS32 nt;
  read(static_cast<size_t>(dos.e_lfanew), &nt, sizeof nt);
  REQUIRE(nt.Signature == IMAGE_NT_SIGNATURE);
  // The section table follows the optional header, whose length comes from SizeOfOptionalHeader
  // rather than from sizeof, since the header's size can vary.
  size_t sectionsAt = static_cast<size_t>(dos.e_lfanew) + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
                      nt.FileHeader.SizeOfOptionalHeader;
  std::vector<IMAGE_SECTION_HEADER> sections(nt.FileHeader.NumberOfSections);
  for (size_t i = 0; i < sections.size(); ++i)
    read(sectionsAt + i * sizeof(IMAGE_SECTION_HEADER), &sections[i], sizeof(IMAGE_SECTION_HEADER));
  // Turns an RVA into a file offset through the section that contains it; the larger of virtual
  // and raw size is taken as its extent. For example, with VirtualAddress 0x2000 and
  // PointerToRawData 0x600, RVA 0x2010 maps to offset 0x610.
  auto fileOffset = [&](DWORD rva) -> size_t {
    for (const auto& section : sections) {
      DWORD extent = std::max(section.Misc.VirtualSize, section.SizeOfRawData);
      if (rva >= section.VirtualAddress && rva < section.VirtualAddress + extent)
        return section.PointerToRawData + (rva - section.VirtualAddress);
    }
    // FAIL stops the test case, so the return is never reached.
    FAIL("address outside every section: " << rva);
    return 0;
  };
  std::set<std::string> imports;
  DWORD directory = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
  REQUIRE(directory != 0);
  // The import descriptors form an array ended by an entry whose Name is zero.
  for (size_t at = fileOffset(directory);; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    IMAGE_IMPORT_DESCRIPTOR entry;
    read(at, &entry, sizeof entry);
    if (entry.Name == 0) break;
    std::string library = text(fileOffset(entry.Name));
    // Only ASCII capitals are lowered, so "KERNEL32.dll" becomes "kernel32.dll" and matches the
    // "kernel32.dll!" keys the tests look for.
    std::transform(library.begin(), library.end(), library.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    // When there is no lookup table (OriginalFirstThunk is zero), FirstThunk is read instead; in
    // the file on disk both list the same entries.
    DWORD thunks = entry.OriginalFirstThunk ? entry.OriginalFirstThunk : entry.FirstThunk;
    for (size_t thunkAt = fileOffset(thunks);; thunkAt += sizeof(DWORD)) {
      DWORD thunk;
      read(thunkAt, &thunk, sizeof thunk);
      if (thunk == 0) break;
      // Ordinal imports carry no name and are skipped. A name entry points at a two-byte hint
      // followed by the name, hence the +2.
      if (!(thunk & IMAGE_ORDINAL_FLAG32)) imports.insert(library + "!" + text(fileOffset(thunk) + 2));
    }
  }
  return imports;
}

std::string ModulePath()
{
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A length equal to MAX_PATH means the path was cut short, so it must be strictly less.
  REQUIRE((length > 0 && length < MAX_PATH));
  return path;
}

// Runs the probe, under `token` when given, and returns what it wrote.
std::string RunProbe(const std::string& folder, const std::string& name, HANDLE token = nullptr)
{
  // The probe gets the output file's path as its only argument and writes its answer there.
  std::string output = folder + "\\" + name + ".txt";
  std::string bin = EnvOrFail("TARVEX_BIN");
  std::string command = "\"" + bin + "\\ntsecurity_probe.exe\" " + output;
  if (!token) {
    REQUIRE(RunProgram(command) == 0);
  } else {
    // Without inherited handles or a desktop setting, the child starts with default startup
    // information. command.data() is passed because CreateProcess may write into the command-line
    // buffer.
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    REQUIRE_MESSAGE(CreateProcessAsUserA(token, nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                         nullptr, &startup, &process),
                    "cannot start: " << command);
    DWORD waited = WaitForSingleObject(process.hProcess, 60000);
    // After 60 seconds a hung probe is killed with code 99, so the handles can still be closed and
    // the checks below report the failure.
    if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
    DWORD exitCode = 99;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // The REQUIREs come only after both handles are closed, because a failing REQUIRE would leave
    // the function early.
    REQUIRE(waited == WAIT_OBJECT_0);
    REQUIRE(exitCode == 0);
  }
  return ReadTextFile(output);
}

}  // namespace

TEST_CASE("packed values describe the authority and up to two sub-authorities")
{
  // The low byte is the authority, the next byte the first sub-authority and the top 16 bits the
  // second: for 5, 32, 544 that is 0x0220 << 16 | 0x20 << 8 | 5 = 0x02202005, which is 35659781.
  CHECK(AdministratorsSid == 35659781u);
  CHECK(PackedSid(5, 32, 544) == 0x02202005u);
  CHECK(PackedSid(1, 0) == 0x00000001u);
  CHECK(PackedSid(5, 18) == 0x00001205u);
  CHECK(PackedSid(255, 255, 65535) == 0xFFFFFFFFu);
  CHECK(PackedSid(0, 0, 1) == 0x00010000u);
}

TEST_CASE("CreateWellKnownSid builds the SID a packed value describes")
{
  struct {
    uint32_t Packed;
    const char* Sid;
    int SubAuthorities;
  } const cases[] = {
      {35659781u, "S-1-5-32-544", 2},         // Administrators
      {0x02212005u, "S-1-5-32-545", 2},       // Users
      {0x00000001u, "S-1-1-0", 1},            // Everyone
      {0x00000003u, "S-1-3-0", 1},            // Creator owner
      {0x00000405u, "S-1-5-4", 1},            // Interactive
      {0x00001205u, "S-1-5-18", 1},           // Local system
      {0x00000000u, "S-1-0-0", 1},            // Null
      {0x00010000u, "S-1-0-0-1", 2},          // second sub-authority alone still makes two
      {0xFFFFFFFFu, "S-1-255-255-65535", 2},  // every field at its widest
      {0x12345678u, "S-1-120-86-4660", 2},
  };
  // Worked row: 0x12345678 gives authority 0x78 = 120, first sub-authority 0x56 = 86 and second
  // 0x1234 = 4660, so "S-1-120-86-4660". A nonzero top half alone gives two sub-authorities, as in
  // 0x00010000 -> "S-1-0-0-1".
  for (const auto& c : cases) {
    CAPTURE(c.Sid);
    TSid sid = CreateWellKnownSid(c.Packed);
    REQUIRE(sid);
    CHECK(IsValidSid(sid.get()));
    CHECK(SidText(sid.get()) == c.Sid);
    CHECK(*GetSidSubAuthorityCount(sid.get()) == c.SubAuthorities);
    // The length must match exactly the count of sub-authorities, so a SID with extra unused room
    // fails here.
    CHECK(GetLengthSid(sid.get()) == GetSidLengthRequired(static_cast<UCHAR>(c.SubAuthorities)));
    const SID_IDENTIFIER_AUTHORITY* authority = GetSidIdentifierAuthority(sid.get());
    // The six-byte identifier authority is stored high byte first, so only its last byte holds the
    // packed authority and the other five must stay zero.
    for (int i = 0; i < 5; ++i) CHECK(authority->Value[i] == 0);
    CHECK(authority->Value[5] == (c.Packed & 0xFF));
  }
}

TEST_CASE("the Administrators SID equals the one Windows builds")
{
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID expected = nullptr;
  REQUIRE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                   0, &expected));
  TSid sid = CreateWellKnownSid(AdministratorsSid);
  CHECK(EqualSid(sid.get(), expected));
  // The Users SID differs only in its second sub-authority; comparing it with the expected SID
  // guards against an EqualSid that would match anything.
  TSid users = CreateWellKnownSid(PackedSid(5, 32, 545));
  CHECK_FALSE(EqualSid(users.get(), expected));
  FreeSid(expected);
}

TEST_CASE("on the NT platform the unit binds advapi32 and reads the process token")
{
  // The test prefix reports Windows XP; Wine's user is an administrator.
  CHECK(SecurityFunctions().Loaded());

  HANDLE token = OpenOwnToken(TOKEN_QUERY);
  std::vector<TGroup> groups = GroupsOf(token);
  CloseHandle(token);
  auto admin = std::find_if(groups.begin(), groups.end(), [](const TGroup& g) { return g.Sid == "S-1-5-32-544"; });
  // The helper goes straight to advapi32, so these checks test the environment the unit runs in,
  // not the unit itself.
  REQUIRE(admin != groups.end());
  // The group sits after others: the answer must come from the whole list.
  REQUIRE(admin != groups.begin());

  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  REQUIRE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                   0, &administrators));
  BOOL member = FALSE;
  // A null token makes CheckTokenMembership use the calling thread's or process's token,
  // confirming the user really is an administrator before the unit is asked.
  REQUIRE(CheckTokenMembership(nullptr, administrators, &member));
  FreeSid(administrators);
  REQUIRE(member);
  CHECK(IsUserAdmin());
}

TEST_CASE("asking leaves no handle open")
{
  // Forty calls run between two samples of the highest new handle; an unchanged value means none
  // of the calls left a handle open.
  uintptr_t before = HighestNewHandle();
  for (int i = 0; i < 20; ++i) REQUIRE(IsUserAdmin());
  for (int i = 0; i < 20; ++i) REQUIRE(CreateWellKnownSid(AdministratorsSid));
  CHECK(HighestNewHandle() == before);
}

TEST_CASE("without the security functions 9x answers yes, NT answers no, and no SID is made")
{
  std::string probeDll = EnvOrFail("TARVEX_BIN") + "\\probe_dll.dll";
  struct {
    const char* Name;
    bool NtPlatform;
    std::string Library;
    bool Loaded;
    bool Admin;
  } const cases[] = {
      {"9x, library present", false, "advapi32.dll", false, true},
      {"9x, library missing", false, "tarvex_missing_library.dll", false, true},
      {"NT, library missing", true, "tarvex_missing_library.dll", false, false},
      {"NT, library without the entry points", true, probeDll, false, false},
      {"NT, advapi32", true, "advapi32.dll", true, true},
  };
  for (const auto& c : cases) {
    CAPTURE(c.Name);
    // Each row builds its own instance from a platform flag and a library name, apart from the
    // shared SecurityFunctions(). The 9x rows answer yes and stay unloaded even when advapi32 is
    // present.
    TlvSecurityFunctions functions(c.NtPlatform, c.Library.c_str());
    CHECK(functions.Loaded() == c.Loaded);
    CHECK(functions.IsUserAdmin() == c.Admin);
    if (c.Loaded) {
      TSid sid = functions.CreateWellKnownSid(AdministratorsSid);
      CHECK(SidText(sid.get()) == "S-1-5-32-544");
    } else {
      // On any unloaded instance, creating a SID throws ESecurityError with this exact message
      // instead of returning an empty SID.
      CHECK_THROWS_WITH_AS(functions.CreateWellKnownSid(AdministratorsSid), "AdvApi32.dll not loaded",
                           ESecurityError);
    }
  }
  // A library that cannot serve is not kept loaded.
  CHECK(GetModuleHandleA(probeDll.c_str()) == nullptr);
}

TEST_CASE("programs see the answer of the Windows version reported to them")
{
  std::string folder = MakeTestFolder("ntsecurity-versions");
  // A setting left behind by an interrupted run would stand in for the prefix's own.
  RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Wine\\AppDefaults\\ntsecurity_probe.exe");
  struct {
    const char* Version;
    const char* Expected;
  } const cases[] = {
      {"", "1|1|created"},
      {"win95", "1|0|AdvApi32.dll not loaded"},
      {"win98", "1|0|AdvApi32.dll not loaded"},
      {"winme", "1|0|AdvApi32.dll not loaded"},
      {"nt40", "1|1|created"},
      {"win2k", "1|1|created"},
      {"winxp", "1|1|created"},
  };
  for (const auto& c : cases) {
    CAPTURE(c.Version);
    std::optional<TReportedWindowsVersion> reported;
    // An empty version sets nothing, so the probe sees the prefix's own version. The object lives
    // for one iteration only, so each row starts from the prefix default.
    if (*c.Version) reported.emplace("ntsecurity_probe.exe", c.Version);
    CHECK(RunProbe(folder, std::string("version-") + c.Version) == c.Expected);
  }
}

TEST_CASE("a token that keeps the Administrators group only to deny access is no administrator")
{
  std::string folder = MakeTestFolder("ntsecurity-restricted");
  // restricted is a raw copy of the handle that limited owns, usable only while limited is in
  // scope.
  TKernelHandle limited = LimitedUserToken();
  HANDLE restricted = limited.Get();

  // The group is still listed, so the test tells "deny only" apart from "absent".
  std::vector<TGroup> groups = GroupsOf(restricted);
  auto admin = std::find_if(groups.begin(), groups.end(), [](const TGroup& g) { return g.Sid == "S-1-5-32-544"; });
  REQUIRE(admin != groups.end());
  // The group is present but only for deny checks, so a check that merely looks for the SID in the
  // token would wrongly say yes.
  REQUIRE((admin->Attributes & SE_GROUP_USE_FOR_DENY_ONLY));

  struct {
    const char* Version;
    const char* Expected;
  } const cases[] = {
      {"winxp", "0|1|created"},
      {"win2k", "0|1|created"},
      {"win98", "1|0|AdvApi32.dll not loaded"},  // 9x has no tokens to ask
  };
  // The NT rows differ from the unrestricted run only in the first field, the administrator
  // answer; the 9x row is unchanged, because that answer never depends on a token.
  for (const auto& c : cases) {
    CAPTURE(c.Version);
    TReportedWindowsVersion reported("ntsecurity_probe.exe", c.Version);
    CHECK(RunProbe(folder, std::string("restricted-") + c.Version, restricted) == c.Expected);
  }
}

TEST_CASE("the security functions are bound at run time, not imported")
{
  const char* const bound[] = {"AllocateAndInitializeSid", "EqualSid", "OpenProcessToken", "GetTokenInformation",
                               "FreeSid"};
  std::set<std::string> probe = ImportsOf(EnvOrFail("TARVEX_BIN") + "\\ntsecurity_probe.exe");
  // The reader sees imports: the probe asks the version, and this test imports the functions itself.
  REQUIRE(probe.count("kernel32.dll!GetVersionExA") == 1);
  std::set<std::string> self = ImportsOf(ModulePath());
  for (const char* name : bound) {
    CAPTURE(name);
    // The test program imports these functions itself, which shows the reader finds advapi32
    // entries under exactly these names.
    REQUIRE(self.count(std::string("advapi32.dll!") + name) == 1);
    // Only the part after '!' is compared, so importing the function from any library counts; each
    // entry holds a '!' because ImportsOf builds it that way.
    CHECK(std::none_of(probe.begin(), probe.end(),
                       [&](const std::string& import) { return import.substr(import.find('!') + 1) == name; }));
  }
}
