// The cleanup's own words: the rule line at the start of a run, opening with the mode's name
// from its row in kCleanupModes. Formats are written once here.
#include "cleanup/rule.h"

#include "log/format.h"
#include "log/log.h"

namespace {

constexpr size_t RuleTextChars = 256;

std::wstring MinuteText(const SYSTEMTIME& t) {
  return FormatBounded(32, L"%04d-%02d-%02d %02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
}

}  // namespace

const wchar_t* CleanupModeName(CleanupMode mode) { return CleanupModeInfo(mode).name; }

std::wstring CleanupRuleText(const CleanupJob& job, const SYSTEMTIME& cutoffLocal) {
  const wchar_t* name = CleanupModeName(job.CleanMode);
  switch (job.CleanMode) {
    case CleanupMode::ByAge:
      return FormatBounded(RuleTextChars, L"%s：删除 %s 之前的文件（保留最近 %d 天）", name,
                           MinuteText(cutoffLocal).c_str(), job.Retention);
    case CleanupMode::ByCount:
      return FormatBounded(RuleTextChars, L"%s：保留最新的 %d 个文件", name, job.Retention > 1 ? job.Retention : 1);
    case CleanupMode::ByDisk:
      return FormatBounded(RuleTextChars, L"%s：剩余空间低于 %d GB 时删除 %s 之前的文件（保留最近 %d 天）", name,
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

void LogCleanupRule(const CleanupJob& job, uint64_t now) {
  const int days = job.CleanMode == CleanupMode::ByDisk ? job.DiskDays : job.Retention;
  const SYSTEMTIME cutoff = LocalTimeOfFileTime(CutoffDaysAgo(now, days));
  LogLine(LogTopic::Cleanup, L"%s", CleanupRuleText(job, cutoff).c_str());
}
