// What the uploads did, for the window's facts line: kept beside the "[上传]" and "[上传中断]"
// log lines, read by the window on its own timer. The core never calls the window for it.
#pragma once

#include <windows.h>

#include <string>

struct UploadFactsSnapshot {
  unsigned long long LastUploadFileTime = 0;  // local wall time of the last complete upload (FILETIME), 0: none yet
  std::wstring LastUploadPeer;                // the address that sent it
  unsigned long long LastUploadTick = 0;      // GetTickCount64 of it
  unsigned long long FirstUploadTick = 0;     // of the first complete upload of this run
  unsigned long long UploadsThisRun = 0;
  unsigned UploadsToday = 0, FailedToday = 0;  // counted per local calendar day
  bool LastFailedForSpace = false;             // the newest upload end was a full disk
  unsigned long long LastUploadBytes = 0;      // size of the last complete upload
  unsigned long long BytesLastHour = 0;        // bytes of the complete uploads of the last 60 minutes
  unsigned long long FreeAtSpaceFailure = 0;   // free bytes once the last full disk's upload was taken back
};

// Records the end of one upload; `complete` is what a "[上传]" line means, `bytes` what it wrote,
// `freeAfter` the free space left after a full disk's upload.
void NoteUploadEnd(bool complete, bool diskFull, const std::wstring& peer, unsigned long long bytes = 0,
                   unsigned long long freeAfter = 0);
// The history from before this start (the device record), taken in once at start; uploads
// already counted in this run keep their record.
void SeedUploadFacts(const UploadFactsSnapshot& earlier);
// A copy taken under the record's lock; today's counts read 0 once the day has turned.
UploadFactsSnapshot ReadUploadFacts();

// Local calendar day of a SYSTEMTIME as yyyymmdd: the key the daily counts restart on.
unsigned LocalDayKey(const SYSTEMTIME& t);
