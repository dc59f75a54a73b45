#include "Removal.h"

#include <shlobj.h>

#include <algorithm>
#include <map>

#include "LogRecords.h"
#include "UninstallEntry.h"
#include "lib/lvFileUtils.h"
#include "lib/lvIniFile.h"
#include "lib/lvRegIni.h"
#include "lib/lvShell.h"
#include "lib/lvStrUtils.h"
#include "lib/lvUtils.h"
#include "lib/lvUtils2.h"

namespace {

std::string Upper(const std::string& path) { return LocaleUpperCase(path); }

std::string FileNamePart(const std::string& path) { return path.substr(ExtractFilePath(path).size()); }

// Whether `path` lies in `folder` or below it.
bool Inside(const std::string& path, const std::string& folder)
{
  const std::string prefix = Upper(IncludeTrailingBackslash(folder));
  return Upper(path).compare(0, prefix.size(), prefix) == 0;
}

// Paths and keys from the last to the first in the order of their names: what lies
// inside another comes before it.
std::vector<std::string> InnerFirst(std::vector<std::string> paths)
{
  std::sort(paths.begin(), paths.end(),
            [](const std::string& a, const std::string& b) { return Upper(a) > Upper(b); });
  return paths;
}

// The show command of a logged show code.
int ShowCommand(int showCode)
{
  switch (showCode) {
  case 0:
    return SW_HIDE;
  case 2:
    return SW_SHOWMAXIMIZED;
  case 3:
    return SW_SHOWMINNOACTIVE;
  default:
    return SW_SHOWNORMAL;
  }
}

// Runs a logged program; false when its exit code counts and says it failed.
bool RunLogged(HWND owner, const TLoggedApp& app)
{
  const int show = ShowCommand(app.ShowCode);
  if (!app.Wait) return ShellStart(owner, app.CmdLine, app.Arg, show, app.WorkDir) || !app.CheckExitCode;
  const int code = RunAndWait(owner, app.CmdLine, app.Arg, show, app.WorkDir);
  return !app.CheckExitCode || code == 0;
}

// Whether the fonts key's value `name` registers `file`: by its full path, or by its
// bare name in the Fonts folder.
bool RegistersFile(const std::string& name, const std::string& file)
{
  std::string registered;
  RegReadText(FontsKey(), name, "", registered);
  return SameName(registered, file) || (ExtractFilePath(registered).empty() && SameName(registered, FileNamePart(file)));
}

void NotifyShell(LONG event, const std::string& path)
{
  SHChangeNotify(event, SHCNF_PATHA, path.c_str(), nullptr);
}

}  // namespace

TRemoval::TRemoval(const TUninstallLog& log, const std::string& program) : log_(log), program_(program)
{
  for (const std::string& file : log_.Keys("SharedFiles")) shared_.insert(Upper(file));
  // The install log, its silent settings and the running program go last, their own way.
  std::set<std::string> listed = {Upper(log_.Path()), Upper(ChangeFileExt(log_.Path(), ".sss")), Upper(program_)};
  for (const char* section : {"CopyFiles", "SharedFiles"})
    for (const std::string& file : log_.Keys(section))
      if (!file.empty() && listed.insert(Upper(file)).second) files_.push_back(file);
}

int TRemoval::ItemCount() const
{
  size_t count = files_.size();
  for (const char* section : {"PreRunApp", "RegServers", "RegFonts", "SharedAssemblies", "Shortcuts", "AddReg",
                              "AddIni", "EnvVars", "CreateKeys", "CreateDirs", "RunApp"})
    count += log_.Keys(section).size();
  return static_cast<int>(count);
}

TRemovalResult TRemoval::Run(HWND owner, const TItemReport& item)
{
  result_ = TRemovalResult();
  if (!RunPreparations(owner, item)) return result_;
  UnregisterServers(item);
  RemoveFonts(item);
  RemoveAssemblies(owner, item);
  DeleteShortcuts(item);
  DeleteFiles(item);
  RemoveRegistryValues(item);
  RemoveIniParams(item);
  RemoveEnvironmentEntries(item);
  RemoveKeys(item);
  RemoveFolders(item);
  RunFollowers(owner, item);
  DeleteLog();
  // The folders that held only the install log go now.
  RemoveFolders([](const std::string&) {});
  PlanProgramRemoval();
  return result_;
}

bool TRemoval::Shared(const std::string& path) const { return shared_.count(Upper(path)) != 0; }

bool TRemoval::StillUsed(const std::string& path) const
{
  return Shared(path) && RegReadInteger(SharedDllsKey, path, 0) > 1;
}

bool TRemoval::ReleaseShared(const std::string& path)
{
  const int count = RegReadInteger(SharedDllsKey, path, 0);
  // A count that cannot be lowered keeps the file: the other users still count on it.
  if (count > 1) {
    if (!RegWriteInteger(SharedDllsKey, path, count - 1)) NotRemoved(path);
    return false;
  }
  if (RegHasValue(SharedDllsKey, path) && !RegRemoveValue(SharedDllsKey, path)) {
    NotRemoved(path);
    return false;
  }
  return true;
}

