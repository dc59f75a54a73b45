#include "install/Registrations.h"

#include <windows.h>

#include <string>
#include <vector>

#include "database/KVServices.h"
#include "install/Actions.h"
#include "install/Engine.h"
#include "lib/lvFileUtils.h"
#include "lib/lvRegIni.h"
#include "lib/lvStrUtils.h"
#include "lib/lvUtils.h"
#include "lib/lvUtils2.h"
#include "plugins/KVPlugins.h"
#include "tarvex_plugin.h"

namespace {

const char* const TrueTypeSuffix = " (TrueType)";

// The file actions marked `flag` that the log holds now; what a phase appends to the log
// while it walks them is not its work.
std::vector<TInstallFile*> MarkedFiles(TkvFlag flag)
{
  std::vector<TInstallFile*> files;
  TInstallActions& log = InstallActions();
  for (int i = 0; i < log.Count(); ++i)
    if (auto* file = dynamic_cast<TInstallFile*>(log.Items(i)); file && HasFlag(file->Flags, flag))
      files.push_back(file);
  return files;
}

// A package that carries regsvr32.exe brings it to systems that lack it. Not recorded: it
// is the system's own tool and stays.
void PlaceRegsvr32()
{
  if (Engine.Database->Packages->Count() == 0) return;
  const std::string carried = FirstPackageTempPath() + "regsvr32.exe";
  const std::string system = IncludeTrailingBackslash(GetVariable(Engine.Database, "System", "")) + "regsvr32.exe";
  if (FileOrFolderExists(carried) && !FileOrFolderExists(system)) CopyFileTo(carried, system, nullptr);
}

std::string FontsFolder() { return IncludeTrailingBackslash(GetVariable(Engine.Database, "Fonts", "")); }

bool SameFileName(const std::string& a, const std::string& b) { return LocaleUpperCase(a) == LocaleUpperCase(b); }

// The file registered under `fontName`, into `file`; false when the name is not registered.
bool RegisteredFontFile(const std::string& fontName, std::string& file)
{
  if (!RegHasValue(FontsKey(), fontName)) return false;
  RegReadText(FontsKey(), fontName, "", file);
  if (ExtractFilePath(file).empty()) file = FontsFolder() + file;
  return true;
}

// The file's last-write time as a DOS date and time in UTC, as the copy rules compare it.
DWORD DosTimeOf(const std::string& path)
{
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  WORD date = 0;
  WORD time = 0;
  FileTimeToDosDateTime(&data.ftLastWriteTime, &date, &time);
  return MAKELONG(time, date);
}

// Whether the installed font `target` stays instead of `source`.
bool KeepsInstalledFont(const std::string& source, const std::string& target, TkvFlags flags)
{
  if (HasFlag(flags, TkvFlag::dont_overwrite)) return true;
  if (HasFlag(flags, TkvFlag::no_version)) return false;
  const DWORD sourceTime = DosTimeOf(source);
  return IsInstalledNewer("", target, sourceTime) ||
         (IsInstalledSame("", target, sourceTime) && GetFileSizeByName(target) == GetFileSizeByName(source) &&
          !Engine.RepairMode);
}

}  // namespace

bool RegisterServers()
{
  PlaceRegsvr32();
  for (TInstallFile* file : MarkedFiles(TkvFlag::reg_server)) {
    const std::string fileName = file->FileName;
    const TvServerRecord record = {fileName.c_str(), 0};
    if (ItemVetoed(TV_KIND_SERVERS, &record)) continue;
    if (!RegisterFile(fileName)) {
      ShowUIError("Error", "Cannot register \"" + fileName + "\".");
      return false;
    }
    ItemDone(TV_KIND_SERVERS, &record);
  }
  return true;
}

bool InstallFonts()
{
  for (TInstallFile* file : MarkedFiles(TkvFlag::reg_font)) {
    // The placement in the temporary folder is nothing the uninstaller has to undo: a font
    // copied gets its own action, and one skipped never reached its target.
    file->Log = false;
    // Without a display name the font stays in the temporary folder.
    if (file->FontName.empty()) continue;
    const std::string fileName = file->FileName;
    const TvServerRecord record = {fileName.c_str(), 0};
    if (ItemVetoed(TV_KIND_FONTS, &record)) continue;
    if (!InstallFont(file->FontName, file->TmpFileName, fileName, file->Flags)) {
      ShowUIError("Error", "Cannot register font \"" + file->FontName + "\".");
      return false;
    }
    ItemDone(TV_KIND_FONTS, &record);
  }
  return true;
}

bool InstallFont(const std::string& fontName, const std::string& source, const std::string& target,
                 TkvFlags flags)
{
  if (fontName.empty()) return false;
  std::string name = fontName;
  std::string path = target;
  bool registered = RegisteredFontFile(name, path);
  if (!registered && path.size() >= 4 && SameTextAscii(path.substr(path.size() - 4), ".ttf")) {
    name += TrueTypeSuffix;
    registered = RegisteredFontFile(name, path);
  }
  // The file name belongs to another font.
  if (!registered && FileOrFolderExists(path)) path = AlternativeFontName(path);
  if (FileOrFolderExists(path) && KeepsInstalledFont(source, path, flags)) return true;

  TInstallFile* action = InstallActions().AddFile(
      path, FlagBit(TkvFlag::reg_font) | (flags & FlagBit(TkvFlag::dont_log)), true);
  if (action == nullptr) return false;
  action->FontName = name;
  const std::string written = action->InUse ? action->TmpFileName : path;
  if (!CopyFileTo(source, written, nullptr) || AddFontResourceA(path.c_str()) == 0) return false;
  const bool inFontsFolder = SameFileName(ExtractFilePath(path), FontsFolder());
  RegWriteString(FontsKey(), name, inFontsFolder ? path.substr(ExtractFilePath(path).size()) : path);
  BroadcastFontChange();
  return true;
}

std::string AlternativeFontName(const std::string& path)
{
  const std::string folder = ExtractFilePath(path);
  const std::string fileName = path.substr(folder.size());
  const size_t dot = fileName.rfind('.');
  const std::string base = fileName.substr(0, dot);
  const std::string extension = dot == std::string::npos ? std::string() : fileName.substr(dot);
  for (int n = 0; n <= 99999; ++n) {
    const std::string digits = std::to_string(n);
    const std::string candidate = folder + base.substr(0, 8 - digits.size()) + digits + extension;
    if (!FileOrFolderExists(candidate)) return candidate;
  }
  std::string unique;
  UniqueFileName(folder, base, extension, unique, true);
  return folder + unique;
}
