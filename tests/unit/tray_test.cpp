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

// Width of `text` in the system's message font, the one MessageBoxW draws with.
int MessageFontWidth(const std::wstring& text) {
  NONCLIENTMETRICSW metrics = {sizeof(metrics)};
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) return -1;
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size = {};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
  return size.cx;
}

// The widest a message box of Windows Vista and later lets a line be before it breaks it:
// 278 dialog units of its font, a unit being a quarter of the font's mean letter width.
int MessageBoxLineRoom() {
  const int letters = MessageFontWidth(L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  return MulDiv(278, (letters / 26 + 1) / 2, 4);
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

// The About box's form, whatever its wording: twelve lines, text on each but the three spacers
// (after the credit line, the description and the feature list), the features each opening
// with two blanks and a middle dot, and every line narrower than a message box lets a line
// grow before it breaks it by itself.
TEST(AboutBox, EveryLineHasTextAndFitsTheBox) {
  const std::vector<std::wstring> lines = SplitLines(AboutText());
  ASSERT_EQ(lines.size(), 12u);
  const int room = MessageBoxLineRoom();
  ASSERT_GT(room, 0);
  for (size_t i = 0; i < lines.size(); ++i) {
    const bool spacer = i == 2 || i == 4 || i == 10;
    EXPECT_EQ(lines[i].find_first_not_of(L' ') == std::wstring::npos, spacer) << i;
    if (spacer) {
      EXPECT_TRUE(lines[i].empty()) << i;
    }
    EXPECT_LE(MessageFontWidth(lines[i]), room) << i;
  }
  for (size_t i = 6; i < 10; ++i) EXPECT_EQ(lines[i].rfind(L"  \u00B7 ", 0), 0u) << i;
}

// The version the box names is the one this build was made from (VERSION, through CMake).
TEST(AboutBox, FirstLineEndsWithThisBuildsVersion) {
  const std::wstring first = SplitLines(AboutText())[0];
  const std::wstring version = L"v" TAVIX_VERSION_WIDE;
  ASSERT_GT(first.size(), version.size() + 1);
  EXPECT_EQ(first.substr(first.size() - version.size()), version);
  EXPECT_EQ(first[first.size() - version.size() - 1], L' ');
}
