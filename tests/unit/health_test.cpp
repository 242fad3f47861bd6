// Health at a glance: the state rule, its colours and texts, the upload facts record and the
// arithmetic that fits the window to a screen's work area.
#include <gtest/gtest.h>

#include <string>

#include "app/health.h"
#include "calendar.h"
#include "ftp/uploadfacts.h"
#include "settings/password.h"

namespace {

// In milliseconds, the unit of the tick values below.
constexpr unsigned long long kMinute = 60 * 1000, kHour = 60 * kMinute;

SYSTEMTIME Day(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0) {
  return CalendarTime(year, month, day, hour, minute, second);
}

// Joins the two halves into one 64-bit count; the high half is widened before the shift, or its
// bits would be lost. No time zone is applied, and the texts below expect the same clock digits
// back.
unsigned long long FileTimeOf(const SYSTEMTIME& t) {
  FILETIME ft = {};
  SystemTimeToFileTime(&t, &ft);
  return (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// A run that has uploaded `count` files, one every `gap` ms, the last at tick `last`.
UploadFactsSnapshot Uploads(unsigned long long count, unsigned long long gap, unsigned long long last) {
  UploadFactsSnapshot u;
  u.UploadsThisRun = count;
  u.LastUploadTick = last;
  // N uploads have N - 1 gaps between them: 11 uploads ten minutes apart start 100 minutes before
  // the last. The arithmetic is unsigned, so last must be at least (count - 1) * gap.
  u.FirstUploadTick = count ? last - (count - 1) * gap : 0;
  return u;
}

// A healthy baseline: 50 GiB free against a threshold of 1 GiB, and no uploads. The clock stands
// at ten hours so that cases can place uploads hours in the past without going below tick zero.
HealthInput Running() {
  HealthInput in;
  in.running = true;
  in.freeKnown = true;
  in.freeBytes = 50 * kGiB;
  in.lowSpaceBytes = kGiB;
  in.nowTick = 10 * kHour;
  return in;
}

}  // namespace

TEST(Health, StateAndReasonByInput) {
  // Each row changes a fresh baseline through a captureless lambda, which converts to the plain
  // function pointer, so rows cannot affect one another. In the silent rows, 20 uploads ten
  // minutes apart allow 8 * 10 = 80 minutes: 81 minutes without a picture is silent, 79 is not.
  struct Case {
    const char* what;
    void (*change)(HealthInput&);
    HealthState state;
    HealthReason reason;
  } cases[] = {
      {"fine", [](HealthInput&) {}, HealthState::Normal, HealthReason::None},
      {"stopped beats everything",
       [](HealthInput& in) {
         // Both a full disk and a failed upload are set as well, yet neither may show up in the
         // state or the reason.
         in.running = false;
         in.freeBytes = 0;
         in.uploads.LastFailedForSpace = true;
       },
       HealthState::Stopped, HealthReason::None},
      {"last upload failed for space, nothing freed since",
       [](HealthInput& in) {
         in.uploads.LastFailedForSpace = true;
         // Free space equals that at the failure, so nothing was freed. It is still 50 GiB, far
         // above the threshold, so only the remembered failure can raise the alarm.
         in.uploads.FreeAtSpaceFailure = in.freeBytes;
       },
       HealthState::Attention, HealthReason::UploadFailedForSpace},
      {"failed for space, free space unknown since",
       [](HealthInput& in) {
         in.uploads.LastFailedForSpace = true;
         // With free space unknown, nothing proves that room was made, so the failure stands.
         in.freeKnown = false;
       },
       HealthState::Attention, HealthReason::UploadFailedForSpace},
      {"failed for space, less than a MiB freed since",
       [](HealthInput& in) {
         in.uploads.LastFailedForSpace = true;
         in.uploads.FreeAtSpaceFailure = 70 * 1024;
         // One byte short of the room that must be freed before the failure is forgotten; the next
         // case frees exactly that much.
         in.freeBytes = 70 * 1024 + kDiskFullRoomBytes - 1;
       },
       HealthState::Attention, HealthReason::UploadFailedForSpace},
      {"failed for space, freed room for a picture but the space is low",
       [](HealthInput& in) {
         in.uploads.LastFailedForSpace = true;
         in.uploads.LastUploadBytes = 500 * 1024;
         in.uploads.FreeAtSpaceFailure = 70 * 1024;
         // The freed room now covers both kDiskFullRoomBytes and the last picture, so the failure
         // is dropped. The total is still under 1 GiB, and the reason becomes LowSpace instead of
         // clearing.
         in.freeBytes = 70 * 1024 + kDiskFullRoomBytes;
       },
       HealthState::Attention, HealthReason::LowSpace},
      {"failed for space, freed less than the last picture's size",
       [](HealthInput& in) {
         in.uploads.LastFailedForSpace = true;
         in.uploads.LastUploadBytes = 4 * kDiskFullRoomBytes;
         // More than kDiskFullRoomBytes was freed, but one byte less than the last picture needs:
         // the larger of the two is the bar.
         in.freeBytes = 4 * kDiskFullRoomBytes - 1;
       },
       HealthState::Attention, HealthReason::UploadFailedForSpace},
      {"failed for space, free space fell further since",
       [](HealthInput& in) {
         in.uploads.LastFailedForSpace = true;
         in.uploads.FreeAtSpaceFailure = 2 * kDiskFullRoomBytes;
         // Free space is now below its value at the failure. A plain unsigned difference would
         // wrap to a huge number and look like freed room.
         in.freeBytes = kDiskFullRoomBytes;
       },
       HealthState::Attention, HealthReason::UploadFailedForSpace},
      {"failed for space, freed above the threshold since", [](HealthInput& in) { in.uploads.LastFailedForSpace = true; },
       HealthState::Normal, HealthReason::None},
      {"free space below the threshold", [](HealthInput& in) { in.freeBytes = kGiB - 1; }, HealthState::Attention,
       HealthReason::LowSpace},
      {"free space at the threshold", [](HealthInput& in) { in.freeBytes = kGiB; }, HealthState::Normal,
       HealthReason::None},
      {"free space unknown", [](HealthInput& in) { in.freeKnown = false; }, HealthState::Normal, HealthReason::None},
      {"silent past eight usual gaps",
       [](HealthInput& in) { in.uploads = Uploads(20, 10 * kMinute, in.nowTick - 81 * kMinute); },
       HealthState::Attention, HealthReason::Silent},
      {"silent within eight usual gaps",
       [](HealthInput& in) { in.uploads = Uploads(20, 10 * kMinute, in.nowTick - 79 * kMinute); },
       HealthState::Normal, HealthReason::None},
      {"too few uploads for a pace",
       [](HealthInput& in) { in.uploads = Uploads(kSilenceMinUploads - 1, kMinute, in.nowTick - 5 * kHour); },
       HealthState::Normal, HealthReason::None},
      {"default password warns but the service is fine", [](HealthInput& in) { in.defaultPassword = true; },
       HealthState::Normal, HealthReason::DefaultPassword},
      {"a real problem outranks the default password",
       [](HealthInput& in) {
         // Alone, the default password gives a reason but leaves the state Normal, so it must give
         // way to a reason that raises Attention.
         in.defaultPassword = true;
         in.freeBytes = 0;
       },
       HealthState::Attention, HealthReason::LowSpace},
  };
  for (const Case& c : cases) {
    HealthInput in = Running();
    c.change(in);
    const Health h = EvaluateHealth(in);
    EXPECT_EQ(h.state, c.state) << c.what;
    EXPECT_EQ(h.reason, c.reason) << c.what;
  }
}

TEST(Health, SilenceLimitIsEightMeanGapsClampedToHalfAnHourAndADay) {
  // Zero stands for no limit: too few uploads give no pace to judge by.
  EXPECT_EQ(SilenceLimitMs(Uploads(kSilenceMinUploads - 1, kMinute, kHour)), 0u);
  // The mean gap is 100 minutes over 10 gaps, and eight times that is 80 minutes, inside both
  // bounds. Below, one-second gaps would give 8 seconds and are raised to 30 minutes, while
  // six-hour gaps would give 48 hours and are cut to 24.
  EXPECT_EQ(SilenceLimitMs(Uploads(11, 10 * kMinute, 5 * kHour)), 80 * kMinute);
  EXPECT_EQ(SilenceLimitMs(Uploads(100, 1000, 5 * kHour)), 30 * kMinute);
  EXPECT_EQ(SilenceLimitMs(Uploads(5, 6 * kHour, 30 * kHour)), 24 * kHour);
}

TEST(Health, LowSpaceThresholdIsTheCleanupsOwnOnlyWhenItCleansByFreeSpace) {
  // The configured 10 GB counts only with both flags set and a value above zero; each of the next
  // three lines breaks one of these conditions and gets 1 GiB.
  EXPECT_EQ(LowSpaceThresholdBytes(true, true, 10), 10 * kGiB);
  EXPECT_EQ(LowSpaceThresholdBytes(false, true, 10), kGiB);
  EXPECT_EQ(LowSpaceThresholdBytes(true, false, 10), kGiB);
  EXPECT_EQ(LowSpaceThresholdBytes(true, true, 0), kGiB);
  // Outside the disk mode: twelve hours at the last hour's rate, 1 GB at the least.
  constexpr unsigned long long kMiB = 1024 * 1024;
  // 12 * 80 MiB is 960 MiB, just under the 1 GiB floor, so the floor wins. At 820 MiB an hour the
  // product is 9840 MiB and is used as it is, but the disk mode ignores the rate.
  EXPECT_EQ(LowSpaceThresholdBytes(true, false, 10, 80 * kMiB), kGiB);
  EXPECT_EQ(LowSpaceThresholdBytes(false, false, 10, 820 * kMiB), 12 * 820 * kMiB);
  EXPECT_EQ(LowSpaceThresholdBytes(true, true, 10, 820 * kMiB), 10 * kGiB);
  // Twelve times this rate does not fit in 64 bits. The expected value is the largest multiple of
  // 12 that does, as when the rate is capped at the maximum divided by 12 before multiplying.
  EXPECT_EQ(LowSpaceThresholdBytes(false, false, 10, ~0ull), ~0ull / 12 * 12);  // no wrap
}

TEST(Health, LowSpaceTextSaysTheHoursLeftAtTheLastHoursRate) {
  constexpr unsigned long long kMiB = 1024 * 1024;
  // Hours are free bytes divided by the last hour's bytes, so a zero rate must be caught before
  // the division. 9 GiB is 9216 MiB, and 9216 / 820 gives 11. A result of zero gets its own
  // wording, and the largest value checks that the count is not narrowed on its way into the text.
  const struct {
    unsigned long long freeBytes, bytesLastHour;
    const wchar_t* text;
  } cases[] = {
      {900 * kMiB, 0, L"剩余空间不足"},  // no uploads, no rate
      {5 * kGiB, kGiB, L"剩余空间不足，约 5 小时后写满"},
      {5 * kGiB - 1, kGiB, L"剩余空间不足，约 4 小时后写满"},  // whole hours, rounded down
      {9 * kGiB, 820 * kMiB, L"剩余空间不足，约 11 小时后写满"},
      {kGiB - 1, kGiB, L"剩余空间不足，不到 1 小时就会写满"},
      {0, 1, L"剩余空间不足，不到 1 小时就会写满"},
      {~0ull, 1, L"剩余空间不足，约 18446744073709551615 小时后写满"},
  };
  for (const auto& c : cases) EXPECT_EQ(LowSpaceText(c.freeBytes, c.bytesLastHour), c.text) << c.freeBytes;
}

TEST(Health, FactsLineSaysTheHoursLeft) {
  HealthInput in = Running();
  in.freeBytes = 5 * kGiB;
  in.uploads.BytesLastHour = kGiB;
  // At 1 GiB an hour the threshold is 12 GiB, so 5 GiB free counts as low. The baseline's 1 GiB
  // threshold would have left this input healthy.
  in.lowSpaceBytes = LowSpaceThresholdBytes(false, false, 10, in.uploads.BytesLastHour);
  const Health h = EvaluateHealth(in);
  EXPECT_EQ(h.reason, HealthReason::LowSpace);
  const std::wstring text = FormatFactsText(in, h, Day(2026, 12, 1));
  // The reason is the last line of the text; adding 2 skips the line break itself.
  EXPECT_EQ(text.substr(text.rfind(L"\r\n") + 2), L"注意：剩余空间不足，约 5 小时后写满");
}

TEST(Health, ColoursFollowTheState) {
  const Health normal{HealthState::Normal, HealthReason::None};
  const Health attention{HealthState::Attention, HealthReason::LowSpace};
  const Health stopped{HealthState::Stopped, HealthReason::None};
  const Health weakPassword{HealthState::Normal, HealthReason::DefaultPassword};
  EXPECT_EQ(StatusColor(true, normal), kStatusRunning);
  EXPECT_EQ(StatusColor(true, attention), kStatusAttention);
  EXPECT_EQ(StatusColor(false, stopped), kStatusStopped);
  // The status colour follows the state alone, while the facts colour also reacts to the reason: a
  // default password keeps the running colour here but turns the facts to the attention colour.
  EXPECT_EQ(StatusColor(true, weakPassword), kStatusRunning);
  EXPECT_EQ(FactsColor(normal), kFactsNormal);
  EXPECT_EQ(FactsColor(attention), kFactsAttention);
  EXPECT_EQ(FactsColor(weakPassword), kFactsAttention);
  EXPECT_EQ(FactsColor(stopped), kFactsStopped);
}

TEST(Health, FactsTextNamesTimeDeviceCountsSpaceAndTheReason) {
  const SYSTEMTIME now = Day(2026, 12, 17, 13, 20);
  HealthInput in = Running();
  in.freeBytes = kGiB / 2;
  in.uploads.LastUploadFileTime = FileTimeOf(Day(2026, 12, 17, 13, 5, 12));
  in.uploads.LastUploadPeer = L"192.168.1.20";
  in.uploads.UploadsToday = 3;
  in.uploads.FailedToday = 1;
  const Health h = EvaluateHealth(in);
  EXPECT_EQ(FormatFactsText(in, h, now),
            L"最近上传：13:05:12 · 192.168.1.20\r\n今日上传：3 张 · 失败 1 张\r\n剩余空间：0.5 GB\r\n注意：剩余空间不足");

  // This upload is less than fourteen hours old, but the calendar day has changed, so the text
  // shows the date and drops the seconds.
  in.uploads.LastUploadFileTime = FileTimeOf(Day(2026, 12, 16, 23, 59, 1));
  EXPECT_NE(FormatFactsText(in, h, now).find(L"最近上传：12-16 23:59 · "), std::wstring::npos);

  // An untouched input is a stopped service with unknown free space and no upload, which covers
  // each placeholder text at once.
  HealthInput idle;
  EXPECT_EQ(FormatFactsText(idle, EvaluateHealth(idle), now),
            L"最近上传：暂无\r\n今日上传：0 张 · 失败 0 张\r\n剩余空间：未知\r\n服务未启动，摄像机无法上传");

  HealthInput quiet = Running();
  // 125 minutes is past the 80-minute limit and splits into 2 hours and 5 minutes.
  quiet.uploads = Uploads(20, 10 * kMinute, quiet.nowTick - 125 * kMinute);
  EXPECT_NE(FormatFactsText(quiet, EvaluateHealth(quiet), now).find(L"注意：已 2 小时 5 分没有新图片"),
            std::wstring::npos);
}

TEST(Health, TrayTipReadsLikeTheStatusWithinTheShellsLimit) {
  const SYSTEMTIME now = Day(2026, 12, 17, 13, 20);
  UploadFactsSnapshot u;
  EXPECT_EQ(FormatTrayTip({HealthState::Normal, HealthReason::None}, 2121, u, now), L"Tavix · 运行中 · 端口 2121");
  u.LastUploadFileTime = FileTimeOf(Day(2026, 12, 17, 13, 5, 59));
  EXPECT_EQ(FormatTrayTip({HealthState::Normal, HealthReason::DefaultPassword}, 2121, u, now),
            L"Tavix · 运行中 · 端口 2121 · 最近上传 13:05");
  EXPECT_EQ(FormatTrayTip({HealthState::Attention, HealthReason::UploadFailedForSpace}, 65535, u, now),
            L"Tavix · 运行中 · 端口 65535 · 最近上传 13:05 · 磁盘已满，上传失败");
  // The port and the last upload are left out once stopped, although u still holds an upload.
  EXPECT_EQ(FormatTrayTip({HealthState::Stopped, HealthReason::None}, 2121, u, now), L"Tavix · 未启动");
  // The shell's tip buffer holds 128 characters including the terminator, which leaves 127. The
  // port has its full five digits, and now is the day after the upload.
  for (HealthReason r : {HealthReason::UploadFailedForSpace, HealthReason::LowSpace, HealthReason::Silent})
    EXPECT_LE(FormatTrayTip({HealthState::Attention, r}, 65535, u, Day(2026, 12, 18)).size(), 127u);
}

TEST(Health, BalloonOnlyForAChangeIntoAttentionOrStopped) {
  const Health normal{HealthState::Normal, HealthReason::None};
  const Health lowSpace{HealthState::Attention, HealthReason::LowSpace};
  const Health silent{HealthState::Attention, HealthReason::Silent};
  const Health stopped{HealthState::Stopped, HealthReason::None};
  EXPECT_EQ(BalloonText(normal, lowSpace), L"剩余空间不足");
  EXPECT_EQ(BalloonText(normal, stopped), L"服务已停止，摄像机无法上传图片");
  EXPECT_EQ(BalloonText(lowSpace, stopped), L"服务已停止，摄像机无法上传图片");
  // Moving from one reason to another inside Attention is no change of state, so it raises no
  // balloon.
  EXPECT_EQ(BalloonText(lowSpace, silent), L"");
  EXPECT_EQ(BalloonText(lowSpace, lowSpace), L"");
  EXPECT_EQ(BalloonText(lowSpace, normal), L"");
  EXPECT_EQ(BalloonText(stopped, normal), L"");
  EXPECT_EQ(BalloonText(normal, {HealthState::Normal, HealthReason::DefaultPassword}), L"");
}

TEST(UploadFacts, CountsTheDayAndRemembersALastFailureForSpace) {
  // The facts are shared by the whole process and may already hold uploads from elsewhere, so
  // counts are compared with this snapshot and not with fixed numbers.
  const UploadFactsSnapshot before = ReadUploadFacts();
  NoteUploadEnd(true, false, L"10.0.0.7");
  NoteUploadEnd(false, true, L"10.0.0.8");
  UploadFactsSnapshot u = ReadUploadFacts();
  EXPECT_EQ(u.UploadsToday, before.UploadsToday + 1);
  EXPECT_EQ(u.FailedToday, before.FailedToday + 1);
  EXPECT_EQ(u.UploadsThisRun, before.UploadsThisRun + 1);
  EXPECT_EQ(u.LastUploadPeer, L"10.0.0.7");  // a failure is no delivered picture
  EXPECT_TRUE(u.LastFailedForSpace);
  EXPECT_NE(u.LastUploadFileTime, 0u);
  // The flag describes the latest end only: a failure for another cause clears it just as a
  // success does.
  NoteUploadEnd(false, false, L"10.0.0.8");
  EXPECT_FALSE(ReadUploadFacts().LastFailedForSpace);
  NoteUploadEnd(false, true, L"10.0.0.8");
  NoteUploadEnd(true, false, L"10.0.0.9");
  u = ReadUploadFacts();
  EXPECT_FALSE(u.LastFailedForSpace);  // the next upload that got through clears it
  EXPECT_EQ(u.LastUploadPeer, L"10.0.0.9");
  // Only complete uploads count towards the last hour's bytes.
  const unsigned long long hourBefore = ReadUploadFacts().BytesLastHour;
  NoteUploadEnd(true, false, L"10.0.0.9", 150000);
  NoteUploadEnd(false, true, L"10.0.0.9", 70000, 12345);
  EXPECT_EQ(ReadUploadFacts().FreeAtSpaceFailure, 12345u);
  NoteUploadEnd(true, false, L"10.0.0.9", 2000);
  u = ReadUploadFacts();
  // 150000 + 2000 from the two complete uploads; the failed one's 70000 stay out.
  EXPECT_EQ(u.BytesLastHour, hourBefore + 152000);
  EXPECT_EQ(u.LastUploadBytes, 2000u);
  // The key is year * 10000 + month * 100 + day, so keys sort in calendar order.
  EXPECT_EQ(LocalDayKey(Day(2026, 1, 2)), 20260102u);
}

TEST(DefaultPassword, OnlyTheShippedOneExactly) {
  // The expected value is taken from a default-constructed record, so this test follows the
  // default if it changes. The comparison trims nothing: one trailing blank makes a different
  // password.
  EXPECT_TRUE(IsDefaultPassword(AppSettingsRecord{}.Pass));
  EXPECT_FALSE(IsDefaultPassword(AppSettingsRecord{}.Pass + L" "));
  EXPECT_FALSE(IsDefaultPassword(L""));
}
