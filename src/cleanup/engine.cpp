// The cleanup engine: walks the root folder and deletes files by age, by count or by free space.
//
// Design: the age modes stream, deciding each file as the enumeration yields it. The count
// mode keeps a min-heap of at most keep-count files, the oldest kept one at the root, so each
// file costs one heap step and memory is bounded by the keep count, not the tree. Every
// level of the walk checks CleanCancel before each entry, so a stop lands within one entry.
// The same walk tells EmptiedFolders what it met, which removes the emptied folders after it.
//
// A walk reads a file's time long before it deletes the file (the count mode may hold it in
// the heap for most of the run), and a camera may upload the same name in between. So each
// deletion opens the file without sharing, reads its time again, and deletes it through that
// handle only if it was not written since. An upload that finished before the open leaves
// its new time, which keeps the file; one that still holds the file makes the open fail;
// one that comes later cannot open the file until it is gone.
#include "cleanup/engine.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "base/fileinfo.h"
#include "base/handles.h"
#include "base/text.h"
#include "cleanup/cleanup.h"
#include "cleanup/emptyfolders.h"
#include "cleanup/rule.h"
#include "log/log.h"

namespace {

bool Cancelled() { return CleanCancel.load() != 0; }

// A run (not a bare walk) takes 0-byte files out of its modes: those older than LeftoverCutoff
// are the leftovers of uploads that died before their data and go, younger ones may be uploads
// just begun and stay; none is kept as a picture, so none pushes a real one out by count.
thread_local bool SweepLeftovers = false;
thread_local uint64_t LeftoverCutoff = 0;

// The sweep is on for one run, whichever way it returns.
class LeftoverSweep {
 public:
  LeftoverSweep() {
    const uint64_t now = CurrentFileTime();
    SweepLeftovers = true;
    LeftoverCutoff = now - std::min(now, CleanLeftoverAgeTicks);
  }
  ~LeftoverSweep() { SweepLeftovers = false; }
  LeftoverSweep(const LeftoverSweep&) = delete;
  LeftoverSweep& operator=(const LeftoverSweep&) = delete;
};

enum class Deletion { Deleted, Kept, Failed };

void ReportDeletion(int deleted, const std::wstring& path) {
  if (deleted <= CleanPathLines)
    LogLine(LogTopic::Cleanup, L"删除 %s", path.c_str());
  else if (deleted % CleanProgressStep == 0)
    LogLine(LogTopic::Cleanup, L"已删除 %d 个文件...", deleted);
}

// Deletes `path` unless it was written after `walkTime`. The handle shares nothing, so no
// upload can open the file between the re-read and the deletion, which lands at the close.
// The link itself goes, not its target, as with DeleteFileW.
// A file written anew, or gone already, is kept on purpose; any other refusal is a failure.
Deletion DeleteUnlessRewritten(const std::wstring& path, uint64_t walkTime) {
  if (CleanBeforeRecheck) CleanBeforeRecheck(path);
  FileHandle file(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Deletion::Kept : Deletion::Failed;
  }
  FILETIME written;
  if (!GetFileTime(file.get(), nullptr, nullptr, &written)) return Deletion::Failed;
  if (FileTimeTicks(written) > walkTime) return Deletion::Kept;
  FILE_DISPOSITION_INFO disposition{TRUE};
  return SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition)
             ? Deletion::Deleted
             : Deletion::Failed;
}

// Deletes and, when that worked, counts and reports; a file that stays is passed over, counted
// only when it failed.
bool DeleteCounted(const std::wstring& path, uint64_t walkTime, WalkTally& tally) {
  const Deletion result = DeleteUnlessRewritten(path, walkTime);
  if (result == Deletion::Failed) ++tally.Failed;
  if (result != Deletion::Deleted) return false;
  ++tally.Deleted;
  ReportDeletion(tally.Deleted, path);
  return true;
}

// A 0-byte file met by a run: gone when old enough, else left alone outside the mode's rule.
void MeetEmptyFile(const std::wstring& path, uint64_t written, size_t at, WalkTally& tally, EmptiedFolders* folders) {
  const bool gone = written < LeftoverCutoff && DeleteCounted(path, written, tally);
  if (gone) ++tally.Leftovers;
  if (folders) folders->FileMet(at, gone, written);
}

