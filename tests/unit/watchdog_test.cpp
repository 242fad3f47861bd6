#include <gtest/gtest.h>

#include <windows.h>

#include "guard/guard.h"

// The watch loop's decisions with a fake clock: one look per second.
class WatchClock : public ::testing::Test {
 protected:
  ULONGLONG now = 1000000;
  DWORD beat = 7;
  WatchState state = StartWatching(beat, now);

  WatchVerdict Step(ULONGLONG ms, bool beatChanged, LONG stop = 0, bool ended = false) {
    now += ms;
    if (beatChanged) ++beat;
    return JudgeWatchStep(&state, stop, ended, beat, now);
  }
  // Seconds without a beat; the verdict of the last look.
  WatchVerdict Stall(int seconds) {
    WatchVerdict v = WatchVerdict::KeepWatching;
    for (int i = 0; i < seconds && v == WatchVerdict::KeepWatching; ++i) v = Step(1000, false);
    return v;
  }
};

TEST_F(WatchClock, TwelveSecondStallGoesUnnoticedTwentyIsAHang) {
  EXPECT_EQ(Stall(12), WatchVerdict::KeepWatching);
  EXPECT_EQ(Step(1000, true), WatchVerdict::KeepWatching);
  EXPECT_EQ(Stall(15), WatchVerdict::KeepWatching);  // exactly 15 s is not yet "more than"
  EXPECT_EQ(Step(1, false), WatchVerdict::Hung);

  state = StartWatching(beat, now);
  EXPECT_EQ(Stall(20), WatchVerdict::Hung);
  EXPECT_EQ(now - state.LastChange, 16000u);
}

TEST_F(WatchClock, BeatingProgramIsWatchedForever) {
  for (int i = 0; i < 100; ++i) ASSERT_EQ(Step(2000, true), WatchVerdict::KeepWatching);
  // The counter wraps; only change counts.
  beat = 0xFFFFFFFFu;
  EXPECT_EQ(Step(2000, false), WatchVerdict::KeepWatching);
  EXPECT_EQ(Step(2000, true), WatchVerdict::KeepWatching);
  EXPECT_EQ(beat, 0u);
  EXPECT_EQ(Stall(15), WatchVerdict::KeepWatching);
}

TEST_F(WatchClock, StopWinsOverEndAndOverHang) {
  EXPECT_EQ(Step(1000, false, 1, true), WatchVerdict::StopRaised);
  EXPECT_EQ(Step(1000, false, 0, true), WatchVerdict::ProcessEnded);
  EXPECT_EQ(Step(30000, false, 1, false), WatchVerdict::StopRaised);
  EXPECT_EQ(Step(0, false, 0, false), WatchVerdict::Hung);
}

TEST(WatchdogRestart, FiveQuickFailuresRestartAtOnceThenEachWaits30s) {
  int quick = 0;
  ULONGLONG t = 50000;
  auto run = [&](ULONGLONG ms) {
    ULONGLONG found = t;
    t += ms;
    return RestartDelay(&quick, found, t);
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(run(3000), 0u) << "restart " << i + 1;
  EXPECT_EQ(run(9999), RestartDelayMs);
  EXPECT_EQ(run(0), RestartDelayMs);
  EXPECT_EQ(quick, 7);
  // A run of 10 s or more starts the count afresh.
  EXPECT_EQ(run(10000), 0u);
  EXPECT_EQ(quick, 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(run(100), 0u);
  EXPECT_EQ(run(100), RestartDelayMs);
}

TEST(WatchdogRestart, SectionWaitGivesUpAfterTenSeconds) {
  EXPECT_FALSE(SectionWaitExpired(5000, 5000));
  EXPECT_FALSE(SectionWaitExpired(5000, 15000));
  EXPECT_TRUE(SectionWaitExpired(5000, 15001));
}

// The real watch loop against this very process, through a section made here the way the program
// makes it. Each end must come well inside the section wait, which a wrong path would sit out.
TEST(RunWatchdog, EndsAtOnceWithoutItsProcessAndAtTheFirstLookOnStop) {
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, HeartbeatAreaSize,
                                      HeartbeatSectionName(GetCurrentProcessId()).c_str());
  ASSERT_NE(mapping, nullptr);
  auto* area = static_cast<HeartbeatArea*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, HeartbeatAreaSize));
  ASSERT_NE(area, nullptr);
  FillHeartbeatArea(area, L"\"never started.exe\"");
  area->Stop = 1;
  struct Case {
    DWORD pid;
    WatchdogEnd end;
  } cases[] = {
      // Process ids are multiples of 4, so this one never exists.
      {4294967287ul, WatchdogEnd::NoProcess},
      {GetCurrentProcessId(), WatchdogEnd::Stopped},
  };
  for (const Case& c : cases) {
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(RunWatchdog(c.pid), c.end) << c.pid;
    EXPECT_LT(GetTickCount64() - start, SectionWaitMs / 2) << c.pid;
  }
  UnmapViewOfFile(area);
  CloseHandle(mapping);
}
