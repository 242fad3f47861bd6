// Which refused replies reach the log and the per-session bound on how many.
#include <gtest/gtest.h>

#include <string>

#include "ftp/refusals.h"

TEST(RefusalReplies, FourAndFiveHundredsExceptTheExistenceProbes) {
  struct Case {
    const wchar_t* word;
    const char* reply;
    bool logged;
  } cases[] = {
      {L"STOR", "550 Can't create file.\r\n", true},
      {L"MKD", "553 Invalid name.\r\n", true},
      {L"RETR", "451 Transfer aborted: local error.\r\n", true},
      {L"PASV", "425 Can't open passive connection.\r\n", true},
      {L"CWD", "550 Directory not found.\r\n", false},
      {L"XCWD", "550 Directory not found.\r\n", false},
      {L"SIZE", "550 File not found.\r\n", false},
      {L"MDTM", "550 File not found.\r\n", false},
      {L"MLST", "550 Not found.\r\n", false},
      {L"CWD", "501 Bad syntax.\r\n", true},  // only a 550 is a probe's plain "no"
      {L"DELE", "550 File not found.\r\n", true},
      {L"STOR", "226 Transfer complete.\r\n", false},
      {L"STOR", "150 Opening data connection.\r\n", false},
      {L"NOOP", "", false},
  };
  for (const Case& c : cases) {
    const bool logged = IsRefusalReply(c.reply) && !IsExistenceProbe(c.word, c.reply);
    EXPECT_EQ(logged, c.logged) << c.reply;
  }
}

TEST(RefusalLogLimit, TwentyLinesAMinuteThenOneSummaryThenTheCountOfTheRest) {
  RefusalLogLimit limit;
  const ULONGLONG t0 = 1000000;
  for (int i = 1; i <= RefusalLinesPerWindow; ++i) {
    RefusalLogStep step = NoteRefusal(limit, t0 + i);
    EXPECT_TRUE(step.Line) << i;
    EXPECT_FALSE(step.Summary) << i;
    EXPECT_EQ(step.EarlierUnlogged, 0) << i;
  }
  RefusalLogStep summary = NoteRefusal(limit, t0 + 100);
  EXPECT_FALSE(summary.Line);
  EXPECT_TRUE(summary.Summary);
  for (int i = 0; i < 50; ++i) {
    RefusalLogStep quiet = NoteRefusal(limit, t0 + RefusalWindowMs - 1);
    EXPECT_FALSE(quiet.Line || quiet.Summary) << i;
  }
  // The window counts from its first refusal: the next one after it says how many went unwritten.
  RefusalLogStep next = NoteRefusal(limit, t0 + 1 + RefusalWindowMs);
  EXPECT_EQ(next.EarlierUnlogged, 51);
  EXPECT_TRUE(next.Line);
  RefusalLogStep after = NoteRefusal(limit, t0 + 2 + RefusalWindowMs);
  EXPECT_EQ(after.EarlierUnlogged, 0);
  EXPECT_TRUE(after.Line);
}

TEST(RefusalLogLimit, AQuietWindowReportsNothingUnlogged) {
  RefusalLogLimit limit;
  EXPECT_TRUE(NoteRefusal(limit, 5).Line);
  RefusalLogStep later = NoteRefusal(limit, 5 + 10 * RefusalWindowMs);
  EXPECT_TRUE(later.Line);
  EXPECT_EQ(later.EarlierUnlogged, 0);
}
