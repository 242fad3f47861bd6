// STUB: replaced by heartbeat.cpp, watchdog.cpp and logon.cpp.
#include "guard/guard.h"

void ApplyWatchdogSetting() {}
void OpenHeartbeat() {}
void StopWatchdog() {}
void HeartbeatTick() {}
int WatchdogMain(DWORD) { return 0; }
bool QueryStartAtLogon() { return false; }
void SetStartAtLogon(bool) {}
