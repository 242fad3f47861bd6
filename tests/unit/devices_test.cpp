// The device table: rows and channels, today's counts and the hourly strip, the quiet and
// failing rules with their lines, and the file's round trip and refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "ftp/devices.h"

namespace {

constexpr uint64_t kMin = 60, kHour = 3600, kDay = 86400;
// Local seconds of a Monday 08:00, far from the clock's start.
constexpr uint64_t kMorning = 13400000000ull / kDay * kDay + 8 * kHour;

const DeviceKey kCam(L"127.0.0.2", L"");

// `count` uploads of kCam, one every `gap`, the first at `first`; returns the last time.
uint64_t Uploads(DeviceTable& t, uint64_t first, uint64_t gap, int count, const DeviceKey& key = kCam) {
  uint64_t at = first;
  for (int i = 0; i < count; ++i, at += gap) NoteDeviceUploadIn(t, key, L"a.jpg", 1000, at);
  return at - gap;
}

TEST(DeviceFolders, ChannelsAreTopFoldersThatAreNoDates) {
  struct Case {
    const wchar_t* relative;
    const wchar_t* folder;
  } cases[] = {
      {L"\\a.jpg", L""},
      {L"\\CH01\\2026-12-18\\a.jpg", L"CH01"},
      {L"/CH07/a.jpg", L"CH07"},
      {L"\\2026-12-18\\CH01\\a.jpg", L""},
      {L"\\20261218\\a.jpg", L""},
      {L"\\2026_12_18\\a.jpg", L""},
      {L"\\gate\\a.jpg", L"gate"},
  };
  for (const Case& c : cases) EXPECT_EQ(ChannelFolder(c.relative), c.folder) << c.relative;
}

TEST(DeviceRecord, CountsTodayAndTheHourlyStripTurnWithTheClock) {
  DeviceTable t;
  const uint64_t last = Uploads(t, kMorning, 10 * kMin, 6);  // 08:00 .. 08:50
  NoteDeviceFailureIn(t, kCam, DeviceFailure::CutOff, last + kMin);
  const DeviceRow& r = t.Rows.at(kCam);
  EXPECT_EQ(UploadsTodayAt(r, last), 6u);
  EXPECT_EQ(FailuresTodayAt(r, last), 1u);
  EXPECT_EQ(r.LastFile, L"a.jpg");
  EXPECT_EQ(r.FirstSeen, kMorning);
  std::vector<unsigned> strip = HourlyAt(r, kMorning + 3 * kHour);
  EXPECT_EQ(strip[kDeviceHours - 4], 6u);
  EXPECT_EQ(strip[kDeviceHours - 1], 0u);
  // Next day: nothing today, the strip keeps yesterday's morning until it is 24 hours old.
  EXPECT_EQ(UploadsTodayAt(r, kMorning + 15 * kHour + 59 * kMin), 6u);
  EXPECT_EQ(UploadsTodayAt(r, kMorning + kDay), 0u);
  EXPECT_EQ(HourlyAt(r, kMorning + 23 * kHour)[0], 6u);
  EXPECT_EQ(HourlyAt(r, kMorning + 24 * kHour)[0], 0u);
  // An upload a day and a half later empties the old slots before it counts.
  NoteDeviceUploadIn(t, kCam, L"b.jpg", 5, kMorning + kDay + 12 * kHour);
  EXPECT_EQ(UploadsTodayAt(t.Rows.at(kCam), kMorning + kDay + 12 * kHour), 1u);
  unsigned sum = 0;
  for (unsigned n : HourlyAt(t.Rows.at(kCam), kMorning + kDay + 12 * kHour)) sum += n;
  EXPECT_EQ(sum, 1u);
}

TEST(DeviceRecord, EncryptedUploadsAreCountedTodayAndTheLastOneIsKept) {
  struct Upload {
    uint64_t at;  // seconds after kMorning
    bool encrypted;
  };
  struct Case {
    const char* what;
    std::vector<Upload> uploads;
    uint64_t readAt;  // seconds after kMorning
    const wchar_t* text;
    unsigned encryptedToday;
  } cases[] = {
      {"no upload yet", {}, 0, L"—", 0},
      {"all encrypted", {{0, true}, {60, true}, {120, true}}, 180, L"是", 3},
      {"all plain", {{0, false}, {60, false}}, 180, L"否", 0},
      {"switched on today", {{0, false}, {60, false}, {120, true}}, 180, L"部分", 1},
      {"switched off today", {{0, true}, {60, false}}, 180, L"部分", 1},
      {"yesterday encrypted, none today: the last one's way", {{0, true}}, kDay, L"是", 0},
      {"yesterday mixed ending plain, none today", {{0, true}, {60, false}}, kDay, L"否", 0},
      {"yesterday's encrypted count does not carry over", {{0, true}, {60, true}, {kDay, false}}, kDay + 60, L"否", 0},
      {"a new day starts its own count", {{0, false}, {kDay, true}, {kDay + 60, true}}, kDay + 120, L"是", 2},
  };
  for (const Case& c : cases) {
    DeviceTable t;
    NoteDeviceFailureIn(t, kCam, DeviceFailure::WrongPassword, kMorning);
    for (const Upload& u : c.uploads) NoteDeviceUploadIn(t, kCam, L"a.jpg", 1, kMorning + u.at, u.encrypted);
    const DeviceRow& r = t.Rows.at(kCam);
    EXPECT_STREQ(DeviceEncryptionText(r, kMorning + c.readAt), c.text) << c.what;
    EXPECT_EQ(EncryptedTodayAt(r, kMorning + c.readAt), c.encryptedToday) << c.what;
    if (!c.uploads.empty()) {
      EXPECT_EQ(r.LastEncrypted, c.uploads.back().encrypted) << c.what;
    }
  }
}

TEST(DeviceRule, QuietAfterItsOwnLongestGapTimesOneAndAHalfNeverBeforeTheFloor) {
  DeviceTable t;
  uint64_t last = Uploads(t, kMorning, 10 * kMin, 4);
  const DeviceRow& r = t.Rows.at(kCam);
  EXPECT_EQ(QuietLimit(r, last, 30 * kMin), 0u) << "fewer than five pictures: no pace yet";
  last = Uploads(t, last + 40 * kMin, 10 * kMin, 2);  // one gap of 40 minutes
  EXPECT_EQ(LongestGap(r, last), 40 * kMin);
  EXPECT_EQ(QuietLimit(r, last, 30 * kMin), 60 * kMin);
  EXPECT_EQ(EvaluateDevice(r, last + 60 * kMin, 30 * kMin, false), DeviceState::Normal);
  EXPECT_EQ(EvaluateDevice(r, last + 61 * kMin, 30 * kMin, false), DeviceState::Quiet);
  // A short floor for tests; the gaps still rule when longer.
  EXPECT_EQ(QuietLimit(r, last, 60), 60 * kMin);
  // The gap leaves the rule after seven days.
  EXPECT_EQ(QuietLimit(r, last + 8 * kDay, 30 * kMin), 30 * kMin);
  t.Rows.at(kCam).Limit = 2 * kHour;
  EXPECT_EQ(EvaluateDevice(r, last + 90 * kMin, 30 * kMin, false), DeviceState::Normal);
  EXPECT_EQ(EvaluateDevice(r, last + 121 * kMin, 30 * kMin, false), DeviceState::Quiet);
  t.Rows.at(kCam).Limit = kDeviceLimitNever;
  EXPECT_EQ(EvaluateDevice(r, last + 5 * kDay, 30 * kMin, false), DeviceState::Muted);
  EXPECT_EQ(EvaluateDevice(r, last + 5 * kDay, 30 * kMin, true), DeviceState::Blocked);
}

TEST(DeviceRule, FailingUntilASuccessOrTenQuietMinutes) {
  DeviceTable t;
  const std::wstring addr = L"127.0.0.3";
  const DeviceKey key(addr, L"");
  for (int i = 0; i < 39; ++i) NoteDeviceFailureIn(t, key, DeviceFailure::WrongPassword, kMorning + i * 5);
  const DeviceRow& r = t.Rows.at(key);
  const uint64_t lastFail = kMorning + 38 * 5;
  EXPECT_EQ(EvaluateDevice(r, lastFail + 9 * kMin, 30 * kMin, false), DeviceState::Failing);
  EXPECT_EQ(EvaluateDevice(r, lastFail + 10 * kMin, 30 * kMin, false), DeviceState::Normal);
  t.Rows.at(key).Limit = kDeviceLimitNever;
  EXPECT_EQ(EvaluateDevice(r, lastFail + kMin, 30 * kMin, false), DeviceState::Muted);
  t.Rows.at(key).Limit = kDeviceLimitAuto;
  const std::wstring line = DeviceChangeText(r, DeviceState::Normal, DeviceState::Failing, lastFail);
  EXPECT_EQ(line, L"127.0.0.3 登录失败 39 次（密码错误），最近一次 08:03:10");
  NoteDeviceLoginIn(t, addr, lastFail + kMin);
  EXPECT_EQ(EvaluateDevice(r, lastFail + kMin, 30 * kMin, false), DeviceState::Normal);
  EXPECT_EQ(DeviceChangeText(r, DeviceState::Failing, DeviceState::Normal, lastFail + kMin),
            L"127.0.0.3 恢复正常");
  // A login that worked makes no row for an address that never failed.
  NoteDeviceLoginIn(t, L"127.0.0.9", kMorning);
  EXPECT_EQ(t.Rows.count(DeviceKey(L"127.0.0.9", L"")), 0u);
}

TEST(DeviceRule, LinesNameTheChannelAndItsName) {
  DeviceTable t;
  const DeviceKey ch(L"127.0.0.7", L"CH07");
  const uint64_t last = Uploads(t, kMorning, 12 * kMin, 5, ch);
  t.Rows.at(ch).Name = L"大门口";
  const DeviceRow& r = t.Rows.at(ch);
  EXPECT_EQ(DeviceChangeText(r, DeviceState::Normal, DeviceState::Quiet, last + 45 * kMin),
            L"127.0.0.7 CH07（大门口）已 45 分钟没有上传（平时最长间隔 12 分钟）");
  NoteDeviceUploadIn(t, ch, L"b.jpg", 1, last + 50 * kMin);
  EXPECT_EQ(DeviceChangeText(r, DeviceState::Quiet, DeviceState::Normal, last + 50 * kMin),
            L"127.0.0.7 CH07（大门口）恢复上传");
  EXPECT_EQ(DeviceChangeText(r, DeviceState::Normal, DeviceState::Muted, last), L"");
}

TEST(DeviceRecord, AFullTableLosesTheRowSeenLongestAgo) {
  DeviceTable t;
  for (size_t i = 0; i < kMaxDeviceRows; ++i) {
    NoteDeviceUploadIn(t, DeviceKey(L"10.0.0." + std::to_wstring(i), L""), L"a.jpg", 1, kMorning + 10 + i);
  }
  NoteDeviceUploadIn(t, DeviceKey(L"10.0.0.0", L""), L"a.jpg", 1, kMorning + 5000);  // seen again
  NoteDeviceUploadIn(t, DeviceKey(L"10.0.1.1", L""), L"a.jpg", 1, kMorning + 6000);
  EXPECT_EQ(t.Rows.size(), kMaxDeviceRows);
  EXPECT_EQ(t.Rows.count(DeviceKey(L"10.0.0.0", L"")), 1u);
  EXPECT_EQ(t.Rows.count(DeviceKey(L"10.0.0.1", L"")), 0u);
}

TEST(DeviceFile, RoundTripKeepsEveryField) {
  DeviceTable t;
  const DeviceKey ch(L"127.0.0.4", L"CH02");
  uint64_t last = Uploads(t, kMorning, 7 * kMin, 9, ch);
  NoteDeviceUploadIn(t, ch, L"tls.jpg", 7, last += kMin, true);
  NoteDeviceUploadIn(t, ch, L"tls2.jpg", 7, last += kMin, true);
  NoteDeviceFailureIn(t, ch, DeviceFailure::DiskFull, last + 1);
  t.Rows.at(ch).Name = L"仓库\t后门";
  t.Rows.at(ch).Limit = kDeviceLimitNever;
  NoteDeviceFailureIn(t, DeviceKey(L"127.0.0.5", L""), DeviceFailure::Blocked, last);
  DeviceTable expected = t;
  expected.Rows.at(ch).Name = L"仓库 后门";
  DeviceTable back;
  std::wstring why;
  ASSERT_TRUE(ParseDevices(SerializeDevices(t), &back, &why)) << why;
  ASSERT_EQ(back.Rows.size(), 2u);
  const DeviceRow& a = t.Rows.at(ch);
  const DeviceRow& b = back.Rows.at(ch);
  EXPECT_EQ(b.Name, L"仓库 后门");
  EXPECT_EQ(SerializeDevices(back), SerializeDevices(expected));
  EXPECT_EQ(b.LastReason, DeviceFailure::DiskFull);
  EXPECT_EQ(LongestGap(b, last), LongestGap(a, last));
  EXPECT_EQ(HourlyAt(b, last), HourlyAt(a, last));
  EXPECT_EQ(b.Limit, kDeviceLimitNever);
  EXPECT_TRUE(b.LastEncrypted);
  EXPECT_EQ(b.EncryptedToday, 2u);
}

// A file written before the encryption fields: each row ends "<upload failures today>\t.".
TEST(DeviceFile, AnOlderFileWithoutTheEncryptionFieldsLoadsAsPlain) {
  DeviceTable t;
  const DeviceKey ch(L"127.0.0.4", L"CH02");
  const uint64_t last = Uploads(t, kMorning, 7 * kMin, 6, ch);
  NoteDeviceFailureIn(t, ch, DeviceFailure::CutOff, last + 1);
  t.Rows.at(ch).Name = L"仓库";
  Uploads(t, kMorning, 5 * kMin, 3);
  const std::string older =
      "TavixDevices 1\n"
      "127.0.0.2\t\t\t" + std::to_string(kMorning) + "\t" + std::to_string(kMorning + 10 * kMin) +
      "\ta.jpg\t1000\t" + std::to_string(kMorning + 10 * kMin) + "\t0\t0\t0\t" + std::to_string(kMorning / kDay) +
      "\t3\t0\t" + std::to_string(kMorning / kHour) + "\t0,0,0,0,0,0,0,0,3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0" + "\t3\t" +
      std::to_string(kMorning / kDay) + "\t0,0,0,0,0,0,0\t0\t0\t.\n";
  // The same rows as the newer writer puts them, less the two fields before the closing ".".
  const std::string newer = SerializeDevices(t);
  std::string converted;
  for (size_t start = 0, end; (end = newer.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = newer.substr(start, end - start);
    if (start != 0) {
      const size_t dot = line.rfind('\t'), today = line.rfind('\t', dot - 1), last = line.rfind('\t', today - 1);
      line.erase(last, dot - last);
    }
    converted += line + "\n";
  }
  for (const std::string& text : {older, converted}) {
    DeviceTable back;
    std::wstring why;
    ASSERT_TRUE(ParseDevices(text, &back, &why)) << text << WideToUtf8(why);
    for (const auto& [key, r] : back.Rows) {
      EXPECT_FALSE(r.LastEncrypted);
      EXPECT_EQ(r.EncryptedToday, 0u);
      EXPECT_STREQ(DeviceEncryptionText(r, kMorning + kHour), L"否");
    }
  }
  DeviceTable back;
  std::wstring why;
  ASSERT_TRUE(ParseDevices(converted, &back, &why));
  EXPECT_EQ(SerializeDevices(back), SerializeDevices(t)) << "every other field as written";
  ASSERT_TRUE(ParseDevices(older, &back, &why));
  EXPECT_EQ(UploadsTodayAt(back.Rows.at(kCam), kMorning + kHour), 3u);
}

TEST(DeviceFile, RefusesForeignAndDamagedText) {
  DeviceTable t;
  NoteDeviceUploadIn(t, kCam, L"a.jpg", 1, kMorning, true);
  const std::string good = SerializeDevices(t);
  const std::string cases[] = {
      "",
      "[Tavix]\nPort=2121\n",
      good.substr(0, good.size() - 8),
      good + "127.0.0.9\tx\n",
      std::string(good).replace(good.rfind("\t1\t1\t."), 6, "\t2\t1\t."),  // encrypted is 0 or 1
      std::string(good).replace(good.rfind("\t1\t1\t."), 6, "\t1\t."),     // one field short
      std::string(good).replace(good.find("\t1000") == std::string::npos ? good.find("\t1\t") : good.find("\t1000"), 2,
                                "\tz"),
  };
  for (const std::string& text : cases) {
    DeviceTable out;
    out.Rows[kCam];
    std::wstring why;
    EXPECT_FALSE(ParseDevices(text, &out, &why)) << text;
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(out.Rows.size(), 1u) << "a refused file leaves the table as it was";
  }
}

}  // namespace
