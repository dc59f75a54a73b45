#include "engine/Main.h"

#include <exception>

#include "database/KVPredefined.h"
#include "database/KVSelection.h"
#include "database/KVServices.h"
#include "database/lvXMLParser.h"
#include "engine/LaunchChecks.h"
#include "engine/Languages.h"
#include "engine/MainWnd.h"
#include "engine/PackageSet.h"
#include "engine/Package.h"
#include "engine/Presetup.h"
#include "expr/EvaluatorSystem.h"
#include "install/Actions.h"
#include "install/Engine.h"
#include "install/Install.h"
#include "install/Run.h"
#include "install/Suspend.h"
#include "install/RunTimeVariables.h"
#include "lib/lvFileUtils.h"
#include "lib/lvIniFile.h"
#include "lib/lvRegIni.h"
#include "lib/lvStrUtils.h"
#include "lib/lvUtils.h"
#include "lib/lvUtils2.h"
#include "plugins/KVPlugins.h"
#include "plugins/PlugImpl.h"

TSetupDriver Setup;

namespace {

std::string CurrentDirectory()
{
  char path[MAX_PATH];
  DWORD length = GetCurrentDirectoryA(MAX_PATH, path);
  return std::string(path, length < MAX_PATH ? length : 0);
}

// A fresh, uniquely named folder inside `parent`, with trailing backslash.
std::string NewUniqueFolder(const std::string& parent)
{
  std::string name;
  UniqueFileName(parent, "", "", name, true);
  std::string folder = IncludeTrailingBackslash(parent) + name + "\\";
  ForceFolders(folder);
  return folder;
}

bool WriteResourceToFile(const char* name, const std::string& path)
{
  HRSRC resource = FindResourceA(nullptr, name, MAKEINTRESOURCEA(10) /* RT_RCDATA */);
  if (!resource) return false;
  HGLOBAL loaded = LoadResource(nullptr, resource);
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  DWORD size = SizeofResource(nullptr, resource);
  if (!bytes) return false;
  TFileHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD written = 0;
  return WriteFile(file.Get(), bytes, size, &written, nullptr) && written == size;
}

// The silent settings an installation saved for its later repair runs.
std::string SavedSilentSettingsFile(const std::string& appId)
{
  std::string path;
  RegReadText("HKLM" + (UninstallKeyPath + appId), "SilentSettings", "", path);
  if (path.empty()) RegReadText("HKCU" + (UninstallKeyPath + appId), "SilentSettings", "", path);
  return path;
}

// Silent settings replace the present ones; a file that is missing or cannot be read
// leaves none.
bool LoadSilentSettings(const std::string& path)
{
  TkvSilentSettings& settings = *Setup.SilentSettings;
  settings.Clear();
  try {
    if (settings.LoadFromFile(path, "silentsettings")) return true;
  } catch (const TXMLParserError&) {
  }
  settings.Clear();
  return false;
}

// The state a suspended run saved: its database, then its action log. Only a folder whose
// documents both load is one this program suspended into.
bool LoadInstallState(const std::string& folder)
{
  try {
    return InstallActions().LoadInstallState(folder);
  } catch (const std::exception&) {
    // Whatever stops the documents from loading, the folder is not the run's own.
    return false;
  }
}

class TCurrentDirectoryRestorer {
public:
  TCurrentDirectoryRestorer() : saved_(CurrentDirectory()) {}
  ~TCurrentDirectoryRestorer() { SetCurrentDirectoryA(saved_.c_str()); }

private:
  std::string saved_;
};

// Message boxes must not name a window that no longer exists.
class TMainWindowPublisher {
public:
  explicit TMainWindowPublisher(HWND window)
  {
    Setup.MainWindow = window;
    Engine.MainWindow = window;
    MessageBoxSettings.MainWindow = window;
  }
  ~TMainWindowPublisher()
  {
    Setup.MainWindow = nullptr;
    Engine.MainWindow = nullptr;
    MessageBoxSettings.MainWindow = nullptr;
  }
};

// Package 0, the setup program's own: located, its pre-setup files unpacked, then its
// database and the main database loaded.
bool LoadMainPackage()
{
  TkvMainDatabase& database = *Setup.MainDatabase;
  auto created = TXMLObject::Create<TkvPackage>(database.Packages.get());
  TkvPackage& package = *created;
  package.FullFileName = Setup.ExeName;
  package.Needed = true;
  package.Main = true;
  database.Packages->Add(std::move(created));

  if (!LocatePackage(package)) return false;
  std::string failure;
  if (!PreparePackages(&failure)) {
    // What the unpacker knows (a package that holds a hostile name, say) tells more than a guess.
    ShowError(!failure.empty() ? failure
                               : "Cannot prepare main package.\rProbably incorrect TMP/TEMP variables or there is "
                                 "no execute permission for temporary folder.");
    return false;
  }
  if (!LoadPackageDatabase(package)) return false;
  database.Variables->Clear();
  database.MergeFromDocument(ReadPackageDatabaseFile(package.TempPath + "main.pdb"));
  SetRunTimeVariables(database, Setup.ExeName, GetCommandLineA());
  database.RebootOnFinish = GetVariableBool(&database, "Reboot", false);
  return true;
}

// How far the main flow came, for the finishing steps.
struct TFlow {
  bool PluginsStarted = false;  // EV_START was sent: EV_FINISH is due
};

// From the package's databases to the question of a restart; false ends the run.
bool MainFlow(TkvMainDatabase& database, TKernelHandle& setupMutex, TFlow& flow)
{
  LoadSilentSettings(ChangeFileExt(Setup.ExeName, ".sss"));
  SetRunTimeVariables(database, Setup.ExeName, GetCommandLineA());
  if (!Engine.ResumeMode && !LoadMainPackage()) return false;

  SetVariableBool(&database, "Reboot", false);
  Setup.DisableRollback = GetVariableBool(&database, "DisableRollback", false);
  Setup.AppID = GetVariable(&database, "AppID", "App");

  setupMutex.Reset(CreateMutexA(nullptr, FALSE, (Setup.AppID + " setup").c_str()));
  if (setupMutex && GetLastError() == ERROR_ALREADY_EXISTS) setupMutex.Reset();

  if (Engine.RepairMode) {
    const TSetupCommandLine& commandLine = Setup.CommandLine;
    if (commandLine.ArgumentCount >= 2 && commandLine.SecondArgument != Setup.AppID) {
      ShowError("Cannot repair application!");
      return false;
    }
    Setup.InstallLogPath = ExpandVars(&database, GetVariable(&database, "LogFile", ""));
    std::string settingsFile = SavedSilentSettingsFile(Setup.AppID);
    // Repairing with settings that cannot be read would undo the user's choices.
    if (settingsFile.empty() || !FileOrFolderExists(settingsFile) || !LoadSilentSettings(settingsFile)) {
      ShowError("Cannot repair application!");
      return false;
    }
    ApplySilentSettings(database, *Setup.SilentSettings, commandLine.Variables);
    SetVariable(&database, "SilentMode", "2");
  }

  BuildLanguageList(database);
  ChooseLanguage(database);
  if (!setupMutex) {
    ShowWarning(LanguageMessage(21, GetVariable(&database, "AppName", "")));
    return false;
  }

  // A resumed state may hold no package at all: then there is nothing to load.
  if (database.Packages->Count() > 0 && !LoadPackagePlugins(*database.Packages->Items(0))) return false;
  if (InstallAborted) return false;
  InitialSelection(database, *Setup.SilentSettings, Engine.RepairMode, Engine.ResumeMode);
  if (!Engine.ResumeMode && !RunLaunchChecks(database)) return false;
  if (InstallAborted) return false;

  SendEvent(0, EV_START, 0, 0, true);
  flow.PluginsStarted = true;
  if (InstallAborted) return false;

  if (!Engine.ResumeMode || database.InstallState == TkvInstallState::isRunAppBeforeDialogs) {
    database.InstallState = TkvInstallState::isUnknown;
    Engine.ResumeMode = false;
    const bool ran = RunApplicationsBeforeDialogs();
    if (Engine.InstallSuspended) return ran;
    database.InstallStateData.clear();
    if (!ran || InstallAborted) return false;
  }

  if (!Engine.ResumeMode) {
    if (SendEvent(0, EV_SHOWDIALOGS, 0, 0, false) != 0 || InstallAborted) return false;
    if (!ResolvePackages(database, Setup.ExeName)) return false;
  }
  for (int i = 1; i < database.Packages->Count(); ++i) LoadPackagePlugins(*database.Packages->Items(i));
  if (InstallAborted) return false;
  if (!Engine.ResumeMode && (SendEvent(0, EV_BEFOREINSTALL, 0, 0, false) != 0 || InstallAborted)) return false;

  bool result = RunInstallation();
  if (!Engine.InstallSuspended) {
    if (result) {
      SendEvent(0, EV_AFTERINSTALL, 0, 0, true);
      result = !InstallAborted;
    }
    if (result) result = SendEvent(0, EV_SHOWDIALOGS, 1, 0, false) == 0 && !InstallAborted;
  }
  if (result && !Setup.ShutdownPending) {
    if (database.RebootOnFinish && !Setup.CommandLine.ResumeMode) SetVariableBool(&database, "Reboot", true);
    if (GetVariableBool(&database, "Reboot", false)) {
      SendEvent(0, EV_QUERYREBOOT, 0, 0, false);
      result = !InstallAborted;
    }
  }
  if (result) result = FinishInstallation();
  return result;
}

// Every exit of the main flow ends here: a failed run is rolled back and restarts
// nothing, the plug-ins hear how it ended and are unloaded.
bool Finish(TkvMainDatabase& database, bool result, const TFlow& flow)
{
  if (!result) {
    SetVariableBool(&database, "Reboot", false);
    Engine.InstallSuspended = false;
    TInstallActions& actions = InstallActions();
    if (!Setup.DisableRollback && actions.Count() > 0) {
      const std::string status = LanguageMessage(18);
      SendEventByName(TV_NAME_SHOWSTATUSTEXT, reinterpret_cast<intptr_t>(status.c_str()), 750, false);
      actions.RollbackAll();  // writes the cached ini files out first
      SendEventByName(TV_NAME_HIDESTATUSTEXT, 0, 0, false);
    }
  }
  if (!Engine.InstallSuspended && flow.PluginsStarted) SendEvent(0, EV_FINISH, result ? 1 : 0, 0, true);
  Setup.RebootAfterExit = GetVariableBool(&database, "Reboot", false);
  UnloadAll();
  ReleaseAllIniFiles();
  return result;
}

}  // namespace

