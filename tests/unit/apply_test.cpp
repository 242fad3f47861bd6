// A settings change applied in one pass: its lines in order, each field's effect, one save.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "app/apply.h"
#include "cleanup_fixture.h"
#include "log/detail.h"

namespace {

class ApplyTest : public CleanupTest {
 protected:
  // A file that cannot be written: each save says so in exactly one line.
  std::wstring RefusedIni() const { return (base_ / L"missing" / L"Tavix.ini").wstring(); }
  std::wstring RefusedLine() const { return L"[错误] 无法保存设置 " + RefusedIni() + L" (错误码 "; }
  static AppSettingsRecord Shown(CleanupMode mode) {
    AppSettingsRecord s;
    s.CleanMode = s.ShownCleanMode = mode;
    s.Retention = ActiveRetention(s);
    return s;
  }
};

// Main-thread lines only: a run's worker writes its own beside them.
Lines WithoutWorkerLines(const Lines& lines) {
  Lines out;
  for (const std::wstring& l : lines) {
    if (!StartsWith(l, L"[清图] 完成") && !StartsWith(l, L"[清图] 删除 ")) out.push_back(l);
  }
  return out;
}

}  // namespace

TEST_F(ApplyTest, EachChangeWritesItsLinesInOrderThenSavesOnce) {
  struct Case {
    const char* what;
    void (*change)(AppSettingsRecord& s);
    Lines lines;
  } cases[] = {
      {"nothing: a save of what the window shows", [](AppSettingsRecord&) {}, {}},
      {"a switch", [](AppSettingsRecord& s) { s.AutoStartSrv = true; }, {L"[配置] 启动即开服已开启"}},
      {"the encryption", [](AppSettingsRecord& s) { s.Ftps = 2; },
       {L"[配置] 加密（FTPS）设为必须，下次启动服务时生效"}},
      {"the log's detail", [](AppSettingsRecord& s) { s.LogDetail = 1; }, {L"[配置] 日志详细程度：精简"}},
      {"the mode and two numbers",
       [](AppSettingsRecord& s) {
         s.CleanMode = s.ShownCleanMode = CleanupMode::ByCount;
         s.RetCount = 5;
         s.DiskDays = 4;
       },
       {L"[清图] 清图模式改为 按数目清图", L"[清图] 图片最大数目改为 5 张", L"[清图] 磁盘清理保留天数改为 4 天"}},
      // The box line comes before the switch's, whatever their order in the record.
      {"a number typed, then a switch",
       [](AppSettingsRecord& s) {
         s.Watchdog = false;
         s.RetTime = 60;
       },
       {L"[清图] 图片保存时间改为 60 天", L"[守护] 进程守护已关闭"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t from = Messages().size();
    AppSettings = Shown(CleanupMode::ByAge);
    AppSettings.IniPath = RefusedIni();
    AppSettingsRecord after = AppSettings;
    c.change(after);
    ApplySettings(AppSettings, after);
    const Lines all = Messages();
    const Lines got(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    ASSERT_EQ(got.size(), c.lines.size() + 1) << "one save, after the lines";
    EXPECT_EQ(Lines(got.begin(), got.end() - 1), c.lines);
    EXPECT_TRUE(StartsWith(got.back(), RefusedLine())) << got.back();
  }
  LogSetDetail(LogDetail::Full);
}

// The switch starts a run of the numbers that came with it, before its line and before the one save.
TEST_F(ApplyTest, AutoCleanOnRunsWhatCameWithItAndSavesOnce) {
  MakeFile(L"old.jpg", Ago(90 * CleanDayTicks));
  MakeFile(L"newer.jpg", Ago(40 * CleanDayTicks));
  AppSettings = Shown(CleanupMode::ByAge);
  AppSettings.Path = root_;
  AppSettings.IniPath = RefusedIni();
  AppSettingsRecord after = AppSettings;
  after.AutoClean = true;
  after.RetTime = after.Retention = 60;
  ApplySettings(AppSettings, after);
  ASSERT_TRUE(WaitIdle(10000));

  const Lines main = WithoutWorkerLines(Messages());
  ASSERT_EQ(main.size(), 3u);
  EXPECT_EQ(main[0], L"[清图] 图片保存时间改为 60 天");
  EXPECT_EQ(main[1], L"[清图] 自动清图已开启");
  EXPECT_TRUE(StartsWith(main[2], RefusedLine())) << main[2];
  EXPECT_FALSE(Exists(L"old.jpg"));
  EXPECT_TRUE(Exists(L"newer.jpg"));
  EXPECT_NE(AppSettings.LastAutoCleanTick, 0u);
}
