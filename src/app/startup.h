// Start-up pieces: command-line switches, the paths beside the exe, and the main window's
// creation and its place on the monitor (the fit itself a plain function of rectangles).
#pragma once

#include <windows.h>

#include <string>

#include "settings/settings.h"

// True when the line holds "--watchdog " (trailing blank); *pid = the decimal number after it (0 without digits).
bool ParseWatchdogSwitch(const std::wstring& commandLine, DWORD* pid);
// What a process was started for, read from the arguments after the program name: the writers
// are WatchdogCommandLine, the watchdog's RestartCommandLine and StartAtLogonCommand.
struct ProcessSwitches {
  bool Watchdog = false;  // "--watchdog <pid>"
  DWORD WatchedPid = 0;
  bool NoSpawnWatchdog = false;  // "--no-spawn-watchdog"
  bool AutoStart = false;        // "/autostart"
};
ProcessSwitches ParseProcessSwitches(const std::wstring& commandLine);
// Starts Winsock 2.2 (`version` only for tests); a failure is logged with its code, false then.
bool StartWinsock(WORD version = MAKEWORD(2, 2));
// ExePath, IniPath and LogPath from the exe's full path.
void BuildProcessPaths(const std::wstring& exePath, AppSettingsRecord* s);
// Registers "TavixServerWnd" with `procedure` and creates the main window at 820 x 660 (scaled),
// fitted to its monitor's work area.
HWND CreateMainWindow(HINSTANCE instance, WNDPROC procedure);
// A taskbar's height at 96 DPI, kept free where the work area does not show one (auto-hidden).
constexpr int kTaskbarAllowance = 40;
// The tallest a window may be on a monitor: its work area, and where the work area is the whole
// monitor (no taskbar, or one that hides itself) room for a taskbar of `taskbarAllowance` pixels.
int WindowHeightLimit(const RECT& work, const RECT& monitor, int taskbarAllowance);
// The window rectangle moved and cut so that it lies inside the work area and under the limit.
RECT FitWindowRect(const RECT& window, const RECT& work, const RECT& monitor, int taskbarAllowance);
// The work area and the whole of the window's monitor.
bool WorkAreaOf(HWND hwnd, RECT* work, RECT* monitor);
// Moves and cuts the window so that it lies inside its monitor's work area.
void FitWindowToWorkArea(HWND hwnd);
