// The log lines of a change the window makes to the cleanup settings, so the log alone explains
// why a later run deletes what it does.
#pragma once

#include <string>
#include <vector>

#include "settings/settings.h"

// One cleanup number of the settings with the words its log lines use.
struct CleanupNumber {
  int AppSettingsRecord::*field;
  const wchar_t* name;  // "图片保存时间"
  const wchar_t* unit;  // "天"
};
const CleanupNumber& CleanupNumberOf(int AppSettingsRecord::*field);

// The cleanup mode when it changed, and each cleanup number that changed, in that order.
struct CleanupChanges {
  bool modeChanged = false;
  std::vector<const CleanupNumber*> numbers;
};
CleanupChanges CompareCleanupSettings(const AppSettingsRecord& before, const AppSettingsRecord& after);
// Logs those changes: "[清图] 清图模式改为 按数目清图", "[清图] 图片保存时间改为 60 天".
void LogCleanupChanges(const AppSettingsRecord& before, const AppSettingsRecord& after);
// A box whose text is no number it can take: the value it keeps is said, not guessed.
void LogInvalidCleanupNumber(const std::wstring& typed, const CleanupNumber& number, int kept);
