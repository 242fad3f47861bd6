#include <gtest/gtest.h>

#include "ftp/wildcard.h"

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
