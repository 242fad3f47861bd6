// REST's offset and ABOR found among the lines held during a transfer.
#include <gtest/gtest.h>

#include <string>

#include "ftp/transferctl.h"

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
