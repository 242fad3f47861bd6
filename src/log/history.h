// The log's history: a full Tavix.log moves to a dated file beside it, and the dated files are
// kept for a number of days within a total size.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// What the history keeps: files whose last line is at most `Days` days old, all of them and the
// live file together at most `CapBytes`.
struct LogKeep {
  int Days = 30;
  uint64_t CapBytes = 1024ULL << 20;
};

// The share of the log drive's free space the history may take at most: one part in this many.
constexpr uint64_t LogFreeSpaceShare = 20;
// The size cap: `keepMB` MiB, and never more than 1/LogFreeSpaceShare of `freeBytes`.
uint64_t LogCapBytes(int keepMB, uint64_t freeBytes);

// One file of the history, as found beside the log.
struct LogArchive {
  std::wstring Name;
  uint64_t Bytes = 0;
  uint64_t WriteTicks = 0;  // last write, 100-ns ticks since 1601
};

// Which of `archives` go, as indexes, oldest first: every one older than `keep.Days` days at
// `nowTicks`, then the oldest while they and the live file's `liveBytes` exceed `keep.CapBytes`.
std::vector<size_t> ChooseArchivesToDelete(const std::vector<LogArchive>& archives, uint64_t liveBytes,
                                           const LogKeep& keep, uint64_t nowTicks);

// "Tavix-20261218-015600.log" for Tavix.log rolled at `t`; `n` above 1 adds "-n" for a second
// roll within the same second. Only the file name, without folder.
std::wstring ArchiveName(const std::wstring& logFileName, const SYSTEMTIME& t, int n);
// True for a name ArchiveName gives for `logFileName`, and for the single "<name>.bak" of earlier
// versions, which ages out with the rest.
bool IsArchiveName(const std::wstring& logFileName, const std::wstring& name);

// Moves the log at `logPath` to a new dated file beside it; false when it could not (the file is
// held, the folder refuses): *archivePath is then empty.
bool MoveLogToArchive(const std::wstring& logPath, std::wstring* archivePath);
// Deletes the archives beside `logPath` that `keep` no longer holds; how many went, and their bytes.
struct LogPruned {
  int Files = 0;
  uint64_t Bytes = 0;
  uint64_t CapBytes = 0;  // the size cap it kept to
};
LogPruned PruneLogArchives(const std::wstring& logPath, int keepDays, int keepMB);
