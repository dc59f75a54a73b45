// Window shapes: region files (the system's region data, rectangles in rows from top to
// bottom, relative to the window's top-left corner).
#pragma once
#include <windows.h>

#include <string>

// The region of `size` bytes at `offset` in the file; null when the file cannot be read
// or the system refuses the data. The caller owns the region.
HRGN LoadRegionFile(const std::string& path, DWORD offset, DWORD size);
