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

TEST(TakeSavedBoxes, RetentionBoxGoesToTheShownModesNumber) {
  Boxes boxes{{{IdRetentionEdit, L"45"}, {IdDiskFreeEdit, L"20"}, {IdDiskDaysEdit, L"7"}}};

  AppSettingsRecord byAge = ShowingMode(CleanupMode::ByAge);
  TakeSavedBoxes(byAge, boxes.Reader());
  EXPECT_EQ(byAge.RetTime, 45);
  EXPECT_EQ(byAge.RetCount, 500);
  EXPECT_EQ(byAge.Retention, 45);
  EXPECT_EQ(byAge.DiskFreeG, 20);
  EXPECT_EQ(byAge.DiskDays, 7);

  AppSettingsRecord byCount = ShowingMode(CleanupMode::ByCount);
  TakeSavedBoxes(byCount, boxes.Reader());
  EXPECT_EQ(byCount.RetTime, 30);
  EXPECT_EQ(byCount.RetCount, 45);
  EXPECT_EQ(byCount.Retention, 45);
}

TEST(TakeSavedBoxes, InDiskModeTheHiddenRetentionBoxIsNotReadAndRetentionIsRetCount) {
  Boxes boxes{{{IdRetentionEdit, L"45"}, {IdDiskFreeEdit, L"20"}, {IdDiskDaysEdit, L"7"}}};
  AppSettingsRecord s = ShowingMode(CleanupMode::ByDisk);
  TakeSavedBoxes(s, boxes.Reader());
  EXPECT_EQ(s.RetTime, 30);
  EXPECT_EQ(s.RetCount, 500);
  EXPECT_EQ(s.Retention, 500);
  EXPECT_EQ(s.CleanMode, CleanupMode::ByDisk);
  EXPECT_EQ(s.DiskFreeG, 20);
  EXPECT_EQ(s.DiskDays, 7);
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
  // The hidden retention box of disk mode is not read, so it is never invalid.
  Boxes boxes{{{IdRetentionEdit, L"abc"}, {IdDiskFreeEdit, L"20"}, {IdDiskDaysEdit, L"7"}}};
  AppSettingsRecord s = ShowingMode(CleanupMode::ByDisk);
  EXPECT_TRUE(TakeSavedBoxes(s, boxes.Reader()).empty());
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
  AppSettingsRecord s = ShowingMode(CleanupMode::ByAge);
  // 45 typed while by age is shown, then by count clicked: the box shows RetCount.
  EXPECT_EQ(SwitchShownMode(s, L"45", CleanupMode::ByCount), 500);
  EXPECT_EQ(s.RetTime, 45);
  EXPECT_EQ(s.ShownCleanMode, CleanupMode::ByCount);
  // Back to by age: the box shows the 45 again, and the count box's 12 stays with RetCount.
  EXPECT_EQ(SwitchShownMode(s, L"12", CleanupMode::ByAge), 45);
  EXPECT_EQ(s.RetCount, 12);
  // The button already selected: the box's number is stored and shown again.
  EXPECT_EQ(SwitchShownMode(s, L"60", CleanupMode::ByAge), 60);
  EXPECT_EQ(s.RetTime, 60);
  // Disk mode hides the box: nothing to show, and the box is not read once hidden.
  EXPECT_EQ(SwitchShownMode(s, L"70", CleanupMode::ByDisk), std::nullopt);
  EXPECT_EQ(s.RetTime, 70);
  EXPECT_EQ(SwitchShownMode(s, L"999", CleanupMode::ByCount), 12);
  EXPECT_EQ(s.RetTime, 70);
  EXPECT_EQ(s.RetCount, 12);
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
