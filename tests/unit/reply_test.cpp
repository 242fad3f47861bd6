#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "ftp/reply.h"
#include "loopback.h"

namespace {

std::string Reply(const wchar_t* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string bytes = FormatReplyV(fmt, args);
  va_end(args);
  return bytes;
}

}  // namespace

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

// The dispatcher's refusal log sees the replies to its own client only, and nothing once the
// command is over.
TEST(WatchReplies, SeesOnlyTheWatchedSocketsRepliesUntilCleared) {
  loopback::Connection watched, other;
  std::vector<std::string> seen;
  WatchReplies({watched.accepted, [](void* into, const std::string& reply) {
                  static_cast<std::vector<std::string>*>(into)->push_back(reply);
                }, &seen});
  SendReply(watched.accepted, L"550 %s", L"Not found.");
  SendReply(other.accepted, L"550 Other client.");
  WatchReplies({});
  SendReply(watched.accepted, L"226 After the command.");
  EXPECT_EQ(seen, std::vector<std::string>{"550 Not found.\r\n"});
}
