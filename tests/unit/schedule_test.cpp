// Starting, stopping and timing cleanup runs on a worker thread.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>

#include "app/apply.h"
#include "app/autoclean.h"
#include "app/timers.h"
#include "app/ui.h"
#include "cleanup/cleanup.h"
#include "cleanup_fixture.h"

namespace {

CleanupJob AgeJob(const std::wstring& path, int retention) {
  CleanupJob job;
  job.Path = path;
  job.CleanMode = CleanupMode::ByAge;
  job.Retention = retention;
  return job;
}

// Through the real schedule: a worker thread, a stop request mid-run, and the counts it reports.
TEST_F(CleanupTest, StopMidRunReportsTheCountsReached) {
  const int total = 4000;
  for (int i = 0; i < total; ++i) MakeFile(L"d" + std::to_wstring(i % 40) + L"\\" + std::to_wstring(i), Ago(CleanDayTicks * 2));
  StartCleanup(AgeJob(root_, 1));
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
  CleanRunning = 1;  // a run in progress
  StartCleanup(AgeJob(root_, 30));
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

// The window's start: a run of what AppSettings holds at the start, on its own copy.
TEST_F(CleanupTest, StartClearsAStaleCancelAndRunsFromASettingsCopy) {
  MakeFile(L"old.jpg", Ago(90 * CleanDayTicks));
  AppSettings.Path = root_;
  AppSettings.CleanMode = CleanupMode::ByAge;
  AppSettings.Retention = 30;
  CleanCancel = 1;
  StartCleanupFromSettings();
  AppSettings.Path = root_ + L"\\elsewhere";  // a change after the start must not reach the run
  ASSERT_TRUE(WaitIdle(10000));
  EXPECT_FALSE(Exists(L"old.jpg"));
  EXPECT_EQ(Messages().back(), Done(1, 1));
}

// Each number reaches the run in its own place: the disk mode's two would pass any test that
// sets them equal.
TEST(CleanupJobOf, TakesWhatARunNeedsFromTheSettings) {
  AppSettingsRecord s;
  s.Path = L"E:\\cams";
  s.CleanMode = CleanupMode::ByDisk;
  s.Retention = 700;
  s.RetTime = 12;
  s.DiskFreeG = 25;
  s.DiskDays = 4;
  const CleanupJob job = CleanupJobOf(s);
  EXPECT_EQ(job.Path, L"E:\\cams");
  EXPECT_EQ(job.CleanMode, CleanupMode::ByDisk);
  EXPECT_EQ(job.Retention, 700);
  EXPECT_EQ(job.DiskFreeG, 25);
  EXPECT_EQ(job.DiskDays, 4);
}

TEST(AutoCleanDue, OnlyWhenOnAndAWholeHourHasPassed) {
  const uint64_t hour = AutoCleanPeriodMs;
  struct Case {
    bool on;
    uint64_t last, now;
    bool due;
  } cases[] = {
      {true, 1000, 1000 + hour, true},
      {true, 1000, 1000 + hour - 1, false},
      {true, 1000, 1000 + 5 * hour, true},
      {true, 5000, 5000, false},
      {true, 0, hour - 1, false},
      {false, 1000, 1000 + 5 * hour, false},
      {false, 0, 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AutoCleanDue(c.on, c.last, c.now), c.due) << c.on << " last " << c.last << " now " << c.now;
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
