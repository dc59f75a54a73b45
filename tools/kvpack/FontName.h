// The name under which Windows lists a font file, for the engine's font registration.
#pragma once

#include <string>

// True for the extensions of font files that carry a name (.ttf, .otf, .ttc, .fon, .fnt).
bool IsFontFileName(const std::string& name);
// Family name, followed by the style unless it is "Regular"; empty when the file is no
// font FreeType can read.
std::string FontNameOf(const std::string& path);
