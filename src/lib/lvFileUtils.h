// File and folder helpers over the Windows API (ANSI, system code page).
#pragma once
#include <string>

std::string IncludeTrailingBackslash(const std::string& path);
std::string ExcludeTrailingBackslash(const std::string& path);
bool IsFolder(const std::string& path);
bool FileOrFolderExists(const std::string& path);

// Creates the folder and every missing parent; silent on failure.
void ForceFolders(const std::string& path);

// A name (without the folder) that names nothing in `folder`, built from the
// current date and time; with `shortName` prefix and core make eight characters.
void UniqueFileName(const std::string& folder, const std::string& prefix,
                    const std::string& ext, std::string& name, bool shortName);

bool DeleteFileForce(const std::string& path);
// Deletes the folder's content and, with removeFolder, the folder itself.
bool DeleteFolder(const std::string& path, bool removeFolder);
