// Plays the user of the standard wizard for the demo: waits for its window, accepts the
// licence, presses Next (Install, Finish) page by page, prints each page's title and keeps
// its screenshot.
// Usage: wizard_walk FOLDER
#include <windows.h>

#include <cstdio>
#include <string>

#include "support/WizardWalker.h"
#include "wizard/Resources.h"

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: wizard_walk FOLDER\n");
    return 2;
  }
  TWizardWalker walker;
  if (!walker.WaitForWizard(60000)) {
    std::printf("  no wizard came\n");
    return 1;
  }
  std::string last;
  for (int page = 1; page <= 20 && IsWindow(walker.Frame()); ++page) {
    // The progress page goes on by itself; every other page waits for Next.
    std::string title;
    bool accepted = false;
    for (int i = 0; i < 1200 && IsWindow(walker.Frame()); ++i) {
      title = walker.Title();
      // The licence page waits for its "I accept".
      if (!accepted && title != last && walker.PageControlVisible(IDC_ACCEPT)) {
        Sleep(300);
        walker.PressPageButton(IDC_ACCEPT);
        accepted = true;
      }
      if (!title.empty() && title != last && walker.FrameText(IDC_NEXT) != "" &&
          IsWindowEnabled(GetDlgItem(walker.Frame(), IDC_NEXT)))
        break;
      Sleep(50);
    }
    if (!IsWindow(walker.Frame()) || title == last) break;
    last = title;
    Sleep(300);
    const std::string shot = "wizard-" + std::to_string(page);
    walker.Screenshot(argv[1], shot);
    std::printf("  page %d: %s (%s.png)\n", page, title.c_str(), shot.c_str());
    std::fflush(stdout);
    walker.PressFrameButton(IDC_NEXT);
  }
  return 0;
}
