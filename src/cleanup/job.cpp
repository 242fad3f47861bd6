// A run's cut-off in days.
#include "cleanup/job.h"

uint64_t CutoffDaysAgo(uint64_t now, int days) {
  if (days < 0) return 0;
  const uint64_t span = static_cast<uint64_t>(days);
  // Compared before multiplying, so a huge span cannot wrap into a recent cutoff.
  if (span > now / CleanDayTicks) return 0;
  return now - span * CleanDayTicks;
}
