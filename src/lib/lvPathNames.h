// Names that packages carry for their files.
#pragma once
#include <string>

// True when `name` (backslash or slash separated) stays inside whatever folder it is
// placed in: not empty, not absolute, no drive letter, no "." or ".." segment, no
// alternate data stream (":"), no device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with
// or without an extension) and no segment Windows would silently change (trailing dot
// or blank).
bool IsContainedPath(const std::string& name);
