// STUB: replaced by the cleanup schedule.
#include "cleanup/cleanup.h"

std::atomic<int> CleanRunning{0};
std::atomic<int> CleanCancel{0};

void StartCleanup() {}
void RequestCleanupStop() {}
void ArmAutoCleanTimer() {}
void OnAutoCleanTimer() {}
void WaitForCleanupEnd() {}
