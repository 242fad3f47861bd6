// The closing lines of a cleanup run.
#include "cleanup/runlines.h"

#include "log/format.h"

namespace {

// Leftovers and files that were due but stayed are named only when there were some.
std::wstring SummaryTail(int leftovers, int failed) {
  std::wstring tail;
  if (leftovers > 0) tail += FormatBounded(64, L"（含 0 字节残留文件 %d 个）", leftovers);
  if (failed > 0) tail += FormatBounded(64, L"，%d 个删除失败", failed);
  return tail;
}

bool SaysWhatItDid(const RunEnd& end) {
  if (end.RoomEnough) return end.Walk.Deleted != 0;
  return !end.ByDisk || end.Walk.Scanned != 0 || end.Walk.Deleted != 0;
}

}  // namespace

std::vector<std::wstring> RunSummaryLines(const RunEnd& end) {
  std::vector<std::wstring> lines;
  const WalkTally& walk = end.Walk;
  const std::wstring tail = SummaryTail(walk.Leftovers, walk.Failed);
  if (!walk.Completed) {
    lines.push_back(FormatBounded(256, L"已取消，共扫描 %d 个文件，本次删除 %d 个%s", walk.Scanned, walk.Deleted,
                                  tail.c_str()));
  } else if (SaysWhatItDid(end)) {
    lines.push_back(
        FormatBounded(256, L"完成，共扫描 %d 个文件，删除 %d 个%s", walk.Scanned, walk.Deleted, tail.c_str()));
  }
  if (end.FoldersRemoved > 0) lines.push_back(FormatBounded(64, L"删除空文件夹 %d 个", end.FoldersRemoved));
  return lines;
}
