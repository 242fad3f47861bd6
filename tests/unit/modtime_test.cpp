// MFMT's argument and the UTC stamps MLSD shows and MFMT takes back.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "base/fileinfo.h"
#include "calendar.h"
#include "ftp/modtime.h"

TEST(ParseMfmtArgument, StampThenPathOrRefused) {
  struct Case {
    const wchar_t* arg;
    bool ok;
    FILETIME time;
    const wchar_t* path;
  } cases[] = {
      {L"20240305140709 a.jpg", true, Utc(2024, 3, 5, 14, 7, 9), L"a.jpg"},
      {L"20240229235959 /cam/day 1/b c.jpg", true, Utc(2024, 2, 29, 23, 59, 59), L"/cam/day 1/b c.jpg"},
      {L"16010101000000 x", true, Utc(1601, 1, 1, 0, 0, 0), L"x"},
      {L"20240305140709.5 x", true, Utc(2024, 3, 5, 14, 7, 9, 500), L"x"},
      {L"20240305140709.123456789 x", true, Utc(2024, 3, 5, 14, 7, 9, 123), L"x"},
      {L"20240305140709  lead", true, Utc(2024, 3, 5, 14, 7, 9), L" lead"},
      {L"20230229120000 x", false, {}, nullptr},   // no 29 February that year
      {L"19000229120000 x", false, {}, nullptr},   // nor in 1900
      {L"20000229120000 x", true, Utc(2000, 2, 29, 12, 0, 0), L"x"},
      {L"20240305140760 x", false, {}, nullptr},   // second 60
      {L"20240431120000 x", false, {}, nullptr},   // 31 April
      {L"20240305240000 x", false, {}, nullptr},   // hour 24
      {L"20240305136000 x", false, {}, nullptr},   // minute 60
      {L"20241305120000 x", false, {}, nullptr},   // month 13
      {L"16001231235959 x", false, {}, nullptr},   // before the platform's epoch
      {L"2024030514070 x", false, {}, nullptr},    // 13 digits
      {L"202403051407090 x", false, {}, nullptr},  // 15 digits
      {L"2024030514070a x", false, {}, nullptr},
      {L"20240305140709. x", false, {}, nullptr},
      {L"20240305140709.1234567890 x", false, {}, nullptr},
      {L"20240305140709", false, {}, nullptr},     // no path
      {L"20240305140709 ", false, {}, nullptr},    // empty path
      {L"a.jpg 20240305140709", false, {}, nullptr},
      {L"", false, {}, nullptr},
  };
  for (const Case& c : cases) {
    FILETIME time{};
    std::wstring stamp, path;
    ASSERT_EQ(ParseMfmtArgument(c.arg, &time, &stamp, &path), c.ok) << c.arg;
    if (!c.ok) continue;
    EXPECT_EQ(FileTimeTicks(time), FileTimeTicks(c.time)) << c.arg;
    EXPECT_EQ(path, c.path) << c.arg;
    EXPECT_EQ(stamp, std::wstring(c.arg).substr(0, std::wstring(c.arg).find(L' '))) << c.arg;
  }
}

TEST(FormatUtcStamp, FourteenDigitsInUtcWithoutFraction) {
  std::wstring stamp;
  ASSERT_TRUE(FormatUtcStamp(Utc(2009, 6, 15, 8, 30, 59, 999), &stamp));
  EXPECT_EQ(stamp, L"20090615083059");
  ASSERT_TRUE(FormatUtcStamp(Utc(1601, 1, 1, 0, 0, 0), &stamp));
  EXPECT_EQ(stamp, L"16010101000000");
  // What MLSD shows, MFMT takes back unchanged.
  FILETIME back{};
  ASSERT_TRUE(ParseUtcStamp(L"20090615083059", &back));
  ASSERT_TRUE(FormatUtcStamp(back, &stamp));
  EXPECT_EQ(stamp, L"20090615083059");
}
