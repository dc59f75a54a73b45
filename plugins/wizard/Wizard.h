// The wizard window: pages before the installation, its progress during it, the finish
// page after it, and the questions the setup program asks on the way.
#pragma once
#include <windows.h>

#include <string>

namespace wizard {

// The pages up to "ready to install": true when the user chose to install. The window
// stays open on its progress page.
bool RunPagesBeforeInstall();
// The finish page: success or failure; waits for the user.
void RunFinishPage(bool success);
void CloseWizard();
HWND WizardWindow();

// Progress, from the setup program's events.
void ShowPhase(int kind);
void ShowItem(const std::string& item);
void ShowProgress(int filePercent, int totalPercent);
void ShowStatus(const std::string& status);
void HideStatus();
void ShowRollback();

// Questions: the answers of EV_VERSIONCONFLICT (1..4) and EV_GETPACKAGE (a folder, or
// empty to give up), and whether to restart now.
int AskVersionConflict(const std::string& target);
std::string AskPackageFolder(const std::string& packageFile);
bool AskRestart();
// The texts of the open window follow the language.
void LanguageChanged();
// The components page follows a change of the features or the install type.
void SelectionChanged();

}  // namespace wizard
