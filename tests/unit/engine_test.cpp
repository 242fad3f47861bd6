// The cleanup walk: each mode's choice of files, the race with a rewrite, the counts it logs.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cleanup_fixture.h"

namespace {

TEST_F(CleanupTest, ByAgeDeletesOlderThanRetentionAtAnyDepthAndKeepsFolders) {
  std::wstring old1 = MakeFile(L"old.jpg", Ago(30 * CleanDayTicks + kSecond));
  std::wstring old2 = MakeFile(L"a\\b\\old.jpg", Ago(40 * CleanDayTicks));
  MakeFile(L"keep.jpg", Ago(30 * CleanDayTicks - kHour));
  MakeFile(L"a\\keep.jpg", now_);

  RunCleanup(Job(CleanupMode::ByAge, 30));

  EXPECT_FALSE(Exists(L"old.jpg"));
  EXPECT_FALSE(Exists(L"a\\b\\old.jpg"));
  EXPECT_TRUE(Exists(L"keep.jpg"));
  EXPECT_TRUE(Exists(L"a\\keep.jpg"));
  EXPECT_TRUE(fs::is_directory(fs::path(root_) / L"a\\b"));  // emptied, still there
  Lines log = Messages();
  ASSERT_EQ(log.size(), 3u);
  Lines paths(log.begin(), log.begin() + 2);
  std::sort(paths.begin(), paths.end());
  Lines want = {L"[清图] 删除 " + old1, L"[清图] 删除 " + old2};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(paths, want);
  EXPECT_EQ(log[2], Done(4, 2));
}

TEST_F(CleanupTest, FileExactlyAtCutoffStays) {
  const uint64_t t = Ago(5 * CleanDayTicks);
  MakeFile(L"f.jpg", t);
  const WalkTally at = DeleteOlderThan(root_, t);
  EXPECT_TRUE(at.Completed);
  EXPECT_TRUE(Exists(L"f.jpg"));
  EXPECT_EQ(at.Deleted, 0);
  const WalkTally after = DeleteOlderThan(root_, t + 1);
  EXPECT_TRUE(after.Completed);
  EXPECT_FALSE(Exists(L"f.jpg"));
  EXPECT_EQ(after.Scanned, 1);
  EXPECT_EQ(after.Deleted, 1);
}

TEST(CleanupCutoff, NeverWrapsIntoARecentCutoff) {
  const uint64_t now = 134000000000000000ULL;  // 2025
  const uint64_t daysSince1601 = now / CleanDayTicks;
  struct Case {
    uint64_t now;
    int days;
    uint64_t want;
  } cases[] = {
      {now, 0, now},
      {now, 1, now - CleanDayTicks},
      {now, 30, now - 30 * CleanDayTicks},
      {now, static_cast<int>(daysSince1601), now - daysSince1601 * CleanDayTicks},
      {now, static_cast<int>(daysSince1601) + 1, 0},
      {now, INT_MAX, 0},
      {now, -1, 0},
      {5 * CleanDayTicks, 5, 0},
      {5 * CleanDayTicks + 7, 5, 7},
      {UINT64_MAX, INT_MAX, 0},  // the span itself does not fit in 64 bits
      {UINT64_MAX, 21350398, UINT64_MAX - 21350398ULL * CleanDayTicks},
  };
  for (const Case& c : cases) EXPECT_EQ(CutoffDaysAgo(c.now, c.days), c.want) << c.now << " - " << c.days << " days";
}

TEST_F(CleanupTest, HugeDayCountsDeleteNothing) {
  MakeFile(L"1980.jpg", 119600064000000000ULL);  // 1980-01-01
  MakeFile(L"a\\now.jpg", now_);

  RunCleanup(Job(CleanupMode::ByAge, INT_MAX));

  CleanupJob disk = Job(CleanupMode::ByDisk, 1);
  disk.DiskFreeG = INT_MAX;  // far above any real disk: the age pass runs
  disk.DiskDays = INT_MAX;
  RunCleanup(disk);

  EXPECT_EQ(CountFiles(), 2u);
  Lines log = Messages();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], Done(2, 0));
  EXPECT_TRUE(log[1].find(L"，删除 2147483647 天以前的文件") != std::wstring::npos) << log[1];
  EXPECT_EQ(log[2], Done(2, 0));
}

