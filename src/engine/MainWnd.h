// The hidden main window: owner of message boxes and target of the shutdown query.
#pragma once
#include <windows.h>

extern const char* const MainWindowClassName;

bool RegisterMainWindowClass(HICON icon);
HWND CreateMainWindow();
