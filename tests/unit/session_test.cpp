#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftp/session.h"
#include "ftp/sessionstate.h"

namespace {

std::vector<std::string> Feed(std::string& pending, const std::string& chunk) {
  std::vector<std::string> lines;
  AssembleLines(pending, chunk.data(), chunk.size(), lines);
  return lines;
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
