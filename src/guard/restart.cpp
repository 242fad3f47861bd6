// The restart reason's switch: written by the watchdog, read and logged by the copy it starts.
#include "guard/restart.h"

#include <cwchar>

#include "base/text.h"
#include "log/format.h"
#include "log/log.h"

namespace {

constexpr wchar_t kExitReason[] = L"exit";
constexpr wchar_t kHangReason[] = L"hang:";

}  // namespace

std::wstring RestartReasonSwitch(bool hung, ULONGLONG stalledMs) {
  if (!hung) return std::wstring(kRestartReasonSwitch) + kExitReason;
  return FormatBounded(64, L"%s%s%llu", kRestartReasonSwitch, kHangReason,
                       static_cast<unsigned long long>(stalledMs / 1000));
}

RestartReason ParseRestartReason(const std::wstring& commandLine) {
  RestartReason reason;
  const size_t at = commandLine.find(kRestartReasonSwitch);
  if (at == std::wstring::npos) return reason;
  const std::wstring value = commandLine.substr(at + wcslen(kRestartReasonSwitch));
  if (value.compare(0, wcslen(kExitReason), kExitReason) == 0) {
    reason.Restarted = true;
  } else if (value.compare(0, wcslen(kHangReason), kHangReason) == 0) {
    reason.Restarted = reason.Hung = true;
    reason.StalledSeconds = ParseLeadingInt(value.substr(wcslen(kHangReason)));
  }
  return reason;
}

std::wstring StripRestartReason(const std::wstring& commandLine) {
  std::wstring text = commandLine;
  for (size_t at; (at = text.find(kRestartReasonSwitch)) != std::wstring::npos;) {
    size_t end = text.find(L' ', at + wcslen(kRestartReasonSwitch));
    text.erase(at, end == std::wstring::npos ? std::wstring::npos : end - at);
  }
  return text;
}

void LogRestartReason(const std::wstring& commandLine) {
  const RestartReason reason = ParseRestartReason(commandLine);
  if (!reason.Restarted) return;
  if (reason.Hung)
    LogLine(LogTopic::Guard, L"上次运行异常结束（无响应 %d 秒），已自动重新启动", reason.StalledSeconds);
  else
    LogLine(LogTopic::Guard, L"上次运行异常结束（进程退出），已自动重新启动");
}
