// The main window's private messages and timer ids, side by side so that no number is taken twice.
#pragma once

#include <windows.h>

// Posted by the log when lines wait for the window; one post fetches the whole queue.
constexpr UINT WM_APP_LOG = WM_APP + 1;
// The tray icon's callback; the shell sends the mouse message in lParam.
constexpr UINT WM_APP_TRAY = WM_APP + 2;

// Timers set on the main window without a procedure, so that they arrive as WM_TIMER.
// The automatic cleanup looks every minute whether an hour has passed.
constexpr UINT_PTR AutoCleanTimerId = 1;
constexpr UINT AutoCleanTimerMs = 60000;
// Each tick counts the heartbeat that the watchdog process watches.
constexpr UINT_PTR HeartbeatTimerId = 2;
constexpr UINT HeartbeatTimerMs = 2000;
// One-shot: draws the log list that a stream of lines held back.
constexpr UINT_PTR LogListPaintTimerId = 3;
constexpr UINT LogListPaintMs = 50;
// Reads the upload facts and free space, and shows the health they make.
constexpr UINT_PTR HealthTimerId = 4;
constexpr UINT HealthTimerMs = 1000;
