// The window's geometry at each DPI, the tray menu and About texts, and GDI hygiene of the drawing code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ids.h"
#include "app/window.h"

namespace {

// Sets CurrentDpi for one test and puts the previous value back.
class DpiScope {
 public:
  explicit DpiScope(int dpi) : old_(CurrentDpi) { CurrentDpi = dpi; }
  ~DpiScope() { CurrentDpi = old_; }

 private:
  int old_;
};

void ExpectRect(const RECT& r, int x, int y, int w, int h, const char* what) {
  EXPECT_EQ(r.left, x) << what;
  EXPECT_EQ(r.top, y) << what;
  EXPECT_EQ(r.right - r.left, w) << what;
  EXPECT_EQ(r.bottom - r.top, h) << what;
}

std::vector<std::wstring> SplitLines(const std::wstring& text) {
  std::vector<std::wstring> lines(1);
  for (wchar_t c : text) {
    if (c == L'\n') lines.emplace_back();
    else lines.back() += c;
  }
  return lines;
}

}  // namespace

TEST(LogLayout, WorkedExampleAt96Dpi) {
  DpiScope dpi(96);
  LogLayout l = ComputeLogLayout(800, 600);
  ExpectRect(l.Group, 12, 394, 776, 196, "group");
  ExpectRect(l.List, 20, 412, 760, 140, "list");
  ExpectRect(l.Clear, 702, 558, 78, 22, "clear");
  ExpectRect(l.Status, 672, 9, 120, 24, "status");
}

TEST(LogLayout, SmallClientKeepsMinimumGroupSize) {
  DpiScope dpi(96);
  // 523 is one pixel short of T + S(10) + S(120): the group keeps 120 and reaches past the bottom.
  LogLayout l = ComputeLogLayout(100, 523);
  ExpectRect(l.Group, 12, 394, 260, 120, "group");
  ExpectRect(l.List, 20, 412, 244, 64, "list");
  EXPECT_EQ(l.Clear.left, 12 + 260 - 86);
}

TEST(LogLayout, ScalesEachTermSeparately) {
  DpiScope dpi(144);
  LogLayout l = ComputeLogLayout(1200, 900);
  // T = S(56) + 10 * S(30) + S(38) = 84 + 450 + 57.
  ExpectRect(l.Group, 18, 591, 1164, 900 - 591 - 15, "group");
  ExpectRect(l.Status, 1200 - 192, 14, 180, 36, "status");
  DpiScope odd(120);
  // S(38) at 120 DPI rounds 47.5 up: the sum of rounded terms, not a rounded sum.
  EXPECT_EQ(ComputeLogLayout(1000, 800).Group.top, 70 + 10 * 38 + 48);
}

TEST(HeaderLayout, LinkRowEndsBeforeTheStatusAt96Dpi) {
  DpiScope dpi(96);
  HeaderLayout l = LayoutHeader(800, 120, 130, 110);
  ExpectRect(l.badge, 14, 9, 44, 26, "badge");
  EXPECT_EQ(l.titleX, 72);
  EXPECT_EQ(l.baseline, 29);
  EXPECT_EQ(l.linkEnd, 648);
  EXPECT_EQ(l.linkX, 648 - 110);
  EXPECT_EQ(l.captionX, 648 - 110 - 18 - 130);
  EXPECT_EQ(l.taglineX, 648 - 110 - 18 - 130 - 14 - 120);
  RECT link = LinkRectOf(l);
  EXPECT_EQ(link.left, l.linkX - 3);
  EXPECT_EQ(link.right, 652);
  EXPECT_EQ(link.top, 8);
  EXPECT_EQ(link.bottom, 38);
}

TEST(HeaderLayout, ScalesWithDpi) {
  DpiScope dpi(144);
  HeaderLayout l = LayoutHeader(1200, 0, 0, 0);
  ExpectRect(l.badge, 21, 14, 66, 39, "badge");
  EXPECT_EQ(l.titleX, 21 + 87);
  EXPECT_EQ(l.linkEnd, 1200 - 228);
  EXPECT_EQ(l.baseline, 44);
}

