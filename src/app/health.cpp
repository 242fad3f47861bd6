// The health state and its texts; see health.h for the silence rule.
#include "app/health.h"

#include <algorithm>

#include "log/format.h"

namespace {

// SilenceLimitMs clamps eight mean gaps to these bounds, so the floor applies to gaps under 3 min
// 45 s and the ceiling to gaps over 3 hours.
constexpr unsigned long long kMinSilenceMs = 30ull * 60 * 1000;
constexpr unsigned long long kMaxSilenceMs = 24ull * 60 * 60 * 1000;
constexpr size_t kTipChars = 128;  // the shell's tip field, its terminator included

// FileTimeToSystemTime applies no time zone, so the result is local time only when `fileTime`
// already counts local time.
SYSTEMTIME LocalTimeOf(unsigned long long fileTime) {
  FILETIME ft = {static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
  SYSTEMTIME t = {};
  FileTimeToSystemTime(&ft, &t);
  return t;
}

bool SameDay(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay;
}

// "13:05:12" today, "12-16 13:05" on an earlier day.
std::wstring UploadTimeText(const UploadFactsSnapshot& u, const SYSTEMTIME& now, bool seconds) {
  SYSTEMTIME t = LocalTimeOf(u.LastUploadFileTime);
  // An earlier day drops the year and ignores `seconds`; today the facts line asks for seconds and
  // the tray tip does not.
  if (!SameDay(t, now)) return FormatBounded(32, L"%02d-%02d %02d:%02d", t.wMonth, t.wDay, t.wHour, t.wMinute);
  if (seconds) return FormatBounded(32, L"%02d:%02d:%02d", t.wHour, t.wMinute, t.wSecond);
  return FormatBounded(32, L"%02d:%02d", t.wHour, t.wMinute);
}

std::wstring FreeSpaceText(const HealthInput& in) {
  if (!in.freeKnown) return L"剩余空间：未知";
  return FormatBounded(64, L"剩余空间：%.1f GB", static_cast<double>(in.freeBytes) / static_cast<double>(kGiB));
}

// Whole minutes, rounded down: 135 minutes reads as 2 小时 15 分.
std::wstring SilenceText(unsigned long long ms) {
  const unsigned long long minutes = ms / 60000;
  if (minutes < 60) return FormatBounded(64, L"注意：已 %llu 分钟没有新图片", minutes);
  return FormatBounded(64, L"注意：已 %llu 小时 %llu 分没有新图片", minutes / 60, minutes % 60);
}

}  // namespace

unsigned long long LowSpaceThresholdBytes(bool autoClean, bool byFreeSpace, int diskFreeG,
                                          unsigned long long bytesLastHour) {
  if (autoClean && byFreeSpace && diskFreeG > 0) return static_cast<unsigned long long>(diskFreeG) * kGiB;
  // Capping the hourly bytes before multiplying keeps the product from wrapping to a small
  // threshold.
  const unsigned long long cap = ~0ull / kLowSpaceHours;
  // 200 MiB in the last hour gives 2400 MiB; 50 MiB would give 600 MiB and is raised to 1 GiB, as
  // is an hour without uploads.
  return std::max(kGiB, std::min(bytesLastHour, cap) * kLowSpaceHours);
}

bool DiskStillFull(const HealthInput& in) {
  if (!in.uploads.LastFailedForSpace) return false;
  // Unknown free space cannot tell the disk has room again.
  if (!in.freeKnown) return true;
  const unsigned long long room = std::max(kDiskFullRoomBytes, in.uploads.LastUploadBytes);
  // The first test also guards the unsigned subtraction, which would wrap if free space fell below
  // its level at the failure. With 10 MiB free at the failure and a last picture of 4 MiB, the
  // disk counts as full until 14 MiB are free.
  return in.freeBytes < in.uploads.FreeAtSpaceFailure || in.freeBytes - in.uploads.FreeAtSpaceFailure < room;
}

std::wstring LowSpaceText(unsigned long long freeBytes, unsigned long long bytesLastHour) {
  const wchar_t* reason = HealthReasonText(HealthReason::LowSpace);
  // Returning here also keeps the division below from dividing by zero.
  if (bytesLastHour == 0) return reason;
  const unsigned long long hours = freeBytes / bytesLastHour;
  if (hours == 0) return FormatBounded(64, L"%s，不到 1 小时就会写满", reason);
  return FormatBounded(64, L"%s，约 %llu 小时后写满", reason, hours);
}

unsigned long long SilenceLimitMs(const UploadFactsSnapshot& u) {
  if (u.UploadsThisRun < kSilenceMinUploads || u.LastUploadTick < u.FirstUploadTick) return 0;
  // N uploads span N - 1 gaps, and the minimum checked above keeps the divisor from being zero.
  // Five uploads over 40 minutes make a mean gap of 10 minutes and a limit of 80.
  const unsigned long long meanGap = (u.LastUploadTick - u.FirstUploadTick) / (u.UploadsThisRun - 1);
  return std::clamp(meanGap * 8, kMinSilenceMs, kMaxSilenceMs);
}

// The first match wins, so the order is the priority. The full disk comes before low space because
// both often hold at once and a failed upload is the graver news.
Health EvaluateHealth(const HealthInput& in) {
  if (!in.running) return {HealthState::Stopped, HealthReason::None};
  if (DiskStillFull(in)) return {HealthState::Attention, HealthReason::UploadFailedForSpace};
  if (in.freeKnown && in.freeBytes < in.lowSpaceBytes) return {HealthState::Attention, HealthReason::LowSpace};
  if (in.devicesNeedingLook > 0) return {HealthState::Attention, HealthReason::Devices};
  const unsigned long long limit = SilenceLimitMs(in.uploads);
  // A limit of 0 means no pace is known, not that no silence is allowed. Comparing the ticks first
  // keeps the unsigned difference from wrapping.
  if (limit != 0 && in.nowTick > in.uploads.LastUploadTick && in.nowTick - in.uploads.LastUploadTick > limit)
    return {HealthState::Attention, HealthReason::Silent};
  // Worth a warning in the window, but the service itself is fine: the tray stays calm.
  if (in.defaultPassword) return {HealthState::Normal, HealthReason::DefaultPassword};
  return {HealthState::Normal, HealthReason::None};
}

COLORREF StatusColor(bool running, const Health& h) {
  if (!running) return kStatusStopped;
  return h.state == HealthState::Attention ? kStatusAttention : kStatusRunning;
}

COLORREF FactsColor(const Health& h) {
  if (h.state == HealthState::Stopped) return kFactsStopped;
  // The reason is tested as well because a default password leaves the state Normal.
  if (h.state == HealthState::Attention || h.reason != HealthReason::None) return kFactsAttention;
  return kFactsNormal;
}

// The results are string literals, so callers may keep the pointer; None gives an empty string,
// not null.
const wchar_t* HealthReasonText(HealthReason r) {
  switch (r) {
    case HealthReason::UploadFailedForSpace: return L"磁盘已满，上传失败";
    case HealthReason::LowSpace: return L"剩余空间不足";
    case HealthReason::Silent: return L"摄像机已停止上传";
    case HealthReason::DefaultPassword: return L"仍在使用默认密码，请修改";
    case HealthReason::Devices: return L"有设备需要查看";
    case HealthReason::None: break;
  }
  return L"";
}

// `h` must be what EvaluateHealth made of the same `in`: the Silent branch subtracts ticks
// unchecked and relies on the comparison made there.
std::wstring FormatFactsText(const HealthInput& in, const Health& h, const SYSTEMTIME& now) {
  const UploadFactsSnapshot& u = in.uploads;
  std::wstring last = u.LastUploadFileTime == 0 ? std::wstring(L"最近上传：暂无")
                                                 : FormatBounded(96, L"最近上传：%s · %s",
                                                                 UploadTimeText(u, now, true).c_str(),
                                                                 u.LastUploadPeer.c_str());
  std::wstring counts = FormatBounded(64, L"今日上传：%u 张 · 失败 %u 张", u.UploadsToday, u.FailedToday);
  std::wstring space = FreeSpaceText(in);
  std::wstring state;
  if (h.state == HealthState::Stopped) state = L"服务未启动，摄像机无法上传";
  else if (h.reason == HealthReason::None) state = L"状态正常";
  else if (h.reason == HealthReason::Silent) state = SilenceText(in.nowTick - u.LastUploadTick);
  else if (h.reason == HealthReason::LowSpace) state = L"注意：" + LowSpaceText(in.freeBytes, u.BytesLastHour);
  else if (h.reason == HealthReason::Devices) state = FormatBounded(64, L"注意：%u 台设备需要查看", in.devicesNeedingLook);
  else state = FormatBounded(64, L"注意：%s", HealthReasonText(h.reason));
  return last + L"\r\n" + counts + L"\r\n" + space + L"\r\n" + state;
}

std::wstring FormatTrayTip(const Health& h, int port, const UploadFactsSnapshot& u, const SYSTEMTIME& now) {
  if (h.state == HealthState::Stopped) return L"Tavix · 未启动";
  std::wstring tip = u.LastUploadFileTime == 0
                         ? FormatBounded(kTipChars, L"Tavix · 运行中 · 端口 %d", port)
                         : FormatBounded(kTipChars, L"Tavix · 运行中 · 端口 %d · 最近上传 %s", port,
                                         UploadTimeText(u, now, false).c_str());
  if (h.state == HealthState::Attention) tip += FormatBounded(kTipChars, L" · %s", HealthReasonText(h.reason));
  // The cut leaves room for the terminator; the reason is appended last, so an overlong tip loses
  // the end of it first.
  if (tip.size() > kTipChars - 1) tip.resize(kTipChars - 1);
  return tip;
}

std::wstring BalloonText(const Health& before, const Health& after) {
  // A new reason within attention is no change of state: one balloon per state change.
  if (after.state == before.state) return L"";
  if (after.state == HealthState::Stopped) return L"服务已停止，摄像机无法上传图片";
  if (after.state == HealthState::Attention) return HealthReasonText(after.reason);
  // Only a change to Normal gets here, so a start or a recovery pops no balloon.
  return L"";
}
