// How a batch of queued log lines fits the 5000-line list.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/ids.h"
#include "app/window.h"

TEST(LogTrimPlan, BatchFitsTheLimitWithTheNewestLinesKept) {
  struct Case {
    int listed, incoming, skip, remove;
  } cases[] = {
      {0, 1, 0, 0},          // first line ever
      {4999, 1, 0, 0},       // the 5000th line still fits
      {5000, 1, 0, 1},       // the 5001st pushes out the oldest
      {4990, 20, 0, 10},     // a batch pushes out only what overflows
      {5000, 5000, 0, 5000}, // a full batch replaces the whole list
      {100, 6000, 1000, 100},// lines the list would drop at once are never added
      {0, 20000, 15000, 0},
      {0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    LogTrim t = PlanLogTrim(c.listed, c.incoming, kMaxLogListLines);
    EXPECT_EQ(t.SkipIncoming, c.skip) << c.listed << " + " << c.incoming;
    EXPECT_EQ(t.DeleteListed, c.remove) << c.listed << " + " << c.incoming;
    EXPECT_EQ(c.listed - t.DeleteListed + c.incoming - t.SkipIncoming,
              std::min(c.listed + c.incoming, kMaxLogListLines));
  }
}
