#include "install/Files.h"

#include <windows.h>

#include <map>
#include <set>

#include "database/KVServices.h"
#include "expr/Evaluator.h"
#include "install/Actions.h"
#include "install/Engine.h"
#include "install/InstallLog.h"
#include "install/Install.h"
#include "install/KVUnpacker.h"
#include "lib/EntryMatch.h"
#include "lib/lvFileFind.h"
#include "lib/lvFileUtils.h"
#include "lib/lvHandles.h"
#include "lib/lvIniFile.h"
#include "lib/lvRegIni.h"
#include "lib/lvShell.h"
#include "lib/lvStrUtils.h"
#include "lib/lvUtils.h"
#include "lib/lvUtils2.h"
#include "plugins/KVPlugins.h"
#include "plugins/PlugImpl.h"

namespace {

const char* const DataFolder = "data\\";
const char* const GacPrefix = "%GAC%\\";

// What the phase knows of the run and of the file it is on. The worker thread alone
// touches it while the phase runs.
struct TFilePhase {
  int ConflictAnswer = TV_CONFLICT_YES;
  uint64_t TotalBytes = 0, DoneBytes = 0;
  DWORD FileSize = 0, FileDone = 0;
  int SentFilePercent = -1, SentTotalPercent = -1;
  TkvPackage* Package = nullptr;
  bool ExternalPass = false;
  bool CopyFailed = false;
  bool SilentAbort = false;  // an evaluation failed after its own error box
  bool Extracting = false;   // between an entry's "extract" answer and its completion
  std::string FailingFile;
  std::string ReadyFolder;   // the last target folder made sure of: files come folder by folder
  // The folders the phase made, and every file and folder it has put anywhere (upper
  // case): without plug-ins nothing else puts anything into those folders meanwhile.
  std::set<std::string> MadeFolders;
  std::set<std::string> Placed;
  // The items of each component that take cabinet entries: a component may hold thousands.
  std::map<const TkvComponent*, TSrcIndex> CabinetItems;

