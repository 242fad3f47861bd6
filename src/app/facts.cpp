// The window's side of health at a glance: on its own timer it reads the upload facts the server
// keeps and the root drive's free space, then shows them in the facts line, the status colour and
// the tray. The server never calls in here; a start or stop only asks for a refresh.
#include <windows.h>

#include "app/facts.h"

#include "app/health.h"
#include "app/tray.h"
#include "app/ui.h"
#include "ftp/server.h"
#include "ftp/uploadfacts.h"
#include "settings/password.h"
#include "settings/settings.h"

namespace {

// Stopped until the first refresh: a program that starts stopped announces nothing.
Health Shown;
std::wstring ShownFacts;
// The owner's own stop is under way: the turn to stopped it brings is no alarm.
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
  const HealthInput in = ReadHealthInput();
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
  if (h.state == HealthState::Stopped && OwnerStopExpected) {
    OwnerStopExpected = false;
    balloon.clear();
  }
  Shown = h;
  ShowTrayHealth(h.state, FormatTrayTip(h, AppSettings.Port, in.uploads, now), balloon);
}
