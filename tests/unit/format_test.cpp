#include <gtest/gtest.h>

#include <string>

#include "log/format.h"

// Pins the formatting family: %s must take a wide string on this toolchain.
TEST(FormatBounded, WideStringsNumbersAndCutting) {
  EXPECT_EQ(FormatBounded(64, L"[%s] %d %lu %llu %.1f", L"中文", -5, 7ul, 5368709120ull, 12.34),
            L"[中文] -5 7 5368709120 12.3");
  EXPECT_EQ(FormatBounded(4, L"%s", L"abcdef"), L"abc");
  EXPECT_EQ(FormatBounded(1024, L"%s", std::wstring(2000, L'x').c_str()).size(), 1023u);
  // Exactly the bound: the print leaves no terminator of its own.
  EXPECT_EQ(FormatBounded(4, L"%s", L"abc"), L"abc");
  EXPECT_EQ(FormatBounded(4, L"%s", L"ab"), L"ab");
  // A bound past the stack buffer.
  EXPECT_EQ(FormatBounded(3000, L"%s", std::wstring(2000, L'y').c_str()), std::wstring(2000, L'y'));
  EXPECT_EQ(FormatBounded(3000, L"%s", std::wstring(4000, L'y').c_str()).size(), 2999u);
}
