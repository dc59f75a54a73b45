/*
 * Checks that registry, ini, predefined-folder and environment variables of the main database take
 * their values from the real Windows registry, real ini files, the shell and the process
 * environment. The helpers in the anonymous namespace set up real state and undo it in their
 * destructors: scratch HKCU keys, temporary or changed HKLM keys and values, process environment
 * variables and the installed variable sources. Each test loads a database from inline XML, adds
 * or defines variables, and then compares the raw stored value (VariableValue, Value) with the
 * expanded one (GetVariable, ExpandVars). The machine tests write under HKEY_LOCAL_MACHINE, and
 * their REQUIREs fail when the process cannot.
 */
#include <doctest/doctest.h>

#include "database/DbTestSupport.h"
#include "database/KVPredefined.h"
#include "database/KVServices.h"
#include "lib/lvFileUtils.h"
#include "lib/lvIniFile.h"
#include "lib/lvStrUtils.h"
#include "support/TestProcess.h"

#include <windows.h>
#include <shlobj.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Parent of every scratch key. Each test removes only its own subtree, so this parent goes away
// only once it is empty.
const char* const TestsKey = "Software\\TarvexTests";

// A test's own key under HKCU\Software\TarvexTests, removed with everything in it.
class TScratchKey {
public:
  explicit TScratchKey(const std::string& test) : subKey_(std::string(TestsKey) + "\\" + test)
  {
    // Clears whatever a previous run left behind, so each test starts from an empty key.
    DeleteRegistryTree(HKEY_CURRENT_USER, subKey_);
  }
  ~TScratchKey()
  {
    // The own subtree goes first, so that the parent below can be empty when its deletion is
    // tried; neither status is checked.
    DeleteRegistryTree(HKEY_CURRENT_USER, subKey_);
    RegDeleteKeyA(HKEY_CURRENT_USER, TestsKey);  // refused while another test's key is there
  }
  TScratchKey(const TScratchKey&) = delete;
  TScratchKey& operator=(const TScratchKey&) = delete;
  const std::string& SubKey() const { return subKey_; }

private:
  std::string subKey_;
};

