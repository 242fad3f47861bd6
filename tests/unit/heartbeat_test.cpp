#include <gtest/gtest.h>

#include "app/timers.h"
#include "app/ui.h"
#include "guard/guard.h"
#include "guard/restart.h"
#include "log/log.h"

TEST(NoSpawnSwitch, EveryOccurrenceIsTakenOut) {
  struct Case {
    const wchar_t* line;
    const wchar_t* stripped;
  } cases[] = {
      {L"\"Z:\\t\\Tavix.exe\" /autostart", L"\"Z:\\t\\Tavix.exe\" /autostart"},
      {L"Tavix.exe /autostart --no-spawn-watchdog", L"Tavix.exe /autostart"},
      {L"Tavix.exe --no-spawn-watchdog /autostart --no-spawn-watchdog", L"Tavix.exe /autostart"},
      {L"Tavix.exe --no-spawn-watchdog --no-spawn-watchdog", L"Tavix.exe"},
      // The first cut joins the rest into a new occurrence, which goes too.
      {L"x --no-spawn --no-spawn-watchdog-watchdog", L"x"},
      // Without its leading blank it is not the switch the watchdog appends.
      {L"--no-spawn-watchdog", L"--no-spawn-watchdog"},
      {L"x --no-spawn-watchdogs", L"xs"},
      {L"", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(StripNoSpawnSwitch(c.line), c.stripped) << c.line;
}

TEST(HeartbeatArea, FilledWithStrippedLineCutTo2047Units) {
  HeartbeatArea area;
  memset(&area, 0xAB, sizeof(area));
  FillHeartbeatArea(&area, L"\"C:\\a b\\Tavix.exe\" /autostart --no-spawn-watchdog --no-spawn-watchdog");
  EXPECT_EQ(area.Beat, 0u);
  EXPECT_EQ(area.Stop, 0);
  EXPECT_STREQ(area.CommandLine, L"\"C:\\a b\\Tavix.exe\" /autostart");
  // The watchdog appends exactly one switch to what it finds.
  std::wstring restart = std::wstring(area.CommandLine) + kNoSpawnSwitch;
  EXPECT_EQ(restart, L"\"C:\\a b\\Tavix.exe\" /autostart --no-spawn-watchdog");
  EXPECT_EQ(area.CommandLine[100], L'\0');

  memset(&area, 0xAB, sizeof(area));
  FillHeartbeatArea(&area, std::wstring(5000, L'y'));
  EXPECT_EQ(wcslen(area.CommandLine), 2047u);
  EXPECT_EQ(area.CommandLine[2047], L'\0');
}

TEST(GuardTexts, WatchdogCommandSectionNameAndRunValue) {
  EXPECT_EQ(WatchdogCommandLine(L"Z:\\tmp\\a b\\Tavix.exe", 4321), L"\"Z:\\tmp\\a b\\Tavix.exe\" --watchdog 4321");
  EXPECT_EQ(HeartbeatSectionName(4294967295ul), L"Local\\Tavix_HB_4294967295");
  EXPECT_EQ(StartAtLogonCommand(L"C:\\Program Files\\Tavix\\Tavix.exe"),
            L"\"C:\\Program Files\\Tavix\\Tavix.exe\" /autostart");
}

// The program's side in this very process, with no watchdog child spawned.
class HeartbeatSection : public ::testing::Test {
 protected:
  void TearDown() override {
    Unmap();
    ApplyWatchdogSetting(false, true, L"");
  }
  static HANDLE OpenProbe() {
    return OpenFileMappingW(FILE_MAP_READ, FALSE, HeartbeatSectionName(GetCurrentProcessId()).c_str());
  }
  // Switches the guard on and maps its section the way the watchdog does.
  const HeartbeatArea* SwitchOnAndMap() {
    ApplyWatchdogSetting(true, true, L"");
    probe_ = OpenProbe();
    if (!probe_) return nullptr;
    area_ = static_cast<const HeartbeatArea*>(MapViewOfFile(probe_, FILE_MAP_READ, 0, 0, HeartbeatAreaSize));
    return area_;
  }
  // Lets go of this test's view; the section then lives only as long as the program keeps it.
  void Unmap() {
    if (area_) UnmapViewOfFile(area_);
    if (probe_) CloseHandle(probe_);
    area_ = nullptr;
    probe_ = nullptr;
  }

  HANDLE probe_ = nullptr;
  const HeartbeatArea* area_ = nullptr;
};

TEST_F(HeartbeatSection, BeatsWhileOnRaisesStopAndIsReleasedWhenOff) {
  ASSERT_EQ(OpenProbe(), nullptr);
  const HeartbeatArea* area = SwitchOnAndMap();
  ASSERT_NE(area, nullptr);
  EXPECT_TRUE(HeartbeatWanted());
  EXPECT_EQ(area->Stop, 0);
  EXPECT_STREQ(area->CommandLine, StripNoSpawnSwitch(GetCommandLineW()).c_str());
  DWORD before = area->Beat;
  HeartbeatTick();
  HeartbeatTick();
  EXPECT_EQ(area->Beat, before + 2);

  // A second apply while on keeps the same section and its count.
  ApplyWatchdogSetting(true, true, L"");
  HeartbeatTick();
  EXPECT_EQ(area->Beat, before + 3);

  ApplyWatchdogSetting(false, true, L"");
  EXPECT_EQ(area->Stop, 1);
  EXPECT_FALSE(HeartbeatWanted());
  HeartbeatTick();
  EXPECT_EQ(area->Beat, before + 3);
  Unmap();
  EXPECT_EQ(OpenProbe(), nullptr);
}

// The window's timer 2 follows what the guard decided: on with a section to beat, gone without.
TEST_F(HeartbeatSection, TheWindowsTimerRunsOnlyWhileTheGuardWantsBeats) {
  HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_TRUE(window);
  MainWindow = window;
  ASSERT_NE(SwitchOnAndMap(), nullptr);
  ArmHeartbeatTimer();
  EXPECT_TRUE(KillTimer(window, HeartbeatTimerId));
  ArmHeartbeatTimer();
  ApplyWatchdogSetting(false, true, L"");
  ArmHeartbeatTimer();
  EXPECT_FALSE(KillTimer(window, HeartbeatTimerId));
  MainWindow = nullptr;
  DestroyWindow(window);
}

// Timer 2 starves while posted log lines keep coming; the log handler then beats instead, but
// never more often than the timer would.
TEST_F(HeartbeatSection, LogHandlerBeatsOnlyWhenTheTimerIsTwoSecondsLate) {
  const HeartbeatArea* area = SwitchOnAndMap();
  ASSERT_NE(area, nullptr);

  HeartbeatTick();
  const ULONGLONG timerBeat = GetTickCount64();
  const DWORD before = area->Beat;
  HeartbeatBeatIfDue(timerBeat + 10);
  HeartbeatBeatIfDue(timerBeat + HeartbeatBeatMs - 50);
  EXPECT_EQ(area->Beat, before);
  HeartbeatBeatIfDue(timerBeat + HeartbeatBeatMs + 50);
  EXPECT_EQ(area->Beat, before + 1);
  // That beat restarts the 2 s count.
  HeartbeatBeatIfDue(timerBeat + HeartbeatBeatMs + 1000);
  EXPECT_EQ(area->Beat, before + 1);
  HeartbeatBeatIfDue(timerBeat + 2 * HeartbeatBeatMs + 60);
  EXPECT_EQ(area->Beat, before + 2);

  // Guard off: nothing to beat, and a late handler does not bring the section back.
  ApplyWatchdogSetting(false, true, L"");
  HeartbeatBeatIfDue(timerBeat + 10 * HeartbeatBeatMs);
  EXPECT_EQ(area->Beat, before + 2);
  Unmap();
  EXPECT_EQ(OpenProbe(), nullptr);
}

// A section of our name that is too small to map, or another kind of object holding the name so
// that no section can be made: the program must not start a watchdog, which would kill the healthy
// program as hung (never seeing a beat) or wait for a section that never comes.
TEST_F(HeartbeatSection, UnmappableSectionStartsNoWatchdogAndLogsWhy) {
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  const std::wstring logPath = std::wstring(dir) + L"tavix_guard_test.log";
  const std::wstring name = HeartbeatSectionName(GetCurrentProcessId());
  struct Case {
    const char* squatter;
    HANDLE (*make)(const std::wstring& name);
  } cases[] = {
      {"a 16-byte section",
       [](const std::wstring& n) { return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, n.c_str()); }},
      {"a mutex", [](const std::wstring& n) { return CreateMutexW(nullptr, FALSE, n.c_str()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.squatter);
    DeleteFileW(logPath.c_str());
    LogSetPath(logPath);
    HANDLE squatter = c.make(name);
    ASSERT_NE(squatter, nullptr);

    // Spawning is allowed: only the missing section may hold the watchdog back.
    ApplyWatchdogSetting(true, false, L"");
    EXPECT_FALSE(HeartbeatWanted()) << "no section to beat, so no timer for it";
    HeartbeatTick();
    ApplyWatchdogSetting(false, true, L"");
    CloseHandle(squatter);

    // Read the way a viewer reads a live log: the log still holds the file open for appending.
    HANDLE f = CreateFileW(logPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    char buf[4096] = {};
    DWORD got = 0;
    ReadFile(f, buf, sizeof(buf) - 1, &got, nullptr);
    CloseHandle(f);
    LogShutdown();
    LogSetPath(L"");
    DeleteFileW(logPath.c_str());
    std::string log(buf, got);
    EXPECT_NE(log.find("[守护] 心跳区映射失败，不启动看门狗 (错误码 "), std::string::npos) << log;
    EXPECT_EQ(log.find("(错误码 0)"), std::string::npos) << log;
    EXPECT_EQ(log.find("看门狗启动失败"), std::string::npos) << log;
    EXPECT_EQ(log.find("看门狗进程已启动"), std::string::npos) << log;
  }
}

TEST(RestartReason, TheWatchdogsSwitchIsReadBackAndNeverStored) {
  const std::wstring exited = RestartReasonSwitch(false, 0);
  const std::wstring hung = RestartReasonSwitch(true, 17900);
  EXPECT_EQ(exited, L" --restart-reason=exit");
  EXPECT_EQ(hung, L" --restart-reason=hang:17");

  const std::wstring base = L"\"C:\\Tavix\\Tavix.exe\" /autostart";
  RestartReason r = ParseRestartReason(base + exited + kNoSpawnSwitch);
  EXPECT_TRUE(r.Restarted);
  EXPECT_FALSE(r.Hung);
  r = ParseRestartReason(base + hung + kNoSpawnSwitch);
  EXPECT_TRUE(r.Restarted && r.Hung);
  EXPECT_EQ(r.StalledSeconds, 17);
  EXPECT_FALSE(ParseRestartReason(base).Restarted);
  EXPECT_FALSE(ParseRestartReason(base + L" --restart-reason=other").Restarted);

  // A restarted copy's section holds its command line without the reason, so the next
  // restart carries only its own.
  HeartbeatArea area;
  FillHeartbeatArea(&area, base + hung + kNoSpawnSwitch + exited);
  EXPECT_EQ(std::wstring(area.CommandLine), base);
  EXPECT_EQ(StripRestartReason(base + exited + L" /x"), base + L" /x");
}
