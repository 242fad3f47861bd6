// The window arms its own timers; the core only says whether it wants them.
#include "app/timers.h"

#include "app/ui.h"
#include "settings/settings.h"

namespace {

// Without a window SetTimer would make a thread timer with some other id.
void SetWindowTimer(UINT_PTR id, UINT ms, bool on) {
  HWND window = MainWindow;
  if (!window) return;
  KillTimer(window, id);
  if (on) SetTimer(window, id, ms, nullptr);
}

}  // namespace

void ArmAutoCleanTimer() { SetWindowTimer(AutoCleanTimerId, AutoCleanTimerMs, AppSettings.AutoClean); }

void ArmHeartbeatTimer() { SetWindowTimer(HeartbeatTimerId, HeartbeatTimerMs, HeartbeatWanted()); }

void ApplyWatchdog() {
  ApplyWatchdogSetting(AppSettings.Watchdog, AppSettings.NoSpawnWatchdog, AppSettings.ExePath);
  ArmHeartbeatTimer();
}