TEST_F(CleanupTest, ByCountKeepsNewestOfWholeTree) {
  MakeFile(L"n1.jpg", Ago(1 * kHour));
  MakeFile(L"x\\n2.jpg", Ago(2 * kHour));
  MakeFile(L"y\\n3.jpg", Ago(3 * kHour));
  MakeFile(L"x\\o4.jpg", Ago(4 * kHour));
  MakeFile(L"y\\o5.jpg", Ago(5 * kHour));

  RunCleanup(Job(CleanupMode::ByCount, 3));

  EXPECT_TRUE(Exists(L"n1.jpg"));
  EXPECT_TRUE(Exists(L"x\\n2.jpg"));
  EXPECT_TRUE(Exists(L"y\\n3.jpg"));
  EXPECT_FALSE(Exists(L"x\\o4.jpg"));
  EXPECT_FALSE(Exists(L"y\\o5.jpg"));
  Lines log = Messages();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), Done(5, 2));
}

// 0-byte files are leftovers of uploads that died before their data: never kept ahead of a
// picture, removed by every run once a few minutes old, counted in the run's last line.
TEST_F(CleanupTest, EmptyLeftoversNeverPushOutPicturesAndGoInEveryRun) {
  const uint64_t old = CleanLeftoverAgeTicks + kSecond;
  const struct {
    CleanupMode mode;
    int retention;
  } runs[] = {{CleanupMode::ByCount, 3}, {CleanupMode::ByAge, 30}};
  for (const auto& run : runs) {
    for (auto& e : fs::directory_iterator(root_)) fs::remove_all(e.path());
    MakeFile(L"p1.jpg", Ago(4 * kHour));
    MakeFile(L"a\\p2.jpg", Ago(5 * kHour));
    MakeFile(L"b\\p3.jpg", Ago(6 * kHour));
    MakeFile(L"p4.jpg", Ago(7 * kHour));
    // Newer than every picture: by time alone count cleanup would keep these.
    MakeFile(L"a\\broken1.jpg", Ago(old), 0);
    MakeFile(L"b\\broken2.jpg", Ago(kHour), 0);
    MakeFile(L"broken3.jpg", Ago(2 * kHour), 0);
    MakeFile(L"uploading.jpg", Ago(CleanLeftoverAgeTicks - 60 * kSecond), 0);  // may be an upload just begun
    LogSetPath((base_ / L"test.log").wstring());
    RunCleanup(Job(run.mode, run.retention));
    for (const wchar_t* gone : {L"a\\broken1.jpg", L"b\\broken2.jpg", L"broken3.jpg"})
      EXPECT_FALSE(Exists(gone)) << fs::path(gone);
    EXPECT_TRUE(Exists(L"uploading.jpg"));
    for (const wchar_t* kept : {L"p1.jpg", L"a\\p2.jpg", L"b\\p3.jpg"}) EXPECT_TRUE(Exists(kept)) << fs::path(kept);
    const bool byCount = run.mode == CleanupMode::ByCount;
    EXPECT_EQ(Exists(L"p4.jpg"), !byCount);
    Lines log = Messages();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), FormatBounded(256, L"[清图] 完成，共扫描 8 个文件，删除 %d 个（含 0 字节残留文件 3 个）",
                                        byCount ? 4 : 3));
    LogShutdown();
    fs::remove(base_ / L"test.log");
  }
  // A bare walk, outside a run, treats them as any file.
  MakeFile(L"walked.jpg", Ago(kHour), 0);
  const WalkTally bare = DeleteOlderThan(root_, Ago(2 * kHour));
  EXPECT_TRUE(bare.Completed);
  EXPECT_EQ(bare.Leftovers, 0);
  EXPECT_TRUE(Exists(L"walked.jpg"));
}

TEST_F(CleanupTest, ByCountWithExactlyKeepCountFilesDeletesNothing) {
  for (int i = 0; i < 4; ++i) MakeFile(L"d" + std::to_wstring(i % 2) + L"\\f" + std::to_wstring(i), Ago(i * kHour));
  RunCleanup(Job(CleanupMode::ByCount, 4));
  EXPECT_EQ(CountFiles(), 4u);
  EXPECT_EQ(Messages(), Lines{Done(4, 0)});
}

