// Process guard: heartbeat section, watchdog process and start at logon.
#pragma once

#include <windows.h>

constexpr UINT_PTR HeartbeatTimerId = 2;
constexpr UINT HeartbeatTimerMs = 2000;

void ApplyWatchdogSetting();
void OpenHeartbeat();
void StopWatchdog();
// Timer 2 tick.
void HeartbeatTick();
// The whole life of a process started with "--watchdog <pid>"; returns its exit code (0).
int WatchdogMain(DWORD watchedPid);

bool QueryStartAtLogon();
void SetStartAtLogon(bool on);
