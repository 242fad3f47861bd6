// The device record: one row per camera (an address) or per channel (an address and the top
// folder it uploads into), what it sent and what failed, and the rule that says whether it needs
// a look. Plain tables and functions of the local wall time in seconds; devicerecord.* keeps the
// one table of the program, its lock and its file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "log/topics.h"

enum class DeviceFailure : int { None = 0, WrongPassword, Blocked, PathRefused, DiskFull, CutOff };
enum class DeviceState : int { Normal = 0, Quiet, Failing, Blocked, Muted };

constexpr int kDeviceHours = 24;
constexpr int kDeviceGapDays = 7;
constexpr size_t kMaxDeviceRows = 1000;
constexpr uint64_t kDeviceQuietFloorSec = 30 * 60;
constexpr uint64_t kDeviceFailingSec = 10 * 60;
constexpr uint64_t kDeviceMinUploads = 5;
// Limit of a row: automatic, or never a reminder; any other value is a fixed limit in seconds.
constexpr int64_t kDeviceLimitAuto = 0, kDeviceLimitNever = -1;

struct DeviceRow {
  std::wstring Address, Folder, Name;
  uint64_t FirstSeen = 0;
  uint64_t LastUpload = 0;  // 0: none yet
  std::wstring LastFile;
  uint64_t LastSize = 0;
  uint64_t LastSuccess = 0;  // the last upload or login that worked
  uint64_t LastFailure = 0;
  DeviceFailure LastReason = DeviceFailure::None;
  unsigned FailuresSinceSuccess = 0;
  uint64_t Day = 0;  // local day number the today counts belong to
  unsigned UploadsToday = 0, FailuresToday = 0;
  unsigned UploadFailuresToday = 0;  // of those, uploads that broke off (what the facts line counts)
  uint64_t Hour = 0;  // local hour number of the newest slot of Hourly
  unsigned Hourly[kDeviceHours] = {};  // slot hour % 24
  uint64_t Uploads = 0;                // all time
  uint64_t GapDay = 0;                 // local day number of the newest slot of Gaps
  uint64_t Gaps[kDeviceGapDays] = {};  // longest gap ending on each day, slot day % 7
  int64_t Limit = kDeviceLimitAuto;
  // Encryption: the last complete upload came over a TLS data connection, and how many of
  // today's did (older files lack both: plain, none).
  bool LastEncrypted = false;
  unsigned EncryptedToday = 0;
};

using DeviceKey = std::pair<std::wstring, std::wstring>;  // address, folder ("" for the address itself)

struct DeviceTable {
  std::map<DeviceKey, DeviceRow> Rows;
};

// The top folder of an upload that makes it a channel: the first folder of `relative` (the path
// under the root, '/' or '\' separated) unless it is a date; "" for a file in the root or a date.
std::wstring ChannelFolder(const std::wstring& relative);
bool LooksLikeDate(const std::wstring& folder);

// The row of `key`, made when missing; a full table first loses the row seen longest ago.
DeviceRow& DeviceRowFor(DeviceTable& t, const DeviceKey& key, uint64_t now);
void NoteDeviceUploadIn(DeviceTable& t, const DeviceKey& key, const std::wstring& file, uint64_t size, uint64_t now,
                        bool encrypted = false);
void NoteDeviceFailureIn(DeviceTable& t, const DeviceKey& key, DeviceFailure why, uint64_t now);
// A login that worked ends an address's failing, and makes no row.
void NoteDeviceLoginIn(DeviceTable& t, const std::wstring& address, uint64_t now);