void StartEngine()
{
  Setup.Evaluator = std::make_unique<TkvEvaluator>();
  InstallSystemFunctions(*Setup.Evaluator);
  // Events of evaluated functions go to every plug-in the host has loaded by then;
  // a plug-in's own functions to it alone.
  TkvEvaluatorHooks& hooks = Setup.Evaluator->Hooks;
  hooks.SendEvent = [](int32_t event, intptr_t p, intptr_t q) { SendEvent(0, event, p, q, true); };
  hooks.SendEventTo = [](void* plugin, int32_t event, intptr_t p, intptr_t q) {
    return CallPlugin(*static_cast<TPlugin*>(plugin), event, p, q);
  };
  hooks.FreeMemory = FreePluginMemory;
  hooks.SetLanguage = SetLanguage;
  ServiceLinks.Languages = &LanguageList;
  ServiceLinks.SetLanguage = [](const std::string& code) { SetLanguage(*Setup.MainDatabase, code); };
  ServiceLinks.Evaluator = Setup.Evaluator.get();
  ServiceLinks.CalcExpression = [](TXMLObject* scope, const std::string& expression, int32_t context,
                                   std::string& result) { CalcExpression(scope, expression, true, context, result); };
  InstallVariableSources();
  InstallEvaluatorHooks(*Setup.MainDatabase, *Setup.Evaluator);
  InstallActions().Database = Setup.MainDatabase.get();
  Engine.Database = Setup.MainDatabase.get();
  // Every change of the selection, by the wizard or by the engine, reaches every plug-in.
  Setup.MainDatabase->OnInstallTypeChanged = [](TkvInstallType* installType) {
    SendEvent(0, EV_INSTALLTYPECHANGED, reinterpret_cast<intptr_t>(installType ? installType->ID.c_str() : ""), 0,
              true);
  };
  Setup.MainDatabase->OnFeatureChanged = [](TkvFeature* feature) {
    SendEvent(0, EV_FEATURESTATECHANGED, reinterpret_cast<intptr_t>(feature->ID.c_str()), State(*feature), true);
  };
}

