// The cleanup's own words: the rule line at the start of a run and the lines that record a
// change of the cleanup settings. Formats are written once here.
#include "cleanup/rule.h"

#include "log/format.h"
#include "log/log.h"

namespace {

constexpr size_t RuleTextChars = 256;

constexpr CleanupNumber kCleanupNumbers[] = {
    {&AppSettingsRecord::RetTime, L"图片保存时间", L"天"},
    {&AppSettingsRecord::RetCount, L"图片最大数目", L"张"},
    {&AppSettingsRecord::DiskFreeG, L"剩余空间阈值", L"GB"},
    {&AppSettingsRecord::DiskDays, L"磁盘清理保留天数", L"天"},
};

std::wstring MinuteText(const SYSTEMTIME& t) {
  return FormatBounded(32, L"%04d-%02d-%02d %02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
}

}  // namespace

const wchar_t* CleanupModeName(CleanupMode mode) {
  switch (mode) {
    case CleanupMode::ByAge: return L"按时间清图";
    case CleanupMode::ByCount: return L"按数目清图";
    case CleanupMode::ByDisk: return L"按磁盘空间清图";
  }
  return L"";
}

std::wstring CleanupRuleText(const CleanupJob& job, const SYSTEMTIME& cutoffLocal) {
  switch (job.CleanMode) {
    case CleanupMode::ByAge:
      return FormatBounded(RuleTextChars, L"按时间清图：删除 %s 之前的文件（保留最近 %d 天）",
                           MinuteText(cutoffLocal).c_str(), job.Retention);
    case CleanupMode::ByCount:
      return FormatBounded(RuleTextChars, L"按数目清图：保留最新的 %d 个文件", job.Retention > 1 ? job.Retention : 1);
    case CleanupMode::ByDisk:
      return FormatBounded(RuleTextChars, L"按磁盘空间清图：剩余空间低于 %d GB 时删除 %s 之前的文件（保留最近 %d 天）",
                           job.DiskFreeG, MinuteText(cutoffLocal).c_str(), job.DiskDays);
  }
  return L"";
}

SYSTEMTIME LocalTimeOfFileTime(uint64_t fileTime) {
  FILETIME utc{static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
  SYSTEMTIME universal{}, local{};
  if (!FileTimeToSystemTime(&utc, &universal) || !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local))
    return universal;
  return local;
}

const CleanupNumber& CleanupNumberOf(int AppSettingsRecord::*field) {
  for (const CleanupNumber& n : kCleanupNumbers) {
    if (n.field == field) return n;
  }
  return kCleanupNumbers[0];
}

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

void LogCleanupRule(const CleanupJob& job, uint64_t now) {
  const int days = job.CleanMode == CleanupMode::ByDisk ? job.DiskDays : job.Retention;
  const SYSTEMTIME cutoff = LocalTimeOfFileTime(CutoffDaysAgo(now, days));
  LogLine(LogTopic::Cleanup, L"%s", CleanupRuleText(job, cutoff).c_str());
}
