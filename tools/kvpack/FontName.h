// The name under which Windows lists a font file, for the engine's font registration.
#pragma once

#include <string>

// True for the extensions of font files that carry a name (.ttf, .otf, .ttc, .fon, .fnt).
bool IsFontFileName(const std::string& name);
// The full name of a TrueType or OpenType font; for other fonts the family name followed
// by the style unless it is "Regular". Empty when the file is no font FreeType can read.
std::string FontNameOf(const std::string& path);
