// The window's side of health at a glance: on its own timer it reads the upload facts the server
// keeps and the root drive's free space, then shows them in the facts line, the status colour and
// the tray. The server never calls in here; a start or stop only asks for a refresh.
#include <windows.h>

#include "app/facts.h"

#include "app/devicewatch.h"
#include "app/health.h"
#include "app/tray.h"
#include "app/ui.h"
#include "ftp/server.h"
#include "ftp/uploadfacts.h"
#include "log/format.h"
#include "log/log.h"
#include "settings/password.h"
#include "settings/settings.h"

namespace {

// Process state (main thread): the health and facts shown, stopped until the first refresh (a
// program that starts stopped announces nothing); whether the owner's own stop is under way,
// so the turn to stopped it brings is no alarm.
Health Shown;
std::wstring ShownFacts;
bool OwnerStopExpected = false;

HealthInput ReadHealthInput() {
  HealthInput in;
  in.running = ServerRunning.load();
  ULARGE_INTEGER available = {};
  in.freeKnown = !AppSettings.Path.empty() && GetDiskFreeSpaceExW(AppSettings.Path.c_str(), &available, nullptr, nullptr);
  in.freeBytes = available.QuadPart;
  in.defaultPassword = IsDefaultPassword(AppSettings.Pass);
  in.nowTick = GetTickCount64();
  in.uploads = ReadUploadFacts();
  in.lowSpaceBytes = LowSpaceThresholdBytes(AppSettings.AutoClean, AppSettings.CleanMode == CleanupMode::ByDisk,
                                            AppSettings.DiskFreeG, in.uploads.BytesLastHour);
  return in;
}

// Every change of the site's state into attention, between its reasons, and back is a line of
// its own, so the next day shows when a silence or a full disk began and ended.
void LogHealthChange(const Health& before, const Health& after, const std::wstring& facts) {
  if (after.state == HealthState::Attention && !(before == after)) {
    const size_t lastLine = facts.rfind(L'\n');
    LogLine(LogTopic::Warning, L"状态：需要注意（%s）", facts.substr(lastLine == std::wstring::npos ? 0 : lastLine + 1).c_str());
  } else if (before.state == HealthState::Attention && after.state == HealthState::Normal) {
    // No topic, like the start and exit lines: it is the whole program's state.
    LogLine(L"状态恢复正常");
  }
}

}  // namespace

Health ShownHealth() { return Shown; }

void ExpectOwnerStop() { OwnerStopExpected = Shown.state != HealthState::Stopped; }

RECT FactsRect(int clientW) {
  const int x = S(456);
  int right = clientW - S(20);
  if (right < x) right = x;
  return {x, S(56), right, S(56) + S(88)};
}

void RefreshHealth() {
  if (!Ui.Facts) return;
  HealthInput in = ReadHealthInput();
  const DeviceSummary devices = WatchDevices();
  in.devicesNeedingLook = devices.NeedingLook;
  const Health h = EvaluateHealth(in);
  SYSTEMTIME now;
  GetLocalTime(&now);
  std::wstring facts = FormatFactsText(in, h, now);
  const bool changed = !(h == Shown);
  if (facts != ShownFacts || changed) {
    ShownFacts = facts;
    SetWindowTextW(Ui.Facts, facts.c_str());
    InvalidateRect(Ui.Facts, nullptr, TRUE);
  }
  if (changed) InvalidateRect(Ui.Status, nullptr, TRUE);
  std::wstring balloon = BalloonText(Shown, h);
  std::wstring tip = FormatTrayTip(h, AppSettings.Port, in.uploads, now);
  if (h.reason == HealthReason::Devices) {
    tip = FormatBounded(128, L"Tavix · %u 台设备需要查看：%s", devices.NeedingLook, devices.First.c_str());
    if (tip.size() > 127) tip.resize(127);
    if (!balloon.empty()) balloon = L"设备需要查看：" + devices.First;
  }
  if (h.state == HealthState::Stopped && OwnerStopExpected) {
    OwnerStopExpected = false;
    balloon.clear();
  }
  LogHealthChange(Shown, h, facts);
  Shown = h;
  ShowTrayHealth(h.state, tip, balloon);
}
