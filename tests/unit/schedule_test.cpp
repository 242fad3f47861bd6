// Starting, stopping and timing cleanup runs on a worker thread.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>

#include "cleanup/cleanup.h"
#include "cleanup_fixture.h"

namespace {

// Through the real schedule: a worker thread, a stop request mid-run, and the counts it reports.
TEST_F(CleanupTest, StopMidRunReportsTheCountsReached) {
  const int total = 4000;
  for (int i = 0; i < total; ++i) MakeFile(L"d" + std::to_wstring(i % 40) + L"\\" + std::to_wstring(i), Ago(CleanDayTicks * 2));
  AppSettings.Path = root_;
  AppSettings.CleanMode = CleanupMode::ByAge;
  AppSettings.Retention = 1;

  StartCleanup();
  ASSERT_EQ(CleanRunning.load(), 1);
  for (int i = 0; i < 5000 && Messages().size() < 3; ++i) Sleep(1);
  RequestCleanupStop();
  ASSERT_TRUE(WaitIdle(10000));

  EXPECT_EQ(CleanCancel.load(), 0);
  Lines log = Messages();
  ASSERT_GE(log.size(), 2u);
  auto stop = std::find(log.begin(), log.end(), L"[清图] 正在停止清理...");
  ASSERT_NE(stop, log.end());
  const int left = static_cast<int>(CountFiles());
  const int removed = total - left;
  ASSERT_GT(left, 0) << "the run ended before the stop landed";
  int scanned = -1, deleted = -1;
  ASSERT_EQ(swscanf(log.back().c_str(), L"[清图] 已取消，共扫描 %d 个文件，本次删除 %d 个", &scanned, &deleted), 2)
      << log.back();
  EXPECT_EQ(deleted, removed);
  EXPECT_EQ(scanned, removed);  // every file met was old enough to go
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::wstring& l) { return StartsWith(l, L"[清图] 完成"); }),
            0);
}

TEST_F(CleanupTest, StartWhileRunningOnlyLogsSkip) {
  MakeFile(L"old.jpg", Ago(90 * CleanDayTicks));
  AppSettings.Path = root_;
  CleanRunning = 1;  // a run in progress
  StartCleanup();
  Sleep(200);
  EXPECT_EQ(CleanRunning.load(), 1) << "a second worker ran and cleared the flag";
  EXPECT_TRUE(Exists(L"old.jpg"));
  EXPECT_EQ(Messages(), Lines{L"[清图] 上一次清理仍在进行，跳过本次"});
  CleanRunning = 0;
}

TEST_F(CleanupTest, StopWhenIdleDoesNothing) {
  RequestCleanupStop();
  EXPECT_EQ(CleanCancel.load(), 0);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(CleanupTest, StartClearsAStaleCancelAndRunsFromASettingsCopy) {
  MakeFile(L"old.jpg", Ago(90 * CleanDayTicks));
  AppSettings.Path = root_;
  AppSettings.CleanMode = CleanupMode::ByAge;
  AppSettings.Retention = 30;
  CleanCancel = 1;
  StartCleanup();
  AppSettings.Path = root_ + L"\\elsewhere";  // a change after the start must not reach the run
  ASSERT_TRUE(WaitIdle(10000));
  EXPECT_FALSE(Exists(L"old.jpg"));
  EXPECT_EQ(Messages().back(), Done(1, 1));
}

TEST_F(CleanupTest, HourlyTickStartsOnlyWhenAnHourHasPassed) {
  AppSettings.Path = root_;
  AppSettings.CleanMode = CleanupMode::ByAge;
  AppSettings.AutoClean = true;
  const uint64_t recent = GetTickCount64() - 1000;
  AppSettings.LastAutoCleanTick = recent;
  OnAutoCleanTimer();
  EXPECT_EQ(AppSettings.LastAutoCleanTick, recent);
  EXPECT_TRUE(Messages().empty());

  AppSettings.LastAutoCleanTick = GetTickCount64() - AutoCleanPeriodMs;
  OnAutoCleanTimer();
  EXPECT_GE(AppSettings.LastAutoCleanTick, GetTickCount64() - 1000);
  ASSERT_TRUE(WaitIdle(10000));
  EXPECT_EQ(Messages(), (Lines{L"[清图] 定时自动清图开始", Done(0, 0)}));

  AppSettings.AutoClean = false;
  AppSettings.LastAutoCleanTick = 0;
  OnAutoCleanTimer();
  EXPECT_EQ(Messages().size(), 2u);
}

TEST_F(CleanupTest, DueTickDuringARunCountsAsTheHoursStart) {
  AppSettings.AutoClean = true;
  AppSettings.LastAutoCleanTick = GetTickCount64() - 2 * AutoCleanPeriodMs;
  CleanRunning = 1;
  OnAutoCleanTimer();
  EXPECT_GE(AppSettings.LastAutoCleanTick, GetTickCount64() - 1000);
  EXPECT_EQ(Messages(), (Lines{L"[清图] 定时自动清图开始", L"[清图] 上一次清理仍在进行，跳过本次"}));
  CleanRunning = 0;
}

TEST_F(CleanupTest, TimerExistsOnlyWhileAutoCleanIsOn) {
  HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_TRUE(window);
  MainWindow = window;
  AppSettings.AutoClean = true;
  ArmAutoCleanTimer();
  EXPECT_TRUE(KillTimer(window, AutoCleanTimerId));
  ArmAutoCleanTimer();
  AppSettings.AutoClean = false;
  ArmAutoCleanTimer();
  EXPECT_FALSE(KillTimer(window, AutoCleanTimerId));
  MainWindow = nullptr;
  DestroyWindow(window);
}

TEST_F(CleanupTest, CloseWaitGivesUpAfterTwoSeconds) {
  CleanRunning = 1;
  const uint64_t start = GetTickCount64();
  WaitForCleanupEnd();
  const uint64_t waited = GetTickCount64() - start;
  CleanRunning = 0;
  EXPECT_GE(waited, 1900u);
  EXPECT_LT(waited, 5000u);
  const uint64_t idleStart = GetTickCount64();
  WaitForCleanupEnd();
  EXPECT_LT(GetTickCount64() - idleStart, 50u);
}

}  // namespace
