// TarvexWizard.dll: the standard user-interface plug-in. It knows the setup program only
// through the public plug-in header and its services, as any plug-in author's would.
#include <windows.h>

#include <cstring>
#include <string>

#include "Host.h"
#include "Texts.h"
#include "Wizard.h"
#include "tarvex_plugin.h"

namespace wizard {

HINSTANCE Module = nullptr;

namespace {

// A silent installation answers every question with its safe default and shows nothing.
intptr_t Event(int32_t message, const char* name, intptr_t p, intptr_t q)
{
  switch (message) {
  case EV_SETSTARTUPINFO:
    Host.Start(*reinterpret_cast<const StartupInfo*>(p));
    return 0;
  case EV_LANGUAGECHANGED:
    LoadTexts(reinterpret_cast<const char*>(p));
    LanguageChanged();
    return 0;
  case EV_SHOWDIALOGS:
    if (Host.Silent()) return 0;
    if (p == 0) return RunPagesBeforeInstall() ? 0 : 1;
    RunFinishPage(true);
    return 0;
  case EV_FINISH:
    // A failed run has had no finish page yet.
    if (p == 0 && WizardWindow() != nullptr && !Host.Silent()) RunFinishPage(false);
    CloseWizard();
    return 0;
  case EV_BEFOREPROCESSITEMS:
    ShowPhase(TV_ITEM_KIND(p));
    return 0;
  case EV_PROCESSITEM:
    if (q != 0) ShowItem(reinterpret_cast<const TvFileRecord*>(q)->Name);
    return 0;
  case EV_BEFOREPROCESSITEM:
    if (TV_ITEM_KIND(p) == TV_KIND_FILES && q != 0) ShowItem(reinterpret_cast<const TvFileRecord*>(q)->Name);
    return 0;
  case EV_FILEINSTALLPROGRESS:
    ShowProgress(static_cast<int>(p), static_cast<int>(q));
    return 0;
  case EV_FEATURESTATECHANGED:
  case EV_INSTALLTYPECHANGED:
    // Changed by the setup program too (an action, a condition): the page follows.
    SelectionChanged();
    return 0;
  case EV_ABORTINSTALL:
    ShowRollback();
    return 0;
  case EV_VERSIONCONFLICT:
    // Silent: the newer file that is there stays.
    return Host.Silent() ? TV_CONFLICT_YES : AskVersionConflict(reinterpret_cast<const char*>(p));
  case EV_GETPACKAGE: {
    if (Host.Silent()) return 0;  // nobody to bring the medium: the installation stops
    const std::string folder = AskPackageFolder(reinterpret_cast<const char*>(p));
    if (folder.empty()) return 0;
    lstrcpynA(reinterpret_cast<char*>(q), folder.c_str(), TV_PACKAGE_FOLDER);
    return 1;
  }
  case EV_QUERYREBOOT:
    // Silent: the restart the installation needs happens.
    if (!Host.Silent() && !AskRestart()) Host.SetVariable("Reboot", "0");
    return 0;
  default:
    break;
  }
  if (name == nullptr) return 0;
  if (std::strcmp(name, TV_NAME_GETACTIVEWINDOW) == 0) return reinterpret_cast<intptr_t>(WizardWindow());
  if (std::strcmp(name, TV_NAME_SHOWSTATUSTEXT) == 0) {
    ShowStatus(reinterpret_cast<const char*>(p));
    return 0;
  }
  if (std::strcmp(name, TV_NAME_HIDESTATUSTEXT) == 0) HideStatus();
  return 0;
}

intptr_t TV_CALL EventProc(int32_t message, const char* name, intptr_t p, intptr_t q)
{
  return Event(message, name, p, q);
}

}  // namespace

}  // namespace wizard

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/)
{
  if (reason == DLL_PROCESS_ATTACH) wizard::Module = instance;
  return TRUE;
}

__declspec(dllexport) void TV_CALL GetPluginInfo(PluginInfo* info)
{
  info->RequiredVersion = TV_ENGINE_VERSION;
  lstrcpynA(info->ID, "TarvexWizard", TV_TEXT_FIELD);
  info->EventProc = wizard::EventProc;
}

}
