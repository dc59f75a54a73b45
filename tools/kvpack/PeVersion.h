// The file version of a Windows program or library, read from its version resource
// without Windows: the package builder records it for the engine's version checks.
#pragma once

#include <string>
#include <string_view>

// "a.b.c.d" from the fixed part of the first version resource of a PE image; empty when
// the bytes are no PE image or carry no well-formed version resource.
std::string PeFileVersion(std::string_view image);
