/*
 * Fills a main database with predefined variables read from the running Windows system: the boot
 * drive, the Windows and shell folders, install folders held in the registry, BDE, Delphi, the
 * date and the IIS roots, and then one variable per environment entry. Every value goes through
 * SetPredefined or SetPredefinedPath, so it becomes a main-database variable marked predefined;
 * paths lose a trailing backslash. Defaults such as "%BootDrive%\Program Files" are stored as
 * written and expanded only when read, through the other predefined names. InstallVariableSources
 * hands the registry and ini readers below to the services layer, which calls them when a registry
 * or ini variable is read.
 */
#include "database/KVPredefined.h"

#include "database/KVServices.h"
#include "lib/lvFileUtils.h"
#include "lib/lvIniFile.h"
#include "lib/lvRegIni.h"
#include "lib/lvStrUtils.h"
#include "lib/lvUtils2.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// A string value (plain or expandable, as stored); false for any other type or when
// missing.
bool ReadRegString(const std::string& keyPath, const std::string& name, std::string& value)
{
  const int type = RegValueType(keyPath, name);
  if (type != REG_SZ && type != REG_EXPAND_SZ)
    return false;
  // The first query, with no buffer, only reports the stored size in bytes.
  DWORD size = 0;
  if (!RegQueryData(keyPath, name, nullptr, size))
    return false;
  // One extra zeroed byte, so the buffer is terminated even if the stored data is not.
  std::vector<char> data(size + 1, '\0');
  if (!RegQueryData(keyPath, name, data.data(), size))
    return false;
  // The length stops at the first NUL within the reported size; for example, 6 bytes holding
  // "C:\ab" and its terminator give "C:\ab", 5 characters.
  value.assign(data.data(), std::find(data.begin(), data.begin() + size, '\0') - data.begin());
  return true;
}

std::string RegString(const std::string& keyPath, const std::string& name, const std::string& defaultValue)
{
  std::string value;
  return ReadRegString(keyPath, name, value) ? value : defaultValue;
}

// Ini files that cannot be read give the default, like missing entries.
bool ReadIniEntry(const std::string& fileName, const std::string& section, const std::string& key,
                  std::string& value)
{
  if (fileName.empty())
    return false;
  try {
    TlvIniFile& ini = GetIniFile(fileName, true);
    TIniLines keys;
    ini.ReadSection(section, keys);
    // Keys are compared upper-cased, so a key that differs only in case still counts as present.
    // An absent key returns false and the caller's default, rather than the empty string
    // ReadString would give.
    const std::string wanted = LocaleUpperCase(key);
    if (std::none_of(keys.begin(), keys.end(),
                     [&](const std::string& k) { return LocaleUpperCase(k) == wanted; }))
      return false;
    value = ini.ReadString(section, key, "");
    return true;
  } catch (const EInOutError&) {
    return false;
  }
}

struct TPidlDeleter {
  void operator()(ITEMIDLIST* pidl) const { CoTaskMemFree(pidl); }
};

// Empty when the shell has no such folder. Through the item-ID list, which every shell
// version offers.
std::string SpecialFolder(int csidl)
{
  ITEMIDLIST* raw = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, csidl, &raw)) || raw == nullptr)
    return {};
  // From here the item-ID list is freed with CoTaskMemFree on every return.
  std::unique_ptr<ITEMIDLIST, TPidlDeleter> pidl(raw);
  char path[MAX_PATH];
  if (!SHGetPathFromIDListA(pidl.get(), path))
    return {};
  return path;
}

// "C:" of "C:\...", "\\server\share" of a network path, else empty.
std::string DrivePart(const std::string& path)
{
  if (path.size() >= 2 && path[1] == ':')
    return path.substr(0, 2);
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    // For "\\srv\share\dir" the first backslash after the leading pair ends the server name. The
    // next one ends the share, giving "\\srv\share". If no backslash follows the share, find gives
    // npos and substr keeps the rest of the text.
    const size_t server = path.find('\\', 2);
    if (server == std::string::npos)
      return {};
    return path.substr(0, path.find('\\', server + 1));
  }
  return {};
}

std::string DateText()
{
  SYSTEMTIME now;
  GetLocalTime(&now);
  char separator[8] = "/";
  // If the locale lookup fails, the separator is set back to "/".
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDATE, separator, sizeof separator) == 0)
    lstrcpyA(separator, "/");
  // Month, day and year, padded with zeros to 2, 2 and 4 digits and joined by the user's date
  // separator.
  return PadLeft('0', std::to_string(now.wMonth), 2) + separator + PadLeft('0', std::to_string(now.wDay), 2) +
         separator + PadLeft('0', std::to_string(now.wYear), 4);
}

std::string DelphiFolder()
{
  const std::string key = "HKLM\\SOFTWARE\\Borland\\Delphi";
  std::vector<std::string> versions;
  RegEnumKeys(key, versions);
  // With no version subkeys at all, the folder is just "C:".
  if (versions.empty())
    return "C:";
  // Version names are compared as upper-cased text, not as numbers.
  const auto last = std::max_element(versions.begin(), versions.end(), [](const std::string& a, const std::string& b) {
    return LocaleUpperCase(a) < LocaleUpperCase(b);
  });
  // A missing RootDir still yields "\" followed by the version name.
  return RegString(key + "\\" + *last, "RootDir", "") + "\\" + *last;
}

}  // namespace