void TRemoval::DeleteItem(const std::string& path)
{
  if (!FileOrFolderExists(path) || DeleteFileForce(path)) return;
  if (DeleteOnReboot(path)) {
    scheduled_.push_back(Upper(path));
    result_.RestartNeeded = true;
  } else {
    NotRemoved(path);
  }
}

void TRemoval::NotRemoved(const std::string& item) { result_.NotRemoved.push_back(item); }

bool TRemoval::RunPreparations(HWND owner, const TItemReport& item)
{
  for (const std::string& key : ByNumber(log_.Keys("PreRunApp"))) {
    TLoggedApp app;
    if (!ParseLoggedApp(log_.Value("PreRunApp", key), app)) continue;
    item(app.Msg.empty() ? app.CmdLine : app.Msg);
    if (!RunLogged(owner, app)) {
      result_.Prepared = false;
      result_.FailedProgram = Trim(app.CmdLine + " " + app.Arg);
      return false;
    }
  }
  return true;
}

void TRemoval::UnregisterServers(const TItemReport& item)
{
  for (const std::string& file : log_.Keys("RegServers")) {
    item(file);
    if (!FileOrFolderExists(file) || StillUsed(file)) continue;
    // A server that stays registered keeps its file, so the registration points somewhere.
    if (!UnregisterFile(file)) {
      kept_.insert(Upper(file));
      NotRemoved(file);
    }
  }
}

void TRemoval::RemoveFonts(const TItemReport& item)
{
  bool changed = false;
  for (const std::string& name : log_.Keys("RegFonts")) {
    const std::string file = log_.Value("RegFonts", name);
    item(name);
    if (StillUsed(file)) continue;
    if (FileOrFolderExists(file)) changed = RemoveFontResourceA(file.c_str()) != 0 || changed;
    for (const std::string& value : {name, name + " (TrueType)"}) {
      if (!RegHasValue(FontsKey(), value) || !RegistersFile(value, file)) continue;
      changed = true;
      if (!RegRemoveValue(FontsKey(), value)) {
        kept_.insert(Upper(file));
        NotRemoved(name);
      }
    }
  }
  if (changed) BroadcastFontChange();
}

void TRemoval::RemoveAssemblies(HWND owner, const TItemReport& item)
{
  const std::string folder = ExtractFilePath(program_);
  const std::string tool = folder + "gacutil.exe";
  for (const std::string& key : ByNumber(log_.Keys("SharedAssemblies"))) {
    const std::string reference = log_.Value("SharedAssemblies", key);
    // The assembly's name, before its version data and the installation's reference.
    const std::string name = reference.substr(0, reference.find_first_of(", "));
    item(name);
    if (reference.empty()) continue;
    const int code = FileOrFolderExists(tool) ? RunAndWait(owner, tool, "/ur " + reference, SW_HIDE, folder) : -1;
    if (code != 0) NotRemoved(name);
  }
}

void TRemoval::DeleteShortcuts(const TItemReport& item)
{
  for (const std::string& link : log_.Keys("Shortcuts")) {
    item(link);
    // The shell of the Windows 95 family may have kept a link to a DOS program as a .pif.
    for (const std::string& file : {link, ChangeFileExt(link, ".pif")}) {
      if (!FileOrFolderExists(file)) continue;
      DeleteItem(file);
      NotifyShell(SHCNE_DELETE, file);
    }
  }
}

void TRemoval::DeleteFiles(const TItemReport& item)
{
  for (const std::string& file : files_) {
    item(file);
    if (kept_.count(Upper(file)) != 0) continue;
    if (Shared(file) && !ReleaseShared(file)) continue;
    DeleteItem(file);
  }
}

void TRemoval::RemoveRegistryValues(const TItemReport& item)
{
  for (const std::string& record : log_.Keys("AddReg")) {
    item(record);
    for (const TRegValueName& value : RegValueReadings(record)) {
      if (!RegHasValue(value.Key, value.Name)) continue;
      if (!RegRemoveValue(value.Key, value.Name)) NotRemoved(record);
      break;
    }
  }
}

void TRemoval::RemoveIniParams(const TItemReport& item)
{
  // The records of each file changed, so that a file that cannot be written names them.
  std::map<std::string, std::vector<std::string>> changed;
  for (const std::string& record : log_.Keys("AddIni")) {
    TIniParam param;
    if (!ParseIniParam(record, param)) continue;
    item(param.File);
    const std::string path = ExpandIniFileName(param.File);
    if (!FileOrFolderExists(path)) continue;
    try {
      // A section left without parameters is not written back: one the installation made
      // goes with its last parameter.
      GetIniFile(path, false).DeleteKey(param.Section, param.Param);
      changed[path].push_back(record);
    } catch (const EInOutError&) {
      NotRemoved(record);
    }
  }
  for (const auto& [path, records] : changed)
    if (!ReleaseIniFile(path))
      for (const std::string& record : records) NotRemoved(record);
}