uint64_t LastSeen(const DeviceRow& r);
// Today's counts and the hourly strip as of `now` (a row read the next day shows zero today).
unsigned UploadsTodayAt(const DeviceRow& r, uint64_t now);
unsigned FailuresTodayAt(const DeviceRow& r, uint64_t now);
unsigned EncryptedTodayAt(const DeviceRow& r, uint64_t now);
// How the row's uploads travel, in words: today's mix ("是" all encrypted, "否" none, "部分"
// some), the last upload's way on a day without any, "—" before the first upload.
const wchar_t* DeviceEncryptionText(const DeviceRow& r, uint64_t now);
// Uploads of the last 24 hours, oldest first, the current hour last.
std::vector<unsigned> HourlyAt(const DeviceRow& r, uint64_t now);
// The longest gap between two uploads ending in the last 7 days.
uint64_t LongestGap(const DeviceRow& r, uint64_t now);
// Silence after which the row is quiet; 0: no limit (too few pictures yet, or never reminded).
uint64_t QuietLimit(const DeviceRow& r, uint64_t now, uint64_t floorSec);
// Blocked is the admission's word and comes from outside.
DeviceState EvaluateDevice(const DeviceRow& r, uint64_t now, uint64_t floorSec, bool blocked);
bool NeedsAttention(DeviceState s);

// "127.0.0.7 CH07（大门口）"
std::wstring DeviceLabel(const DeviceRow& r);
const wchar_t* DeviceFailureText(DeviceFailure why);
const wchar_t* DeviceStateText(DeviceState s);
// "127.0.0.7 CH07 " or "127.0.0.7 CH07（大门口）": what a line starts with.
std::wstring DeviceLinePrefix(const DeviceRow& r);
std::wstring DeviceClockText(uint64_t sec);

// The line of a change of state: `emit(topic, format, args...)` once, or not at all when the
// change needs no line (the log gets it from LogLine, the tests from DeviceChangeText).
template <typename Emit>
void EmitDeviceChange(const DeviceRow& r, DeviceState before, DeviceState after, uint64_t now, Emit emit) {
  const std::wstring label = DeviceLinePrefix(r);
  if (after == DeviceState::Quiet) {
    const unsigned long long silent = now - r.LastUpload;
    const bool fixed = r.Limit > 0;
    const unsigned long long usual = fixed ? static_cast<unsigned long long>(r.Limit) : LongestGap(r, now);
    // Seconds only under the shortened floor of the tests; a usual gap under a minute reads as one.
    if (silent < 120 && fixed) emit(LogTopic::Device, L"%s已 %llu 秒没有上传（提醒间隔 %llu 秒）", label.c_str(), silent, usual);
    else if (silent < 120) emit(LogTopic::Device, L"%s已 %llu 秒没有上传（平时最长间隔 %llu 秒）", label.c_str(), silent, usual);
    else if (fixed) emit(LogTopic::Device, L"%s已 %llu 分钟没有上传（提醒间隔 %llu 分钟）", label.c_str(), silent / 60, (usual + 59) / 60);
    else emit(LogTopic::Device, L"%s已 %llu 分钟没有上传（平时最长间隔 %llu 分钟）", label.c_str(), silent / 60, (usual + 59) / 60);
  } else if (after == DeviceState::Failing) {
    const bool login = r.LastReason == DeviceFailure::WrongPassword || r.LastReason == DeviceFailure::Blocked;
    emit(LogTopic::Device, L"%s%s %u 次（%s），最近一次 %s", label.c_str(), login ? L"登录失败" : L"上传失败",
         r.FailuresSinceSuccess, DeviceFailureText(r.LastReason), DeviceClockText(r.LastFailure).c_str());
  } else if (after == DeviceState::Normal && NeedsAttention(before)) {
    if (r.LastUpload > 0 && r.LastUpload >= r.LastFailure) emit(LogTopic::Device, L"%s恢复上传", label.c_str());
    else emit(LogTopic::Device, L"%s恢复正常", label.c_str());
  }
}
// The same line as text, for tests; empty when the change needs no line.
std::wstring DeviceChangeText(const DeviceRow& r, DeviceState before, DeviceState after, uint64_t now);

// The file: a header line, then one line per row. Parse fails on anything it does not know,
// with the line's number in `why`; a row without the encryption fields (an older file) reads
// them as plain and none.
std::string SerializeDevices(const DeviceTable& t);
bool ParseDevices(const std::string& text, DeviceTable* t, std::wstring* why);
