// The header's and the switches' geometry at each DPI, and GDI hygiene of the drawing code.
#include <gtest/gtest.h>

#include "app/ids.h"
#include "app/controls.h"
#include "app/draw.h"
#include "dpi.h"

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
