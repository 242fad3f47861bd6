#include <gtest/gtest.h>

#include "ftp/serviceconfig.h"

TEST(ServiceConfig, ASessionsCopySurvivesTheNextStart) {
  PublishServiceConfig({21, L"C:\\cam", L"admin", L"one"});
  std::shared_ptr<const ServiceConfig> held = CurrentServiceConfig();
  PublishServiceConfig({2121, L"D:\\image\\新", L"user2", L"two", {}, {5, 0, 0}});

  EXPECT_EQ(held->Root, L"C:\\cam");
  EXPECT_EQ(held->Pass, L"one");
  std::shared_ptr<const ServiceConfig> now = CurrentServiceConfig();
  EXPECT_EQ(now->Root, L"D:\\image\\新");
  EXPECT_EQ(now->User, L"user2");
  EXPECT_EQ(now->Pass, L"two");
  EXPECT_EQ(now->Port, 2121);
  EXPECT_EQ(now->Limits.LoginTimeoutSec, 5);
  EXPECT_EQ(held->Limits.LoginTimeoutSec, 0);
}
