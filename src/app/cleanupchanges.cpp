// The lines that record a change of the cleanup settings; their formats are written once here.
#include "app/cleanupchanges.h"

#include "cleanup/rule.h"
#include "log/log.h"

namespace {

// Row order is the order in which changed numbers are logged, and CleanupNumberOf falls back to
// the first row. The table lives as long as the process, so CleanupChanges can hold plain pointers
// into it.
constexpr CleanupNumber kCleanupNumbers[] = {
    {&AppSettingsRecord::RetTime, L"图片保存时间", L"天"},
    {&AppSettingsRecord::RetCount, L"图片最大数目", L"张"},
    {&AppSettingsRecord::DiskFreeG, L"剩余空间阈值", L"GB"},
    {&AppSettingsRecord::DiskDays, L"磁盘清理保留天数", L"天"},
};

}  // namespace

// The lookup compares member pointers, so a field without a row comes back with the RetTime words.
// Give a new cleanup number its row before passing it here.
const CleanupNumber& CleanupNumberOf(int AppSettingsRecord::*field) {
  for (const CleanupNumber& n : kCleanupNumbers) {
    if (n.field == field) return n;
  }
  return kCleanupNumbers[0];
}

// Pure comparison without logging: RetTime going from 30 to 60 with the rest equal gives
// modeChanged false and one pointer, to the first row.
CleanupChanges CompareCleanupSettings(const AppSettingsRecord& before, const AppSettingsRecord& after) {
  CleanupChanges changes;
  changes.modeChanged = before.CleanMode != after.CleanMode;
  for (const CleanupNumber& n : kCleanupNumbers) {
    if (before.*n.field != after.*n.field) changes.numbers.push_back(&n);
  }
  return changes;
}

void LogCleanupChanges(const AppSettingsRecord& before, const AppSettingsRecord& after) {
  const CleanupChanges changes = CompareCleanupSettings(before, after);
  if (changes.modeChanged) LogLine(LogTopic::Cleanup, L"清图模式改为 %s", CleanupModeName(after.CleanMode));
  for (const CleanupNumber* n : changes.numbers)
    LogLine(LogTopic::Cleanup, L"%s改为 %d %s", n->name, after.*n->field, n->unit);
}

void LogInvalidCleanupNumber(const std::wstring& typed, const CleanupNumber& number, int kept) {
  LogLine(LogTopic::Cleanup, L"%s 不是有效的%s，仍为 %d %s", typed.c_str(), number.name, kept, number.unit);
}