void TRemoval::RemoveEnvironmentEntries(const TItemReport& item)
{
  bool changed = false;
  for (const std::string& name : log_.Keys("EnvVars")) {
    TEnvVarRecord record;
    if (!ParseEnvVarRecord(log_.Value("EnvVars", name), record)) continue;
    item(name);
    const std::string current = ReadEnvVar(name, record.System);
    std::string value;
    if (record.Added.empty()) {
      if (!EnvVarExists(name, record.System)) continue;
    } else {
      value = WithoutEntries(current, record.Added);
      // None of the installation's folders is left in the list: it stays as it is.
      if (value == WithoutEntries(current, "")) continue;
    }
    bool written = false;
    try {
      written = WriteEnvVar(name, value, record.System);
    } catch (const EInOutError&) {
      // The Windows 95 family's autoexec.bat could not be rewritten.
    }
    if (written) changed = true;
    else NotRemoved(name);
  }
  if (!changed) return;
  // The Windows 95 family reads autoexec.bat only when it starts.
  if (OSInfo().IsWin9xFamily()) {
    result_.RestartNeeded = true;
  } else {
    DWORD_PTR answer = 0;
    SendMessageTimeoutA(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>("Environment"),
                        SMTO_ABORTIFHUNG, 5000, &answer);
  }
}

void TRemoval::RemoveKeys(const TItemReport& item)
{
  for (const std::string& key : InnerFirst(log_.Keys("CreateKeys"))) {
    item(key);
    if (!RegHasKey(key)) continue;
    // The application's entry in the list of installed programs goes whole; any other key
    // only when nothing but the installation used it.
    if (IsUninstallEntryKey(key) ? !RegRemoveKey(key, true) : RegKeyIsEmpty(key) && !RegRemoveKey(key, false))
      NotRemoved(key);
  }
}

void TRemoval::RemoveFolders(const TItemReport& item)
{
  for (const std::string& folder : InnerFirst(log_.Keys("CreateDirs"))) {
    item(folder);
    if (!IsFolder(folder)) continue;
    if (RemoveDirectoryA(folder.c_str())) {
      NotifyShell(SHCNE_RMDIR, folder);
      continue;
    }
    // A folder left only with what goes at the restart goes then too; one that holds
    // anything else, such as files the user made, stays.
    const bool waits = std::any_of(scheduled_.begin(), scheduled_.end(),
                                   [&](const std::string& path) { return Inside(path, folder); });
    if (waits && std::find(scheduled_.begin(), scheduled_.end(), Upper(folder)) == scheduled_.end() &&
        DeleteOnReboot(folder))
      scheduled_.push_back(Upper(folder));
  }
}

void TRemoval::RunFollowers(HWND owner, const TItemReport& item)
{
  for (const std::string& key : ByNumber(log_.Keys("RunApp"))) {
    TLoggedApp app;
    if (!ParseLoggedApp(log_.Value("RunApp", key), app)) continue;
    item(app.Msg.empty() ? app.CmdLine : app.Msg);
    // Everything is removed by now: an exit code has nothing left to stop.
    RunLogged(owner, app);
  }
}

void TRemoval::DeleteLog()
{
  ReleaseIniFile(log_.Path());
  DeleteItem(log_.Path());
  DeleteItem(ChangeFileExt(log_.Path(), ".sss"));
}

void TRemoval::PlanProgramRemoval()
{
  // Only the uninstaller that the installation placed goes, not a copy run from elsewhere.
  const std::string program = Upper(program_);
  const std::vector<std::string> copied = log_.Keys("CopyFiles");
  const bool placed = shared_.count(program) != 0 || std::any_of(copied.begin(), copied.end(), [&](const std::string& file) {
                        return Upper(file) == program;
                      });
  if (!placed || (Shared(program_) && !ReleaseShared(program_))) return;
  result_.RemoveProgram = true;
  for (const std::string& folder : InnerFirst(log_.Keys("CreateDirs")))
    if (Inside(program_, folder) && IsFolder(folder)) result_.ProgramFolders.push_back(folder);
}

bool RemoveSelf(const TRemovalResult& result)
{
  if (!result.RemoveProgram) return false;
  try {
    DeleteSelf(result.ProgramFolders);
    return false;
  } catch (const EInOutError&) {
    // Without its batch file the program and its folders go at the next restart.
    bool scheduled = DeleteOnReboot(ModuleFileName());
    for (const std::string& folder : result.ProgramFolders) scheduled = DeleteOnReboot(folder) && scheduled;
    return scheduled;
  }
}
