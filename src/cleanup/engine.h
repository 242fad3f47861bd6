// The cleanup engine: one run by age, by count or by free disk space over the root folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cleanup/job.h"
#include "cleanup/runlines.h"

// A 0-byte file older than this is an upload's leftover that every run removes (5 minutes).
constexpr uint64_t CleanLeftoverAgeTicks = 5ULL * 60 * 10000000;

struct KeptFile {
  uint64_t WriteTime = 0;
  std::wstring FullPath;
  size_t Folder = 0;  // its folder in the run's EmptiedFolders
};

// Min-heap on WriteTime: heap[0] is the oldest kept file.
using KeptHeap = std::vector<KeptFile>;

void PushKept(KeptHeap& heap, KeptFile entry);
// Drops the root; the heap must not be empty.
void PopKept(KeptHeap& heap);

uint64_t CurrentFileTime();

// Test hook: when set, called with the path of every deletion candidate just before its
// time is read again, so a test can rewrite the file between the walk and the deletion.
extern void (*CleanBeforeRecheck)(const std::wstring& path);

class EmptiedFolders;

// Both walks return what they did; its Completed is false when they stopped on CleanCancel.
// Given `folders`, they tell it what they meet, for the removal of the emptied folders.
WalkTally DeleteOlderThan(const std::wstring& folder, uint64_t cutoff, EmptiedFolders* folders = nullptr);
// Keeps the `keepCount` newest files in `heap`, which may hold those of an earlier walk.
WalkTally KeepNewest(const std::wstring& folder, unsigned keepCount, KeptHeap& heap,
                     EmptiedFolders* folders = nullptr);

// A by-disk run's decision from the free space it read: clean when below `diskFreeG` GiB (a
// threshold of 0 or less never cleans), and the free space in GB its line shows.
struct DiskDecision {
  bool Clean = false;
  double FreeGb = 0;
};
DiskDecision DecideDiskCleanup(uint64_t freeBytes, int diskFreeG);

// One whole run with its log lines; leaves the flags alone.
void RunCleanup(const CleanupJob& job);

// Thread entry for _beginthreadex: takes ownership of the heap CleanupJob it is given,
// runs it, then clears CleanCancel and CleanRunning.
unsigned __stdcall CleanupWorker(void* job);
