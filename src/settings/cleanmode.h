// The three cleanup modes: each one's name (its button and its log lines) and how the window's
// parameter row looks in it.
//
// Settings, cleanup and the window all include this; it sits in settings/ because the
// mode is stored there and the cleanup folder already depends on settings.
#pragma once

#include <cstddef>

// The numbers are those of the settings file.
enum class CleanupMode : int { ByAge = 0, ByCount = 1, ByDisk = 2 };

struct CleanupModeRow {
  CleanupMode mode;
  const wchar_t* name;  // the mode's button, and the word the log uses for it
  const wchar_t* paramLabel;
  const wchar_t* unitLabel;
  // False: the retention box is hidden (the disk boxes show instead) and its up-down range is left as it was.
  bool retentionBox;
  int retentionMin;
  int retentionMax;
};

// In the order of the enum, so that a mode's number is its row.
inline constexpr CleanupModeRow kCleanupModes[] = {
    {CleanupMode::ByAge, L"按时间清图", L"图片保存时间：", L"天", true, 1, 3650},
    {CleanupMode::ByCount, L"按数目清图", L"图片最大数目：", L"张", true, 1, 1000000},
    {CleanupMode::ByDisk, L"按磁盘空间清图", L"磁盘清理参数", L"", false, 0, 0},
};

constexpr int CleanupModeNumber(CleanupMode mode) { return static_cast<int>(mode); }

constexpr const CleanupModeRow& CleanupModeInfo(CleanupMode mode) {
  return kCleanupModes[static_cast<size_t>(CleanupModeNumber(mode))];
}

// The stored number's mode; a number that names none (negative ones included) is by age.
constexpr CleanupMode CleanupModeFromNumber(int number) {
  for (const CleanupModeRow& row : kCleanupModes) {
    if (CleanupModeNumber(row.mode) == number) return row.mode;
  }
  return CleanupMode::ByAge;
}

static_assert(CleanupModeInfo(CleanupMode::ByAge).mode == CleanupMode::ByAge &&
                  CleanupModeInfo(CleanupMode::ByCount).mode == CleanupMode::ByCount &&
                  CleanupModeInfo(CleanupMode::ByDisk).mode == CleanupMode::ByDisk,
              "kCleanupModes must follow the enum's order");
