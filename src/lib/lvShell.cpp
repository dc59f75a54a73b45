/*
 * Starts programs and documents. RunAndWait sends an existing program file to CreateProcess and
 * everything else to ShellExecuteEx, asking it for a process handle. It then polls that handle
 * every 100 ms, dispatching messages between polls, and gives up as soon as StopWaiting is set.
 * ShellStart takes the same shell route without a handle and never waits.
 */
#include "lib/lvShell.h"

#include <shellapi.h>

#include "lib/lvFileUtils.h"
#include "lib/lvHandles.h"
#include "lib/lvStrUtils.h"
#include "lib/lvUtils2.h"

std::atomic<bool> StopWaiting{false};

namespace {

// A program file that exists, which CreateProcess can start itself.
bool StartsDirectly(const std::string& file)
{
  if (!FileOrFolderExists(file) || IsFolder(file)) return false;
  // The last dot, slash, backslash or colon must be a dot, so the extension belongs to the file
  // name itself: "C:\app.v2\setup" has none, and "Setup.EXE" gives ".exe".
  const size_t dot = file.find_last_of(".\\/:");
  if (dot == std::string::npos || file[dot] != '.') return false;
  const std::string extension = LowerCaseFast(file.substr(dot));
  return extension == ".exe" || extension == ".com" || extension == ".bat" || extension == ".pif" ||
         extension == ".lnk";
}

HANDLE StartProcess(const std::string& file, const std::string& parameters, int showCmd, const std::string& folder)
{
  std::string commandLine = "\"";
  commandLine += Unquote(file, '"');
  commandLine += "\" ";
  // Trimming drops the blank left after the quoted program when there are no parameters.
  commandLine = Trim(commandLine + parameters);
  const std::string currentFolder = Trim(Unquote(folder, '"'));
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<WORD>(showCmd);
  PROCESS_INFORMATION process = {};
  // With no application name, CreateProcessA takes the program from the quoted start of the
  // command line, and it needs a writable buffer, hence &commandLine[0].
  if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                      currentFolder.empty() ? nullptr : currentFolder.c_str(), &startup, &process))
    return nullptr;
  // Only the process handle is waited on, so the thread handle is closed at once.
  CloseHandle(process.hThread);
  return process.hProcess;
}

HANDLE OpenThroughShell(HWND owner, const std::string& file, const std::string& parameters, int showCmd,
                        const std::string& folder, bool wantProcess)
{
  SHELLEXECUTEINFOA info = {};
  info.cbSize = sizeof info;
  // The shell's own error box would stall a silent installation; the caller reports.
  info.fMask = SEE_MASK_FLAG_NO_UI | (wantProcess ? SEE_MASK_NOCLOSEPROCESS : 0);
  info.hwnd = owner;
  info.lpFile = file.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
  info.nShow = showCmd;
  if (!ShellExecuteExA(&info)) return nullptr;
  // Without a process to hand (a document given to a program that was running) there
  // is nothing to wait for; the handle stands for success only.
  return wantProcess ? info.hProcess : INVALID_HANDLE_VALUE;
}

}  // namespace

int RunAndWait(HWND owner, const std::string& file, const std::string& parameters, int showCmd,
               const std::string& folder)
{
  TKernelHandle process(StartsDirectly(file) ? StartProcess(file, parameters, showCmd, folder)
                                             : OpenThroughShell(owner, file, parameters, showCmd, folder, true));
  if (!process) return -1;
  while (WaitForSingleObject(process.Get(), 100) == WAIT_TIMEOUT) {
    ProcessMessages();
    // Returns at once and leaves the started process running.
    if (StopWaiting) return 0;
  }
  DWORD code = 0;
  // An exit code that cannot be read counts as 0.
  return GetExitCodeProcess(process.Get(), &code) ? static_cast<int>(code) : 0;
}

bool ShellStart(HWND owner, const std::string& file, const std::string& parameters, int showCmd,
                const std::string& folder)
{
  return OpenThroughShell(owner, file, parameters, showCmd, folder, false) != nullptr;
}
