// The upload facts record: one small lock, taken once per finished upload and once per window tick.
#include "ftp/uploadfacts.h"

namespace {

struct UploadFactsRecord {
  UploadFactsSnapshot facts;
  unsigned dayKey = 0;
};

// SRWLOCK needs no init call, so uploads may finish before any start-up code has run.
SRWLOCK FactsLock = SRWLOCK_INIT;
UploadFactsRecord Facts;

unsigned TodayKey() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return LocalDayKey(now);
}

}  // namespace

unsigned LocalDayKey(const SYSTEMTIME& t) { return t.wYear * 10000u + t.wMonth * 100u + t.wDay; }

void NoteUploadEnd(bool complete, bool diskFull, const std::wstring& peer) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  FILETIME ft = {};
  SystemTimeToFileTime(&now, &ft);
  const unsigned long long tick = GetTickCount64();
  const unsigned day = LocalDayKey(now);
  AcquireSRWLockExclusive(&FactsLock);
  UploadFactsSnapshot& f = Facts.facts;
  if (Facts.dayKey != day) {
    Facts.dayKey = day;
    f.UploadsToday = f.FailedToday = 0;
  }
  f.LastFailedForSpace = !complete && diskFull;
  if (complete) {
    ++f.UploadsToday;
    if (f.UploadsThisRun++ == 0) f.FirstUploadTick = tick;
    f.LastUploadTick = tick;
    f.LastUploadFileTime = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    f.LastUploadPeer = peer;
  } else {
    ++f.FailedToday;
  }
  ReleaseSRWLockExclusive(&FactsLock);
}

void SeedUploadFacts(const UploadFactsSnapshot& earlier) {
  const unsigned day = TodayKey();
  AcquireSRWLockExclusive(&FactsLock);
  if (Facts.facts.UploadsThisRun == 0 && Facts.facts.FailedToday == 0) {
    Facts.facts = earlier;
    Facts.dayKey = day;
  }
  ReleaseSRWLockExclusive(&FactsLock);
}

UploadFactsSnapshot ReadUploadFacts() {
  const unsigned day = TodayKey();
  AcquireSRWLockShared(&FactsLock);
  UploadFactsSnapshot copy = Facts.facts;
  const bool stale = Facts.dayKey != day;
  ReleaseSRWLockShared(&FactsLock);
  if (stale) copy.UploadsToday = copy.FailedToday = 0;
  return copy;
}
