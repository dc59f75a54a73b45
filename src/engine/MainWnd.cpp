#include "engine/MainWnd.h"

#include "engine/Main.h"
#include "plugins/KVPlugins.h"

const char* const MainWindowClassName = "KvtrMainWindow";

namespace {

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
  if (message == WM_QUERYENDSESSION) {
    // Nothing of an installation is pending yet that a restart could resume.
    return FALSE;
  }
  if (message == WM_PLUGINEVENT) return DeliverEventRequest(wParam);
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

bool RegisterMainWindowClass(HICON icon)
{
  WNDCLASSA windowClass = {};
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
