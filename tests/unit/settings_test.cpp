#include <gtest/gtest.h>

#include <windows.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "log/log.h"
#include "settings/settings.h"

namespace fs = std::filesystem;

namespace {

using Fields = std::vector<std::pair<std::wstring, std::wstring>>;

// Every stored field of `s` as its key and its value's text, in file order.
Fields StoredFields(const AppSettingsRecord& s) {
  auto n = [](int v) { return std::to_wstring(v); };
  return {{L"Port", n(s.Port)},
          {L"User", s.User},
          {L"Pass", s.Pass},
          {L"Path", s.Path},
          {L"CleanMode", n(CleanupModeNumber(s.CleanMode))},
          {L"Retention", n(s.Retention)},
          {L"RetTime", n(s.RetTime)},
          {L"RetCount", n(s.RetCount)},
          {L"DiskFreeG", n(s.DiskFreeG)},
          {L"DiskDays", n(s.DiskDays)},
          {L"AutoClean", n(s.AutoClean)},
          {L"AutoStartSrv", n(s.AutoStartSrv)},
          {L"Watchdog", n(s.Watchdog)},
          {L"LogKeepDays", n(s.LogKeepDays)},
          {L"LogKeepMB", n(s.LogKeepMB)},
          {L"LogDetail", n(s.LogDetail)},
          {L"Ftps", n(s.Ftps)},
          {L"FtpsImplicitPort", n(s.FtpsImplicitPort)}};
}

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    dir_ = fs::path(tmp) / (L"tavix_ini_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                            std::to_wstring(GetTickCount64()) + L"_" + std::to_wstring(counter_++));
    fs::create_directories(dir_);
    ini_ = (dir_ / L"Tavix.ini").wstring();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A hand-written file: plain 8-bit text, the way an editor leaves it.
  void WriteIni(const std::string& body) {
    std::ofstream out(fs::path(ini_), std::ios::binary | std::ios::trunc);
    out << body;
  }
  // The file as text, whichever encoding it is in.
  std::wstring FileText() {
    std::ifstream in(fs::path(ini_), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string b = ss.str();
    if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xFE) {
      return std::wstring(reinterpret_cast<const wchar_t*>(b.data() + 2), (b.size() - 2) / 2);
    }
    return std::wstring(b.begin(), b.end());
  }
  std::wstring RawValue(const wchar_t* key) {
    wchar_t buf[2048];
    GetPrivateProfileStringW(kIniSection, key, L"<absent>", buf, 2048, ini_.c_str());
    return buf;
  }
  AppSettingsRecord Loaded() {
    AppSettingsRecord s;
    s.Port = -12345;  // proves loading overwrites what the record held
    LoadSettingsFrom(ini_, s);
    return s;
  }

  fs::path dir_;
  std::wstring ini_;
  static int counter_;
};
int SettingsFileTest::counter_ = 0;

TEST_F(SettingsFileTest, NoFileGivesDefaultsAndFirstSaveWritesAllKeysInOrder) {
  AppSettingsRecord s = Loaded();
  const Fields defaults = {
      {L"Port", L"21"},        {L"User", L"admin"},      {L"Pass", L"kelpo"},     {L"Path", L"D:\\image"},
      {L"CleanMode", L"0"},    {L"Retention", L"30"},    {L"RetTime", L"30"},     {L"RetCount", L"500"},
      {L"DiskFreeG", L"10"},   {L"DiskDays", L"3"},      {L"AutoClean", L"0"},    {L"AutoStartSrv", L"0"},
      {L"Watchdog", L"1"},     {L"LogKeepDays", L"30"},  {L"LogKeepMB", L"1024"}, {L"LogDetail", L"0"},
      {L"Ftps", L"1"},  // 允许: cameras working in the clear keep working
      {L"FtpsImplicitPort", L"0"},  // no implicit port unless asked for
  };
  EXPECT_EQ(StoredFields(s), defaults);
  EXPECT_EQ(s.ShownCleanMode, CleanupMode::ByAge);

  EXPECT_EQ(SaveSettingsTo(ini_, s), 0u);
  std::wstring text = FileText();
  size_t last = text.find(L"[FTP]");
  ASSERT_NE(last, std::wstring::npos);
  for (const auto& [key, value] : defaults) {
    size_t at = text.find(L"\n" + key + L"=");
    ASSERT_NE(at, std::wstring::npos) << key;
    EXPECT_GT(at, last) << key << " out of order";
    last = at;
  }
  EXPECT_EQ(RawValue(L"Port"), L"21");
  EXPECT_EQ(RawValue(L"Watchdog"), L"1");
  EXPECT_EQ(RawValue(L"AutoClean"), L"0");
  EXPECT_EQ(text.find(L"kelpo"), std::wstring::npos) << "plain password in the file";
}

TEST_F(SettingsFileTest, LoadRules) {
  constexpr CleanupMode kAge = CleanupMode::ByAge, kCount = CleanupMode::ByCount, kDisk = CleanupMode::ByDisk;
  struct Case {
    const char* body;
    int port;
    CleanupMode cleanMode;
    int retention, retTime, retCount, diskFreeG, diskDays;
    bool autoClean, autoStartSrv, watchdog;
  } cases[] = {
      {"CleanMode=1\r\nRetention=7\r\n", 21, kCount, 7, 30, 7, 10, 3, false, false, true},
      {"CleanMode=2\r\nRetention=7\r\n", 21, kDisk, 500, 30, 500, 10, 3, false, false, true},
      {"CleanMode=0\r\nRetention=9\r\n", 21, kAge, 9, 9, 500, 10, 3, false, false, true},
      {"CleanMode=1\r\nRetention=7\r\nRetCount=12\r\n", 21, kCount, 12, 30, 12, 10, 3, false, false, true},
      {"CleanMode=3\r\nRetention=7\r\n", 21, kAge, 7, 7, 500, 10, 3, false, false, true},
      {"CleanMode=-1\r\n", 21, kAge, 30, 30, 500, 10, 3, false, false, true},
      {"RetTime=0\r\nRetCount=-5\r\nDiskFreeG=0\r\nDiskDays=-2\r\n", 21, kAge, 1, 1, 1, 1, 1, false, false, true},
      {"AutoClean=2\r\nAutoStartSrv=-1\r\nWatchdog=0\r\n", 21, kAge, 30, 30, 500, 10, 3, true, true, false},
      {"Port=99999999999\r\nRetTime=-99999999999\r\nRetCount=4294967297\r\n", INT_MAX, kAge, 1, 1, INT_MAX, 10, 3,
       false, false, true},
      {"Port=abc\r\nDiskFreeG=\r\nDiskDays= 12days\r\n", 0, kAge, 30, 30, 500, 1, 12, false, false, true},
  };
  for (const Case& c : cases) {
    WriteIni(std::string("[FTP]\r\n") + c.body);
    AppSettingsRecord s = Loaded();
    SCOPED_TRACE(c.body);
    EXPECT_EQ(s.Port, c.port);
    EXPECT_EQ(s.CleanMode, c.cleanMode);
    EXPECT_EQ(s.ShownCleanMode, c.cleanMode);
    EXPECT_EQ(s.Retention, c.retention);
    EXPECT_EQ(s.RetTime, c.retTime);
    EXPECT_EQ(s.RetCount, c.retCount);
    EXPECT_EQ(s.DiskFreeG, c.diskFreeG);
    EXPECT_EQ(s.DiskDays, c.diskDays);
    EXPECT_EQ(s.AutoClean, c.autoClean);
    EXPECT_EQ(s.AutoStartSrv, c.autoStartSrv);
    EXPECT_EQ(s.Watchdog, c.watchdog);
  }
}

// The history keeps at least a day and a megabyte; a negative detail is every line.
TEST_F(SettingsFileTest, LogKeysLoadNoLowerThanTheirBounds) {
  WriteIni("[FTP]\r\nLogKeepDays=0\r\nLogKeepMB=-5\r\nLogDetail=-1\r\n");
  AppSettingsRecord s = Loaded();
  EXPECT_EQ(s.LogKeepDays, 1);
  EXPECT_EQ(s.LogKeepMB, 1);
  EXPECT_EQ(s.LogDetail, 0);
}

TEST_F(SettingsFileTest, SwitchesAreSavedAsOneOrZero) {
  WriteIni("[FTP]\r\nAutoClean=2\r\nWatchdog=7\r\nAutoStartSrv=0\r\n");
  SaveSettingsTo(ini_, Loaded());
  EXPECT_EQ(RawValue(L"AutoClean"), L"1");
  EXPECT_EQ(RawValue(L"Watchdog"), L"1");
  EXPECT_EQ(RawValue(L"AutoStartSrv"), L"0");
}

TEST_F(SettingsFileTest, HandWrittenPlainPasswordWorksAndIsProtectedAtNextSave) {
  WriteIni("[FTP]\r\nPass=s3cret!\r\nExtra=keep me\r\n[Other]\r\nx=1\r\n");
  AppSettingsRecord s = Loaded();
  EXPECT_EQ(s.Pass, L"s3cret!");
  SaveSettingsTo(ini_, s);
  std::wstring stored = RawValue(L"Pass");
  EXPECT_EQ(stored.rfind(L"dpapi:", 0), 0u) << stored;
  EXPECT_EQ(FileText().find(L"s3cret"), std::wstring::npos);
  EXPECT_EQ(Loaded().Pass, L"s3cret!");
  // Keys the program does not use are left alone.
  EXPECT_EQ(RawValue(L"Extra"), L"keep me");
  wchar_t other[16];
  GetPrivateProfileStringW(L"Other", L"x", L"", other, 16, ini_.c_str());
  EXPECT_STREQ(other, L"1");
}

TEST_F(SettingsFileTest, ProtectedPasswordThatDoesNotOpenIsNoPasswordAndStaysInTheFile) {
  // What a file from another PC or Windows user holds: the protected form, not openable here.
  std::wstring foreign = ProtectPassword(L"kelpo");
  ASSERT_GT(foreign.size(), 40u);
  // A character of the sealed data near the end, not of the blob's unchecked header.
  wchar_t& c = foreign[foreign.size() - 12];
  c = c == L'A' ? L'B' : L'A';
  for (const std::wstring& stored : {foreign, std::wstring(L"dpapi:AAAAAAAAAAAAAAAA")}) {
    WriteIni("[FTP]\r\nPass=" + std::string(stored.begin(), stored.end()) + "\r\n");
    AppSettingsRecord s = Loaded();
    EXPECT_EQ(s.Pass, L"") << stored;
    EXPECT_TRUE(s.PassUnreadable) << stored;
    // A save before a new password was typed keeps the line for the PC it came from.
    SaveSettingsTo(ini_, s);
    EXPECT_EQ(RawValue(L"Pass"), stored);
    s.Pass = L"neu";
    s.PassUnreadable = false;
    SaveSettingsTo(ini_, s);
    AppSettingsRecord again = Loaded();
    EXPECT_EQ(again.Pass, L"neu");
    EXPECT_FALSE(again.PassUnreadable);
  }
  // A plain one (an older file) still loads as it is.
  WriteIni("[FTP]\r\nPass=dpapi\r\n");
  EXPECT_EQ(Loaded().Pass, L"dpapi");
  EXPECT_FALSE(Loaded().PassUnreadable);
}

TEST_F(SettingsFileTest, EverySettingRoundTripsIncludingChineseText) {
  AppSettingsRecord s;
  s.Port = 2121;
  s.User = L"摄像头";
  s.Pass = L"密码 with spaces";
  s.Path = L"E:\\图片\\上传";
  s.CleanMode = CleanupMode::ByCount;
  s.RetTime = 45;
  s.RetCount = 1234;
  s.Retention = 1234;
  s.DiskFreeG = 20;
  s.DiskDays = 5;
  s.AutoClean = true;
  s.AutoStartSrv = true;
  s.Watchdog = false;
  s.LogKeepDays = 7;
  s.LogKeepMB = 200;
  s.LogDetail = 1;
  s.Ftps = 2;
  s.FtpsImplicitPort = 990;
  SaveSettingsTo(ini_, s);
  // Every field differs from its default, so a key that is not written or read shows.
  const Fields written = StoredFields(s), defaults = StoredFields(AppSettingsRecord());
  for (size_t i = 0; i < written.size(); ++i) EXPECT_NE(written[i], defaults[i]);
  EXPECT_EQ(StoredFields(Loaded()), written);
  EXPECT_EQ(FileText().find(L"密码"), std::wstring::npos);
}

TEST_F(SettingsFileTest, LongTextsAreCutOnLoad) {
  std::string user(100, 'u'), pass(100, 'p'), path(700, 'd');
  WriteIni("[FTP]\r\nUser=" + user + "\r\nPass=" + pass + "\r\nPath=" + path + "\r\n");
  AppSettingsRecord s = Loaded();
  EXPECT_EQ(s.User, std::wstring(63, L'u'));
  EXPECT_EQ(s.Pass, std::wstring(63, L'p'));
  EXPECT_EQ(s.Path, std::wstring(511, L'd'));
}

// The process-wide pair works on AppSettings and AppSettings.IniPath.
TEST_F(SettingsFileTest, SaveSettingsAndLoadSettingsUseIniPath) {
  AppSettingsRecord saved = AppSettings;
  AppSettings = AppSettingsRecord();
  AppSettings.IniPath = ini_;
  AppSettings.Port = 990;
  AppSettings.DiskDays = 8;
  SaveSettings();
  AppSettings.Port = 1;
  AppSettings.DiskDays = 1;
  LoadSettings();
  EXPECT_EQ(AppSettings.Port, 990);
  EXPECT_EQ(AppSettings.DiskDays, 8);
  AppSettings = saved;
}

// A refused write comes back as the system's error (the caller tells it) and is logged by no one
// here; a save that went through gives 0.
TEST_F(SettingsFileTest, RefusedWriteReturnsTheSystemErrorAndLogsNothing) {
  const std::wstring logPath = (dir_ / L"test.log").wstring();
  LogSetPath(logPath);
  // A folder where the file should be: the path exists and still takes no line.
  const std::wstring folder = (dir_ / L"folder.ini").wstring();
  fs::create_directories(fs::path(folder));
  struct Case {
    std::wstring ini;
    bool ok;
  } cases[] = {
      {ini_, true},
      {(dir_ / L"missing" / L"Tavix.ini").wstring(), false},
      {folder, false},
  };
  for (const Case& c : cases) EXPECT_EQ(SaveSettingsTo(c.ini, AppSettingsRecord()) == 0, c.ok) << c.ini;
  LogShutdown();
  LogSetPath(L"");
  std::ifstream in(fs::path(logPath), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(Utf8ToWide(bytes.str()).find(L"无法保存设置"), std::wstring::npos);
}

TEST(PasswordProtection, RoundTripsAndRejectsWhatItDidNotMake) {
  for (const std::wstring& plain : {std::wstring(), std::wstring(L"kelpo"), std::wstring(L"中文密码"),
                                   std::wstring(63, L'z')}) {
    std::wstring stored = ProtectPassword(plain);
    ASSERT_EQ(stored.rfind(L"dpapi:", 0), 0u);
    EXPECT_EQ(stored.find(L'\n'), std::wstring::npos);
    if (!plain.empty()) {
      EXPECT_EQ(stored.find(plain), std::wstring::npos);
    }
    std::wstring back = L"unchanged";
    ASSERT_TRUE(UnprotectPassword(stored, &back));
    EXPECT_EQ(back, plain);
  }
  for (const wchar_t* bad : {L"kelpo", L"", L"dpapi:", L"dpapi:!!not base64!!", L"dpapi:AAAAAAAAAAAAAAAA",
                             L"DPAPI:AQAAAA=="}) {
    std::wstring out = L"unchanged";
    EXPECT_FALSE(UnprotectPassword(bad, &out)) << bad;
    EXPECT_EQ(out, L"unchanged");
  }
}

TEST(ParseLeadingInt, DecimalPrefixSaturating) {
  struct Case {
    const wchar_t* text;
    int value;
  } cases[] = {
      {L"21", 21},
      {L"  \t-42abc", -42},
      {L"+7", 7},
      {L"", 0},
      {L"abc", 0},
      {L"-", 0},
      {L"12 34", 12},
      {L"2147483647", INT_MAX},
      {L"2147483648", INT_MAX},
      {L"-2147483648", INT_MIN},
      {L"-2147483649", INT_MIN},
      {L"99999999999999999999999", INT_MAX},
      {L"-99999999999999999999999", INT_MIN},
      {L"4294967297", INT_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseLeadingInt(c.text), c.value) << c.text;
}

}  // namespace
