// The tray menu and the About texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ids.h"
#include "app/tray.h"
#include "tavix_version.h"

namespace {

std::vector<std::wstring> SplitLines(const std::wstring& text) {
  std::vector<std::wstring> lines(1);
  for (wchar_t c : text) {
    if (c == L'\n') lines.emplace_back();
    else lines.back() += c;
  }
  return lines;
}

}  // namespace

TEST(TrayMenu, FirstItemFollowsVisibility) {
  for (bool visible : {true, false}) {
    HMENU menu = BuildTrayMenu(visible);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(GetMenuItemCount(menu), 5);
    struct Item {
      UINT id;
      const wchar_t* text;
    } expected[] = {{IdTrayToggle, visible ? L"隐藏主界面" : L"显示主界面"},
                    {0, nullptr},
                    {IdTrayAbout, L"关于 Tavix"},
                    {0, nullptr},
                    {IdTrayExit, L"退出"}};
    for (int i = 0; i < 5; ++i) {
      const bool separator = expected[i].text == nullptr;
      EXPECT_EQ((GetMenuState(menu, i, MF_BYPOSITION) & MF_SEPARATOR) != 0, separator) << i;
      if (separator) continue;
      wchar_t text[64] = {};
      GetMenuStringW(menu, i, text, 64, MF_BYPOSITION);
      EXPECT_STREQ(text, expected[i].text) << i;
      EXPECT_EQ(GetMenuItemID(menu, i), expected[i].id) << i;
    }
    DestroyMenu(menu);
  }
}

TEST(AboutBox, TwelveLinesWithFixedTexts) {
  std::vector<std::wstring> lines = SplitLines(AboutText());
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], L"Tavix 服务端  v" TAVIX_VERSION_WIDE);
  EXPECT_FALSE(lines[1].empty());
  EXPECT_EQ(lines[2], L"");
  EXPECT_EQ(lines[3], L"轻量级 Windows FTP 服务器（64 位）");
  EXPECT_EQ(lines[4], L"");
  EXPECT_EQ(lines[5], L"功能：");
  EXPECT_EQ(lines[6], L"  · FTP 服务（PASV/PORT、UTF-8 中文文件名）");
  EXPECT_EQ(lines[7], L"  · 自动清图（按时间 / 按数目 / 按磁盘空间，可随时取消）");
  EXPECT_EQ(lines[8], L"  · 运行日志（满 50MB 换新文件，历史按天数保留，可筛选、搜索）");
  EXPECT_EQ(lines[9], L"  · 进程守护、开机自启、托盘后台运行");
  EXPECT_EQ(lines[10], L"");
  EXPECT_FALSE(lines[11].empty());
}
