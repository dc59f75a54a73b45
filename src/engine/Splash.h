// The splash window: a package's own bitmap, shown while its pre-setup files unpack, for
// at least the time the package asks for.
#pragma once

#include <string>

// Shows the bitmap file `path` (display seconds and opacity in percent in its last 8
// bytes), shaped by the region file beside it with the extension ".rgn". Nothing when the
// file is missing or not a bitmap.
void ShowSplash(const std::string& path);
// Gives the splash the shape of the region file, which a package may carry after the
// bitmap itself.
void ShapeSplash(const std::string& regionFile);
// Waits out the display time, dispatching messages, and closes the splash.
void CloseSplash();
bool SplashVisible();
