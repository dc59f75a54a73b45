// Server and type-library registration, file versions, ending the Windows session and
// removing the running program after it ends. Plain functions without state; failure
// is reported by the result.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "lib/lvHandles.h"
#include "lib/lvVersionText.h"

// Loads a library with the system's critical-error boxes suppressed for the call; with
// `alteredSearchPath` the library's own folder is searched first for its dependencies.
// An empty module when it cannot be loaded.
TModule LoadLibrarySafe(const std::string& path, bool alteredSearchPath);

// False when the file cannot be opened for reading while others are kept from writing;
// otherwise true, with `isPE` telling whether it is a Windows executable image.
bool IsPEFile(const std::string& path, bool& isPE);
// False when the library cannot be loaded; otherwise `has` tells whether it exports
// "DllRegisterServer".
bool HasRegisterEntry(const std::string& path, bool& has);

// "DllRegisterServer" of the library; when that is missing or fails and the file is an
// ".exe", the program run hidden with "/REGSERVER": true when it ends in time with a
// success code. While the program runs, the calling thread's messages are dispatched, so
// its windows keep answering. A program that has not finished in time has failed: it is
// ended, not left running behind the installation, and the result is false.
bool RegisterServer(const std::string& path);
// The same with "DllUnregisterServer" and "/UNREGSERVER".
bool UnregisterServer(const std::string& path);
// How long RegisterServer and UnregisterServer wait for a program to register itself.
constexpr DWORD DefaultServerProgramTimeoutMs = 120000;
// Tests lower it so that a program that never finishes is given up on soon.
void SetServerProgramTimeoutMs(DWORD timeoutMs);

// The type library in the file (a .tlb or a library's TYPELIB resource), registered
// with its help file's folder as help folder.
bool RegisterTypeLibrary(const std::string& path);
bool UnregisterTypeLibrary(const std::string& path);

// The installer's registration step: the server registration of an executable image
// (when it has the entry or is an ".exe"), then its type library. True when either
// succeeded; false at once when a server registration failed.
bool RegisterFile(const std::string& path);
bool UnregisterFile(const std::string& path);

// The file version of the version resource: major and minor in the high and low half
// of `ms`, release and build in `ls`. False without a version resource.
bool GetFileVersion(const std::string& path, DWORD& ms, DWORD& ls);
// "major.minor.release.build"; empty and false without a version resource.
bool FileVersionText(const std::string& path, std::string& text);

// Whether the installed file at `path` is newer than, or the same as, the one about to
// be installed: by version when `versionText` is not empty and the file has a version
// resource, otherwise by the file's last-write time against `dosDateTime`, both in UTC
// (DOS date in the high word, DOS time in the low word, as a package's cabinet entry
// gives it). False when the file does not exist.
bool IsInstalledNewer(const std::string& versionText, const std::string& path, DWORD dosDateTime);
bool IsInstalledSame(const std::string& versionText, const std::string& path, DWORD dosDateTime);

// The step ExitWindowsWith takes on the NT family before asking for a shutdown or
// restart: enables "SeShutdownPrivilege" in the process token. False only when the
// token refuses it; a token that cannot be opened or an unknown privilege gives true.
bool EnableShutdownPrivilege();
// Logs off, shuts down or restarts Windows as the EWX_ flags say; true when the system
// accepted the request.
bool ExitWindowsWith(UINT flags);
bool RestartWindows(bool force);

// The full path of the running program.
std::string ModuleFileName();

// The lines of the batch file that deletes `program`, then each of `folders` that is left
// empty, in order, and then itself, in the system code page. Each "%" of a path is
// doubled so that the command processor reads it literally.
std::string SelfDeleteScript(const std::string& program, const std::string& batchPath,
                             const std::vector<std::string>& folders);
// Arranges the deletion of the running program once it has ended, and then of each of
// `folders` (inner ones first) that is left empty, through a hidden batch file in the
// folder above the last of them, or above the program's own when there are none. A
// batch file that cannot be written raises EInOutError (lvFileUtils.h).
void DeleteSelf(const std::vector<std::string>& folders);
// The same with the program's own folder when `removeFolder` (never a drive's root).
void DeleteSelf(bool removeFolder);