// A run asks for one at least; the walk itself keeps none at 0 rather than read an empty heap.
TEST_F(CleanupTest, ByCountWalkWithKeepCountZeroKeepsNone) {
  for (int i = 0; i < 3; ++i) MakeFile(L"d\\f" + std::to_wstring(i), Ago(i * kHour));
  KeptHeap heap;
  const WalkTally walk = KeepNewest(root_, 0, heap);
  EXPECT_EQ(walk.Deleted, 3);
  EXPECT_TRUE(heap.empty());
  EXPECT_EQ(CountFiles(), 0u);
}

// Walk order inside one folder is the platform's, so the tie is staged across two walks.
TEST_F(CleanupTest, ByCountFileAsOldAsOldestKeptIsDeleted) {
  const uint64_t t = Ago(kHour);
  MakeFile(L"first\\kept.jpg", t);
  std::wstring tie = MakeFile(L"second\\tie.jpg", t);
  KeptHeap heap;
  EXPECT_EQ(KeepNewest(root_ + L"\\first", 1, heap).Deleted, 0);
  EXPECT_EQ(KeepNewest(root_ + L"\\second", 1, heap).Deleted, 1);
  EXPECT_TRUE(Exists(L"first\\kept.jpg"));
  EXPECT_FALSE(Exists(L"second\\tie.jpg"));
  EXPECT_EQ(Messages(), Lines{L"[清图] 删除 " + tie});
  ASSERT_EQ(heap.size(), 1u);
  EXPECT_EQ(heap[0].FullPath, root_ + L"\\first\\kept.jpg");
}

TEST(KeptHeap, MatchesStandardHeapStepForStepIncludingTies) {
  std::mt19937 rng(12345);
  auto greater = [](const KeptFile& a, const KeptFile& b) { return a.WriteTime > b.WriteTime; };
  for (int round = 0; round < 20; ++round) {
    KeptHeap ours, theirs;
    const uint64_t spread = round % 2 ? 8 : 1000;  // few distinct times: many ties
    for (int step = 0; step < 600; ++step) {
      if (!ours.empty() && rng() % 3 == 0) {
        PopKept(ours);
        std::pop_heap(theirs.begin(), theirs.end(), greater);
        theirs.pop_back();
      } else {
        KeptFile f{rng() % spread, std::to_wstring(step)};
        PushKept(ours, f);
        theirs.push_back(f);
        std::push_heap(theirs.begin(), theirs.end(), greater);
      }
      ASSERT_EQ(ours.size(), theirs.size());
      for (size_t i = 0; i < ours.size(); ++i) {
        ASSERT_EQ(ours[i].WriteTime, theirs[i].WriteTime) << "round " << round << " step " << step << " at " << i;
        ASSERT_EQ(ours[i].FullPath, theirs[i].FullPath) << "round " << round << " step " << step << " at " << i;
      }
    }
  }
}

// The race the re-check closes: a camera uploads a candidate's name again after the walk
// read its time and before its deletion. The hook does that upload at the last moment.
std::wstring RewriteTarget;
int RewritesDone = 0;

void RewriteTargetNow(const std::wstring& path) {
  if (path != RewriteTarget) return;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD wrote = 0;
  EXPECT_TRUE(WriteFile(h, "fresh", 5, &wrote, nullptr));
  CloseHandle(h);
  ++RewritesDone;
}

