// STUB: the tray icon lands with the window's full look.
#include "app/window.h"

void AddTrayIcon() {}
void RemoveTrayIcon() {}
void OnTrayCallback(HWND, LPARAM) {}
void ToggleMainWindow(HWND hwnd) {}
