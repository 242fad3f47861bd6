#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cleanup/cleanup.h"
#include "cleanup_fixture.h"
#include "cleanup/emptyfolders.h"
#include "cleanup/engine.h"
#include "log/log.h"
#include "settings/cleanmode.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMinute = 60 * kSecond;
constexpr uint64_t kDay = CleanDayTicks;

TEST(EmptyFolderDecision, EmptyAgeMarginAndRoot) {
  const uint64_t now = 134000000000000000ULL;
  const uint64_t cutoff = now - 30 * kDay;
  struct Case {
    const char* name;
    FolderFacts facts;  // IsRoot, Empty, HadEntries, FoundTime
    uint64_t margin;
    uint64_t now;
    bool want;
  } cases[] = {
      {"the root never goes", {true, true, true, now - 90 * kDay}, cutoff, now, false},
      {"something left in it", {false, false, true, now - 90 * kDay}, cutoff, now, false},
      {"emptied by the run, untouched for two hours", {false, true, true, now - 2 * kHour}, cutoff, now, true},
      {"emptied by the run, changed 59 minutes ago", {false, true, true, now - 59 * kMinute}, cutoff, now, false},
      {"emptied by the run, changed exactly an hour ago", {false, true, true, now - kHour}, cutoff, now, false},
      {"empty before, older than the margin", {false, true, false, now - 40 * kDay}, cutoff, now, true},
      {"empty before, newer than the margin", {false, true, false, now - 10 * kDay}, cutoff, now, false},
      {"empty before, exactly at the margin", {false, true, false, cutoff}, cutoff, now, false},
      {"empty before, nothing deleted by count or disk", {false, true, false, now - 400 * kDay}, 0, now, false},
      {"empty before, margin recent, two hours old", {false, true, false, now - 2 * kHour}, now, now, true},
      {"empty before, margin recent, just made", {false, true, false, now - 30 * kMinute}, now, now, false},
      {"a clock before the first hour of the scale", {false, true, true, 0}, cutoff, kHour - 1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(MayRemoveFolder(c.facts, c.margin, c.now), c.want) << c.name;
}

void SetWriteTime(const fs::path& p, uint64_t t) {
  HANDLE h = CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << p;
  FILETIME ft{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
  EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &ft)) << p;
  CloseHandle(h);
}

class EmptyFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    base_ = fs::temp_directory_path() /
            (L"tavix_emptied_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++counter));
    fs::remove_all(base_);
    fs::create_directories(base_ / L"root");
    root_ = (base_ / L"root").wstring();
    LogSetPath((base_ / L"test.log").wstring());
    CleanCancel = 0;
    now_ = CurrentFileTime();
  }

  void TearDown() override {
    CleanBeforeRecheck = nullptr;
    CleanCancel = 0;
    LogShutdown();
    LogSetPath(L"");
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(base_, ec))
      SetFileAttributesW(e.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(base_, ec);
  }

  fs::path At(const std::wstring& rel) const { return fs::path(root_) / rel; }
  bool Exists(const std::wstring& rel) const { return fs::exists(At(rel)); }

  void File(const std::wstring& rel, uint64_t age) {
    fs::create_directories(At(rel).parent_path());
    std::ofstream(At(rel)) << "x";
    SetWriteTime(At(rel), now_ - age);
  }
  // Folder times are set last: making what is inside them sets them to now.
  void Folder(const std::wstring& rel, uint64_t age) {
    fs::create_directories(At(rel));
    SetWriteTime(At(rel), now_ - age);
  }

  std::vector<std::wstring> Messages() const {
    std::vector<std::wstring> out;
    for (std::wstring& line : LogMessages(base_ / L"test.log")) {
      // Every run opens with the rule it applies; these tests look at what follows it.
      if (line.find(L"清图：") == std::wstring::npos) out.push_back(std::move(line));
    }
    return out;
  }

  bool Logged(const std::wstring& prefix) const {
    for (const std::wstring& l : Messages())
      if (l.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }

  fs::path base_;
  std::wstring root_;
  uint64_t now_ = 0;
};

// One dated tree, every mode: the same files go (all older than 30 days but the new one and a
// read-only one), and the folders follow them by the rules, deepest first.
TEST_F(EmptyFoldersTest, EachModeRemovesWhatItEmptiedByTheRules) {
  struct Case {
    CleanupMode mode;
    bool removes32DaysEmpty;  // by age older than the cut-off; by count and disk newer than the newest deleted
  } cases[] = {{CleanupMode::ByAge, true}, {CleanupMode::ByCount, false}, {CleanupMode::ByDisk, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(CleanupModeNumber(c.mode));
    SetFileAttributesW(At(L"ro\\old.jpg").c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(root_);
    fs::remove(base_ / L"test.log");
    File(L"keep\\new.jpg", 0);
    File(L"CAM\\2026\\10\\01\\a.jpg", 40 * kDay);
    File(L"CAM\\2026\\10\\01\\b.jpg", 41 * kDay);
    File(L"CAM\\2026\\11\\05\\c.jpg", 35 * kDay);
    File(L"CAM\\2026\\11\\06\\d.jpg", 35 * kDay);
    File(L"ro\\old.jpg", 40 * kDay);
    SetFileAttributesW(At(L"ro\\old.jpg").c_str(), FILE_ATTRIBUTE_READONLY);
    Folder(L"CAM\\2026\\10\\01", 40 * kDay);
    Folder(L"CAM\\2026\\10", 40 * kDay);
    Folder(L"CAM\\2026\\11\\05", 2 * kDay);  // an earlier run's deletion made its time
    Folder(L"CAM\\2026\\11\\06", 0);         // a camera touched it just now
    Folder(L"CAM\\2026\\11\\07", 50 * kDay);
    Folder(L"CAM\\2026\\11\\08", 10 * kDay);
    Folder(L"CAM\\2026\\11\\09", 0);  // just made for the next picture
    Folder(L"CAM\\2026\\11\\10", 32 * kDay);
    Folder(L"ro", 40 * kDay);

    CleanupJob job;
    job.Path = root_;
    job.CleanMode = c.mode;
    job.Retention = c.mode == CleanupMode::ByCount ? 1 : 30;
    job.DiskFreeG = INT_MAX;  // far above any disk: the age pass runs
    job.DiskDays = 30;
    RunCleanup(job);

    for (const wchar_t* gone : {L"CAM\\2026\\10\\01", L"CAM\\2026\\10", L"CAM\\2026\\11\\05", L"CAM\\2026\\11\\07"})
      EXPECT_FALSE(Exists(gone)) << fs::path(gone);
    for (const wchar_t* stays : {L"CAM\\2026\\11\\06", L"CAM\\2026\\11\\08", L"CAM\\2026\\11\\09", L"CAM\\2026\\11",
                                 L"CAM\\2026", L"keep\\new.jpg", L"ro\\old.jpg"})
      EXPECT_TRUE(Exists(stays)) << fs::path(stays);
    EXPECT_FALSE(Exists(L"CAM\\2026\\11\\06\\d.jpg"));
    EXPECT_EQ(Exists(L"CAM\\2026\\11\\10"), !c.removes32DaysEmpty);

    std::vector<std::wstring> log = Messages();
    ASSERT_GE(log.size(), 2u);
    // The read-only picture stays and is counted as a failed deletion.
    EXPECT_EQ(log[log.size() - 2], L"[清图] 完成，共扫描 6 个文件，删除 4 个，1 个删除失败");
    EXPECT_EQ(log.back(), c.removes32DaysEmpty ? L"[清图] 删除空文件夹 5 个" : L"[清图] 删除空文件夹 4 个");
    EXPECT_FALSE(Logged(L"[错误]"));
  }
}

TEST_F(EmptyFoldersTest, RootLeftEmptyStaysAndNothingRemovedWritesNoLine) {
  File(L"x\\old.jpg", 40 * kDay);
  Folder(L"x", 40 * kDay);
  SetWriteTime(root_, now_ - 40 * kDay);
  CleanupJob job;
  job.Path = root_;
  RunCleanup(job);
  EXPECT_FALSE(Exists(L"x"));
  EXPECT_TRUE(fs::is_directory(root_));
  RunCleanup(job);  // an empty root: nothing to remove, no folder line
  EXPECT_EQ(Messages(), (std::vector<std::wstring>{L"[清图] 删除 " + At(L"x\\old.jpg").wstring(),
                                                   L"[清图] 完成，共扫描 1 个文件，删除 1 个", L"[清图] 删除空文件夹 1 个",
                                                   L"[清图] 完成，共扫描 0 个文件，删除 0 个"}));
}

// The count mode decides a held file only after the walk has left its folder.
TEST_F(EmptyFoldersTest, HeldFilesDecideTheirFolderLate) {
  for (const wchar_t* name : {L"evicted", L"stillkept", L"evictionfailed"}) Folder(name, 3 * kDay);
  EmptiedFolders folders(root_);
  size_t at[3];
  int i = 0;
  for (const wchar_t* name : {L"evicted", L"stillkept", L"evictionfailed"}) {
    WIN32_FIND_DATAW fd{};
    fd.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    std::wstring(name).copy(fd.cFileName, MAX_PATH - 1);
    const uint64_t found = now_ - 3 * kDay;
    fd.ftLastWriteTime = FILETIME{static_cast<DWORD>(found), static_cast<DWORD>(found >> 32)};
    at[i] = folders.Enter(0, fd);
    folders.FileHeld(at[i]);
    folders.Leave(at[i]);
    ++i;
  }
  folders.HeldFileDone(at[0], true, now_ - 4 * kDay);
  folders.HeldFileDone(at[2], false, now_ - 4 * kDay);
  EXPECT_EQ(folders.NewestDeleted(), now_ - 4 * kDay);
  int removed = 0;
  EXPECT_TRUE(folders.RemoveEmptied(folders.NewestDeleted(), now_, removed));
  EXPECT_EQ(removed, 1);
  EXPECT_FALSE(Exists(L"evicted"));
  EXPECT_TRUE(Exists(L"stillkept"));
  EXPECT_TRUE(Exists(L"evictionfailed"));
}

// A camera writes into the folder after its old picture went: the folder stays, quietly.
// A folder held open by another program fails for another reason: that is an error line.
TEST_F(EmptyFoldersTest, NotEmptyIsQuietOtherFailuresAreErrorLines) {
  File(L"busy\\old.jpg", 40 * kDay);
  File(L"held\\old.jpg", 40 * kDay);
  Folder(L"busy", 40 * kDay);
  Folder(L"held", 40 * kDay);
  CleanBeforeRecheck = [](const std::wstring& path) {
    if (path.find(L"\\busy\\") != std::wstring::npos)
      std::ofstream(fs::path(path).parent_path() / L"late.jpg") << "new";
  };
  const fs::path held = At(L"held");
  HANDLE open = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(open, INVALID_HANDLE_VALUE);
  CleanupJob job;
  job.Path = root_;
  RunCleanup(job);
  CloseHandle(open);

  EXPECT_TRUE(Exists(L"busy\\late.jpg"));
  EXPECT_FALSE(Exists(L"busy\\old.jpg"));
  EXPECT_TRUE(Exists(L"held"));
  EXPECT_FALSE(Exists(L"held\\old.jpg"));
  std::vector<std::wstring> log = Messages();
  std::vector<std::wstring> errors;
  std::copy_if(log.begin(), log.end(), std::back_inserter(errors),
               [](const std::wstring& l) { return l.rfind(L"[错误]", 0) == 0; });
  EXPECT_EQ(errors, std::vector<std::wstring>{L"[错误] 删除空文件夹失败 " + held.wstring() + L" (错误码 32（文件正被其他程序使用）)"});
  EXPECT_FALSE(Logged(L"[清图] 删除空文件夹"));
}

TEST_F(EmptyFoldersTest, CancelledRunRemovesNoFolder) {
  File(L"a\\old.jpg", 40 * kDay);
  File(L"b\\old.jpg", 40 * kDay);
  Folder(L"a", 40 * kDay);
  Folder(L"b", 40 * kDay);
  CleanBeforeRecheck = [](const std::wstring&) { CleanCancel = 1; };
  CleanupJob job;
  job.Path = root_;
  RunCleanup(job);
  EXPECT_TRUE(Exists(L"a") && Exists(L"b"));
  EXPECT_TRUE(Logged(L"[清图] 已取消"));
  EXPECT_FALSE(Logged(L"[清图] 删除空文件夹"));
}

}  // namespace
