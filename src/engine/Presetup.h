// The pre-setup phase: each package's files outside "data\" (databases, language files,
// plug-ins, pictures) unpacked into its folder before anything else of it is used.
#pragma once

#include <string>

// Unpacks every package of the main database that is not prepared yet, in list order;
// false at the first package whose cabinet cannot be read, with `failure` (when given)
// set to why if the unpacker knows, else empty.
bool PreparePackages(std::string* failure = nullptr);
