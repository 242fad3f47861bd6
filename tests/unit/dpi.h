// A DPI for one test, and the rectangle check the layout tests share.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include "app/ui.h"

// Sets CurrentDpi for one test and puts the previous value back.
class DpiScope {
 public:
  explicit DpiScope(int dpi) : old_(CurrentDpi) { CurrentDpi = dpi; }
  ~DpiScope() { CurrentDpi = old_; }

 private:
  int old_;
};

inline void ExpectRect(const RECT& r, int x, int y, int w, int h, const char* what) {
  EXPECT_EQ(r.left, x) << what;
  EXPECT_EQ(r.top, y) << what;
  EXPECT_EQ(r.right - r.left, w) << what;
  EXPECT_EQ(r.bottom - r.top, h) << what;
}
