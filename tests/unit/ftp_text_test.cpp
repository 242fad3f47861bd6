#include <gtest/gtest.h>

#include <random>

#include "ftp/text.h"

namespace {

// "大门" and "后门" in GBK: neither is valid UTF-8.
const std::string kGbkDaMen("\xB4\xF3\xC3\xC5", 4);
const std::string kGbkHouMen("\xBA\xF3\xC3\xC5", 4);

}  // namespace

TEST(DecodeCommandLine, ValidUtf8IsReadAsUtf8) {
  // These six UTF-8 bytes are valid GBK as well; UTF-8 must win.
  EXPECT_EQ(DecodeCommandLine("USER \xE5\xA4\xA7\xE9\x97\xA8"), L"USER 大门");
  EXPECT_EQ(DecodeCommandLine("NOOP"), L"NOOP");
}

TEST(DecodeCommandLine, GbkLinesAreReadAsGbkAndStayDistinct) {
  std::wstring daMen = DecodeCommandLine("USER " + kGbkDaMen);
  std::wstring houMen = DecodeCommandLine("USER " + kGbkHouMen);
  EXPECT_EQ(daMen, L"USER 大门");
  EXPECT_EQ(houMen, L"USER 后门");
  EXPECT_NE(daMen, houMen);
}

TEST(DecodeCommandLine, OverlongAndSurrogateFormsAreNotUtf8) {
  // C0 AF is an overlong '/', ED A0 80 an encoded surrogate: a lax decoder
  // would let the first pass as a path separator.
  std::wstring surrogate = DecodeCommandLine(std::string("x\xED\xA0\x80", 4));
  EXPECT_EQ(surrogate.find(L'\xD800'), std::wstring::npos);
  EXPECT_NE(DecodeCommandLine(std::string("\xC0\xAF", 2)), L"/");
}

TEST(DecodeCommandLine, NeitherUtf8NorGbkGivesReplacementCharacters) {
  // 0xFF is no lead byte in either encoding.
  EXPECT_EQ(DecodeCommandLine(std::string("RETR \xFF\xFF", 7)), L"RETR \xFFFD\xFFFD");
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::string raw;
    size_t len = 1 + rng() % 40;
    for (size_t i = 0; i < len; ++i) raw.push_back(static_cast<char>(rng() & 0xFF));
    raw.push_back('\xFF');
    std::wstring text = DecodeCommandLine(raw);
    EXPECT_NE(text.find(L'\xFFFD'), std::wstring::npos) << round;
  }
}

TEST(LogSafe, ControlCharactersBecomeQuestionMarks) {
  EXPECT_EQ(LogSafe(std::wstring(L"a\rb\nc\td\0e\x1F" L"f\x7F" L"g", 13)), L"a?b?c?d?e?f?g");
  EXPECT_EQ(LogSafe(L"大门 %n%s ~"), L"大门 %n%s ~");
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

// The one reading of a control line, for the receive loop and for the look for ABOR alike.
TEST(ParseCommandLine, TelnetBytesAndClosingCrGoAnEmptyLineIsNone) {
  struct Case {
    std::string line;
    bool parsed;
    const wchar_t* word;
    const wchar_t* arg;
  } cases[] = {
      {"stor a.jpg\r", true, L"STOR", L"a.jpg"},
      {"NOOP", true, L"NOOP", L""},
      {"\xFF\xF4\xFF\xF2" "abor\r", true, L"ABOR", L""},
      {"CWD a\rb\r", true, L"CWD", L"a\rb"},  // only the closing CR is the line's end
      {"USER " + kGbkDaMen + "\r", true, L"USER", L"大门"},
      {" ", true, L"", L""},
      {"", false, L"", L""},
      {"\r", false, L"", L""},
      {"\xFF\xF4\r", false, L"", L""},
      {"\r\r", true, L"\r", L""},
  };
  for (const Case& c : cases) {
    std::wstring word, arg;
    EXPECT_EQ(ParseCommandLine(c.line, &word, &arg), c.parsed) << c.line;
    EXPECT_EQ(word, c.word) << c.line;
    EXPECT_EQ(arg, c.arg) << c.line;
  }
}

TEST(SplitCommand, WordUpperCasedArgumentUntouched) {
  struct Case {
    const wchar_t* line;
    const wchar_t* word;
    const wchar_t* arg;
  } cases[] = {
      {L"user Admin", L"USER", L"Admin"},
      {L"PWD ", L"PWD", L""},
      {L"PWD", L"PWD", L""},
      {L"  NOOP", L"", L" NOOP"},
      {L"stor  My File.JPG ", L"STOR", L" My File.JPG "},
      {L"cwd 目录 a", L"CWD", L"目录 a"},
      {L"\x00e9t\x00e9 x", L"\x00e9T\x00e9", L"x"},
  };
  for (const Case& c : cases) {
    std::wstring word, arg;
    SplitCommand(c.line, &word, &arg);
    EXPECT_EQ(word, c.word) << c.line;
    EXPECT_EQ(arg, c.arg) << c.line;
  }
}
