#include <gtest/gtest.h>

#include "app/startup.h"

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
