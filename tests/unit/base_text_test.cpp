#include <gtest/gtest.h>

#include <string>

#include "base/errorwords.h"
#include "base/text.h"

TEST(Utf8Text, RoundTripKeepsChineseAndNul) {
  std::wstring wide(L"图片/a\0b", 6);
  std::string utf8 = WideToUtf8(wide);
  EXPECT_EQ(utf8, std::string("\xE5\x9B\xBE\xE7\x89\x87/a\0b", 10));
  EXPECT_EQ(Utf8ToWide(utf8), wide);
  EXPECT_EQ(Utf8ToWide(std::string()), L"");
  EXPECT_EQ(WideToUtf8(std::wstring()), "");
}

TEST(Utf8Text, MalformedUtf8BecomesReplacementCharacter) {
  EXPECT_EQ(Utf8ToWide(std::string("a\xFF" "b")), L"a\xFFFD" L"b");
}

TEST(Utf8Text, CharactersOutsideTheBasicPlaneTakeFourBytes) {
  // U+1F4F7 (camera) is a surrogate pair in UTF-16: encoded unit by unit it would be six bytes.
  std::wstring camera = L"\xD83D\xDCF7";
  EXPECT_EQ(WideToUtf8(camera), "\xF0\x9F\x93\xB7");
  EXPECT_EQ(Utf8ToWide("\xF0\x9F\x93\xB7"), camera);
}

TEST(AsciiUpper, FoldsOnlyAsciiLetters) {
  const struct {
    wchar_t in, out;
  } cases[] = {
      {L'a', L'A'}, {L'z', L'Z'}, {L'A', L'A'}, {L'`', L'`'}, {L'{', L'{'}, {L'1', L'1'},
      // A client's non-ASCII text is never folded: command words are ASCII, names are the client's.
      {L'\x00E4', L'\x00E4'}, {L'\xFF41', L'\xFF41'}, {L'\x0131', L'\x0131'},
  };
  for (const auto& c : cases) EXPECT_EQ(AsciiUpper(c.in), c.out) << static_cast<int>(c.in);
}

TEST(IsDotEntry, OnlyTheTwoFolderEntries) {
  EXPECT_TRUE(IsDotEntry(L"."));
  EXPECT_TRUE(IsDotEntry(L".."));
  for (const wchar_t* name : {L"", L"...", L".a", L"..a", L"a.", L"a"}) EXPECT_FALSE(IsDotEntry(name)) << name;
}

TEST(JoinPath, SeparatorOnlyWhenNeeded) {
  EXPECT_EQ(JoinPath(L"", L"a"), L"a");
  EXPECT_EQ(JoinPath(L"D:\\", L"*"), L"D:\\*");
  EXPECT_EQ(JoinPath(L"Z:/t/", L"*"), L"Z:/t/*");
  EXPECT_EQ(JoinPath(L"D:\\image", L"*"), L"D:\\image\\*");
}

TEST(ProgramNameEnd, QuotedOrUpToTheFirstBlank) {
  struct Case {
    const wchar_t* line;
    size_t end;
  } cases[] = {
      {L"\"C:\\a b\\x.exe\" /autostart", 14}, {L"x.exe --watchdog 5", 5}, {L"x.exe\t/autostart", 5},
      {L"x.exe", 5}, {L"\"unterminated /autostart", 24}, {L"", 0}, {L"\"\"", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgramNameEnd(c.line), c.end) << c.line;
}

TEST(ErrorWords, CommonCodesInWordsOthersNothing) {
  struct Case {
    unsigned long code;
    const wchar_t* words;
  } cases[] = {
      {112, L"（磁盘空间不足）"},     {5, L"（拒绝访问）"},
      {32, L"（文件正被其他程序使用）"}, {3, L"（找不到路径）"},
      {80, L"（文件已存在）"},         {64, L"（网络名称已不可用）"},
      {10048, L"（端口已被占用）"},     {10054, L"（连接被对方重置）"},
      {0, L""},                          {4242, L""},
  };
  for (const Case& c : cases) EXPECT_STREQ(ErrorWords(c.code), c.words) << c.code;
}
