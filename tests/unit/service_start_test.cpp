#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "app/service_start.h"
#include "settings/settings.h"

TEST(StartChecks, PortTextIsOneTo65535InItsFirst31Characters) {
  const struct {
    const wchar_t* text;
    int port;
  } cases[] = {
      {L"21", 21},        {L"1", 1},          {L"65535", 65535}, {L"0", 0},     {L"65536", 0},
      {L"-21", 0},        {L"", 0},           {L"abc", 0},       {L" 2121", 2121}, {L"2121abc", 2121},
      {L"99999999999", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckedPort(c.text), c.port) << c.text;
  // Only the first 31 characters count: a digit after them is not read.
  EXPECT_EQ(CheckedPort(std::wstring(30, L' ') + L"7"), 7);
  EXPECT_EQ(CheckedPort(std::wstring(31, L' ') + L"7"), 0);
}

TEST(StartChecks, StoredRootPathCutsTrailingSeparatorsButNotADriveRoot) {
  const struct {
    const wchar_t* typed;
    const wchar_t* stored;
  } cases[] = {
      {L"D:\\image\\", L"D:\\image"}, {L"D:\\image//\\", L"D:\\image"}, {L"D:\\", L"D:\\"},
      {L"D:/", L"D:/"},               {L"D:\\image", L"D:\\image"},     {L"\\\\nas\\cam\\", L"\\\\nas\\cam"},
  };
  for (const auto& c : cases) EXPECT_EQ(StoredRootPath(c.typed), c.stored) << c.typed;
}

// The window learns of a refused start from the outcome; nothing is stored beyond the port.
TEST(StartChecks, ARefusedStartReportsWhyAndReportsNoStatus) {
  static int reports = 0;
  SetServerStatusHook([](bool) { ++reports; });
  AppSettingsRecord saved = AppSettings;
  AppSettings.Path = L"before";
  EXPECT_EQ(StartFromWindow({L"70000", L"C:\\x", L"u", L"p"}), StartOutcome::BadPort);
  EXPECT_EQ(StartFromWindow({L"2121", L"", L"u", L"p"}), StartOutcome::NoPath);
  EXPECT_EQ(AppSettings.Port, 2121);
  EXPECT_EQ(AppSettings.Path, L"before");
  EXPECT_EQ(reports, 0);
  SetServerStatusHook(nullptr);
  AppSettings = saved;
}

namespace {

// A settings file of the given lines, removed at the end.
struct IniFile {
  explicit IniFile(const char* lines) {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    path = std::wstring(tmp) + L"tavix_start_" + std::to_wstring(GetCurrentProcessId()) + L".ini";
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(f, lines, static_cast<DWORD>(strlen(lines)), &written, nullptr);
    CloseHandle(f);
  }
  ~IniFile() { DeleteFileW(path.c_str()); }
  std::wstring path;
};

}  // namespace

// The service gets what the file says under the keys the tests and users write, and a bad
// passive value names its key.
TEST(StartSettings, LimitsAndPassiveKeysComeFromTheFile) {
  IniFile ini("[FTP]\r\nLoginTimeout=2\r\nLoginBlockTime=7\r\nPasvPorts=50000-50010\r\nPasvAddress=203.0.113.7\r\n");
  ServiceLimits limits = ReadServiceLimits(ini.path);
  EXPECT_EQ(limits.LoginTimeoutSec, 2);
  EXPECT_EQ(limits.LoginFailWindowSec, 0);  // absent
  EXPECT_EQ(limits.LoginBlockSec, 7);
  PassiveConfig passive;
  const wchar_t* badKey = nullptr;
  ASSERT_TRUE(ReadPassiveSettings(ini.path, &passive, &badKey));
  EXPECT_EQ(passive.FirstPort, 50000);
  EXPECT_EQ(passive.LastPort, 50010);
  EXPECT_EQ(passive.AnnouncedAddress, 0xCB007107u);

  IniFile bad("[FTP]\r\nLoginFailWindow=5\r\nPasvAddress=203.0.113\r\n");
  EXPECT_EQ(ReadServiceLimits(bad.path).LoginFailWindowSec, 5);
  ASSERT_FALSE(ReadPassiveSettings(bad.path, &passive, &badKey));
  EXPECT_STREQ(badKey, L"PasvAddress");
  // No file at all: full limits, no passive range.
  EXPECT_EQ(ReadServiceLimits(L"").LoginTimeoutSec, 0);
  EXPECT_TRUE(ReadPassiveSettings(L"", &passive, &badKey));
  EXPECT_EQ(passive.FirstPort, 0);
}
