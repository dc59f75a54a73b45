// What a person sees of a window: its screen area captured from the display, read by pixel
// and kept as a PNG file for a person to look at.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

class TScreenshot {
public:
  // The screen's pixels under `area` (screen coordinates).
  static TScreenshot OfScreen(const RECT& area);
  // The pixels under the window's rectangle, whatever covers them.
  static TScreenshot OfWindow(HWND window);

  int Width() const { return width_; }
  int Height() const { return height_; }
  // At `x`, `y` relative to the captured area's top-left corner.
  COLORREF Pixel(int x, int y) const;
  // How many pixels have exactly this colour.
  int Count(COLORREF colour) const;
  // Writes an RGB PNG file; false when it cannot be written.
  bool SavePng(const std::string& path) const;

private:
  int width_ = 0, height_ = 0;
  std::vector<uint8_t> rgb_;  // rows top to bottom, 3 bytes per pixel
};
