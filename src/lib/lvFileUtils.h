// File and folder helpers over the Windows API (ANSI, system code page).
#pragma once
#include <windows.h>

#include <functional>
#include <stdexcept>
#include <string>

// The input/output error of text-file work (ini files, wininit.ini, autoexec.bat).
class EInOutError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

std::string IncludeTrailingBackslash(const std::string& path);
std::string ExcludeTrailingBackslash(const std::string& path);
// The folder part of a file path, up to and including its last backslash or drive colon;
// empty when it has neither.
std::string ExtractFilePath(const std::string& path);
// `path` with its extension (if any) replaced by `extension` (which may be empty).
std::string ChangeFileExt(const std::string& path, const std::string& extension);
// `path` taken against the current directory; unchanged when that fails.
std::string FullPathName(const std::string& path);
bool IsFolder(const std::string& path);
bool FileOrFolderExists(const std::string& path);
// Size in bytes (low 32 bits) of the file the path names; -1 when nothing matches.
int GetFileSizeByName(const std::string& path);
// The 8.3 form of an existing path; the path itself when there is none.
std::string ShortPathName(const std::string& path);

// Creates the folder and every missing parent; silent on failure.
void ForceFolders(const std::string& path);

// A name (without the folder) that names nothing in `folder`, built from the
// current date and time; with `shortName` prefix and core make eight characters.
void UniqueFileName(const std::string& folder, const std::string& prefix,
                    const std::string& ext, std::string& name, bool shortName);

bool DeleteFileForce(const std::string& path);
// Deletes the folder's content and, with removeFolder, the folder itself. Links and
// junctions are removed themselves, never followed.
bool DeleteFolder(const std::string& path, bool removeFolder);

// Raw handles with line reading and writing.
HANDLE OpenFileHandle(const std::string& path, DWORD access, DWORD shareMode, DWORD attributes,
                      DWORD disposition);
void CloseFileHandle(HANDLE& handle);
DWORD FilePosition(HANDLE handle);
bool EndOfFile(HANDLE handle);
// The next line: up to a carriage return, line feeds dropped; the position ends just
// after the carriage return.
void ReadTextLine(HANDLE handle, std::string& line);
bool WriteTextLine(HANDLE handle, const std::string& text);
// The file's content from the handle's position to its end; false when it cannot be read.
bool ReadToEnd(HANDLE handle, std::string& content);
std::string ReadFileToString(const std::string& path);
// Creates the file anew with the text; false when it cannot be written whole.
bool WriteStringToFile(const std::string& path, const std::string& text);

// Copying: progress gets (source, target, bytes of this block, source size, bytes so
// far) and stops the copy by answering false; the filter may change each block in place.
using TCopyProgress = std::function<bool(const std::string& source, const std::string& target,
                                         DWORD blockBytes, DWORD sourceSize, DWORD copied)>;
using TCopyFilter = std::function<void(char* buffer, DWORD count)>;
bool CopyFileBlocks(const std::string& source, const std::string& target, const TCopyProgress& progress,
                    bool append, const TCopyFilter& filter);
bool CopyFileTo(const std::string& source, const std::string& target, const TCopyProgress& progress);

// At the next restart `source` replaces `target`, or is deleted when target is empty.
// False when it could not be scheduled (also for a missing source); nothing is then
// scheduled, not even part of a replacement.
bool ReplaceOnReboot(const std::string& source, const std::string& target);
bool DeleteOnReboot(const std::string& path);

// Free space for the caller on the path's volume in KB; 0 unless the path is a folder.
DWORD DiskFreeKB(const std::string& path);
