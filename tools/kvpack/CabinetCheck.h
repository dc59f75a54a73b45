// Looks at a cabinet the way the setup program will: where it finds it in a package file,
// and whether the header's counts match what the cabinet holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The first offset in `file` (as the setup program reads it, so descrambled) whose
// signature lies within the cabinet component's search window and starts a plausible
// cabinet header; none without one.
std::optional<size_t> FirstCabinetStart(std::string_view file);

// What the header of `cabinet` miscounts: its entries, or the data blocks of a folder.
// Empty for a sound cabinet.
std::vector<std::string> CabinetCountErrors(std::string_view cabinet);
