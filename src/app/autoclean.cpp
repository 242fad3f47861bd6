// The window's side of cleanup: the core gets a job and the window decides when (apply.cpp).
#include "app/autoclean.h"

CleanupJob CleanupJobOf(const AppSettingsRecord& s) {
  CleanupJob job;
  job.Path = s.Path;
  job.CleanMode = s.CleanMode;
  job.Retention = s.Retention;
  job.DiskFreeG = s.DiskFreeG;
  job.DiskDays = s.DiskDays;
  return job;
}