TEST(SwitchGeometry, TrackAndKnobAtEachDpi) {
  struct Case {
    int dpi;
    int itemH, trackW, trackH, knobW, knobH;
  } cases[] = {
      {96, 22, 42, 20, 16, 16},
      {144, 33, 63, 30, 24, 26},  // the knob's 2-pixel insets do not scale
      {120, 28, 53, 25, 20, 21},
  };
  for (const Case& c : cases) {
    DpiScope dpi(c.dpi);
    const RECT item = {10, 100, 10 + S(112), 100 + c.itemH};
    SwitchGeometry off = ComputeSwitchGeometry(item, false);
    SwitchGeometry on = ComputeSwitchGeometry(item, true);
    SCOPED_TRACE(c.dpi);
    ExpectRect(off.track, 10, 100 + (c.itemH - c.trackH) / 2, c.trackW, c.trackH, "track");
    EXPECT_EQ(on.track.left, off.track.left);
    EXPECT_EQ(off.knob.left, 12);
    EXPECT_EQ(off.knob.right - off.knob.left, c.knobW);
    EXPECT_EQ(off.knob.bottom - off.knob.top, c.knobH);
    EXPECT_EQ(on.knob.right, off.track.right - 2);
    EXPECT_EQ(on.knob.right - on.knob.left, c.knobW);
    EXPECT_EQ(on.text.left, 10 + S(42) + S(10));
    EXPECT_EQ(on.text.top, item.top);
    EXPECT_EQ(on.text.bottom, item.bottom);
  }
}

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
  EXPECT_EQ(lines[0], L"Tavix 服务端  v1.2");
  EXPECT_FALSE(lines[1].empty());
  EXPECT_EQ(lines[2], L"");
  EXPECT_EQ(lines[3], L"轻量级 Windows FTP 服务器（64 位）");
  EXPECT_EQ(lines[4], L"");
  EXPECT_EQ(lines[5], L"功能：");
  EXPECT_EQ(lines[6], L"  · FTP 服务（PASV/PORT、UTF-8 中文文件名）");
  EXPECT_EQ(lines[7], L"  · 自动清图（按时间 / 按数量 / 按磁盘剩余空间，可随时取消）");
  EXPECT_EQ(lines[8], L"  · 运行日志（单文件上限 50MB，超限滚动 .bak）");
  EXPECT_EQ(lines[9], L"  · 进程守护、开机自启、托盘后台运行");
  EXPECT_EQ(lines[10], L"");
  EXPECT_FALSE(lines[11].empty());
}

// Draws into a memory DC: no window or display needed.
class DrawingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateFonts();
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateCompatibleBitmap(dc_, 200, 60);
    oldBitmap_ = SelectObject(dc_, bitmap_);
  }
  void TearDown() override {
    SelectObject(dc_, oldBitmap_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }

  void DrawEverything(int round) {
    const RECT r = {0, 0, 120, 26};
    DRAWITEMSTRUCT item = {};
    item.CtlType = ODT_BUTTON;
    item.hDC = dc_;
    item.rcItem = r;
    item.CtlID = round % 2 ? IdStart : IdAutoCleanSwitch;
    item.itemState = (round % 3 == 0 ? ODS_SELECTED : 0) | (round % 5 == 0 ? ODS_DISABLED : 0);
    DrawOwnerButton(&item);
    DrawSwitch(dc_, r, round % 2 == 0);
    FillPill(dc_, r, RGB(1, 2, 3), RGB(4, 5, 6));
    DrawHeaderText(dc_, L"Tavix服务器v1.2", 3, Gdi.TitleFont.get(), RGB(255, 255, 255), 20);
  }

  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ oldBitmap_ = nullptr;
};

TEST_F(DrawingTest, PreviousObjectsSelectedBackAfterEachDrawing) {
  const HGDIOBJ brush = GetCurrentObject(dc_, OBJ_BRUSH);
  const HGDIOBJ pen = GetCurrentObject(dc_, OBJ_PEN);
  const HGDIOBJ font = GetCurrentObject(dc_, OBJ_FONT);
  for (int round = 0; round < 30; ++round) {
    DrawEverything(round);
    ASSERT_EQ(GetCurrentObject(dc_, OBJ_BRUSH), brush) << round;
    ASSERT_EQ(GetCurrentObject(dc_, OBJ_PEN), pen) << round;
    ASSERT_EQ(GetCurrentObject(dc_, OBJ_FONT), font) << round;
  }
}

// A process holds at most 10000 GDI objects on Windows and 65536 under Wine: a drawing that
// kept a single brush or pen would exhaust the table long before the last round.
TEST_F(DrawingTest, ManyDrawingsKeepNoObjects) {
  for (int round = 0; round < 70000; ++round) DrawEverything(round);
  HBRUSH probe = CreateSolidBrush(RGB(9, 9, 9));
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(9, 9, 9));
  EXPECT_NE(probe, nullptr);
  EXPECT_NE(pen, nullptr);
  if (probe) DeleteObject(probe);
  if (pen) DeleteObject(pen);
}