// The walk both modes share: `onFile(fullPath, writeTime, at)` for every file at every depth,
// `at` being the file's folder in `folders` (0 when there is no such list); in a run, 0-byte
// files go to MeetEmptyFile instead.
template <class OnFile>
bool WalkTree(const std::wstring& folder, size_t at, WalkTally& tally, OnFile& onFile, EmptiedFolders* folders) {
  if (Cancelled()) return false;
  WIN32_FIND_DATAW fd;
  FindHandle find(FindFirstFileW(JoinPath(folder, L"*").c_str(), &fd));
  if (!find.valid()) {  // unlistable counts as empty
    if (folders) folders->Unlisted(at);
    return true;
  }
  do {
    if (Cancelled()) return false;
    if (IsDotEntry(fd.cFileName)) continue;
    std::wstring full = JoinPath(folder, fd.cFileName);
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      const size_t sub = folders ? folders->Enter(at, fd) : 0;
      if (!WalkTree(full, sub, tally, onFile, folders)) return false;
      if (folders) folders->Leave(sub);
    } else {
      ++tally.Scanned;
      const uint64_t written = FileTimeTicks(fd.ftLastWriteTime);
      if (SweepLeftovers && fd.nFileSizeHigh == 0 && fd.nFileSizeLow == 0)
        MeetEmptyFile(full, written, at, tally, folders);
      else
        onFile(full, written, at);
    }
  } while (FindNextFileW(find.get(), &fd));
  return true;
}

void SiftUp(KeptHeap& heap, size_t hole, KeptFile entry) {
  while (hole > 0) {
    size_t parent = (hole - 1) / 2;
    if (!(entry.WriteTime < heap[parent].WriteTime)) break;
    heap[hole] = std::move(heap[parent]);
    hole = parent;
  }
  heap[hole] = std::move(entry);
}

}  // namespace

// Process state (set while no run goes): the tests' hook, see engine.h.
void (*CleanBeforeRecheck)(const std::wstring& path) = nullptr;

void PushKept(KeptHeap& heap, KeptFile entry) {
  heap.emplace_back();
  SiftUp(heap, heap.size() - 1, std::move(entry));
}

void PopKept(KeptHeap& heap) {
  KeptFile last = std::move(heap.back());
  heap.pop_back();
  const size_t n = heap.size();
  if (n == 0) return;
  size_t hole = 0;
  // The hole sinks to the bottom, the smaller child moving up (the right one on a tie).
  while (2 * hole + 2 < n) {
    size_t left = 2 * hole + 1, right = left + 1;
    size_t child = heap[right].WriteTime <= heap[left].WriteTime ? right : left;
    heap[hole] = std::move(heap[child]);
    hole = child;
  }
  if (2 * hole + 1 < n) {
    heap[hole] = std::move(heap[2 * hole + 1]);
    hole = 2 * hole + 1;
  }
  SiftUp(heap, hole, std::move(last));
}

uint64_t CurrentFileTime() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return FileTimeTicks(ft);
}

WalkTally DeleteOlderThan(const std::wstring& folder, uint64_t cutoff, EmptiedFolders* folders) {
  WalkTally tally;
  auto onFile = [&](const std::wstring& path, uint64_t written, size_t at) {
    const bool gone = written < cutoff && DeleteCounted(path, written, tally);
    if (folders) folders->FileMet(at, gone, written);
  };
  tally.Completed = WalkTree(folder, 0, tally, onFile, folders);
  return tally;
}