class CleanupRaceTest : public CleanupTest {
 protected:
  void SetUp() override {
    CleanupTest::SetUp();
    RewritesDone = 0;
    CleanBeforeRecheck = RewriteTargetNow;
  }
  void TearDown() override {
    CleanBeforeRecheck = nullptr;
    CleanupTest::TearDown();
  }
  std::string Content(const std::wstring& rel) const {
    std::ifstream in(fs::path(root_) / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(CleanupRaceTest, AgeModesKeepAFileRewrittenBeforeItsDeletion) {
  for (CleanupMode mode : {CleanupMode::ByAge, CleanupMode::ByDisk}) {
    SCOPED_TRACE(CleanupModeNumber(mode));
    RewriteTarget = MakeFile(L"a\\cam.jpg", Ago(90 * CleanDayTicks));
    std::wstring other = MakeFile(L"b\\cam.jpg", Ago(90 * CleanDayTicks));
    RewritesDone = 0;
    CleanupJob job = Job(mode, 30);
    job.DiskFreeG = INT_MAX;  // below the threshold: the age pass runs
    job.DiskDays = 30;

    RunCleanup(job);

    EXPECT_EQ(RewritesDone, 1);
    EXPECT_EQ(Content(L"a\\cam.jpg"), "fresh");
    EXPECT_FALSE(Exists(L"b\\cam.jpg"));
    Lines log = Messages();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], L"[清图] 删除 " + other);
    EXPECT_EQ(log.back(), Done(2, 1));
  }
}

// Staged over two walks so the order is fixed: the first folder's file is in the heap when the
// second folder's file is met. Whichever of the two is the one to go was rewritten meanwhile.
TEST_F(CleanupRaceTest, CountModeKeepsARewrittenFileAndDropsItFromTheHeap) {
  struct Case {
    const wchar_t* name;
    uint64_t firstAge, secondAge;
    const wchar_t* rewritten;  // the deletion candidate
    const wchar_t* heapHolds;
  } cases[] = {
      {L"evicting the oldest kept file", 3 * kHour, kHour, L"first\\f.jpg", L"second\\f.jpg"},
      {L"deleting a file no newer than the oldest kept", kHour, 3 * kHour, L"second\\f.jpg", L"first\\f.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    MakeFile(L"first\\f.jpg", Ago(c.firstAge));
    MakeFile(L"second\\f.jpg", Ago(c.secondAge));
    RewriteTarget = root_ + L"\\" + c.rewritten;
    RewritesDone = 0;
    KeptHeap heap;

    const WalkTally first = KeepNewest(root_ + L"\\first", 1, heap);
    const WalkTally second = KeepNewest(root_ + L"\\second", 1, heap);

    EXPECT_EQ(RewritesDone, 1);
    EXPECT_EQ(Content(c.rewritten), "fresh");
    EXPECT_EQ(CountFiles(), 2u);
    EXPECT_EQ(first.Deleted + second.Deleted, 0);
    EXPECT_EQ(second.Failed, 0);  // a rewritten file stays on purpose
    ASSERT_EQ(heap.size(), 1u);
    EXPECT_EQ(heap[0].FullPath, root_ + L"\\" + c.heapHolds);
  }
  EXPECT_TRUE(Messages().empty());
}

uint64_t FreeBytes(const std::wstring& path) {
  ULARGE_INTEGER free{};
  GetDiskFreeSpaceExW(path.c_str(), &free, nullptr, nullptr);
  return free.QuadPart;
}

TEST_F(CleanupTest, ByDiskBelowThresholdDeletesOlderThanDiskDays) {
  MakeFile(L"a\\old.jpg", Ago(3 * CleanDayTicks + kSecond));
  MakeFile(L"new.jpg", Ago(3 * CleanDayTicks - kHour));
  CleanupJob job = Job(CleanupMode::ByDisk, 500);
  job.DiskFreeG = INT_MAX;
  job.DiskDays = 3;
  const double freeGb = FreeBytes(root_) / 1073741824.0;

  RunCleanup(job);

  EXPECT_FALSE(Exists(L"a\\old.jpg"));
  EXPECT_TRUE(Exists(L"new.jpg"));
  Lines log = Messages();
  ASSERT_EQ(log.size(), 3u);
  const std::wstring head = L"[清图] 磁盘剩余 ", tail = L"GB < 阈值 2147483647GB，删除 3 天以前的文件";
  ASSERT_TRUE(StartsWith(log[0], head)) << log[0];
  ASSERT_GT(log[0].size(), head.size() + tail.size());
  EXPECT_EQ(log[0].substr(log[0].size() - tail.size()), tail);
  std::wstring number = log[0].substr(head.size(), log[0].size() - head.size() - tail.size());
  EXPECT_NEAR(_wtof(number.c_str()), freeGb, 0.5) << number;
  EXPECT_EQ(number.find(L'.'), number.size() - 2) << "one decimal: " << number;
  EXPECT_EQ(log[1], L"[清图] 删除 " + root_ + L"\\a\\old.jpg");
  EXPECT_EQ(log[2], Done(2, 1));
}

TEST_F(CleanupTest, ByDiskBelowThresholdOnEmptyTreeWritesNoSummary) {
  CleanupJob job = Job(CleanupMode::ByDisk, 500);
  job.DiskFreeG = INT_MAX;
  RunCleanup(job);
  Lines log = Messages();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(StartsWith(log[0], L"[清图] 磁盘剩余 ")) << log[0];
}

// The decision alone, from any free space, so no row depends on the disk the test runs on.
TEST(DecideDiskCleanup, CleansOnlyBelowTheThreshold) {
  constexpr uint64_t GiB = 1ULL << 30;
  struct Case {
    uint64_t freeBytes;
    int diskFreeG;
    bool clean;
    double freeGb;
  } cases[] = {
      {10 * GiB, 10, false, 10.0},
      {10 * GiB - 1, 10, true, 10.0},  // shown as 10.0, and still below
      {GiB + GiB / 2, 2, true, 1.5},
      {0, 1, true, 0.0},
      {6000 * GiB, INT_MAX, true, 6000.0},
      {UINT64_MAX, INT_MAX, false, 17179869184.0},
      {0, 0, false, 0.0},  // a threshold of 0 or less never cleans
      {0, -5, false, 0.0},
  };
  for (const Case& c : cases) {
    const DiskDecision d = DecideDiskCleanup(c.freeBytes, c.diskFreeG);
    EXPECT_EQ(d.Clean, c.clean) << c.freeBytes << " / " << c.diskFreeG;
    EXPECT_NEAR(d.FreeGb, c.freeGb, 0.001) << c.freeBytes;
  }
}

// Through the run: a no-clean decision deletes nothing and its line is all there is. A threshold
// of 0 is above every disk.
TEST_F(CleanupTest, ByDiskAboveThresholdOnlySaysNothingToClean) {
  MakeFile(L"ancient.jpg", Ago(400 * CleanDayTicks));
  CleanupJob job = Job(CleanupMode::ByDisk, 500);
  job.DiskFreeG = 0;
  job.DiskDays = 1;
  RunCleanup(job);
  EXPECT_TRUE(Exists(L"ancient.jpg"));
  Lines log = Messages();
  ASSERT_EQ(log.size(), 1u);
  const std::wstring tail = L"GB ≥ 阈值 0GB，无需清理";
  EXPECT_TRUE(StartsWith(log[0], L"[清图] 磁盘剩余 ")) << log[0];
  ASSERT_GT(log[0].size(), tail.size());
  EXPECT_EQ(log[0].substr(log[0].size() - tail.size()), tail);

  // With room enough a run still takes the leftovers, and then says so in a last line.
  MakeFile(L"cam\\broken.jpg", Ago(kHour), 0);
  RunCleanup(job);
  EXPECT_TRUE(Exists(L"ancient.jpg"));
  EXPECT_FALSE(Exists(L"cam\\broken.jpg"));
  log = Messages();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2], L"[清图] 删除 " + root_ + L"\\cam\\broken.jpg");
  EXPECT_EQ(log[3], L"[清图] 完成，共扫描 2 个文件，删除 1 个（含 0 字节残留文件 1 个）");
}

