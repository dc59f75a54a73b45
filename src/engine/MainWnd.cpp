/*
 * Registers and creates the setup's hidden main window. Its procedure answers two messages. A
 * Windows session-end query is granted only by suspending the installation at its saved state.
 * Plug-in event requests are handed to DeliverEventRequest. Every other message goes to the
 * default procedure.
 */
#include "engine/MainWnd.h"

#include "engine/Main.h"
#include "install/Engine.h"
#include "install/Suspend.h"
#include "lib/lvShell.h"
#include "plugins/KVPlugins.h"

const char* const MainWindowClassName = "KvtrMainWindow";

namespace {

// Windows may end the session only while an application of the run is running: the run is
// then suspended there and resumes after it at the next logon.
bool AllowEndSession()
{
  // Refused during a resumed run, before a database exists, or with an unknown install state;
  // otherwise the state is saved for the next logon and any wait is told to end.
  if (Engine.ResumeMode || Engine.Database == nullptr) return false;
  TkvMainDatabase& database = *Engine.Database;
  if (database.InstallState == TkvInstallState::isUnknown) return false;
  SuspendInstallation(database.InstallState, database.InstallStateData);
  Setup.ShutdownPending = true;
  StopWaiting = true;
  return true;
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
  if (message == WM_QUERYENDSESSION) return AllowEndSession() ? TRUE : FALSE;
  if (message == WM_PLUGINEVENT) return DeliverEventRequest(wParam);
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

bool RegisterMainWindowClass(HICON icon)
{
  WNDCLASSA windowClass = {};
  // CS_NOCLOSE greys out the Close item of the system menu.
  windowClass.style = CS_HREDRAW | CS_VREDRAW | CS_NOCLOSE;
  windowClass.lpfnWndProc = MainWindowProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.hIcon = icon;
  windowClass.lpszClassName = MainWindowClassName;
  return RegisterClassA(&windowClass) != 0;
}

HWND CreateMainWindow()
{
  return CreateWindowExA(0, MainWindowClassName, "",
                         WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX, 0, 0, 0, 0,
                         nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
}
