// The window's side of cleanup: the core gets a job and the window decides when.
#include "app/autoclean.h"

#include <windows.h>

#include "cleanup/cleanup.h"
#include "log/log.h"

CleanupJob CleanupJobOf(const AppSettingsRecord& s) {
  CleanupJob job;
  job.Path = s.Path;
  job.CleanMode = s.CleanMode;
  job.Retention = s.Retention;
  job.DiskFreeG = s.DiskFreeG;
  job.DiskDays = s.DiskDays;
  return job;
}

void StartCleanupFromSettings() {
  SaveSettings();
  StartCleanup(CleanupJobOf(AppSettings));
}

void OnAutoCleanTimer() {
  const uint64_t now = GetTickCount64();
  if (!AutoCleanDue(AppSettings.AutoClean, AppSettings.LastAutoCleanTick, now)) return;
  // Set before the start is tried: a start skipped for a running run still counts as the hour's.
  AppSettings.LastAutoCleanTick = now;
  LogLine(LogTopic::Cleanup, L"定时自动清图开始");
  StartCleanupFromSettings();
}
