// shutdown_probe restart|restart-force|shutdown|poweroff: takes SeShutdownPrivilege out
// of its own token, makes sure the token now refuses it, and only then asks to end the
// Windows session, which must be refused before anything is asked of the system.
// Exit 0: refused; 1: the request went through; 3: the privilege could not be taken
// away, so nothing was asked (asking could end the whole session).
#include <string>

#include "lib/lvUtils.h"

namespace {

bool AdjustShutdownPrivilege(DWORD attributes, DWORD& lastError)
{
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
  TOKEN_PRIVILEGES privileges = {};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = attributes;
  BOOL ok = LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &privileges.Privileges[0].Luid);
  if (ok) {
    SetLastError(ERROR_SUCCESS);
    ok = AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    lastError = GetLastError();
  }
  CloseHandle(token);
  return ok != FALSE;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 2) return 2;
  std::string mode = argv[1];
  DWORD lastError = 0;
  if (!AdjustShutdownPrivilege(SE_PRIVILEGE_REMOVED, lastError) || lastError != ERROR_SUCCESS) return 3;
  if (!AdjustShutdownPrivilege(SE_PRIVILEGE_ENABLED, lastError) || lastError != ERROR_NOT_ALL_ASSIGNED) return 3;
  bool accepted;
  if (mode == "restart") accepted = RestartWindows(false);
  else if (mode == "restart-force") accepted = RestartWindows(true);
  else if (mode == "shutdown") accepted = ExitWindowsWith(EWX_SHUTDOWN);
  else if (mode == "poweroff") accepted = ExitWindowsWith(EWX_SHUTDOWN | EWX_POWEROFF);
  else return 2;
  return accepted ? 1 : 0;
}
