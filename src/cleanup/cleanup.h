// Image cleanup: the deletion walks and when they run.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "base/messages.h"

extern std::atomic<int> CleanRunning;
extern std::atomic<int> CleanCancel;

constexpr uint64_t AutoCleanPeriodMs = 3600000;

// Main thread: start a worker unless one runs; ask it to stop; (re)arm timer 1.
void StartCleanup();
void RequestCleanupStop();
void ArmAutoCleanTimer();
// Timer 1 tick.
void OnAutoCleanTimer();
// Close-time wait: at most 40 x 50 ms while a run is going.
void WaitForCleanupEnd();
