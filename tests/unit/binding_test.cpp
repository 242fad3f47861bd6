// The window's boxes read back into the settings: number texts, which boxes a save takes,
// and the retention box shared by two modes.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/binding.h"
#include "app/ids.h"
#include "app/ui.h"

namespace {

// The window's boxes as the tests fill them; a box left out is empty.
struct Boxes {
  std::map<int, std::wstring> text;
  BoxTextOf Reader() const {
    return [this](int id) {
      auto it = text.find(id);
      return it == text.end() ? std::wstring() : it->second;
    };
  }
};

AppSettingsRecord ShowingMode(CleanupMode mode) {
  AppSettingsRecord s;
  s.CleanMode = s.ShownCleanMode = mode;
  s.RetTime = 30;
  s.RetCount = 500;
  s.Retention = ActiveRetention(s);
  return s;
}

}  // namespace

TEST(BoxNumber, ReadsLeadingDigitsOfTheFirst31CharactersAndRaisesToTheFloor) {
  struct Case {
    std::wstring text;
    int lowest;
    int want;
  } cases[] = {
      {L"", 1, 1},
      {L"0", 1, 1},
      {L"-5", 1, 1},
      {L"abc", 1, 1},
      {L"12abc", 1, 12},
      {L"  42", 1, 42},
      {L"5000", 1, 5000},  // above the up-down's range: kept
      {L"99999999999", 1, INT_MAX},
      {L"-7", INT_MIN, -7},
      {std::wstring(30, L' ') + L"42", 1, 4},  // the 32nd character is never read
  };
  for (const Case& c : cases) EXPECT_EQ(BoxNumber(c.text, c.lowest), c.want) << "text '" << c.text << "'";
}

// The retention box is the shown mode's number; in disk mode it is hidden, never read, never invalid.
TEST(TakeSavedBoxes, RetentionBoxGoesToTheShownModesNumber) {
  constexpr CleanupMode kAge = CleanupMode::ByAge, kCount = CleanupMode::ByCount, kDisk = CleanupMode::ByDisk;
  struct Case {
    CleanupMode shown;
    const wchar_t* retentionText;
    int retTime, retCount, retention;
  } cases[] = {
      {kAge, L"45", 45, 500, 45},
      {kCount, L"45", 30, 45, 45},
      {kDisk, L"45", 30, 500, 500},
      {kDisk, L"abc", 30, 500, 500},
  };
  for (const Case& c : cases) {
    Boxes boxes{{{IdRetentionEdit, c.retentionText}, {IdDiskFreeEdit, L"20"}, {IdDiskDaysEdit, L"7"}}};
    AppSettingsRecord s = ShowingMode(c.shown);
    SCOPED_TRACE(testing::Message() << "mode " << CleanupModeNumber(c.shown) << " box '" << c.retentionText << "'");
    EXPECT_TRUE(TakeSavedBoxes(s, boxes.Reader()).empty());
    EXPECT_EQ(s.RetTime, c.retTime);
    EXPECT_EQ(s.RetCount, c.retCount);
    EXPECT_EQ(s.Retention, c.retention);
    EXPECT_EQ(s.CleanMode, c.shown);
    EXPECT_EQ(s.DiskFreeG, 20);
    EXPECT_EQ(s.DiskDays, 7);
  }
}

