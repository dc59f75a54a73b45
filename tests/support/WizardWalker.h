// Plays the person in front of the standard wizard: finds its window on the display,
// reads its pages' controls, presses its buttons and keeps screenshots.
#pragma once
#include <windows.h>

#include <string>

class TWizardWalker {
public:
  // Waits up to `timeoutMs` for the wizard's window; false when none came.
  bool WaitForWizard(DWORD timeoutMs);
  // Waits until the page titled `title` shows; false when it did not in time.
  bool WaitForPage(const std::string& title, DWORD timeoutMs);
  std::string Title() const;
  // A control's text on the wizard's frame or on its current page.
  std::string FrameText(int id) const;
  std::string PageText(int id) const;
  bool PageControlVisible(int id) const;
  bool FrameControlVisible(int id) const;
  bool FrameControlEnabled(int id) const;
  // Ticks or clears the feature at `index` in the tree's top-down order, as the space bar
  // on the selected feature does.
  void ToggleFeature(int index) const;
  // Presses a button of the frame (Back, Next, Cancel) or of the page (a check box too), as
  // a click would.
  void PressFrameButton(int id) const;
  void PressPageButton(int id) const;
  // Picks the entry `index` of a page's drop-down list.
  void Choose(int comboId, int index) const;
  void SetPageText(int id, const std::string& text) const;
  // Answers the next question box of the wizard (a dialog with buttons other than the
  // wizard) with `button` (IDYES, IDNO, IDOK...); its text, or empty when none came.
  std::string AnswerBox(int button, DWORD timeoutMs) const;
  // Keeps the wizard's window as `name`.png in `folder`.
  bool Screenshot(const std::string& folder, const std::string& name) const;
  HWND Frame() const { return frame_; }

private:
  HWND CurrentPage() const;
  HWND frame_ = nullptr;
};
