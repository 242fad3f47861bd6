#include <gtest/gtest.h>

#include <windows.h>

#include "base/fileinfo.h"

TEST(FileInfo, HighAndLowHalvesJoinPastFourGigabytes) {
  WIN32_FIND_DATAW entry{};
  entry.nFileSizeHigh = 1;
  // The low half's top bit set: a signed step on the way would smear it over the high half.
  entry.nFileSizeLow = 0x80000001u;
  EXPECT_EQ(FileSizeOf(entry), 0x180000001ull);

  WIN32_FILE_ATTRIBUTE_DATA data{};
  data.nFileSizeHigh = 0xFFFFFFFFu;
  data.nFileSizeLow = 0xFFFFFFFFu;
  EXPECT_EQ(FileSizeOf(data), 0xFFFFFFFFFFFFFFFFull);

  FILETIME t{0x89ABCDEFu, 0x01234567u};
  EXPECT_EQ(FileTimeTicks(t), 0x0123456789ABCDEFull);
}
