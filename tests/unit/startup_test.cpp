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
