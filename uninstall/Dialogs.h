// What a person sees of the uninstaller: the start window (Remove, Repair, Cancel), the
// progress window and the finish box, each captioned with the application's name.
#pragma once
#include <windows.h>

#include <string>

#include "Removal.h"
#include "Texts.h"
#include "lib/lvHandles.h"

enum class TStartChoice { Remove, Repair, Cancel };
// Repair is offered only when `offerRepair`.
TStartChoice AskStart(const TTexts& texts, bool offerRepair);

// Shown from its creation to its end; it has no buttons: a removal under way is not
// stopped half done.
class TProgressWindow {
public:
  TProgressWindow(const TTexts& texts, int itemCount);
  HWND Handle() const { return window_.Get(); }
  // Names the item and moves the bar one step on.
  void Step(const std::string& item);

private:
  TWindow window_;
  int done_ = 0;
  DWORD lastPainted_ = 0;
};

// What became of the removal: done, done at the next restart, or what stayed.
void ShowFinish(const TTexts& texts, const TRemovalResult& result);