// Creates the key, along with any missing parents, and stores the bytes under the given type. The
// key is closed before the second REQUIRE, so a failed write, which throws, does not leak the
// handle.
void RawWrite(HKEY root, const std::string& subKey, const std::string& name, DWORD type, const void* data,
              DWORD size)
{
  HKEY key;
  REQUIRE(RegCreateKeyExA(root, subKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) ==
          ERROR_SUCCESS);
  const LONG status = RegSetValueExA(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
  REQUIRE(status == ERROR_SUCCESS);
}

void RawWriteString(HKEY root, const std::string& subKey, const std::string& name, const std::string& text,
                    DWORD type = REG_SZ)
{
  // The size counts the terminating null, as registry strings store it; an empty text writes one
  // byte.
  RawWrite(root, subKey, name, type, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

// Returns nullopt when the key cannot be opened, the value is missing or longer than the buffer,
// or its type is not a string; REG_EXPAND_SZ comes back unexpanded.
std::optional<std::string> RawReadString(HKEY root, const std::string& subKey, const std::string& name)
{
  HKEY key;
  if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return std::nullopt;
  char buffer[2048] = "";
  // One byte short of the buffer, so the zero that initialisation put in the last byte always
  // terminates the text.
  DWORD size = sizeof buffer - 1;
  DWORD type = 0;
  const LONG status = RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
    return std::nullopt;
  return std::string(buffer);
}

bool KeyExists(HKEY root, const std::string& subKey)
{
  HKEY key;
  if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

// A machine key the prefix does not have, made for one test and removed after it.
class TTemporaryMachineKey {
public:
  explicit TTemporaryMachineKey(const std::string& subKey) : subKey_(subKey)
  {
    // Refuses to run when the key already exists, so that the destructor only ever deletes a key
    // this object brought in.
    REQUIRE_MESSAGE(!KeyExists(HKEY_LOCAL_MACHINE, subKey_), "the prefix already has HKLM\\" << subKey_);
  }
  ~TTemporaryMachineKey() { DeleteRegistryTree(HKEY_LOCAL_MACHINE, subKey_); }
  TTemporaryMachineKey(const TTemporaryMachineKey&) = delete;
  TTemporaryMachineKey& operator=(const TTemporaryMachineKey&) = delete;

private:
  std::string subKey_;
};

// A machine value changed for one test and put back as it was (or removed) after it.
class TChangedMachineValue {
public:
  // Records whether the key existed and, if so, the old value's type and bytes: the first query
  // with no buffer gets the size, and the second reads into it. Then it writes the new string,
  // creating the key if needed.
  TChangedMachineValue(const std::string& subKey, const std::string& name, const std::string& value)
      : subKey_(subKey), name_(name)
  {
    keyExisted_ = KeyExists(HKEY_LOCAL_MACHINE, subKey_);
    HKEY key;
    if (keyExisted_ && RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey_.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
      DWORD size = 0;
      if (RegQueryValueExA(key, name_.c_str(), nullptr, &type_, nullptr, &size) == ERROR_SUCCESS) {
        old_.resize(size);
        // hadValue_ is true only when both queries succeed; otherwise the destructor deletes the
        // value instead of restoring it.
        hadValue_ = RegQueryValueExA(key, name_.c_str(), nullptr, &type_, old_.data(), &size) == ERROR_SUCCESS;
      }
      RegCloseKey(key);
    }
    RawWriteString(HKEY_LOCAL_MACHINE, subKey_, name_, value);
  }
  ~TChangedMachineValue()
  {
    // The key was created here, so its whole tree goes, including anything a test wrote below it.
    if (!keyExisted_) {
      DeleteRegistryTree(HKEY_LOCAL_MACHINE, subKey_);
      return;
    }
    HKEY key;
    // If the key can no longer be opened for writing, nothing is restored.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey_.c_str(), 0, KEY_WRITE, &key) != ERROR_SUCCESS)
      return;
    if (hadValue_)
      RegSetValueExA(key, name_.c_str(), 0, type_, old_.data(), static_cast<DWORD>(old_.size()));
    else
      RegDeleteValueA(key, name_.c_str());
    RegCloseKey(key);
  }
  TChangedMachineValue(const TChangedMachineValue&) = delete;
  TChangedMachineValue& operator=(const TChangedMachineValue&) = delete;

private:
  std::string subKey_;
  std::string name_;
  bool keyExisted_ = false;
  bool hadValue_ = false;
  DWORD type_ = 0;
  std::vector<BYTE> old_;
};

// Sets a process environment variable for its lifetime. The destructor deletes it rather than
// restoring an earlier value. Only the pointer is kept, so the name must outlive the object; the
// tests pass string literals.
class TEnvVar {
public:
  TEnvVar(const char* name, const std::string& value) : name_(name)
  {
    REQUIRE(SetEnvironmentVariableA(name, value.c_str()));
  }
  ~TEnvVar() { SetEnvironmentVariableA(name_, nullptr); }
  TEnvVar(const TEnvVar&) = delete;
  TEnvVar& operator=(const TEnvVar&) = delete;

private:
  const char* name_;
};

// Empty on failure, which the caller's CHECK catches. The trailing backslash is dropped to match
// the stored folders.
std::string ShellFolder(int csidl)
{
  char path[MAX_PATH] = "";
  if (!SHGetSpecialFolderPathA(nullptr, path, csidl, FALSE))
    return {};
  return ExcludeTrailingBackslash(path);
}

// Fails the test when the variable is missing. The Predefined flag is only a CHECK, so the raw,
// unexpanded value is still returned for comparison.
std::string Value(TkvMainDatabase& db, const std::string& name)
{
  const TkvVariable* v = db.Variables->FindParam(name);
  REQUIRE_MESSAGE(v != nullptr, "no variable " << name);
  CHECK_MESSAGE(v->Predefined, name << " is not marked predefined");
  return v->Value;
}

// Installs the variable sources for one scope. The destructor puts default sources back and
// releases the ini files, so that later tests see neither.
struct TSourcesInstalled {
  TSourcesInstalled() { InstallVariableSources(); }
  ~TSourcesInstalled()
  {
    SetVariableSources(TkvVariableSources());
    ReleaseAllIniFiles();
  }
};

}  // namespace

TEST_CASE("registry variables read string values of the real registry")
{
  TScratchKey scratch("dbvars");
  TSourcesInstalled sources;
  const std::string key = scratch.SubKey();
  // The stored text keeps %Base% raw; only GetVariable at the end expands it.
  RawWriteString(HKEY_CURRENT_USER, key, "Str", "%Base%\\from-registry");
  RawWriteString(HKEY_CURRENT_USER, key, "Expandable", "%SystemRoot%\\x", REG_EXPAND_SZ);
  RawWriteString(HKEY_CURRENT_USER, key, "Empty", "");
  // An empty name writes the key's default value.
  RawWriteString(HKEY_CURRENT_USER, key, "", "default value");
  const DWORD number = 7;
  RawWrite(HKEY_CURRENT_USER, key, "Number", REG_DWORD, &number, sizeof number);

  // Scratch holds the key path, so the cases can name the key through %Scratch% and show that
  // RegKey is expanded.
  auto db = LoadMainDatabase("<setup><variables><var name=\"Base\" value=\"B\"/><var name=\"Scratch\" value=\"" +
                             XmlEscape(key) + "\"/></variables></setup>");
  struct TCase {
    std::string Key;
    std::string Param;
    std::string Expected;  // raw, before GetVariable expands it
  };
  // Both HKCU and HKEY_CURRENT_USER are accepted, and "str" finds "Str". An existing empty value
  // yields "", not the fallback. A DWORD value, a missing value and a missing key all yield
  // DefValue.
  const std::vector<TCase> cases = {
      {"HKCU\\%Scratch%", "Str", "%Base%\\from-registry"},
      {"HKEY_CURRENT_USER\\" + key, "str", "%Base%\\from-registry"},
      {"HKCU\\%Scratch%", "Expandable", "%SystemRoot%\\x"},
      {"HKCU\\%Scratch%", "Empty", ""},
      {"HKCU\\%Scratch%", "", "default value"},
      {"HKCU\\%Scratch%", "Number", "fallback"},
      {"HKCU\\%Scratch%", "Missing", "fallback"},
      {"HKCU\\%Scratch%\\NoSuchKey", "Str", "fallback"},
  };
  for (const TCase& c : cases) {
    CAPTURE(c.Key);
    CAPTURE(c.Param);
    // Each case adds a fresh variable named Reg and removes it afterwards, so at most one Reg is
    // in the list at a time.
    auto v = TXMLObject::Create<TkvVariable>(db->Variables.get());
    v->Name = "Reg";
    v->VarType = TkvVarType::vtReg;
    v->RegKey = c.Key;
    v->RegParam = c.Param;
    v->DefValue = "fallback";
    // The pointer is taken before the move, because v is empty after Add.
    const TkvVariable* added = v.get();
    db->Variables->Add(std::move(v));
    CHECK(VariableValue(*added) == c.Expected);
    db->Variables->Remove(added);
  }
  // Reg is made through SetParam and then turned into a registry variable, so GetVariable's full
  // path expands both the key and the value read: "%Base%\from-registry" becomes
  // "B\from-registry".
  db->Variables->SetParam("Reg", "");
  TkvVariable* reg = db->Variables->FindParam("Reg");
  reg->VarType = TkvVarType::vtReg;
  reg->RegKey = "HKCU\\%Scratch%";
  reg->RegParam = "Str";
  CHECK(GetVariable(db.get(), "Reg", "") == "B\\from-registry");
}

TEST_CASE("ini variables read entries of real ini files")
{
  const std::string folder = MakeTestFolder("dbvars-ini");
  // CRLF lines with two sections. Lang's raw text holds %Base%, and Empty has no value.
  WriteTextFile(folder + "\\app.ini", "[Main]\r\nLang=%Base%-en\r\nEmpty=\r\n[Other]\r\nKey=2\r\n");
  TSourcesInstalled sources;
  auto db = LoadMainDatabase("<setup><variables><var name=\"Base\" value=\"B\"/><var name=\"Folder\" value=\"" +
                             XmlEscape(folder) + "\"/></variables></setup>");
  struct TCase {
    std::string File;
    std::string Section;
    std::string Key;
    std::string Expected;
  };
  // File, section and key names match regardless of case. A missing key, section or file, or an
  // empty file name, gives DefValue.
  const std::vector<TCase> cases = {
      {"%Folder%\\app.ini", "Main", "Lang", "%Base%-en"},
      {"%Folder%\\APP.INI", "main", "LANG", "%Base%-en"},
      {"%Folder%\\app.ini", "Main", "Empty", ""},
      {"%Folder%\\app.ini", "Other", "Key", "2"},
      {"%Folder%\\app.ini", "Main", "Key", "fallback"},
      {"%Folder%\\app.ini", "None", "Lang", "fallback"},
      {"%Folder%\\missing.ini", "Main", "Lang", "fallback"},
      {"", "Main", "Lang", "fallback"},
  };
  for (const TCase& c : cases) {
    CAPTURE(c.File);
    CAPTURE(c.Section);
    CAPTURE(c.Key);
    auto v = TXMLObject::Create<TkvVariable>(db->Variables.get());
    v->Name = "Ini";
    v->VarType = TkvVarType::vtIni;
    v->IniFile = c.File;
    v->IniSection = c.Section;
    v->IniParam = c.Key;
    v->DefValue = "fallback";
    const TkvVariable* added = v.get();
    db->Variables->Add(std::move(v));
    CHECK(VariableValue(*added) == c.Expected);
    // Only found entries are also checked expanded; ReplaceAll stands in for expanding %Base% to
    // B.
    if (c.Expected != "fallback")
      CHECK(GetVariable(db.get(), "Ini", "") == ReplaceAll(c.Expected, "%Base%", "B"));
    db->Variables->Remove(added);
  }
  // Released here because the destructor of sources runs only after DeleteFolder.
  ReleaseAllIniFiles();
  DeleteFolder(folder, true);
}

TEST_CASE("predefined folders come from the system, the shell and the registry")
{
  // Windows and Mine come from the package, before any predefined folder exists.
  auto db = LoadMainDatabase(
      "<setup><variables><var name=\"Windows\" value=\"package's own\"/><var name=\"Mine\" value=\"1\"/>"
      "</variables></setup>");
  DefinePredefinedFolders(*db);

  // Expected names after the package's two variables. Windows is missing from this list because it
  // takes over the package's slot at index 0.
  const std::vector<std::string> order = {
      "BootDrive", "System", "Desktop", "Fonts", "NetHood", "Personal", "ProgramsMenu", "Recent",
      "SendTo", "StartMenu", "StartupMenu", "Templates", "CommonStartMenu", "CommonProgramsMenu",
      "CommonStartupMenu", "CommonDesktop", "ProgramFiles", "CommonFiles", "ApplicationData", "Office97",
      "Office2000", "BDE", "Delphi", "Date", "IIS-WWWRoot", "IIS-Scripts"};
  std::vector<std::string> names;
  // Starts at 2 to skip Windows and Mine.
  for (int i = 2; i < db->Variables->Count(); ++i)
    names.push_back(db->Variables->Items(i)->Name);
  CHECK(names == order);
  CHECK(db->Variables->Items(0)->Name == "Windows");  // replaced where it was
  CHECK_FALSE(db->Variables->FindParam("Mine")->Predefined);

  char buffer[MAX_PATH];
  GetWindowsDirectoryA(buffer, MAX_PATH);
  // The system directory replaces the package's "package's own" text.
  CHECK(Value(*db, "Windows") == ExcludeTrailingBackslash(buffer));
  GetSystemDirectoryA(buffer, MAX_PATH);
  CHECK(Value(*db, "System") == ExcludeTrailingBackslash(buffer));

  struct TShellCase {
    const char* Name;
    int Folder;
  };
  const std::vector<TShellCase> shell = {
      {"Desktop", CSIDL_DESKTOPDIRECTORY}, {"Fonts", CSIDL_FONTS},
      {"NetHood", CSIDL_NETHOOD},          {"Personal", CSIDL_PERSONAL},
      {"ProgramsMenu", CSIDL_PROGRAMS},    {"Recent", CSIDL_RECENT},
      {"SendTo", CSIDL_SENDTO},            {"StartMenu", CSIDL_STARTMENU},
      {"StartupMenu", CSIDL_STARTUP},      {"Templates", CSIDL_TEMPLATES},
      {"CommonStartMenu", CSIDL_COMMON_STARTMENU}, {"CommonProgramsMenu", CSIDL_COMMON_PROGRAMS},
      {"CommonStartupMenu", CSIDL_COMMON_STARTUP}, {"CommonDesktop", CSIDL_COMMON_DESKTOPDIRECTORY},
  };
  // Each shell folder must equal what SHGetSpecialFolderPathA reports for its CSIDL.
  for (const TShellCase& s : shell) {
    CAPTURE(s.Name);
    const std::string expected = ShellFolder(s.Folder);
    CHECK(!expected.empty());
    CHECK(Value(*db, s.Name) == expected);
  }

  const std::string currentVersion = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
  const std::optional<std::string> programFiles =
      RawReadString(HKEY_LOCAL_MACHINE, currentVersion, "ProgramFilesDir");
  REQUIRE(programFiles.has_value());
  CHECK(Value(*db, "ProgramFiles") == ExcludeTrailingBackslash(*programFiles));
  const std::optional<std::string> appData = RawReadString(
      HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "AppData");
  REQUIRE(appData.has_value());
  CHECK(Value(*db, "ApplicationData") == ExcludeTrailingBackslash(*appData));

  // BootDrive is the first two characters of BootDir, so "C:\" gives "C:".
  const std::optional<std::string> bootDir = RawReadString(HKEY_LOCAL_MACHINE, currentVersion + "\\Setup", "BootDir");
  REQUIRE(bootDir.has_value());
  REQUIRE(bootDir->size() >= 2);
  CHECK(Value(*db, "BootDrive") == bootDir->substr(0, 2));

  // Absent in the prefix: the defaults, stored unexpanded and expanded on use.
  CHECK(Value(*db, "Office97") == "%ProgramFiles%\\Microsoft Office\\Office");
  // Office97 is stored with %ProgramFiles% and expands through the registry value read above.
  CHECK(GetVariable(db.get(), "Office97", "") == *programFiles + "\\Microsoft Office\\Office");
  CHECK(Value(*db, "BDE") == "%CommonFiles%\\Borland Shared\\BDE");
  CHECK(Value(*db, "Delphi") == "C:");
  CHECK(Value(*db, "IIS-WWWRoot") == "%BootDrive%\\wwwroot");
  CHECK(Value(*db, "IIS-Scripts") == "%IIS-WWWRoot%\\scripts");
  // The expansion goes two levels deep: IIS-Scripts uses IIS-WWWRoot, which uses BootDrive.
  CHECK(GetVariable(db.get(), "IIS-Scripts", "") == bootDir->substr(0, 2) + "\\wwwroot\\scripts");

  SYSTEMTIME now;
  GetLocalTime(&now);
  char separator[8] = "";
  REQUIRE(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDATE, separator, sizeof separator) > 0);
  char date[32];
  // Month and day with two digits and the year with four, joined by the user's locale date
  // separator.
  wsprintfA(date, "%02u%s%02u%s%04u", now.wMonth, separator, now.wDay, separator, now.wYear);
  CHECK(Value(*db, "Date") == date);
}

TEST_CASE("predefined folders from machine values: boot drive, BDE, Delphi, IIS")
{
  // BootDir "D:\" must give "D:".
  TChangedMachineValue bootDir("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup", "BootDir", "D:\\");
  // Only the first entry of the path list counts, without its trailing backslash:
  // "C:\BDE\;C:\Other" gives "C:\BDE".
  TChangedMachineValue bde("SOFTWARE\\Borland\\Database Engine", "DLLPATH", "C:\\BDE\\;C:\\Other");
  // The Delphi key is new, with version keys 7.0, 5.0 and 10.0; 10.0 has no RootDir. The expected
  // values fit the version whose name sorts last as text being chosen: "7.0" here, and later
  // "8.0".
  TTemporaryMachineKey delphi("SOFTWARE\\Borland\\Delphi");
  RawWriteString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Borland\\Delphi\\7.0", "RootDir", "C:\\D7");
  RawWriteString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Borland\\Delphi\\5.0", "RootDir", "C:\\D5");
  RawWriteString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Borland\\Delphi\\10.0", "Other", "x");
  TTemporaryMachineKey w3svc("SYSTEM\\CurrentControlSet\\Services\\W3SVC");
  // The "/" virtual root holds the folder before the first comma; "E:\Inetpub\wwwroot\,,201" must
  // give "E:\Inetpub\wwwroot".
  RawWriteString(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\W3SVC\\Parameters\\Virtual Roots", "/",
                 "E:\\Inetpub\\wwwroot\\,,201");

  auto db = LoadMainDatabase("<setup/>");
  DefinePredefinedFolders(*db);
  CHECK(Value(*db, "BootDrive") == "D:");
  CHECK(Value(*db, "BDE") == "C:\\BDE");
  CHECK(Value(*db, "Delphi") == "C:\\D7\\7.0");
  CHECK(Value(*db, "IIS-WWWRoot") == "E:\\Inetpub\\wwwroot");
  CHECK(GetVariable(db.get(), "IIS-Scripts", "") == "E:\\Inetpub\\wwwroot\\scripts");

  // A version key without RootDir still names the folder's last part.
  RawWriteString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Borland\\Delphi\\8.0", "Other", "x");
  // Defining again on the same database replaces the earlier Delphi value. An empty RootDir joined
  // with the key name gives "\8.0".
  DefinePredefinedFolders(*db);
  CHECK(Value(*db, "Delphi") == "\\8.0");
}

TEST_CASE("environment variables become predefined variables without overriding")
{
  // The stored value keeps %Windows%, which expands through the package's "W" because no
  // predefined folders are defined in this test.
  TEnvVar own("TARVEX_DB_ENV", "%Windows%\\env");
  TEnvVar path("TARVEX_DB_KEEP", "from environment");
  TEnvVar hidden("TARVEX_DB_HIDDEN", "visible now");
  TEnvVar cycleA("TARVEX_DB_CYCLE_A", "%TARVEX_DB_CYCLE_B%");
  TEnvVar cycleB("TARVEX_DB_CYCLE_B", "%TARVEX_DB_CYCLE_A%");
  // tarvex_db_keep matches TARVEX_DB_KEEP regardless of case, so the package's value stays and is
  // not marked predefined. TARVEX_DB_HIDDEN is declared as an environment item.
  auto db = LoadMainDatabase(
      "<setup><variables><var name=\"Windows\" value=\"W\"/><var name=\"tarvex_db_keep\" value=\"mine\"/>"
      "<var name=\"TARVEX_DB_HIDDEN\" type=\"envvar\" value=\"x\"/></variables></setup>");
  const int before = db->Variables->Count();
  DefineEnvironmentVariables(*db);

  CHECK(Value(*db, "TARVEX_DB_ENV") == "%Windows%\\env");
  CHECK(GetVariable(db.get(), "TARVEX_DB_ENV", "") == "W\\env");
  const TkvVariable* kept = db->Variables->FindParam("TARVEX_DB_KEEP");
  CHECK(kept->Value == "mine");
  CHECK_FALSE(kept->Predefined);
  // An environment item of the package is not a variable by name.
  CHECK(Value(*db, "TARVEX_DB_HIDDEN") == "visible now");
  // A and B refer to each other. ExpandVars returns this message instead of expanding without end.
  CHECK(ExpandVars(db.get(), "%TARVEX_DB_CYCLE_A%") ==
        "***** Infinite reference in the string \"%TARVEX_DB_CYCLE_A%\" *****");

  // One per entry, in sorted order, none without a name.
  std::vector<std::string> lines;
  // The block is a run of null-terminated entries ended by an empty one. Entries starting with '='
  // have no name and are skipped, as the definition is expected to skip them too.
  char* block = GetEnvironmentStringsA();
  for (const char* entry = block; *entry != '\0'; entry += lstrlenA(entry) + 1)
    if (*entry != '=')
      lines.push_back(entry);
  FreeEnvironmentStringsA(block);
  std::vector<std::string> added;
  for (int i = before; i < db->Variables->Count(); ++i) {
    const TkvVariable* v = db->Variables->Items(i);
    CHECK(!v->Name.empty());
    CHECK(v->Predefined);
    added.push_back(v->Name);
  }
  // The count is one less because TARVEX_DB_KEEP already existed in the package.
  CHECK(added.size() == lines.size() - 1);  // TARVEX_DB_KEEP is already there
  // Strictly ascending in locale upper case, so the list is sorted with no two names equal apart
  // from case.
  for (size_t i = 1; i < added.size(); ++i)
    CHECK(LocaleUpperCase(added[i - 1]) < LocaleUpperCase(added[i]));

  // Defining again adds nothing.
  const int count = db->Variables->Count();
  // Every environment name now exists, so a second call finds nothing to add.
  DefineEnvironmentVariables(*db);
  CHECK(db->Variables->Count() == count);
}
