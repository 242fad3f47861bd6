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
