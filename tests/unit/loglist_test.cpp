// How a batch of queued log lines fits the 5000-line list.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/ids.h"
#include "app/listpaint.h"
#include "app/loglist.h"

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

// A list 160 px high of 16 px rows (10 rows), or 100 px (6 whole rows and a part).
TEST(ListRedrawPlan, OnlyTheRowsOfNewLinesAreDrawnTheRestIsScrolled) {
  struct Case {
    const char* what;
    ListFrame drawn, now;
    bool valid;
    bool full;
    int scrollBy, fromY;
  } cases[] = {
      {"nothing drawn yet", {-1, 0, 16, 160}, {0, 3, 16, 160}, true, true, 0, 0},
      {"list not yet full: rows below the old last", {0, 3, 16, 160}, {0, 5, 16, 160}, true, false, 0, 48},
      {"full list: two lines scroll two rows", {100, 110, 16, 160}, {102, 112, 16, 160}, true, false, 32, 128},
      {"part row at the bottom: the uncovered strip", {0, 7, 16, 100}, {1, 8, 16, 100}, true, false, 16, 84},
      {"lines dropped from the front keep their numbers", {4990, 5000, 16, 160}, {4993, 5003, 16, 160}, true, false,
       48, 112},
      {"nothing new", {100, 110, 16, 160}, {100, 110, 16, 160}, true, false, 0, 160},
      {"a page or more of new lines", {100, 110, 16, 160}, {110, 120, 16, 160}, true, true, 0, 0},
      {"something else waits to be drawn", {100, 110, 16, 160}, {101, 111, 16, 160}, false, true, 0, 0},
      {"list resized", {100, 110, 16, 160}, {101, 111, 16, 144}, true, true, 0, 0},
      {"font changed", {100, 110, 16, 160}, {101, 111, 20, 160}, true, true, 0, 0},
      {"scrolled back by the user", {100, 110, 16, 160}, {90, 111, 16, 160}, true, true, 0, 0},
      {"cleared and refilled", {100, 110, 16, 160}, {0, 3, 16, 160}, true, true, 0, 0},
  };
  for (const Case& c : cases) {
    const ListRedraw plan = PlanListRedraw(c.drawn, c.now, c.valid);
    EXPECT_EQ(plan.Full, c.full) << c.what;
    if (plan.Full || c.full) continue;
    EXPECT_EQ(plan.ScrollBy, c.scrollBy) << c.what;
    EXPECT_EQ(plan.InvalidFromY, c.fromY) << c.what;
  }
}