TEST(ValidBoxNumber, OnlyWholeDecimalNumbersFromTheFloorUp) {
  struct Case {
    std::wstring text;
    std::optional<int> want;
  } cases[] = {
      {L"45", 45},
      {L"0012", 12},
      {L"  7 ", 7},
      {L"5000000", 5000000},  // above the up-down's range: kept
      {L"2147483647", INT_MAX},
      {L"", std::nullopt},
      {L"   ", std::nullopt},
      {L"0", std::nullopt},
      {L"-3", std::nullopt},
      {L"+5", std::nullopt},
      {L"abc", std::nullopt},
      {L"60天", std::nullopt},  // a unit typed into the box is no guess either
      {L"1 2", std::nullopt},
      {L"2147483648", std::nullopt},
      {std::wstring(32, L'1'), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidBoxNumber(c.text, 1), c.want) << "text '" << c.text << "'";
}

TEST(TakeSavedBoxes, InvalidBoxesKeepTheLastValidValueAndAreNamed) {
  for (const wchar_t* text : {L"", L"0", L"-3", L"abc", L"12abc"}) {
    Boxes boxes{{{IdRetentionEdit, text}, {IdDiskFreeEdit, text}, {IdDiskDaysEdit, L"9"}}};
    AppSettingsRecord s = ShowingMode(CleanupMode::ByCount);
    const std::vector<int> invalid = TakeSavedBoxes(s, boxes.Reader());
    EXPECT_EQ(invalid, (std::vector<int>{IdRetentionEdit, IdDiskFreeEdit})) << text;
    EXPECT_EQ(s.RetCount, 500) << text;
    EXPECT_EQ(s.Retention, 500) << text;
    EXPECT_EQ(s.DiskFreeG, 10) << text;
    EXPECT_EQ(s.DiskDays, 9) << text;
  }
}

TEST(TakeSavedBoxes, ModeFollowsTheShownModeAndTheStartBoxesAreLeftAlone) {
  // Port, user, password and folder are taken only by a start of the service.
  Boxes boxes{{{IdPortEdit, L"2121"},
               {IdUserEdit, L"cam"},
               {IdPassEdit, L"secret"},
               {IdPathEdit, L"E:\\pics"},
               {IdRetentionEdit, L"9"},
               {IdDiskFreeEdit, L"10"},
               {IdDiskDaysEdit, L"3"}}};
  AppSettingsRecord s = ShowingMode(CleanupMode::ByAge);
  s.ShownCleanMode = CleanupMode::ByCount;
  TakeSavedBoxes(s, boxes.Reader());
  EXPECT_EQ(s.CleanMode, CleanupMode::ByCount);
  EXPECT_EQ(s.RetCount, 9);
  EXPECT_EQ(s.Retention, 9);
  const AppSettingsRecord defaults;
  EXPECT_EQ(s.Port, defaults.Port);
  EXPECT_EQ(s.User, defaults.User);
  EXPECT_EQ(s.Pass, defaults.Pass);
  EXPECT_EQ(s.Path, defaults.Path);
}

TEST(SwitchShownMode, EachModeKeepsItsOwnNumberInTheSharedBox) {
  constexpr CleanupMode kAge = CleanupMode::ByAge, kCount = CleanupMode::ByCount, kDisk = CleanupMode::ByDisk;
  // One click after another, from by age with 30 days and 500 pictures.
  struct Click {
    const wchar_t* typed;
    CleanupMode selected;
    std::optional<int> shows;
    int retTime, retCount;
  } clicks[] = {
      {L"45", kCount, 500, 45, 500},  // 45 typed while by age is shown, then by count clicked
      {L"12", kAge, 45, 45, 12},      // back to by age: its 45 again; the count box's 12 stays
      {L"60", kAge, 60, 60, 12},      // the button already selected: the number is stored and shown
      {L"70", kDisk, std::nullopt, 70, 12},  // disk mode hides the box
      {L"999", kCount, 12, 70, 12},   // a hidden box is not read
  };
  AppSettingsRecord s = ShowingMode(kAge);
  for (const Click& c : clicks) {
    SCOPED_TRACE(testing::Message() << "typed '" << c.typed << "'");
    EXPECT_EQ(SwitchShownMode(s, c.typed, c.selected), c.shows);
    EXPECT_EQ(s.ShownCleanMode, c.selected);
    EXPECT_EQ(s.RetTime, c.retTime);
    EXPECT_EQ(s.RetCount, c.retCount);
  }
}

TEST(SwitchShownMode, AnInvalidBoxLeavesTheModesNumberAsItWas) {
  AppSettingsRecord s = ShowingMode(CleanupMode::ByCount);
  for (const wchar_t* text : {L"0", L"", L"x5"}) {
    EXPECT_EQ(SwitchShownMode(s, text, CleanupMode::ByAge), 30) << text;
    EXPECT_EQ(s.RetCount, 500) << text;
    EXPECT_EQ(SwitchShownMode(s, L"-1", CleanupMode::ByCount), 500) << text;
    EXPECT_EQ(s.RetTime, 30) << text;
  }
}
