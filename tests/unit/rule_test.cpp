// The cleanup's words: the rule line that opens a run in each mode, and which setting changes
// a take of the window's boxes reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cleanupchanges.h"
#include "cleanup/rule.h"

namespace {

CleanupJob JobOf(CleanupMode mode, int retention, int diskFreeG, int diskDays) {
  CleanupJob job;
  job.Path = L"D:\\image";
  job.CleanMode = mode;
  job.Retention = retention;
  job.DiskFreeG = diskFreeG;
  job.DiskDays = diskDays;
  return job;
}

}  // namespace

TEST(CleanupRuleText, SaysWhatEachModeDeletesWithTheRealValues) {
  SYSTEMTIME cutoff{};
  cutoff.wYear = 2026;
  cutoff.wMonth = 11;
  cutoff.wDay = 7;
  cutoff.wHour = 3;
  cutoff.wMinute = 5;
  cutoff.wSecond = 59;
  struct Case {
    CleanupJob job;
    std::wstring want;
  } cases[] = {
      {JobOf(CleanupMode::ByAge, 30, 10, 3), L"按时间清图：删除 2026-11-07 03:05 之前的文件（保留最近 30 天）"},
      {JobOf(CleanupMode::ByCount, 5000, 10, 3), L"按数目清图：保留最新的 5000 个文件"},
      // A count below one keeps one, as the walk does.
      {JobOf(CleanupMode::ByCount, 0, 10, 3), L"按数目清图：保留最新的 1 个文件"},
      {JobOf(CleanupMode::ByDisk, 500, 20, 4),
       L"按磁盘空间清图：剩余空间低于 20 GB 时删除 2026-11-07 03:05 之前的文件（保留最近 4 天）"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanupRuleText(c.job, cutoff), c.want);
}

TEST(CleanupRuleText, TheCutoffIsShownInLocalTime) {
  // 2026-01-15 12:00 UTC as a file time.
  SYSTEMTIME utc{2026, 1, 4, 15, 12, 0, 0, 0};
  FILETIME ft;
  ASSERT_TRUE(SystemTimeToFileTime(&utc, &ft));
  SYSTEMTIME expected;
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &expected));
  const SYSTEMTIME shown = LocalTimeOfFileTime((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  EXPECT_EQ(shown.wDay, expected.wDay);
  EXPECT_EQ(shown.wHour, expected.wHour);
  EXPECT_EQ(shown.wMinute, expected.wMinute);
}

TEST(CompareCleanupSettings, NamesTheModeAndEachNumberThatChanged) {
  AppSettingsRecord before;
  AppSettingsRecord after = before;
  EXPECT_FALSE(CompareCleanupSettings(before, after).modeChanged);
  EXPECT_TRUE(CompareCleanupSettings(before, after).numbers.empty());

  after.CleanMode = CleanupMode::ByCount;
  after.RetTime = 60;
  after.DiskDays = 5;
  after.Retention = 999;  // follows the others; never reported on its own
  after.Port = 2121;      // not a cleanup setting
  const CleanupChanges changes = CompareCleanupSettings(before, after);
  EXPECT_TRUE(changes.modeChanged);
  std::vector<std::wstring> names;
  for (const CleanupNumber* n : changes.numbers) names.push_back(std::wstring(n->name) + L" " + n->unit);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"图片保存时间 天", L"磁盘清理保留天数 天"}));
  EXPECT_STREQ(CleanupModeName(after.CleanMode), L"按数目清图");
}
