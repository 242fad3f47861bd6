// The window's side of the device record: the order of the list, what the site's state is told,
// the history handed to the facts line after a restart, the floor key and the strip's bars.
#include <gtest/gtest.h>

#include "app/devicelist.h"
#include "app/devicewatch.h"

namespace {

constexpr uint64_t kDay = 86400;
constexpr uint64_t kNoon = 13400000000ull / kDay * kDay + 12 * 3600;

DeviceView View(const wchar_t* address, const wchar_t* folder, DeviceState state) {
  DeviceView v;
  v.Key = DeviceKey(address, folder);
  v.Row.Address = address;
  v.Row.Folder = folder;
  v.State = state;
  return v;
}

TEST(DeviceWatch, AttentionFirstThenByAddressAndTheSummaryNamesTheFirst) {
  std::vector<DeviceView> rows = {View(L"127.0.0.2", L"", DeviceState::Normal),
                                  View(L"127.0.0.6", L"CH03", DeviceState::Quiet),
                                  View(L"127.0.0.5", L"", DeviceState::Muted),
                                  View(L"127.0.0.3", L"", DeviceState::Failing),
                                  View(L"127.0.0.4", L"", DeviceState::Blocked)};
  SortDeviceViews(rows);
  std::vector<std::wstring> order;
  for (const DeviceView& v : rows) order.push_back(v.Key.first + v.Key.second);
  EXPECT_EQ(order, (std::vector<std::wstring>{L"127.0.0.3", L"127.0.0.4", L"127.0.0.6CH03", L"127.0.0.2", L"127.0.0.5"}));
  const DeviceSummary s = SummarizeDevices(rows);
  EXPECT_EQ(s.NeedingLook, 3u) << "a muted row needs no look";
  EXPECT_EQ(s.First, L"127.0.0.3 失败");
}

TEST(DeviceWatch, HistoryForTheFactsLineAfterARestart) {
  DeviceTable t;
  for (int i = 0; i < 6; ++i) NoteDeviceUploadIn(t, DeviceKey(L"127.0.0.2", L""), L"a.jpg", 1, kNoon - 3600 + i * 600);
  NoteDeviceUploadIn(t, DeviceKey(L"127.0.0.3", L"CH01"), L"b.jpg", 1, kNoon - kDay);  // yesterday: not today
  NoteDeviceUploadIn(t, DeviceKey(L"127.0.0.3", L"CH01"), L"b.jpg", 1, kNoon - 60);
  NoteDeviceFailureIn(t, DeviceKey(L"127.0.0.4", L""), DeviceFailure::WrongPassword, kNoon - 30);
  NoteDeviceFailureIn(t, DeviceKey(L"127.0.0.2", L""), DeviceFailure::CutOff, kNoon - 20);
  const UploadFactsSnapshot u = UploadFactsFromDevices(t, kNoon, 5000000);
  EXPECT_EQ(u.UploadsToday, 7u);
  EXPECT_EQ(u.FailedToday, 1u) << "uploads that broke off, as the facts line counts them; not logins";
  EXPECT_EQ(u.LastUploadPeer, L"127.0.0.3");
  EXPECT_EQ(u.LastUploadFileTime, (kNoon - 60) * 10000000ull);
  EXPECT_EQ(u.LastUploadTick, 5000000u - 60000u);
  EXPECT_EQ(u.UploadsThisRun, 8u);
  // Times before the boot are taken as the boot: no tick wraps below zero.
  EXPECT_EQ(UploadFactsFromDevices(t, kNoon, 1000).FirstUploadTick, 0u);
  EXPECT_EQ(UploadFactsFromDevices(DeviceTable{}, kNoon, 1000).LastUploadFileTime, 0u);
}

TEST(DeviceWatch, TheFloorKeyOnlyShortens) {
  EXPECT_EQ(DeviceQuietFloorFor(0), kDeviceQuietFloorSec);
  EXPECT_EQ(DeviceQuietFloorFor(-5), kDeviceQuietFloorSec);
  EXPECT_EQ(DeviceQuietFloorFor(12), 12u);
  EXPECT_EQ(DeviceQuietFloorFor(7200), kDeviceQuietFloorSec);
}

TEST(DeviceList, RowTextAndStripBars) {
  DeviceView v = View(L"127.0.0.6", L"CH02", DeviceState::Quiet);
  v.Row.Name = L"后门";
  v.Row.LastUpload = kNoon - 3600 + 5;
  v.Row.Day = kNoon / kDay;
  v.Row.UploadsToday = 12;
  v.Row.EncryptedToday = 5;
  v.Row.FailuresToday = 2;
  v.Row.Hour = kNoon / 3600 - 1;
  v.Row.Hourly[v.Row.Hour % kDeviceHours] = 12;
  const std::wstring text = DeviceRowText(v, kNoon);
  EXPECT_EQ(text.substr(0, text.rfind(L'\t')), L"127.0.0.6\tCH02\t后门\t安静\t11:00:05\t12\t2\t部分");
  EXPECT_EQ(text.substr(text.rfind(L'\t') + 1), L"0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,12,0");
  EXPECT_EQ(StripBarHeight(0, 12, 16), 0);
  EXPECT_EQ(StripBarHeight(1, 300, 16), 1) << "one picture still shows";
  EXPECT_EQ(StripBarHeight(12, 12, 16), 16);
  EXPECT_EQ(StripBarHeight(6, 12, 16), 8);
}

}  // namespace
