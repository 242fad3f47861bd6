// The log area's layout at each DPI.
#include <gtest/gtest.h>

#include "app/controls.h"
#include "dpi.h"

TEST(LogLayout, WorkedExampleAt96Dpi) {
  DpiScope dpi(96);
  LogLayout l = ComputeLogLayout(800, 600);
  ExpectRect(l.Group, 12, 394, 776, 196, "group");
  // The filter row takes the group's top 30 pixels over the list.
  ExpectRect(l.List, 20, 442, 760, 110, "list");
  ExpectRect(l.Clear, 702, 558, 78, 22, "clear");
  ExpectRect(l.Status, 672, 9, 120, 24, "status");
}

TEST(LogLayout, SmallClientKeepsMinimumGroupSize) {
  DpiScope dpi(96);
  // 523 is one pixel short of T + S(10) + S(120): the group keeps 120 and reaches past the bottom.
  LogLayout l = ComputeLogLayout(100, 523);
  ExpectRect(l.Group, 12, 394, 260, 120, "group");
  ExpectRect(l.List, 20, 442, 244, 34, "list");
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

#include "app/logpage.h"

// A trailing separator before the closing quote would escape it on explorer's command line.
TEST(LogPage, ExplorerIsGivenTheFolderQuotedWithoutItsTrailingSeparator) {
  EXPECT_EQ(ExplorerArguments(L"D:\\image\\"), L"\"D:\\image\"");
  EXPECT_EQ(ExplorerArguments(L"D:\\my pictures"), L"\"D:\\my pictures\"");
  EXPECT_EQ(ExplorerArguments(L"Z:\\tmp\\t\\\\"), L"\"Z:\\tmp\\t\"");
  EXPECT_EQ(ExplorerArguments(L"D:\\"), L"D:\\");
}
