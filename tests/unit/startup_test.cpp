#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/startup.h"
#include "base/text.h"
#include "guard/guard.h"
#include "log/log.h"

TEST(WatchdogSwitch, RecognisedAnywhereWithTrailingBlank) {
  struct Case {
    const wchar_t* line;
    bool watchdog;
    DWORD pid;
  } cases[] = {
      {L"\"C:\\t\\Tavix.exe\" --watchdog 1234", true, 1234},
      {L"x --watchdog 1234 --no-spawn-watchdog", true, 1234},
      {L"x --watchdog   77z", true, 77},
      {L"x --watchdog abc", true, 0},
      {L"x --watchdog 4294967295", true, 4294967295ul},
      {L"x --watchdog 4294967296", true, 0},  // no process has it
      {L"x --watchdog 99999999999999999999999", true, 0},
      {L"x --watchdog", false, 0},
      {L"x /autostart", false, 0},
  };
  for (const Case& c : cases) {
    DWORD pid = 999;
    EXPECT_EQ(ParseWatchdogSwitch(c.line, &pid), c.watchdog) << c.line;
    if (c.watchdog) {
      EXPECT_EQ(pid, c.pid) << c.line;
    }
  }
}

TEST(ProcessPaths, FilesSitBesideTheExe) {
  AppSettingsRecord s;
  BuildProcessPaths(L"D:\\apps\\srv.exe", &s);
  EXPECT_EQ(s.IniPath, L"D:\\apps\\Tavix.ini");
  EXPECT_EQ(s.LogPath, L"D:\\apps\\Tavix.log");
  BuildProcessPaths(L"Z:/tmp/x/Tavix.exe", &s);
  EXPECT_EQ(s.IniPath, L"Z:/tmp/x/Tavix.ini");
  BuildProcessPaths(L"Tavix.exe", &s);
  EXPECT_EQ(s.LogPath, L"Tavix.exeTavix.log");
}

// Each line one process writes for another, read back by the parser the other one runs. The
// folders named like switches must not be read as switches, nor cut on a restart.
TEST(ProcessSwitches, EveryWrittenLineReadsBack) {
  // The line the program writes into its section, and what the watchdog then starts.
  auto restartOf = [](const std::wstring& programLine) {
    HeartbeatArea area;
    FillHeartbeatArea(&area, programLine);
    return RestartCommandLine(area.CommandLine);
  };
  for (const std::wstring exe : {L"C:\\Tavix\\Tavix.exe", L"D:\\监控 软件\\Tavix.exe",
                                 L"E:\\x /autostart --watchdog 9 --no-spawn-watchdog\\Tavix.exe"}) {
    const std::wstring plain = L"\"" + exe + L"\"";
    struct Case {
      const char* writer;
      std::wstring line;
      bool watchdog;
      DWORD pid;
      bool noSpawn, autoStart;
    } cases[] = {
        {"started by hand", plain, false, 0, false, false},
        {"watchdog child", WatchdogCommandLine(exe, 4321), true, 4321, false, false},
        {"watchdog child, highest pid", WatchdogCommandLine(exe, 4294967292ul), true, 4294967292ul, false, false},
        {"start at logon", StartAtLogonCommand(exe), false, 0, false, true},
        {"restart of a hand start", restartOf(plain), false, 0, true, false},
        {"restart of a logon start", restartOf(StartAtLogonCommand(exe)), false, 0, true, true},
        {"restart of a restart", restartOf(restartOf(StartAtLogonCommand(exe))), false, 0, true, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.writer << ": " << WideToUtf8(c.line));
      const ProcessSwitches s = ParseProcessSwitches(c.line);
      EXPECT_EQ(s.Watchdog, c.watchdog);
      EXPECT_EQ(s.WatchedPid, c.pid);
      EXPECT_EQ(s.NoSpawnWatchdog, c.noSpawn);
      EXPECT_EQ(s.AutoStart, c.autoStart);
      // Every line starts the same program.
      EXPECT_EQ(c.line.substr(0, ProgramNameEnd(c.line)), plain);
    }
    EXPECT_EQ(restartOf(restartOf(plain)), restartOf(plain)) << "one switch, however often restarted";
  }
}

// A failed start is logged with Winsock's own code; version 0.0 is one no Winsock offers.
TEST(StartWinsock, FailureIsLoggedWithItsCode) {
  namespace fs = std::filesystem;
  const fs::path logPath = fs::temp_directory_path() / (L"tavix_winsock_" + std::to_wstring(GetCurrentProcessId()) + L".log");
  fs::remove(logPath);
  LogSetPath(logPath.wstring());
  EXPECT_FALSE(StartWinsock(MAKEWORD(0, 0)));
  ASSERT_TRUE(StartWinsock());
  WSACleanup();
  LogShutdown();
  LogSetPath(L"");
  std::ifstream in(logPath, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  in.close();
  fs::remove(logPath);
  const std::wstring log = Utf8ToWide(bytes.str());
  const std::wstring line = L"[错误] 网络初始化失败 (错误码 10092)";  // WSAVERNOTSUPPORTED
  EXPECT_NE(log.find(line), std::wstring::npos) << log;
  EXPECT_EQ(log.find(line), log.rfind(L"[错误]")) << "only the failed start is logged";
}

TEST(WindowPlacement, FitsTheWorkArea) {
  const RECT small = {0, 0, 1366, 768}, smallWork = {0, 0, 1366, 728};
  const RECT large = {0, 0, 1920, 1080};
  struct Case {
    const char* what;
    RECT window, work, monitor;
    int allowance;
    RECT fit;
  } cases[] = {
      // 820 x 660 at 120 DPI on a 1366 x 768 screen without a visible taskbar: room for one is kept.
      {"120 dpi, no taskbar", {120, 90, 120 + 1025, 90 + 825}, small, small, 50, {120, 0, 120 + 1025, 718}},
      {"120 dpi, 40 px taskbar", {120, 90, 120 + 1025, 90 + 825}, smallWork, small, 50, {120, 0, 120 + 1025, 728}},
      {"144 dpi on 1080 lines", {200, 100, 200 + 1230, 100 + 990}, large, large, 60, {200, 30, 200 + 1230, 1020}},
      {"96 dpi fits as it is", {100, 50, 100 + 820, 50 + 660}, smallWork, small, 40, {100, 50, 100 + 820, 50 + 660}},
      {"wider than the screen", {500, 0, 500 + 1500, 600}, smallWork, small, 40, {0, 0, 1366, 600}},
      {"work area below a top taskbar", {0, 0, 820, 700}, {0, 40, 1366, 768}, small, 40, {0, 40, 820, 740}},
  };
  for (const Case& c : cases) {
    const RECT r = FitWindowRect(c.window, c.work, c.monitor, c.allowance);
    EXPECT_TRUE(EqualRect(&r, &c.fit)) << c.what << ": " << r.left << "," << r.top << "," << r.right << ","
                                       << r.bottom;
    EXPECT_GE(r.top, c.work.top) << c.what;
    EXPECT_LE(r.bottom, c.work.bottom) << c.what;
  }
}
