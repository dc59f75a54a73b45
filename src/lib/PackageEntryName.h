// Names of package cabinet entries, judged by one rule: the setup program refuses to
// unpack a package that holds a bad one, and kvpack info reports it.
#pragma once
#include <string>

// Why the setup program refuses the entry `name` (as the cabinet gives it, in the system
// code page): a text that names it; empty for a name it unpacks.
std::string EntryNameRefusal(const std::string& name);