bool RunSetup()
{
  InitCommonControlsAtRunTime();

  TkvMainDatabase& database = *Setup.MainDatabase;
  if (Setup.ExeName.empty()) Setup.ExeName = ModuleFileName();
  MessageBoxSettings.ExtraFlags = MB_SETFOREGROUND;
  TIcon mainIcon(static_cast<HICON>(
      LoadImageA(GetModuleHandleA(nullptr), "MAINICON", IMAGE_ICON, 0, 0, LR_DEFAULTSIZE)));
  SetConditionsEnabled(true);

  if (!RegisterMainWindowClass(mainIcon.Get())) ShowError("Cannot register main window class!");
  TWindow mainWindow(CreateMainWindow());
  if (!mainWindow) {
    ShowError("Can't create main window!");
    return false;
  }
  TMainWindowPublisher publishedWindow(mainWindow.Get());
  StartPluginHost(mainWindow.Get(), database);

  std::string componentPath = Setup.TempFolder + "unpack.dll";
  Engine.UnpackerPath = componentPath;
  Engine.TempFolder = Setup.TempFolder;
  Engine.ExeName = Setup.ExeName;
  if (!Engine.ResumeMode && !WriteResourceToFile("UNPACK", componentPath)) {
    ShowError("Can't extract UNPACK.DLL");
    return false;
  }

  TCurrentDirectoryRestorer restoreDirectory;
  SetCurrentDirectoryA(ExtractFilePath(Setup.ExeName).c_str());

  // From here on every exit goes through the finishing steps.
  Engine.RepairMode = Setup.CommandLine.RepairMode;
  TKernelHandle setupMutex;
  TFlow flow;
  bool result = false;
  try {
    result = MainFlow(database, setupMutex, flow);
  } catch (...) {
    Finish(database, false, flow);
    throw;
  }
  return Finish(database, result, flow);
}

