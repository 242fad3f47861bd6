// The closing lines of a cleanup run, from how it ended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cleanup/runlines.h"

namespace {

using Lines = std::vector<std::wstring>;

WalkTally Walked(bool completed, int scanned, int deleted, int leftovers = 0, int failed = 0) {
  WalkTally walk;
  walk.Completed = completed;
  walk.Scanned = scanned;
  walk.Deleted = deleted;
  walk.Leftovers = leftovers;
  walk.Failed = failed;
  return walk;
}

RunEnd Ended(WalkTally walk, bool byDisk = false, bool roomEnough = false, int foldersRemoved = 0) {
  return RunEnd{walk, byDisk, roomEnough, foldersRemoved};
}

TEST(RunSummaryLines, SayWhatTheRunDidAndKeepQuietOnlyWhereABydiskRunHasNothingToTell) {
  struct Case {
    const char* name;
    RunEnd end;
    Lines lines;
  } cases[] = {
      {"by age or count, always", Ended(Walked(true, 4, 2)), {L"完成，共扫描 4 个文件，删除 2 个"}},
      {"an empty root by age", Ended(Walked(true, 0, 0)), {L"完成，共扫描 0 个文件，删除 0 个"}},
      {"leftovers and failures", Ended(Walked(true, 8, 3, 2, 1)),
       {L"完成，共扫描 8 个文件，删除 3 个（含 0 字节残留文件 2 个），1 个删除失败"}},
      {"failures alone", Ended(Walked(true, 4, 1, 0, 2)), {L"完成，共扫描 4 个文件，删除 1 个，2 个删除失败"}},
      {"cancelled", Ended(Walked(false, 5, 1)), {L"已取消，共扫描 5 个文件，本次删除 1 个"}},
      {"cancelled with room enough", Ended(Walked(false, 0, 0), true, true), {L"已取消，共扫描 0 个文件，本次删除 0 个"}},
      {"room enough, nothing deleted", Ended(Walked(true, 9, 0), true, true), {}},
      {"room enough, a leftover deleted", Ended(Walked(true, 3, 1, 1), true, true),
       {L"完成，共扫描 3 个文件，删除 1 个（含 0 字节残留文件 1 个）"}},
      {"room enough, a deletion failed", Ended(Walked(true, 3, 0, 0, 1), true, true), {}},
      {"by disk below the threshold, an empty root", Ended(Walked(true, 0, 0), true), {}},
      {"by disk below the threshold, nothing old", Ended(Walked(true, 2, 0), true), {L"完成，共扫描 2 个文件，删除 0 个"}},
      {"folders removed", Ended(Walked(true, 4, 4), false, false, 2),
       {L"完成，共扫描 4 个文件，删除 4 个", L"删除空文件夹 2 个"}},
      {"folders removed, then cancelled", Ended(Walked(false, 4, 4), true, false, 1),
       {L"已取消，共扫描 4 个文件，本次删除 4 个", L"删除空文件夹 1 个"}},
      {"folders removed by a quiet run", Ended(Walked(true, 0, 0), true, true, 1), {L"删除空文件夹 1 个"}},
  };
  for (const Case& c : cases) EXPECT_EQ(RunSummaryLines(c.end), c.lines) << c.name;
}

}  // namespace
