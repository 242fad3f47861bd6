// A calendar time for the tests in one call, instead of field by field.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

inline SYSTEMTIME CalendarTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second = 0,
                               WORD millis = 0) {
  SYSTEMTIME t{};
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  t.wHour = hour;
  t.wMinute = minute;
  t.wSecond = second;
  t.wMilliseconds = millis;
  return t;
}

inline FILETIME Utc(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD millis = 0) {
  const SYSTEMTIME t = CalendarTime(year, month, day, hour, minute, second, millis);
  FILETIME f{};
  EXPECT_TRUE(SystemTimeToFileTime(&t, &f));
  return f;
}
