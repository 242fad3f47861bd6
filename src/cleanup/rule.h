// The words a cleanup uses in the log: the rule a run applies, and the cleanup settings as
// they change, so the log alone explains every deletion.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "cleanup/engine.h"
#include "settings/settings.h"

// The mode as its button names it: "按时间清图"...
const wchar_t* CleanupModeName(CleanupMode mode);

// The first line of a run: what it deletes, with the cut-off as local time ("2026-11-17 13:05")
// in the modes that have one.
std::wstring CleanupRuleText(const CleanupJob& job, const SYSTEMTIME& cutoffLocal);
// Logs the rule line of a run starting at `now` (a file time).
void LogCleanupRule(const CleanupJob& job, uint64_t now);
// A file time as the local SYSTEMTIME the rule line shows.
SYSTEMTIME LocalTimeOfFileTime(uint64_t fileTime);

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
