// Argument parsing and line forming of the commands beyond the base set:
// REST, MFMT, the MLSD/MLST facts, ABOR detection and listing wildcards.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "base/fileinfo.h"
#include "calendar.h"
#include "ftp/machinelist.h"
#include "ftp/modtime.h"
#include "ftp/text.h"
#include "ftp/transferctl.h"
#include "ftp/wildcard.h"

namespace {

FILETIME Utc(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD millis = 0) {
  const SYSTEMTIME t = CalendarTime(year, month, day, hour, minute, second, millis);
  FILETIME f{};
  EXPECT_TRUE(SystemTimeToFileTime(&t, &f));
  return f;
}

}  // namespace

TEST(ParseRestartOffset, DigitsWithin64BitsOnly) {
  struct Case {
    const wchar_t* arg;
    bool ok;
    unsigned long long offset;
  } cases[] = {
      {L"0", true, 0},
      {L"123456", true, 123456},
      {L"00042", true, 42},
      {L"5368709120", true, 5368709120ULL},
      {L"18446744073709551615", true, 18446744073709551615ULL},
      {L"18446744073709551616", false, 0},
      {L"99999999999999999999", false, 0},
      {L"", false, 0},
      {L"-1", false, 0},
      {L"+1", false, 0},
      {L" 1", false, 0},
      {L"1 ", false, 0},
      {L"12a", false, 0},
      {L"0x10", false, 0},
      {L"\xFF11", false, 0},  // fullwidth digit one
  };
  for (const Case& c : cases) {
    unsigned long long offset = 777;
    EXPECT_EQ(ParseRestartOffset(c.arg, &offset), c.ok) << c.arg;
    EXPECT_EQ(offset, c.ok ? c.offset : 777ULL) << c.arg;
  }
}

// A client may put REST anywhere among the commands that prepare its transfer.
TEST(KeepsRestartMarker, OnlyTransfersAbortAndLoginClearIt) {
  struct Case {
    const wchar_t* word;
    bool keeps;
  } cases[] = {
      {L"PASV", true}, {L"EPSV", true}, {L"PORT", true}, {L"TYPE", true}, {L"SIZE", true}, {L"MDTM", true},
      {L"NOOP", true}, {L"CWD", true},  {L"ALLO", true}, {L"PWD", true},  {L"REST", true}, {L"XYZZY", true},
      {L"RETR", false}, {L"STOR", false}, {L"APPE", false}, {L"LIST", false}, {L"NLST", false},
      {L"MLSD", false}, {L"ABOR", false}, {L"USER", false}, {L"PASS", false},
  };
  for (const Case& c : cases) EXPECT_EQ(KeepsRestartMarker(c.word), c.keeps) << c.word;
}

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

TEST(FormatFactLine, TypeSizeModifyPermAndName) {
  FILETIME t = Utc(2024, 3, 5, 6, 7, 9);
  struct Case {
    FactType type;
    unsigned long long size;
    bool readOnly;
    const wchar_t* name;
    const wchar_t* expected;
  } cases[] = {
      {FactType::File, 1234, false, L"a.jpg", L"type=file;size=1234;modify=20240305060709;perm=adfrw; a.jpg\r\n"},
      {FactType::File, 5368709120ULL, true, L"big file.mp4",
       L"type=file;size=5368709120;modify=20240305060709;perm=r; big file.mp4\r\n"},
      {FactType::File, 0, false, L"照片.jpg", L"type=file;size=0;modify=20240305060709;perm=adfrw; 照片.jpg\r\n"},
      {FactType::Dir, 4096, false, L"raw", L"type=dir;modify=20240305060709;perm=cdeflmp; raw\r\n"},
      {FactType::CurrentDir, 0, false, L".", L"type=cdir;modify=20240305060709;perm=cdeflmp; .\r\n"},
      {FactType::ParentDir, 0, false, L"..", L"type=pdir;modify=20240305060709;perm=cdeflmp; ..\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatFactLine(c.type, c.size, t, c.readOnly, c.name), c.expected) << c.name;
  }
}

TEST(TakeAbortLine, FindsAborAmongHeldLinesAndKeepsTheRest) {
  struct Case {
    const char* held;
    bool found;
    const char* left;
  } cases[] = {
      {"ABOR\r\n", true, ""},
      {"abor\n", true, ""},
      {"\xFF\xF4\xFF\xF2" "ABOR\r\n", true, ""},  // Telnet IP and Synch before it
      {"NOOP\r\nABOR\r\nPWD\r\nSI", true, "NOOP\r\nPWD\r\nSI"},
      {"ABOR", false, "ABOR"},                     // not complete yet
      {"ABORT\r\n", false, "ABORT\r\n"},
      {" ABOR\r\n", false, " ABOR\r\n"},
      {"NOOP\r\n", false, "NOOP\r\n"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    std::string held = c.held;
    EXPECT_EQ(TakeAbortLine(held), c.found) << c.held;
    EXPECT_EQ(held, c.left) << c.held;
  }
}

TEST(StripTelnetCommands, OnlyAtTheStartOfALine) {
  struct Case {
    const char* line;
    const char* left;
  } cases[] = {
      {"\xFF\xF4\xFF\xF2" "ABOR", "ABOR"},
      {"\xFF\xF2" "ABOR", "ABOR"},
      {"\xFF\xFF" "X", "X"},
      {"USER \xFF\xFE", "USER \xFF\xFE"},
      {"\xFF", "\xFF"},
      {"NOOP", "NOOP"},
  };
  for (const Case& c : cases) {
    std::string line = c.line;
    StripTelnetCommands(line);
    EXPECT_EQ(line, c.left) << c.line;
  }
}

TEST(WildcardMatch, StarAndQuestionMarkWithoutCase) {
  struct Case {
    const wchar_t* pattern;
    const wchar_t* name;
    bool match;
  } cases[] = {
      {L"*.jpg", L"a.jpg", true},
      {L"*.jpg", L"CAM01.JPG", true},
      {L"*.jpg", L".jpg", true},
      {L"*.jpg", L"a.jpeg", false},
      {L"*.jpg", L"a.jpg.part", false},
      {L"*.jpg", L"jpg", false},
      {L"?.jpg", L"a.jpg", true},
      {L"?.jpg", L"ab.jpg", false},
      {L"?.jpg", L".jpg", false},
      {L"cam??_*", L"CAM01_0001.jpg", true},
      {L"a*b*c", L"axxbyyc", true},
      {L"a*b*c", L"axxbyycd", false},
      {L"a*b*c", L"abcbc", true},
      {L"*", L"anything at all", true},
      {L"**", L"x", true},
      {L"*", L"", true},
      {L"?", L"", false},
      {L"照片*.JPG", L"照片01.jpg", true},
      {L"É*", L"été.jpg", true},  // case folding beyond ASCII, as the platform does it
      {L"*a*a*a*a*a*b", L"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << L" / " << c.name;
  }
  EXPECT_TRUE(HasWildcard(L"*.jpg"));
  EXPECT_TRUE(HasWildcard(L"a?"));
  EXPECT_FALSE(HasWildcard(L"[a].jpg"));
}
