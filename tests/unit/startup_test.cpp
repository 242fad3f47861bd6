#include <gtest/gtest.h>

#include "app/instance.h"
#include "app/startup.h"
#include "log/format.h"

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

// Pins the formatting family: %s must take a wide string on this toolchain.
TEST(FormatBounded, WideStringsNumbersAndCutting) {
  EXPECT_EQ(FormatBounded(64, L"[%s] %d %lu %llu %.1f", L"中文", -5, 7ul, 5368709120ull, 12.34),
            L"[中文] -5 7 5368709120 12.3");
  EXPECT_EQ(FormatBounded(4, L"%s", L"abcdef"), L"abc");
  EXPECT_EQ(FormatBounded(1024, L"%s", std::wstring(2000, L'x').c_str()).size(), 1023u);
}

TEST(InstanceObjectName, SameForTheSameExeWhateverItsSpelling) {
  const std::wstring base = InstanceObjectName(L"C:\\Program Files\\Tavix\\Tavix.exe");
  EXPECT_EQ(base.rfind(L"Local\\Tavix_Instance_", 0), 0u) << base;
  // A kernel object name may hold no further backslash and must stay well inside MAX_PATH.
  EXPECT_EQ(base.find(L'\\', 6), std::wstring::npos) << base;
  EXPECT_LT(base.size(), 64u);
  for (const wchar_t* same : {L"c:\\program files\\tavix\\TAVIX.EXE", L"C:/Program Files/Tavix/Tavix.exe"})
    EXPECT_EQ(InstanceObjectName(same), base) << same;
  for (const wchar_t* other : {L"D:\\Program Files\\Tavix\\Tavix.exe", L"C:\\Program Files\\Tavix2\\Tavix.exe",
                               L"C:\\Program Files\\Tavix\\Tavix.exe ", L"C:\\Program Files\\Tavix\\Tavix.ex"})
    EXPECT_NE(InstanceObjectName(other), base) << other;
  // Letters beyond ASCII fold too; Chinese has no case and stays apart from its neighbours.
  EXPECT_EQ(InstanceObjectName(L"D:\\ÄRGER\\Tavix.exe"), InstanceObjectName(L"d:\\ärger\\tavix.exe"));
  EXPECT_NE(InstanceObjectName(L"D:\\图像\\Tavix.exe"), InstanceObjectName(L"D:\\图片\\Tavix.exe"));
}
