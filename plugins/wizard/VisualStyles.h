// The wizard's manifest asks for the system's visual styles (Windows XP and later): its
// windows are made while the DLL's activation context is active. Older systems have no
// such contexts; there everything runs in the classic look.
#pragma once
#include <windows.h>
#include <commctrl.h>

namespace wizard {

// Activates the context while in scope.
class TVisualStyles {
public:
  TVisualStyles();
  ~TVisualStyles();
  TVisualStyles(const TVisualStyles&) = delete;
  TVisualStyles& operator=(const TVisualStyles&) = delete;

private:
  unsigned long cookie_ = 0;
  bool active_ = false;
};

// Registers the common controls the wizard uses (tree view, progress bar), in the
// version the active context names.
void InitVisualStylesControls();

// Image lists of that same version (a control takes only its own version's lists).
HIMAGELIST NewImageList(int width, int height, unsigned flags, int initial);
void AddMaskedImage(HIMAGELIST list, HBITMAP bitmap, COLORREF mask);
void DeleteImageList(HIMAGELIST list);

}  // namespace wizard