TEST_F(CleanupTest, ByDiskUnknownFreeSpaceLogsPathAndNoSummary) {
  CleanupJob job = Job(CleanupMode::ByDisk, 500);
  job.Path = root_ + L"\\missing\\deeper";
  RunCleanup(job);
  EXPECT_EQ(Messages(), Lines{L"[清图] 无法获取磁盘剩余空间: " + job.Path});
}

// A due file that stays (read-only, or held by an upload) is passed over without a line of its
// own and counted in the last one; in every mode.
TEST_F(CleanupTest, UndeletableOldFilesAreScannedKeptAndCountedAsFailed) {
  for (CleanupMode mode : {CleanupMode::ByAge, CleanupMode::ByCount, CleanupMode::ByDisk}) {
    SCOPED_TRACE(CleanupModeNumber(mode));
    std::wstring ro = MakeFile(L"ro.jpg", Ago(90 * CleanDayTicks));
    std::wstring held = MakeFile(L"held.jpg", Ago(91 * CleanDayTicks));
    std::wstring rw = MakeFile(L"rw.jpg", Ago(92 * CleanDayTicks));
    MakeFile(L"new.jpg", now_);
    ASSERT_TRUE(SetFileAttributesW(ro.c_str(), FILE_ATTRIBUTE_READONLY));
    HANDLE upload = CreateFileW(held.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(upload, INVALID_HANDLE_VALUE);
    LogShutdown();
    DeleteFileW((base_ / L"test.log").c_str());
    CleanupJob job = Job(mode, mode == CleanupMode::ByCount ? 1 : 30);
    job.DiskFreeG = INT_MAX;
    job.DiskDays = 30;

    RunCleanup(job);
    CloseHandle(upload);

    EXPECT_TRUE(Exists(L"ro.jpg"));
    EXPECT_TRUE(Exists(L"held.jpg"));
    EXPECT_FALSE(Exists(L"rw.jpg"));
    Lines log = Messages();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], L"[清图] 删除 " + rw);
    EXPECT_EQ(log.back(), L"[清图] 完成，共扫描 4 个文件，删除 1 个，2 个删除失败");
    SetFileAttributesW(ro.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

TEST_F(CleanupTest, MissingRootGivesZeroSummaryInAgeAndCountModes) {
  for (CleanupMode mode : {CleanupMode::ByAge, CleanupMode::ByCount}) {
    CleanupJob job = Job(mode, 3);
    job.Path = root_ + L"\\missing";
    RunCleanup(job);
  }
  EXPECT_EQ(Messages(), (Lines{Done(0, 0), Done(0, 0)}));
}

TEST_F(CleanupTest, OnlyFirstTwentyPathsThenEveryFiveHundredth) {
  const int total = 1234;
  for (int i = 0; i < total; ++i) MakeFile(L"d" + std::to_wstring(i % 7) + L"\\" + std::to_wstring(i), Ago(CleanDayTicks * 2));
  RunCleanup(Job(CleanupMode::ByAge, 1));

  EXPECT_EQ(CountFiles(), 0u);
  Lines log = Messages();
  ASSERT_EQ(log.size(), 20u + 2u + 1u);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(StartsWith(log[i], L"[清图] 删除 " + root_ + L"\\d")) << log[i];
  EXPECT_EQ(log[20], L"[清图] 已删除 500 个文件...");
  EXPECT_EQ(log[21], L"[清图] 已删除 1000 个文件...");
  EXPECT_EQ(log[22], Done(total, total));
}

TEST_F(CleanupTest, CancelBeforeWalkTouchesNothing) {
  MakeFile(L"a\\old.jpg", Ago(90 * CleanDayTicks));
  CleanCancel = 1;
  KeptHeap heap;
  const WalkTally byAge = DeleteOlderThan(root_, now_);
  const WalkTally byCount = KeepNewest(root_, 1, heap);
  EXPECT_FALSE(byAge.Completed);
  EXPECT_FALSE(byCount.Completed);
  EXPECT_EQ(byAge.Scanned + byCount.Scanned, 0);
  EXPECT_TRUE(Exists(L"a\\old.jpg"));
}

}  // namespace

TEST_F(CleanupTest, EveryRunOpensWithTheRuleItApplies) {
  MakeFile(L"old.jpg", Ago(40 * CleanDayTicks));
  CleanupJob disk = Job(CleanupMode::ByDisk, 500);
  disk.DiskFreeG = 1;
  disk.DiskDays = 6;
  RunCleanup(Job(CleanupMode::ByAge, 30));
  RunCleanup(Job(CleanupMode::ByCount, 7));
  RunCleanup(disk);
  const Lines all = AllMessages();
  const Lines rules = RuleLines();
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(all.front(), rules[0]);
  EXPECT_TRUE(StartsWith(rules[0], L"[清图] 按时间清图：删除 ")) << rules[0];
  EXPECT_TRUE(rules[0].ends_with(L" 之前的文件（保留最近 30 天）")) << rules[0];
  EXPECT_EQ(rules[1], L"[清图] 按数目清图：保留最新的 7 个文件");
  EXPECT_TRUE(StartsWith(rules[2], L"[清图] 按磁盘空间清图：剩余空间低于 1 GB 时删除 ")) << rules[2];
  EXPECT_TRUE(rules[2].ends_with(L" 之前的文件（保留最近 6 天）")) << rules[2];
}
