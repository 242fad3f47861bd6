#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftp/session.h"
#include "loopback.h"

namespace {

std::vector<std::string> Feed(std::string& pending, const std::string& chunk) {
  std::vector<std::string> lines;
  AssembleLines(pending, chunk.data(), chunk.size(), lines);
  return lines;
}

std::string Reply(const wchar_t* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string bytes = FormatReplyV(fmt, args);
  va_end(args);
  return bytes;
}

}  // namespace

TEST(AssembleLines, SplitsOnLineFeedOnly) {
  std::string pending;
  EXPECT_EQ(Feed(pending, "USER a\nPASS b\r\nNO"), (std::vector<std::string>{"USER a", "PASS b\r"}));
  EXPECT_EQ(pending, "NO");
  EXPECT_EQ(Feed(pending, "OP"), std::vector<std::string>{});
  EXPECT_EQ(Feed(pending, "\r\r\n\n"), (std::vector<std::string>{"NOOP\r\r", ""}));
  EXPECT_EQ(pending, "");
}

TEST(AssembleLines, OverflowDiscardsEverythingPendingThenReadsTheTail) {
  std::string pending;
  EXPECT_TRUE(Feed(pending, std::string(8000, 'a')).empty());
  // The chunk carries complete lines, but the total exceeds the limit first.
  EXPECT_TRUE(Feed(pending, "NOOP\r\nSYST\r\n" + std::string(300, 'b')).empty());
  EXPECT_EQ(pending, "");
  EXPECT_EQ(Feed(pending, "tail\r\nSYST\r\n"), (std::vector<std::string>{"tail\r", "SYST\r"}));
}

TEST(AssembleLines, ExactlyTheLimitIsKept) {
  std::string pending;
  Feed(pending, std::string(MaxPendingInput - 1, 'x'));
  EXPECT_EQ(Feed(pending, "\n").size(), 1u);
  Feed(pending, std::string(MaxPendingInput, 'x'));
  EXPECT_EQ(pending.size(), MaxPendingInput);
  Feed(pending, "y");
  EXPECT_EQ(pending, "");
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

TEST(FormatReply, Utf8WithCrLf) {
  EXPECT_EQ(Reply(L"331 Password required for %s.", L"大门"), "331 Password required for \xE5\xA4\xA7\xE9\x97\xA8.\r\n");
  EXPECT_EQ(Reply(L"200 Type set to %c.", L'A'), "200 Type set to A.\r\n");
  // Client text as an argument is never read as directives.
  EXPECT_EQ(Reply(L"331 Password required for %s.", L"%n%s%s%s"), "331 Password required for %n%s%s%s.\r\n");
}

TEST(FormatReply, CutAt1023Units) {
  std::wstring user(2000, L'u');
  std::string bytes = Reply(L"331 Password required for %s.", user.c_str());
  ASSERT_EQ(bytes.size(), 1023u + 2u);
  EXPECT_EQ(bytes.substr(0, 26), "331 Password required for ");
  EXPECT_EQ(bytes.substr(1023), "\r\n");
  EXPECT_EQ(bytes[1022], 'u');

  // Units, not bytes: 1023 Chinese units are 3069 bytes of UTF-8.
  std::wstring wide(1500, L'门');
  EXPECT_EQ(Reply(L"%s", wide.c_str()).size(), 1023u * 3u + 2u);
}

// The caller learns whether the reply left: a session that cannot reply has lost its client.
TEST(SendReply, SaysWhetherTheWholeReplyWasSent) {
  loopback::Connection c;
  EXPECT_TRUE(SendReply(c.accepted, L"200 Type set to %c.", L'I'));
  EXPECT_EQ(loopback::ReadLine(c.peer), "200 Type set to I.\r\n");
  shutdown(c.accepted, SD_SEND);
  EXPECT_FALSE(SendReply(c.accepted, L"221 Goodbye."));
  EXPECT_FALSE(SendReply(INVALID_SOCKET, L"221 Goodbye."));
}
