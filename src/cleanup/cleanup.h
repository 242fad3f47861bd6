// Image cleanup: the deletion walks and when they run.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "cleanup/job.h"

extern std::atomic<int> CleanRunning;
extern std::atomic<int> CleanCancel;

constexpr uint64_t AutoCleanPeriodMs = 3600000;

// Main thread: start a worker on a copy of `job` unless one runs; ask it to stop.
void StartCleanup(const CleanupJob& job);
void RequestCleanupStop();
// Whether an automatic run is due at `nowTick`: switched on, and a whole AutoCleanPeriodMs since
// the last one started (`lastRunTick`, both GetTickCount64 values).
bool AutoCleanDue(bool autoClean, uint64_t lastRunTick, uint64_t nowTick);
// Close-time wait: at most 40 x 50 ms while a run is going.
void WaitForCleanupEnd();