int StartSetup()
{
  Setup.CommandLine = ParseSetupCommandLine(GetCommandLineA());
  const TSetupCommandLine& commandLine = Setup.CommandLine;
  if (commandLine.ResumeMode) {
    Engine.ResumeMode = true;
    Setup.TempFolder = commandLine.ResumeFolder;
  }
  if (commandLine.HasExeName) Setup.ExeName = commandLine.ExeName;
  StartEngine();

  bool result = false;
  bool ownsTempFolder = true;
  try {
    if (Engine.ResumeMode && !LoadInstallState(Setup.TempFolder)) {
      ShowError("Cannot resume installation.");
      // Not a folder this program suspended into: it is not ours to delete.
      ownsTempFolder = false;
    } else if (!Engine.ResumeMode) {
      Setup.TempFolder = NewUniqueFolder(GetTempDir());
      // Where the installation keeps fonts, assemblies and backups until it is done.
      Setup.MainDatabase->TempFontsPath = NewUniqueFolder(Setup.TempFolder);
      Setup.MainDatabase->TempGACPath = NewUniqueFolder(Setup.TempFolder);
      Setup.MainDatabase->TempBackupPath = NewUniqueFolder(Setup.TempFolder);
    }
    if (ownsTempFolder) result = RunSetup();
  } catch (const ESilentAbort&) {
    // Its message has been shown.
  } catch (const std::exception& error) {
    ShowError(error.what());
  }

  if (ownsTempFolder && !Engine.InstallSuspended) DeleteFolder(Setup.TempFolder, true);
  // A resumed run is a copy made for it: it goes once its work is done.
  if (Setup.CommandLine.ResumeMode && ownsTempFolder) {
    try {
      // Where the restart cannot take it, it goes once it has ended.
      if (!(result && Setup.RebootAfterExit && DeleteOnReboot(ModuleFileName()))) DeleteSelf(false);
    } catch (const std::exception& error) {
      ShowError(error.what());
    }
  }
  if (result && Setup.RebootAfterExit) RestartWindows(false);
  return result ? 0 : -1;
}
