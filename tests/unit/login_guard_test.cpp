#include <gtest/gtest.h>

#include "ftp/login_guard.h"

// The settings file may shorten the login time for tests, never lengthen or disable it.
TEST(LoginTimeoutMsFor, OnlyShortensTheFullTime) {
  const struct {
    int seconds;
    DWORD ms;
  } cases[] = {{2, 2000}, {1, 1000}, {60, 60000}, {0, 60000}, {-5, 60000}, {61, 60000}, {100000, 60000}};
  for (const auto& c : cases) EXPECT_EQ(LoginTimeoutMsFor(c.seconds), c.ms) << c.seconds;
}

// Set once while the client talks quickly, again once the setting would outlast the deadline.
TEST(ReceiveTimeoutToSet, KeepsASettingWithinTheSlackOfTheDeadline) {
  const struct {
    DWORD current, left, set;
  } cases[] = {
      {0, 60000, 60000},                                   // the first receive
      {60000, 59990, 0},                                   // USER, then PASS at once
      {60000, 60000 - ReceiveTimeoutSlackMs, 0},           // at the edge of the slack
      {60000, 60000 - ReceiveTimeoutSlackMs - 1, 60000 - ReceiveTimeoutSlackMs - 1},
      {2000, 1700, 1700},                                  // a client talking slowly
      {1700, 1, 1},                                        // a byte just before the deadline
  };
  for (const auto& c : cases) EXPECT_EQ(ReceiveTimeoutToSet(c.current, c.left), c.set) << c.current << " " << c.left;
}