  // The file on offer.
  TkvFile* Item = nullptr;
  TkvFileInfo* Info = nullptr;
  TkvFlags Flags = 0;
  bool Existed = false, FolderEntry = false, Assembly = false;
  std::string Target, Name, RecordName;
  TvFileRecord Record = {};
};
TFilePhase phase;

DWORD DosDateTime(const FILETIME& time)
{
  WORD date = 0, dosTime = 0;
  FileTimeToDosDateTime(&time, &date, &dosTime);
  return static_cast<DWORD>(date) << 16 | dosTime;
}

// A part of a whole in percent; an empty whole counts as complete, and external files,
// which no package's size counts, cannot take the total beyond it.
int Percent(uint64_t part, uint64_t whole)
{
  return whole == 0 || part >= whole ? 100 : static_cast<int>(part * 100 / whole);
}

// EV_FILEINSTALLPROGRESS only when a percentage changed: each event is a round trip to the
// main thread, which would cost more than the copy of a block.
void SendProgress(int filePercent)
{
  const int totalPercent = Percent(phase.DoneBytes, phase.TotalBytes);
  if (filePercent == phase.SentFilePercent && totalPercent == phase.SentTotalPercent) return;
  phase.SentFilePercent = filePercent;
  phase.SentTotalPercent = totalPercent;
  SendEventLater(EV_FILEINSTALLPROGRESS, filePercent, totalPercent);
}

void AddProgress(DWORD bytes)
{
  phase.FileDone += bytes;
  phase.DoneBytes += bytes;
  SendProgress(Percent(phase.FileDone, phase.FileSize));
}

void SetRecordName(const std::string& name)
{
  phase.RecordName = name;
  phase.Record.Name = phase.RecordName.c_str();
}

std::string FileNamePart(const std::string& path) { return path.substr(ExtractFilePath(path).size()); }

// Fails the file with message 11 in a plain error box and aborts the run.
int FailFile()
{
  ShowError(LanguageMessage(11, phase.Name));
  AbortInstallation();
  return -1;
}

bool CountShared(const std::string& path)
{
  if (IncrementSharedCount(path, phase.Existed)) return true;
  ShowError(LanguageMessage(20, path));
  AbortInstallation();
  return false;
}

// The component's first file item that takes the cabinet entry, and whose condition holds.
TkvFile* MatchingItem(const std::string& entryName, std::string& rest)
{
  if (!SameTextAscii(entryName.substr(0, 5), DataFolder)) return nullptr;
  const size_t slash = entryName.find('\\', 5);
  if (slash == std::string::npos) return nullptr;
  TkvComponent* component = Engine.Database->Components->FindByID(entryName.substr(5, slash - 5));
  if (component == nullptr) return nullptr;
  rest = entryName.substr(slash + 1);
  const TkvFiles& files = *component->Files;
  auto [index, made] = phase.CabinetItems.try_emplace(component);
  if (made)
    for (int i = 0; i < files.Count(); ++i) {
      const TkvFile* item = files.Items(i);
      if (item->Action == TkvInstallAction::add && !HasFlag(item->Flags, TkvFlag::external))
        index->second.Add(i, item->Src);
    }
  for (int i : index->second.Candidates(rest)) {
    TkvFile* item = files.Items(i);
    if (SrcTakes(item->Src, rest) && IsConditionTrue(item)) return item;
  }
  return nullptr;
}

// The item's target for the file `below` (its path from the component's folder for a
// cabinet entry, the source path for an external file), and its name.
void ComputeTarget(const std::string& source)
{
  const std::string src = ExpandVars(phase.Package, phase.Item->Src);
  std::string target = phase.Item->Dst;
  if (HasWildcards(phase.Item->Src) || HasWildcards(phase.Item->Dst))
    target = ExtractFilePath(ExpandVars(phase.Package, phase.Item->Dst)) + source.substr(SrcFolder(src).size());
  target = ExpandVars(phase.Package, target);
  phase.Name = FileNamePart(target);
  if (phase.Name.empty()) {
    // A target that names a folder takes the file under its own name.
    phase.Name = ExpandVars(phase.Package, SrcName(phase.Item->Src));
    target += phase.Name;
  }
  phase.Target = target;
  phase.FolderEntry = phase.Name == ".";
}

// Whether the target of the file on offer exists. A folder the phase made holds only what
// it put there: under Wine each look at a missing file costs a folder scan.
bool TargetExists()
{
  const bool known = !PluginHost.AnyLoaded && phase.MadeFolders.count(ExtractFilePath(phase.Target)) != 0 &&
                     phase.Placed.count(LocaleUpperCase(phase.Target)) == 0;
  return !known && FileOrFolderExists(phase.Target);
}

// Whether the file on offer stays as it is, by the copy rules.
bool KeepsInstalledFile(const std::string& entryName, DWORD size, DWORD dosTime)
{
  if (TargetExists()) {
    phase.Existed = true;
    if (HasFlag(phase.Flags, TkvFlag::dont_overwrite) && !HasFlag(phase.Flags, TkvFlag::reg_font)) return true;
  }
  if (IsSystemProtected(phase.Target)) return true;
  // No installed file to compare with: each look-up of a missing file costs a folder scan.
  if (!phase.Existed) return false;
  if (phase.FolderEntry || HasFlag(phase.Flags, TkvFlag::no_version) || HasFlag(phase.Flags, TkvFlag::reg_font))
    return false;
  std::string version;
  if (phase.ExternalPass)
    FileVersionText(entryName, version);
  else if (phase.Info != nullptr)
    version = phase.Info->Version;
  if (IsInstalledNewer(version, phase.Target, dosTime)) {
    if (HasFlag(phase.Flags, TkvFlag::dont_ask)) return true;
    if (phase.ConflictAnswer != TV_CONFLICT_YES_TO_ALL && phase.ConflictAnswer != TV_CONFLICT_NO_TO_ALL) {
      const intptr_t answer =
          SendEvent(0, EV_VERSIONCONFLICT, reinterpret_cast<intptr_t>(phase.Target.c_str()), 0, false);
      if (answer >= TV_CONFLICT_YES && answer <= TV_CONFLICT_NO_TO_ALL) phase.ConflictAnswer = static_cast<int>(answer);
    }
    return phase.ConflictAnswer != TV_CONFLICT_NO && phase.ConflictAnswer != TV_CONFLICT_NO_TO_ALL;
  }
  return IsInstalledSame(version, phase.Target, dosTime) && GetFileSizeByName(phase.Target) == static_cast<int>(size) &&
         !Engine.RepairMode;
}

void ItemDone()
{
  SendEvent(0, EV_AFTERPROCESSITEM, TV_ITEM_PARAM(TV_KIND_FILES), reinterpret_cast<intptr_t>(&phase.Record), true);
}

// A file that is not copied: still counted, and still registered when it is a server.
int SkipFile(DWORD size)
{
  AddProgress(size);
  if (HasFlag(phase.Flags, TkvFlag::shared) && !CountShared(phase.Target)) return -1;
  if (HasFlag(phase.Flags, TkvFlag::reg_server)) {
    TInstallFile* action = InstallActions().AddAction<TInstallFile>();
    action->FileName = phase.Target;
    action->Flags = phase.Flags;
    action->Log = false;
    action->DontRollback = true;
  }
  if (phase.Item != nullptr) ItemDone();
  return 0;
}

// Where the file on offer is written; -1 after its error box.
int PrepareTarget(std::string& destination)
{
  if (SameTextAscii(phase.Target.substr(0, 6), GacPrefix)) {
    std::string unique;
    UniqueFileName(Engine.Database->TempGACPath, "", "", unique, true);
    phase.Target = IncludeTrailingBackslash(Engine.Database->TempGACPath) + unique + "\\" + phase.Name;
    phase.Assembly = true;
  }
  const bool logged = !HasFlag(phase.Flags, TkvFlag::dont_log) && !phase.Assembly;
  const std::string folder = ExtractFilePath(phase.Target);
  if (folder != phase.ReadyFolder) {
    if (InstallActions().CreateDirs(folder, logged)) {
      phase.MadeFolders.insert(folder);
      phase.Placed.insert(LocaleUpperCase(ExcludeTrailingBackslash(folder)));
    }
    if (!IsFolder(ExcludeTrailingBackslash(folder))) return FailFile();
    phase.ReadyFolder = folder;
  }
  if (phase.FolderEntry) return 0;

  if (HasFlag(phase.Flags, TkvFlag::reg_font)) {
    destination = IncludeTrailingBackslash(Engine.Database->TempFontsPath) + FileNamePart(phase.Target);
    TInstallFile* action = InstallActions().AddAction<TInstallFile>();
    action->FileName = phase.Target;
    action->TmpFileName = destination;
    action->Flags = phase.Flags;
    action->Log = !HasFlag(phase.Flags, TkvFlag::dont_log);
    action->FontName = phase.Info != nullptr ? phase.Info->FontName : "";
    // Nothing of the target has changed yet: the font phase installs it and records that.
    action->DontRollback = true;
    return 1;
  }
  // A temporary copy of an assembly is nothing the uninstaller has to remove.
  const TkvFlags flags = phase.Assembly ? phase.Flags | FlagBit(TkvFlag::dont_log) : phase.Flags;
  // Without plug-ins nothing has run since KeepsInstalledFile looked at the target.
  TInstallFile* action = PluginHost.AnyLoaded || phase.Assembly
                             ? InstallActions().AddFile(phase.Target, flags, true)
                             : InstallActions().AddFile(phase.Target, flags, true, phase.Existed);
  // Without a backup the file must stay untouched: rollback could never bring it back.
  if (action == nullptr) return FailFile();
  destination = action->InUse ? action->TmpFileName : phase.Target;
  phase.Placed.insert(LocaleUpperCase(phase.Target));
  return 1;
}

// Before a file: 1 extract it to `destination`, 0 skip it, -1 abort the run.
int OfferFile(const std::string& entryName, DWORD size, DWORD attributes, DWORD dosTime, std::string& destination,
              TkvFile* externalItem)
{
  if (InstallAborted) return -1;
  phase.Existed = phase.FolderEntry = phase.Assembly = false;
  phase.Flags = 0;
  phase.Info = nullptr;
  if (!phase.ExternalPass && SameTextAscii(entryName.substr(0, 5), DataFolder))
    phase.Info = phase.Package->FileInfos->FindByName(entryName.substr(5));
  phase.FileSize = size;
  phase.FileDone = 0;
  SendProgress(0);
  SetRecordName(entryName);
  phase.Record.Size = size;
  phase.Record.DosDateTime = dosTime;
  phase.Record.Attributes = attributes;
  phase.Record.Remove = 0;

  std::string rest = entryName;
  phase.Item = phase.ExternalPass ? externalItem : MatchingItem(entryName, rest);
  bool skip = true;
  if (phase.Item != nullptr) {
    skip = false;
    phase.Flags = phase.Item->Flags;
    ComputeTarget(rest);
    if (!phase.FolderEntry) {
      SetRecordName(phase.Target);
      skip = SendEvent(0, EV_BEFOREPROCESSITEM, TV_ITEM_PARAM(TV_KIND_FILES),
                       reinterpret_cast<intptr_t>(&phase.Record), false) != 0;
      // A plug-in may have changed variables.
      ComputeTarget(rest);
      SetRecordName(phase.Target);
    }
    skip = skip || KeepsInstalledFile(entryName, size, dosTime);
  }
  if (!phase.FolderEntry)
    SendEvent(0, EV_PROCESSITEM, skip ? 1 : 0, reinterpret_cast<intptr_t>(&phase.Record), true);
  if (skip) return SkipFile(size);
  const int answer = PrepareTarget(destination);
  phase.Extracting = answer == 1;
  return answer;
}

// The package's gacutil.exe puts the assembly into the global cache with a reference to
// this application, which the uninstaller takes away again.
bool RegisterAssembly()
{
  TkvMainDatabase& database = *Engine.Database;
  const std::string opaque = ExpandVars(&database, " OPAQUE \"%AppID%\" \"%AppName%\"");
  const int code = RunAndWait(Engine.MainWindow, FirstPackageTempPath() + "gacutil.exe",
                              "/ir \"" + phase.Target + "\"" + opaque, SW_HIDE, "");
  if (code != 0) {
    ShowError("Cannot register assembly " + phase.Name);
    AbortInstallation();
    return false;
  }
  if (!HasFlag(phase.Flags, TkvFlag::dont_log)) {
    static int assemblyCounter = 0;
    std::string reference = ChangeFileExt(phase.Name, "");
    if (phase.Info != nullptr && !phase.Info->AssemblyData.empty()) reference += "," + phase.Info->AssemblyData;
    WriteInstallLog(TLogSection::SharedAssemblies, std::to_string(++assemblyCounter), reference + opaque);
  }
  return true;
}

// After a file: 1 go on, -1 abort the run.
int FileDone()
{
  phase.Extracting = false;
  if (phase.Assembly && !RegisterAssembly()) return -1;
  if (HasFlag(phase.Flags, TkvFlag::shared) && !CountShared(phase.Target)) return -1;
  ItemDone();
  return 1;
}

// The unpacker's callbacks must not let the silent abort reach the cabinet component.
template <typename TStep>
int Guarded(TStep step)
{
  try {
    return step();
  } catch (const ESilentAbort&) {
    phase.SilentAbort = true;
    return -1;
  }
}

bool NeedCabinet(const std::string& name, std::string& folder)
{
  folder = IncludeTrailingBackslash(folder);
  while (!FileOrFolderExists(folder + name)) {
    char buffer[TV_PACKAGE_FOLDER] = {};
    lstrcpynA(buffer, folder.c_str(), TV_PACKAGE_FOLDER);
    if (InstallAborted ||
        SendEvent(0, EV_GETPACKAGE, reinterpret_cast<intptr_t>(name.c_str()), reinterpret_cast<intptr_t>(buffer),
                  false) == 0) {
      AbortInstallation();
      return false;
    }
    folder = IncludeTrailingBackslash(buffer);
  }
  return true;
}

bool ExtractPackage(TkvPackage* package)
{
  phase.Package = package;
  phase.ExternalPass = false;
  TkvUnpacker unpacker(Engine.UnpackerPath, package->FullFileName, (package->Flags & 1) != 0);
  const bool extracted = unpacker.Enumerate(
      [](const std::string& name, DWORD size, DWORD attributes, const FILETIME& time, std::string& destination) {
        return Guarded([&] { return OfferFile(name, size, attributes, DosDateTime(time), destination, nullptr); });
      },
      [](const std::string&, DWORD, DWORD, const FILETIME&, const std::string&) {
        return Guarded([] { return FileDone(); });
      },
      NeedCabinet,
      [](const std::string&, const std::string&, DWORD, DWORD blockBytes, DWORD) {
        AddProgress(blockBytes);
        return InstallAborted ? -1 : 1;
      });
  if (!extracted) phase.FailingFile = phase.Extracting ? phase.Target : package->FullFileName;
  return extracted;
}

void CopyExternalFile(const std::string& source, TkvFile* item)
{
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!GetFileAttributesExA(source.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    phase.FailingFile = source;
    phase.CopyFailed = true;
    InstallAborted = true;
    return;
  }
  std::string destination;
  if (OfferFile(source, data.nFileSizeLow, data.dwFileAttributes, DosDateTime(data.ftLastWriteTime), destination,
                item) != 1)
    return;
  const bool copied = CopyFileBlocks(
      source, destination,
      [](const std::string&, const std::string&, DWORD blockBytes, DWORD, DWORD) {
        AddProgress(blockBytes);
        return !InstallAborted;
      },
      false, nullptr);
  if (copied) {
    FileDone();
  } else if (!InstallAborted) {
    phase.FailingFile = source;
    phase.CopyFailed = true;
    InstallAborted = true;
  }
}

// The entries of `folder` (with trailing backslash) that match `pattern`: folders or files.
template <typename TVisit>
void ForEachEntry(const std::string& folder, const std::string& pattern, bool folders, TVisit visit)
{
  TSearchRec rec;
  for (DWORD found = FindFirstEntry(folder + "*", 0, 0, rec); found == 0 && !InstallAborted;
       found = FindNextEntry(rec)) {
    if (((rec.Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folders || rec.Name == "." || rec.Name == "..") continue;
    if (SetupNameMatches(rec.Name, pattern)) visit(rec);
  }
  FindCloseEntry(rec);
}

void CopyExternalFolder(const std::string& folder, const std::string& pattern, TkvFile* item)
{
  bool any = false;
  ForEachEntry(folder, pattern, false, [&](const TSearchRec& rec) {
    any = true;
    CopyExternalFile(folder + rec.Name, item);
  });
  if (!any && !InstallAborted) {
    // The empty target folder is made all the same.
    std::string destination;
    OfferFile(folder + ".", 0, FILE_ATTRIBUTE_DIRECTORY, 0, destination, item);
  }
  ForEachEntry(folder, pattern, true,
               [&](const TSearchRec& rec) { CopyExternalFolder(folder + rec.Name + "\\", pattern, item); });
}

bool CopyExternalFiles(TkvPackage* package, TkvComponent* component, intptr_t)
{
  phase.Package = package;
  const TkvFiles& files = *component->Files;
  for (int i = 0; i < files.Count() && !InstallAborted; ++i) {
    TkvFile* item = files.Items(i);
    if (item->Action != TkvInstallAction::add || !HasFlag(item->Flags, TkvFlag::external) || !IsConditionTrue(item))
      continue;
    const std::string source = ExpandVars(package, item->Src);
    if (HasWildcards(FileNamePart(source)))
      CopyExternalFolder(ExtractFilePath(source), FileNamePart(source), item);
    else
      CopyExternalFile(source, item);
  }
  return !InstallAborted;
}

// Removes one file that a remove item matched; false after its error box.
bool RemoveFile(const TSearchRec& rec, const TkvFile& item)
{
  if (IsSystemProtected(rec.FullPath)) return true;
  TvFileRecord record = {rec.FullPath.c_str(), rec.Size, DosDateTime(rec.FindData.ftLastWriteTime), rec.Attributes, 1};
  if (SendEvent(0, EV_BEFOREPROCESSITEM, TV_ITEM_PARAM(TV_KIND_FILES), reinterpret_cast<intptr_t>(&record), false) !=
      0)
    return true;
  TInstallFile* action = InstallActions().AddFile(rec.FullPath, item.Flags, true);
  if (action == nullptr) {
    ShowError(LanguageMessage(11, rec.FullPath));
    AbortInstallation();
    return false;
  }
  if (action->InUse) {
    // Nothing replaces a removed file: it is deleted at the restart.
    DeleteFileForce(action->TmpFileName);
    action->TmpFileName.clear();
  }
  SendEvent(0, EV_AFTERPROCESSITEM, TV_ITEM_PARAM(TV_KIND_FILES), reinterpret_cast<intptr_t>(&record), true);
  return true;
}

}  // namespace

bool IsSystemProtected(const std::string& path)
{
  using TSfcIsFileProtected = BOOL(WINAPI*)(HANDLE, LPCWSTR);
  static const TModule sfc(LoadLibraryA("sfc.dll"));
  static const auto isProtected = sfc ? reinterpret_cast<TSfcIsFileProtected>(reinterpret_cast<void*>(
                                            GetProcAddress(sfc.Get(), "SfcIsFileProtected")))
                                      : nullptr;
  if (isProtected == nullptr) return false;
  wchar_t wide[MAX_PATH] = {};
  if (MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH) == 0) return false;
  return isProtected(nullptr, wide) != FALSE;
}

bool IncrementSharedCount(const std::string& path)
{
  const TInstallFile* action = InstallActions().FindFile(path);
  return IncrementSharedCount(path, action != nullptr && action->Existed);
}

bool IncrementSharedCount(const std::string& path, bool existed)
{
  if (InstallLogHasKey(TLogSection::SharedFiles, path)) return true;
  // Recorded for rollback only: the uninstaller lowers the count by the install log.
  InstallActions().RecordValue(SharedDllsKey, path);
  int count = RegReadInteger(SharedDllsKey, path, 0);
  if (existed && count == 0) count = 1;
  WriteInstallLog(TLogSection::SharedFiles, path, "");
  return RegWriteInteger(SharedDllsKey, path, count + 1);
}

bool RemoveFileItems(TkvPackage* package, TkvComponent* component, intptr_t)
{
  const TkvFiles& files = *component->Files;
  for (int i = 0; i < files.Count() && !InstallAborted; ++i) {
    const TkvFile& item = *files.Items(i);
    if (item.Action != TkvInstallAction::remove || !IsConditionTrue(&item)) continue;
    bool removed = true;
    TSearchRec rec;
    for (DWORD found = FindFirstEntry(ExpandVars(package, item.Dst), 0, FILE_ATTRIBUTE_DIRECTORY, rec);
         found == 0 && removed && !InstallAborted; found = FindNextEntry(rec))
      removed = RemoveFile(rec, item);
    FindCloseEntry(rec);
    if (!removed) return false;
  }
  return !InstallAborted;
}

bool CopyPackageFiles()
{
  phase = TFilePhase();
  const TkvPackages& packages = *Engine.Database->Packages;
  for (int i = 0; i < packages.Count(); ++i)
    phase.TotalBytes += static_cast<uint32_t>(packages.Items(i)->PresetupSize) +
                        static_cast<uint64_t>(static_cast<uint32_t>(packages.Items(i)->DataSize));
  bool result = true;
  try {
    for (int i = 0; i < packages.Count() && result && !InstallAborted && !phase.SilentAbort; ++i)
      result = ExtractPackage(packages.Items(i));
    if (result && !InstallAborted && !phase.SilentAbort) {
      phase.ExternalPass = true;
      phase.CopyFailed = false;
      result = ForEachComponent(CopyExternalFiles, 0);
      if (phase.CopyFailed) {
        // Reported below with its file, not as an abort.
        InstallAborted = false;
        result = false;
      }
    }
  } catch (const ESilentAbort&) {
    phase.SilentAbort = true;
  }
  if (phase.SilentAbort) return false;
  if (!result && !InstallAborted) ShowUIError("Error", LanguageMessage(11, phase.FailingFile));
  if (InstallAborted) {
    AbortInstallation();
    return false;
  }
  return result;
}
