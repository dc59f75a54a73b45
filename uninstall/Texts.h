// The uninstaller's texts: from the install log, where the setup program copied the
// language file's "Uninstall." sections, else built in (English). "||" in a text is a line
// break and "%s" stands for the application's name.
#pragma once

#include <string>

#include "UninstallLog.h"

enum class TText {
  StartText,        // the question of the start window
  StartRepairText,  // what Repair does, when it is offered
  StartRemove,      // the start window's buttons
  StartRepair,
  StartCancel,
  ProgressText,  // above the progress bar
  Removed,       // the finish box
  Incomplete,    // the finish box, followed by the items that stayed
  Restart,       // added to the finish box when files go at the next restart
  NoRights,
  NotPrepared,  // followed by the program that failed
  NoRepair,     // followed by the setup program
};

class TTexts {
public:
  // Without a log, every text is the built-in one.
  TTexts(const TUninstallLog* log, std::string appName) : log_(log), appName_(std::move(appName)) {}
  std::string operator()(TText text) const;
  const std::string& AppName() const { return appName_; }

private:
  const TUninstallLog* log_;
  std::string appName_;
};