WalkTally KeepNewest(const std::wstring& folder, unsigned keepCount, KeptHeap& heap, EmptiedFolders* folders) {
  WalkTally tally;
  auto onFile = [&](const std::wstring& path, uint64_t written, size_t at) {
    if (heap.size() < keepCount) {
      PushKept(heap, KeptFile{written, path, at});
      if (folders) folders->FileHeld(at);
    } else if (heap.empty() || written <= heap[0].WriteTime) {  // empty: a keep count of 0 keeps none
      const bool gone = DeleteCounted(path, written, tally);
      if (folders) folders->FileMet(at, gone, written);
    } else {
      // The evicted entry leaves the heap even when its file stays (in use, or written anew).
      const bool gone = DeleteCounted(heap[0].FullPath, heap[0].WriteTime, tally);
      if (folders) folders->HeldFileDone(heap[0].Folder, gone, heap[0].WriteTime);
      PopKept(heap);
      PushKept(heap, KeptFile{written, path, at});
      if (folders) folders->FileHeld(at);
    }
  };
  tally.Completed = WalkTree(folder, 0, tally, onFile, folders);
  return tally;
}

DiskDecision DecideDiskCleanup(uint64_t freeBytes, int diskFreeG) {
  const uint64_t threshold = diskFreeG > 0 ? static_cast<uint64_t>(diskFreeG) << 30 : 0;
  return {freeBytes < threshold, static_cast<double>(freeBytes) / 1073741824.0};
}

namespace {

// The by-disk walk, after the line on the free space; false when that could not be read.
bool WalkByDisk(const CleanupJob& job, EmptiedFolders& folders, RunEnd& end) {
  ULARGE_INTEGER freeBytes{};
  if (!GetDiskFreeSpaceExW(job.Path.c_str(), &freeBytes, nullptr, nullptr)) {
    LogLine(LogTopic::Cleanup, L"无法获取磁盘剩余空间: %s", job.Path.c_str());
    return false;
  }
  const DiskDecision disk = DecideDiskCleanup(freeBytes.QuadPart, job.DiskFreeG);
  // With room enough the walk only takes the leftovers: a cut-off of 0 matches no file by age.
  uint64_t cutoff = 0;
  end.ByDisk = true;
  end.RoomEnough = !disk.Clean;
  if (!disk.Clean) {
    LogLine(LogTopic::Cleanup, L"磁盘剩余 %.1fGB ≥ 阈值 %dGB，无需清理", disk.FreeGb, job.DiskFreeG);
  } else {
    cutoff = CutoffDaysAgo(CurrentFileTime(), job.DiskDays);
    LogLine(LogTopic::Cleanup, L"磁盘剩余 %.1fGB < 阈值 %dGB，删除 %d 天以前的文件", disk.FreeGb, job.DiskFreeG,
            job.DiskDays);
  }
  end.Walk = DeleteOlderThan(job.Path, cutoff, &folders);
  return true;
}

}  // namespace

void RunCleanup(const CleanupJob& job) {
  LogCleanupRule(job, CurrentFileTime());
  LeftoverSweep sweep;
  EmptiedFolders folders(job.Path);
  RunEnd end;
  uint64_t folderMargin = 0;  // by age the cut-off; else the newest file deleted, known after the walk
  if (job.CleanMode == CleanupMode::ByAge) {
    folderMargin = CutoffDaysAgo(CurrentFileTime(), job.Retention);
    end.Walk = DeleteOlderThan(job.Path, folderMargin, &folders);
  } else if (job.CleanMode == CleanupMode::ByCount) {
    KeptHeap heap;
    end.Walk = KeepNewest(job.Path, job.Retention > 1 ? static_cast<unsigned>(job.Retention) : 1u, heap, &folders);
  } else if (!WalkByDisk(job, folders, end)) {
    return;
  }
  if (end.Walk.Completed) {
    if (job.CleanMode != CleanupMode::ByAge) folderMargin = folders.NewestDeleted();
    end.Walk.Completed = folders.RemoveEmptied(folderMargin, CurrentFileTime(), end.FoldersRemoved);
  }
  for (const std::wstring& line : RunSummaryLines(end)) LogLine(LogTopic::Cleanup, L"%s", line.c_str());
}

unsigned __stdcall CleanupWorker(void* job) {
  std::unique_ptr<CleanupJob> owned(static_cast<CleanupJob*>(job));
  RunCleanup(*owned);
  owned.reset();
  CleanCancel.exchange(0);
  CleanRunning.exchange(0);
  return 0;
}
