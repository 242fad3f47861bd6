// The main window's timers: their ids and periods, and the arming the window does for the core.
#pragma once

#include <windows.h>

#include "guard/guard.h"

// Timers set on the main window without a procedure, so that they arrive as WM_TIMER.
// The automatic cleanup looks every minute whether an hour has passed.
constexpr UINT_PTR AutoCleanTimerId = 1;
constexpr UINT AutoCleanTimerMs = 60000;
// Each tick is one beat of the heartbeat that the watchdog process watches.
constexpr UINT_PTR HeartbeatTimerId = 2;
constexpr UINT HeartbeatTimerMs = static_cast<UINT>(HeartbeatBeatMs);
// One-shot: comes back for the lines of a stream and draws the log list. While lines stream in,
// the list is taken in and drawn at most this often: a reader sees no difference between two
// draws a second and four, the window thread's time does (each draw repaints the list and its
// scroll bars).
constexpr UINT_PTR LogListPaintTimerId = 3;
constexpr UINT LogListDrawMs = 500;
// While nobody can see the list, its lines are taken in this often.
constexpr UINT LogListUnseenMs = 1000;
// Reads the upload facts and free space, and shows the health they make.
constexpr UINT_PTR HealthTimerId = 4;
constexpr UINT HealthTimerMs = 1000;

// Timer 1 while automatic cleanup is on, none otherwise.
void ArmAutoCleanTimer();
// Timer 2 while the guard wants its heartbeat, none otherwise.
void ArmHeartbeatTimer();
// The guard as AppSettings says, then timer 2 as the guard wants it.
void ApplyWatchdog();
