// What the window does when its stop worker is done.
#include "app/servicestop.h"

#include <gtest/gtest.h>

TEST(NextAfterStop, APlainStopShowsItselfAndACloseWaitsForTheCleanupOnce) {
  struct Case {
    bool closePending, cleanupWaited;
    AfterStop next;
  } cases[] = {
      {false, false, AfterStop::ShowStopped},
      {false, true, AfterStop::ShowStopped},
      // A close clicked during a plain stop: the cleanup is still to be waited for.
      {true, false, AfterStop::StartCleanupWait},
      {true, true, AfterStop::Close},
  };
  for (const Case& c : cases) {
    StopState state;
    state.ClosePending = c.closePending;
    state.CleanupWaited = c.cleanupWaited;
    EXPECT_EQ(NextAfterStop(state), c.next) << c.closePending << c.cleanupWaited;
  }
}
