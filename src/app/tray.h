// The tray icon that keeps the program reachable while its window is hidden, its menu and the About box.
#pragma once

#include <windows.h>

#include <string>

#include "app/health.h"

void AddTrayIcon();
void RemoveTrayIcon();
// After Explorer restarted ("TaskbarCreated"): the icon again, in its current look.
void ReaddTrayIcon();
bool TrayIconShown();
// The icon and tip for a health state; a non-empty balloon is announced with them.
void ShowTrayHealth(HealthState state, const std::wstring& tip, const std::wstring& balloon);
void OnTrayCallback(HWND hwnd, LPARAM lParam);
void ToggleMainWindow(HWND hwnd);
// The tray menu for the window's visibility; the caller destroys it.
HMENU BuildTrayMenu(bool windowVisible);
// The About box's twelve lines joined by "\n".
std::wstring AboutText();
