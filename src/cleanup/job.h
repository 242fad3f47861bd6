// What one cleanup run works from, and the day arithmetic of its cut-off.
#pragma once

#include <cstdint>
#include <string>

#include "settings/cleanmode.h"

// 24 hours in file-time units of 100 ns.
constexpr uint64_t CleanDayTicks = 864000000000ULL;

// The settings one run works from, copied on the main thread when the run starts,
// so a run never sees half of a change made in the window meanwhile.
struct CleanupJob {
  std::wstring Path;
  CleanupMode CleanMode = CleanupMode::ByAge;
  int Retention = 30;
  int DiskFreeG = 10;
  int DiskDays = 3;
};

// `now` minus `days` whole days; 0 (which no file time is below) when the span
// reaches back to 1601 or further, or `days` is negative.
uint64_t CutoffDaysAgo(uint64_t now, int days);
