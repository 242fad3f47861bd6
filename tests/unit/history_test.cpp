#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "log/detail.h"
#include "log/history.h"

namespace {

constexpr uint64_t kDay = 864000000000ULL;
constexpr uint64_t kMiB = 1ULL << 20;
const uint64_t kNow = 400000 * kDay;

std::vector<std::wstring> Chosen(const std::vector<LogArchive>& archives, uint64_t liveBytes, const LogKeep& keep) {
  std::vector<std::wstring> names;
  for (size_t i : ChooseArchivesToDelete(archives, liveBytes, keep, kNow)) names.push_back(archives[i].Name);
  return names;
}

// Listed in no order: the choice goes by age, oldest first.
const std::vector<LogArchive> kHistory = {
    {L"c", 50 * kMiB, kNow - 2 * kDay},
    {L"a", 50 * kMiB, kNow - 40 * kDay},
    {L"d", 50 * kMiB, kNow - 1 * kDay / 2},
    {L"b", 50 * kMiB, kNow - 31 * kDay},
};

TEST(LogHistory, ChoosesByDaysThenBySizeOldestFirst) {
  struct Case {
    const char* what;
    LogKeep keep;
    uint64_t live;
    std::vector<std::wstring> gone;
  } cases[] = {
      {"all within both limits", {60, 1024 * kMiB}, 10 * kMiB, {}},
      {"past 30 days", {30, 1024 * kMiB}, 10 * kMiB, {L"a", L"b"}},
      {"a day limit of 1 keeps only the last day", {1, 1024 * kMiB}, 0, {L"a", L"b", L"c"}},
      {"size: 4 x 50 + 10 just over 159", {60, 159 * kMiB}, 10 * kMiB, {L"a", L"b"}},
      {"size exactly met keeps all", {60, 210 * kMiB}, 10 * kMiB, {}},
      {"live file alone over the cap takes every archive", {60, 5 * kMiB}, 10 * kMiB, {L"a", L"b", L"c", L"d"}},
      {"days and size together", {35, 110 * kMiB}, 0, {L"a", L"b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Chosen(kHistory, c.live, c.keep), c.gone);
  }
}

TEST(LogHistory, SameTimeGoesByNameAndAFutureFileIsNotOld) {
  const std::vector<LogArchive> archives = {{L"y", 10, kNow - 100 * kDay}, {L"x", 10, kNow - 100 * kDay},
                                            {L"future", 10, kNow + kDay}};
  EXPECT_EQ(Chosen(archives, 0, {30, 1024 * kMiB}), (std::vector<std::wstring>{L"x", L"y"}));
}

TEST(LogHistory, CapIsTheSettingAndAtMostOneTwentiethOfTheFreeSpace) {
  EXPECT_EQ(LogCapBytes(1024, 500ULL << 30), 1024 * kMiB);
  EXPECT_EQ(LogCapBytes(1024, 10ULL << 30), (10ULL << 30) / 20);
  EXPECT_EQ(LogCapBytes(0, 10ULL << 30), kMiB);
  EXPECT_EQ(LogCapBytes(1024, 0), 0u);
}

TEST(LogHistory, ArchiveNamesSortByTimeAndAreRecognised) {
  SYSTEMTIME t = {};
  t.wYear = 2026, t.wMonth = 3, t.wDay = 7, t.wHour = 9, t.wMinute = 5, t.wSecond = 2;
  EXPECT_EQ(ArchiveName(L"Tavix.log", t, 1), L"Tavix-20260307-090502.log");
  EXPECT_EQ(ArchiveName(L"Tavix.log", t, 3), L"Tavix-20260307-090502-3.log");
  struct Case {
    const wchar_t* name;
    bool archive;
  } cases[] = {
      {L"Tavix-20260307-090502.log", true}, {L"tavix-20260307-090502.LOG", true}, {L"Tavix-20260307-090502-12.log", true},
      {L"Tavix.log.bak", true},             {L"Tavix.log", false},                {L"Tavix-2026037-090502.log", false},
      {L"Tavix-20260307-090502-.log", false}, {L"Tavix-20260307-090502-x.log", false},
      {L"Tavix-20260307-090502.txt", false}, {L"Other-20260307-090502.log", false}, {L"Tavix.ini", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsArchiveName(L"Tavix.log", c.name), c.archive) << c.name;
}

TEST(LogDetailTest, RoutineCommandsAndFailedReplies) {
  for (const wchar_t* w : {L"USER", L"PASS", L"TYPE", L"PWD", L"CWD", L"PASV", L"EPSV", L"PORT", L"NOOP", L"SYST",
                           L"FEAT", L"OPTS", L"SIZE", L"MDTM", L"QUIT"})
    EXPECT_TRUE(IsRoutineCommand(w)) << w;
  for (const wchar_t* w : {L"STOR", L"APPE", L"RETR", L"DELE", L"RNFR", L"RNTO", L"MKD", L"RMD", L"LIST", L"ABOR",
                           L"MFMT", L"SITE", L"", L"user"})
    EXPECT_FALSE(IsRoutineCommand(w)) << w;
  EXPECT_TRUE(IsFailureReply("550 No such file.\r\n"));
  EXPECT_TRUE(IsFailureReply("425 Can't open data connection.\r\n"));
  EXPECT_FALSE(IsFailureReply("250 OK\r\n"));
  EXPECT_FALSE(IsFailureReply("331 Password required\r\n"));
  EXPECT_FALSE(IsFailureReply(""));
  EXPECT_EQ(LogDetailFromNumber(1), LogDetail::Concise);
  EXPECT_EQ(LogDetailFromNumber(0), LogDetail::Full);
  EXPECT_EQ(LogDetailFromNumber(7), LogDetail::Full);
}

TEST(LogDetailTest, LineClassesAndAddresses) {
  struct Case {
    const wchar_t* line;
    bool errorOrRefusal;
    const wchar_t* address;
  } cases[] = {
      {L"[2026-12-18 01:00:00] [上传] 192.168.1.64:50123 -> /cam1/a.jpg (1000 字节)", false, L"192.168.1.64"},
      {L"[2026-12-18 01:00:00] [拒绝] 10.0.0.7:2000 < 550 No such file.", true, L"10.0.0.7"},
      {L"[2026-12-18 01:00:00] [错误] 无法写入 D:\\image\\1.2.3.4.jpg", true, L""},
      {L"[2026-12-18 01:00:00] [登录失败] 10.0.0.8:1 用户 x", true, L"10.0.0.8"},
      {L"[2026-12-18 01:00:00] [上传中断] 10.0.0.9:1 -> /a.jpg", true, L"10.0.0.9"},
      {L"[2026-12-18 01:00:00] [警告] 剩余空间不足", true, L""},
      {L"[2026-12-18 01:00:00] [连接] 连接数已达上限 10，拒绝 172.16.0.1:9", false, L"172.16.0.1"},
      {L"[2026-12-18 01:00:00] [清图] 磁盘剩余 51.8GB < 阈值 100GB", false, L""},
      {L"[2026-12-18 01:00:00] [命令] 1.2.3.256:5 > NOOP ", false, L""},
      {L"[2026-12-18 01:00:00] [命令] 127.0.0.1:5 > STOR cam1.2.3.4.5.jpg", false, L"127.0.0.1"},
      {L"[2026-12-18 01:00:00] 日志已清空 [错误]", false, L""},
      {L"short", false, L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsErrorOrRefusalLine(c.line), c.errorOrRefusal) << c.line;
    EXPECT_EQ(LogLineAddress(c.line), c.address) << c.line;
  }
  EXPECT_TRUE(LogLineHas(L"[上传] cam1/A.JPG", L"a.jpg"));
  EXPECT_TRUE(LogLineHas(L"anything", L""));
  EXPECT_FALSE(LogLineHas(L"ab", L"abc"));
  EXPECT_FALSE(LogLineHas(L"[上传] cam1", L"cam2"));
}

TEST(LogViewFilterTest, KindAddressAndSearchTogether) {
  const std::wstring upload = L"[2026-12-18 01:00:00] [上传] 10.0.0.5:1 -> /cam1/A.jpg (5 字节)";
  const std::wstring refusal = L"[2026-12-18 01:00:00] [拒绝] 10.0.0.6:1 < 550 No such file.";
  const std::wstring cleanup = L"[2026-12-18 01:00:00] [清图] 完成，共扫描 7 个文件，删除 2 个";
  using Show = LogViewFilter::Show;
  struct Case {
    LogViewFilter filter;
    bool upload, refusal, cleanup;
  } cases[] = {
      {{Show::All, L"", L""}, true, true, true},
      {{Show::Problems, L"", L""}, false, true, false},
      {{Show::Address, L"10.0.0.5", L""}, true, false, false},
      {{Show::Address, L"10.0.0.55", L""}, false, false, false},
      {{Show::All, L"", L"a.JPG"}, true, false, false},
      {{Show::Problems, L"", L"550"}, false, true, false},
      {{Show::Problems, L"", L"cam1"}, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(LogLineShown(c.filter, upload), c.upload);
    EXPECT_EQ(LogLineShown(c.filter, refusal), c.refusal);
    EXPECT_EQ(LogLineShown(c.filter, cleanup), c.cleanup);
  }
  EXPECT_TRUE(LogViewFilter{}.ShowsEverything());
  EXPECT_FALSE((LogViewFilter{Show::All, L"", L"x"}.ShowsEverything()));
}

}  // namespace