void DefinePredefinedFolders(TkvMainDatabase& database)
{
  TXMLObject* db = &database;
  // Only the drive or share part of BootDir is kept; a missing value defines BootDrive as empty.
  SetPredefined(db, "BootDrive",
                DrivePart(RegString("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup", "BootDir", "")));
  SetPredefinedPath(db, "Windows", GetWindowsDir());
  SetPredefinedPath(db, "System", GetSystemDir());

  struct TShellFolder {
    const char* Name;
    int Folder;
    int Fallback;  // -1: none
  };
  static const TShellFolder shellFolders[] = {
      {"Desktop", CSIDL_DESKTOPDIRECTORY, -1},
      {"Fonts", CSIDL_FONTS, -1},
      {"NetHood", CSIDL_NETHOOD, -1},
      {"Personal", CSIDL_PERSONAL, -1},
      {"ProgramsMenu", CSIDL_PROGRAMS, -1},
      {"Recent", CSIDL_RECENT, -1},
      {"SendTo", CSIDL_SENDTO, -1},
      {"StartMenu", CSIDL_STARTMENU, -1},
      {"StartupMenu", CSIDL_STARTUP, -1},
      {"Templates", CSIDL_TEMPLATES, -1},
      {"CommonStartMenu", CSIDL_COMMON_STARTMENU, CSIDL_STARTMENU},
      {"CommonProgramsMenu", CSIDL_COMMON_PROGRAMS, CSIDL_PROGRAMS},
      {"CommonStartupMenu", CSIDL_COMMON_STARTUP, CSIDL_STARTUP},
      {"CommonDesktop", CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_DESKTOPDIRECTORY},
  };
  for (const TShellFolder& f : shellFolders) {
    std::string path = SpecialFolder(f.Folder);
    // A common folder the shell lacks falls back to the per-user one. A path still empty after
    // that is stored as an empty variable.
    if (path.empty() && f.Fallback >= 0)
      path = SpecialFolder(f.Fallback);
    SetPredefinedPath(db, f.Name, path);
  }

  struct TRegFolder {
    const char* Name;
    const char* Key;
    const char* Value;
    const char* Default;
  };
  static const TRegFolder regFolders[] = {
      {"ProgramFiles", "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\", "ProgramFilesDir",
       "%BootDrive%\\Program Files"},
      {"CommonFiles", "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\", "CommonFilesDir",
       "%ProgramFiles%\\Common Files"},
      {"ApplicationData", "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders\\", "AppData",
       "%Windows%\\Application Data"},
      {"Office97", "HKLM\\SOFTWARE\\Microsoft\\Office\\8.0\\Common\\InstallRoot\\", "OfficeBin",
       "%ProgramFiles%\\Microsoft Office\\Office"},
      {"Office2000", "HKLM\\SOFTWARE\\Microsoft\\Office\\9.0\\Common\\InstallRoot\\", "Path",
       "%ProgramFiles%\\Microsoft Office\\Office"},
  };
  for (const TRegFolder& f : regFolders)
    SetPredefinedPath(db, f.Name, RegString(f.Key, f.Value, f.Default));

  std::string bde =
      TextBefore(RegString("HKLM\\SOFTWARE\\Borland\\Database Engine", "DLLPATH", ""), ';');
  SetPredefinedPath(db, "BDE", bde.empty() ? "%CommonFiles%\\Borland Shared\\BDE" : bde);
  SetPredefinedPath(db, "Delphi", DelphiFolder());
  SetPredefined(db, "Date", DateText());

  const std::string roots = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\W3SVC\\Parameters\\Virtual Roots\\";
  // Only the text before the first comma of the virtual-root value is kept as the folder.
  SetPredefinedPath(db, "IIS-WWWRoot", TextBefore(RegString(roots, "/", "%BootDrive%\\wwwroot"), ','));
  SetPredefinedPath(db, "IIS-Scripts", TextBefore(RegString(roots, "/Scripts", "%IIS-WWWRoot%\\scripts"), ','));
}

void DefineEnvironmentVariables(TkvMainDatabase& database)
{
  std::vector<std::string> lines;
  GetEnvironmentList(lines);
  // Case-insensitive, stable ordering: variables are defined in name order, and equal names keep
  // the environment's order.
  std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
    return LocaleUpperCase(a) < LocaleUpperCase(b);
  });
  for (const std::string& line : lines) {
    const std::string name = NamePart(line);
    // Entries such as "=C:=C:\" carry the current folder of each drive, not a variable.
    if (name.empty() || (database.Variables != nullptr && database.Variables->FindParam(name) != nullptr))
      continue;
    // Once defined, a name is found by FindParam, so a later entry with the same name in another
    // case is skipped.
    SetPredefined(&database, name, ValuePart(line));
  }
}

void InstallVariableSources()
{
  TkvVariableSources sources;
  // The services layer calls these with the variable's key, value name, file, section and key
  // already expanded, and falls back to DefValue when they return false.
  sources.ReadRegString = ReadRegString;
  sources.ReadIniString = ReadIniEntry;
  SetVariableSources(sources);
}
