// The upload facts record: one small lock, taken once per finished upload and once per window tick.
#include "ftp/uploadfacts.h"

#include "base/handles.h"

namespace {

// The last hour's bytes in minute buckets: each holds the minute it counts for, so a bucket
// left from an earlier hour counts for nothing.
constexpr unsigned long long kMinuteMs = 60 * 1000;
constexpr size_t kHourMinutes = 60;

struct MinuteBytes {
  unsigned long long minute = 0;
  unsigned long long bytes = 0;
};

struct UploadFactsRecord {
  UploadFactsSnapshot facts;
  unsigned dayKey = 0;
  MinuteBytes lastHour[kHourMinutes];
};

// Process state (a lock): a leaf. SRWLOCK needs no init call, so uploads may finish before any
// start-up code has run.
SRWLOCK FactsLock = SRWLOCK_INIT;
// Process state (FactsLock): the record, never destroyed: an upload may still end after the
// exit path has begun.
UploadFactsRecord& Facts = *new UploadFactsRecord;

unsigned TodayKey() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return LocalDayKey(now);
}

}  // namespace

unsigned LocalDayKey(const SYSTEMTIME& t) { return t.wYear * 10000u + t.wMonth * 100u + t.wDay; }

void NoteUploadEnd(bool complete, bool diskFull, const std::wstring& peer, unsigned long long bytes,
                   unsigned long long freeAfter) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  FILETIME ft = {};
  SystemTimeToFileTime(&now, &ft);
  const unsigned long long tick = GetTickCount64();
  const unsigned day = LocalDayKey(now);
  ExclusiveLock lock(FactsLock);
  UploadFactsSnapshot& f = Facts.facts;
  if (Facts.dayKey != day) {
    Facts.dayKey = day;
    f.UploadsToday = f.FailedToday = 0;
  }
  f.LastFailedForSpace = !complete && diskFull;
  if (f.LastFailedForSpace) f.FreeAtSpaceFailure = freeAfter;
  if (complete) {
    ++f.UploadsToday;
    if (f.UploadsThisRun++ == 0) f.FirstUploadTick = tick;
    f.LastUploadTick = tick;
    f.LastUploadFileTime = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    f.LastUploadPeer = peer;
    f.LastUploadBytes = bytes;
    // Ticks start at 0 at boot: minute 0 is a real minute, told from an unused bucket by +1.
    const unsigned long long minute = tick / kMinuteMs + 1;
    MinuteBytes& bucket = Facts.lastHour[minute % kHourMinutes];
    if (bucket.minute != minute) bucket = {minute, 0};
    bucket.bytes += bytes;
  } else {
    ++f.FailedToday;
  }
}

void SeedUploadFacts(const UploadFactsSnapshot& earlier) {
  const unsigned day = TodayKey();
  ExclusiveLock lock(FactsLock);
  if (Facts.facts.UploadsThisRun == 0 && Facts.facts.FailedToday == 0) {
    Facts.facts = earlier;
    Facts.dayKey = day;
  }
}

UploadFactsSnapshot ReadUploadFacts() {
  const unsigned day = TodayKey();
  UploadFactsSnapshot copy;
  bool stale = false;
  {
    SharedLock lock(FactsLock);
    copy = Facts.facts;
    stale = Facts.dayKey != day;
    const unsigned long long minute = GetTickCount64() / kMinuteMs + 1;
    for (const MinuteBytes& bucket : Facts.lastHour) {
      if (bucket.minute != 0 && bucket.minute + kHourMinutes > minute) copy.BytesLastHour += bucket.bytes;
    }
  }
  if (stale) copy.UploadsToday = copy.FailedToday = 0;
  return copy;
}
