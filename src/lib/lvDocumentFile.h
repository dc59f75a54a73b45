// Document files (the XML documents: silent settings, saved state) opened the Windows
// way, for the XML reader and writer's file hook (SetXMLFileOpener), which the setup
// program installs at start-up.
#pragma once

#include <cstdio>
#include <string>

// For reading, others may read the file but not write it, so a file that another program
// is writing does not open. With `create`, an existing file of the name has its read-only
// and other attributes cleared and is deleted, and a new empty file is opened for writing.
// nullptr on failure.
std::FILE* OpenWindowsDocumentFile(const std::string& fileName, bool create);
