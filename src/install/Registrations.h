// The registrations that follow the file phase: COM servers and type libraries, and fonts.
// Their work comes from the action log, not from the database: every file action marked
// reg_server or reg_font when the phase starts is one registration.
#pragma once

#include <string>

#include "database/KVClasses.h"

// The server phase: regsvr32.exe of the first package placed in the System folder when it
// is missing there, then every reg_server file registered, also those the file phase kept
// because they were up to date. False after the error box of a file that did not register.
bool RegisterServers();
// The font phase: every font the file phase left in the temporary fonts folder with its
// display name, installed by InstallFont. False after the error box of a font that failed.
bool InstallFonts();

// Installs the font file `source` as `target` under the display name `fontName`: a font
// registered under that name (TrueType fonts with " (TrueType)") is replaced in its own
// file, subject to the copy rules by date; a target that belongs to another font gives way
// to AlternativeFontName. The copy is recorded in the action log and registered in the
// fonts key. False when the name is empty or the font could not be copied or loaded.
bool InstallFont(const std::string& fontName, const std::string& source, const std::string& target,
                 TkvFlags flags);
// The first free path beside `path` whose base name, cut to leave room, ends in a number
// (0 to 99999) within eight characters; when all are taken, a unique short name.
std::string AlternativeFontName(const std::string& path);
