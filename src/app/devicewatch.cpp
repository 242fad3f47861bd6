// The device rule on the window's timer: each row's state, a line for each change, the file.
#include "app/devicewatch.h"

#include <windows.h>

#include <algorithm>
#include <map>

#include "ftp/admission.h"
#include "ftp/devicerecord.h"
#include "log/log.h"
#include "settings/settings.h"

namespace {

// Process state (main thread): the rows the list draws, the states the lines were written for,
// the silence a row is allowed at least, and the devices file.
std::vector<DeviceView>& Shown = *new std::vector<DeviceView>;
std::map<DeviceKey, DeviceState>& Logged = *new std::map<DeviceKey, DeviceState>;
uint64_t QuietFloorSec = kDeviceQuietFloorSec;
std::wstring DevicesPath;

int AttentionRank(DeviceState s) {
  switch (s) {
    case DeviceState::Failing: return 0;
    case DeviceState::Blocked: return 1;
    case DeviceState::Quiet: return 2;
    default: return 3;
  }
}

std::map<std::wstring, uint64_t> BlockedByText() {
  std::map<std::wstring, uint64_t> out;
  for (const BlockedAddress& b : BlockedAddresses()) out[PeerAddressText(b.Address)] = b.MsLeft;
  return out;
}

void LogChange(const DeviceView& v, DeviceState before, uint64_t now) {
  EmitDeviceChange(v.Row, before, v.State, now,
                   [](LogTopic topic, const wchar_t* format, auto... args) { LogLine(topic, format, args...); });
}

}  // namespace

uint64_t DeviceQuietFloorFor(int seconds) {
  if (seconds < 1 || static_cast<uint64_t>(seconds) >= kDeviceQuietFloorSec) return kDeviceQuietFloorSec;
  return static_cast<uint64_t>(seconds);
}

void SortDeviceViews(std::vector<DeviceView>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const DeviceView& a, const DeviceView& b) {
    const int ra = AttentionRank(a.State), rb = AttentionRank(b.State);
    if (ra != rb) return ra < rb;
    return a.Key < b.Key;
  });
}

DeviceSummary SummarizeDevices(const std::vector<DeviceView>& rows) {
  DeviceSummary s;
  for (const DeviceView& v : rows) {
    if (!NeedsAttention(v.State)) continue;
    if (s.NeedingLook++ == 0) s.First = DeviceLabel(v.Row) + L" " + DeviceStateText(v.State);
  }
  return s;
}

UploadFactsSnapshot UploadFactsFromDevices(const DeviceTable& t, uint64_t nowSec, unsigned long long nowTick) {
  UploadFactsSnapshot u;
  uint64_t first = 0, last = 0;
  for (const auto& [key, r] : t.Rows) {
    u.UploadsToday += UploadsTodayAt(r, nowSec);
    if (r.Day == nowSec / 86400) u.FailedToday += r.UploadFailuresToday;
    if (r.Uploads == 0 || r.LastUpload == 0) continue;
    u.UploadsThisRun += r.Uploads;
    if (first == 0 || r.FirstSeen < first) first = r.FirstSeen;
    if (r.LastUpload > last) {
      last = r.LastUpload;
      u.LastUploadPeer = r.Address;
    }
  }
  if (last == 0) return u;
  u.LastUploadFileTime = last * 10000000ull;
  // Ticks before this boot cannot be told: such times are taken as the boot itself.
  auto tickOf = [&](uint64_t sec) {
    const unsigned long long ago = (nowSec > sec ? nowSec - sec : 0) * 1000ull;
    return ago < nowTick ? nowTick - ago : 0ull;
  };
  u.FirstUploadTick = tickOf(std::min(first, last));
  u.LastUploadTick = tickOf(last);
  return u;
}

void StartDeviceWatch() {
  QuietFloorSec = DeviceQuietFloorFor(
      static_cast<int>(GetPrivateProfileIntW(kIniSection, L"DeviceQuietFloor", 0, AppSettings.IniPath.c_str())));
  DevicesPath = DevicesPathFor(AppSettings.ExePath);
  LoadDeviceFile(DevicesPath);
  SeedUploadFacts(UploadFactsFromDevices(ReadDevices(), LocalNowSec(), GetTickCount64()));
}

DeviceSummary WatchDevices() {
  const DeviceTable table = ReadDevices();
  const std::map<std::wstring, uint64_t> blocked = BlockedByText();
  const uint64_t now = LocalNowSec();
  std::vector<DeviceView> rows;
  rows.reserve(table.Rows.size());
  std::map<DeviceKey, DeviceState> states;
  for (const auto& [key, r] : table.Rows) {
    auto b = blocked.find(key.first);
    DeviceView v{key, r, EvaluateDevice(r, now, QuietFloorSec, b != blocked.end()),
                 b == blocked.end() ? 0 : b->second};
    auto before = Logged.find(key);
    // A row read from the file starts from normal, so a camera still silent is called out again.
    const DeviceState was = before == Logged.end() ? DeviceState::Normal : before->second;
    if (was != v.State) LogChange(v, was, now);
    states[key] = v.State;
    rows.push_back(std::move(v));
  }
  Logged = std::move(states);
  SortDeviceViews(rows);
  Shown = std::move(rows);
  if (!DevicesPath.empty()) SaveDeviceFile(DevicesPath, false);
  return SummarizeDevices(Shown);
}

void SaveDevicesNow() {
  if (!DevicesPath.empty()) SaveDeviceFile(DevicesPath, true);
}

const std::vector<DeviceView>& ShownDevices() { return Shown; }
