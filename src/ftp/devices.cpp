// The device table and its rule. Times are local wall-clock seconds, so a day or an hour is a
// plain division and the record means the same after a restart.
#include "ftp/devices.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <sstream>

#include "base/text.h"
#include "log/format.h"

namespace {

// Keeps per-device upload and failure statistics, judges from them whether a device is quiet or
// failing, and turns the table into text and back. Each event finds or creates its row, turns the
// day, hour and gap counters it needs forward to the event's time, then counts. Readers never turn
// a row: they compare its stored day or hour with `now` and take stale slots as zero. The shared
// table's lock is taken by the callers in devicerecord.cpp. SerializeDevices and ParseRow must
// agree on the order of the fields.
constexpr uint64_t kHourSec = 3600, kDaySec = 86400;
// Must equal a file's whole first line: after a change here, files already written are refused and
// LoadDeviceFile sets them aside.
constexpr char kHeader[] = "TavixDevices 1";

// Has to run before a today counter is raised, or the new event is added to an earlier day's
// count.
void TurnDay(DeviceRow& r, uint64_t now) {
  const uint64_t day = now / kDaySec;
  // A clock set back counts on into the newer day rather than wiping it.
  if (day <= r.Day) return;
  r.Day = day;
  r.UploadsToday = r.FailuresToday = r.UploadFailuresToday = r.EncryptedToday = 0;
}

// Moves the strip's newest slot to the hour of `now`, emptying the hours between.
void TurnHour(DeviceRow& r, uint64_t now) {
  const uint64_t hour = now / kHourSec;
  if (hour <= r.Hour) return;
  // After a pause longer than the strip one full round empties every slot, so more steps would
  // gain nothing. From hour 100 to hour 103 the slots of 101, 102 and 103 are cleared.
  const uint64_t steps = std::min<uint64_t>(hour - r.Hour, kDeviceHours);
  for (uint64_t i = 1; i <= steps; ++i) r.Hourly[(r.Hour + i) % kDeviceHours] = 0;
  r.Hour = hour;
}

// The same ring as TurnHour with one slot per day, each holding the longest pause between uploads
// that ended on that day.
void TurnGapDay(DeviceRow& r, uint64_t now) {
  const uint64_t day = now / kDaySec;
  if (day <= r.GapDay) return;
  const uint64_t steps = std::min<uint64_t>(day - r.GapDay, kDeviceGapDays);
  for (uint64_t i = 1; i <= steps; ++i) r.Gaps[(r.GapDay + i) % kDeviceGapDays] = 0;
  r.GapDay = day;
}

// Names and files are kept one line each, fields apart by tabs.
std::string Field(const std::wstring& w) {
  std::wstring clean = w;
  for (wchar_t& c : clean)
    if (c == L'\t' || c == L'\r' || c == L'\n') c = L' ';
  return WideToUtf8(clean);
}

// Empty parts are kept and the result has at least one part: "a,,b" gives three, an empty string
// gives one empty part. Field positions in a row depend on this.
std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = line.find(sep, start);
    parts.push_back(line.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

bool Number(const std::string& s, uint64_t* out) {
  // strtoull would accept spaces and a sign, so only digits are let through to it; 20 digits is
  // the length of the largest uint64_t.
  if (s.empty() || s.size() > 20) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  *out = std::strtoull(s.c_str(), nullptr, 10);
  return true;
}

bool SignedNumber(const std::string& s, int64_t* out) {
  uint64_t v = 0;
  if (!s.empty() && s[0] == '-') {
    if (!Number(s.substr(1), &v)) return false;
    *out = -static_cast<int64_t>(v);
    return true;
  }
  if (!Number(s, &v)) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

template <typename T, size_t N>
bool NumberList(const std::string& s, T (&out)[N]) {
  const std::vector<std::string> parts = Split(s, ',');
  // The count must match exactly, so a change of kDeviceHours or kDeviceGapDays makes the files
  // already written unreadable.
  if (parts.size() != N) return false;
  for (size_t i = 0; i < N; ++i) {
    uint64_t v = 0;
    if (!Number(parts[i], &v)) return false;
    out[i] = static_cast<T>(v);
  }
  return true;
}

template <typename T, size_t N>
std::string ListText(const T (&in)[N]) {
  std::string s;
  for (size_t i = 0; i < N; ++i) {
    if (i) s += ',';
    s += std::to_string(in[i]);
  }
  return s;
}

// Rows written before the encryption fields have 22 fields; they are the newer rows' first 21
// and the closing ".".
constexpr size_t kFields = 24, kOlderFields = 22;

bool ParseEncryption(const std::vector<std::string>& f, DeviceRow* r) {
  // An older row keeps the encryption values its DeviceRow started with; its f[21] is the closing
  // dot, not a flag.
  if (f.size() == kOlderFields) return true;
  uint64_t last = 0, today = 0;
  if (!Number(f[21], &last) || last > 1 || !Number(f[22], &today)) return false;
  r->LastEncrypted = last == 1;
  r->EncryptedToday = static_cast<unsigned>(today);
  return true;
}

// May leave `r` half filled when it returns false; ParseDevices then drops the row together with
// the rest of the file.
bool ParseRow(const std::string& line, DeviceRow* r) {
  const std::vector<std::string> f = Split(line, '\t');
  if ((f.size() != kFields && f.size() != kOlderFields) || f[0].empty()) return false;
  r->Address = Utf8ToWide(f[0]);
  r->Folder = Utf8ToWide(f[1]);
  r->Name = Utf8ToWide(f[2]);
  r->LastFile = Utf8ToWide(f[5]);
  uint64_t reason = 0;
  uint64_t fails = 0, upToday = 0, failToday = 0, upFailToday = 0;
  // The chain stops at the first bad field. The closing "." proves that the last number was
  // written in full: a row cut off inside it would otherwise still read as a valid, smaller
  // number.
  bool ok = Number(f[3], &r->FirstSeen) && Number(f[4], &r->LastUpload) && Number(f[6], &r->LastSize) &&
            Number(f[7], &r->LastSuccess) && Number(f[8], &r->LastFailure) && Number(f[9], &reason) &&
            Number(f[10], &fails) && Number(f[11], &r->Day) && Number(f[12], &upToday) &&
            Number(f[13], &failToday) && Number(f[14], &r->Hour) && NumberList(f[15], r->Hourly) &&
            Number(f[16], &r->Uploads) && Number(f[17], &r->GapDay) && NumberList(f[18], r->Gaps) &&
            SignedNumber(f[19], &r->Limit) && Number(f[20], &upFailToday) && f.back() == "." && ParseEncryption(f, r) && reason <= static_cast<uint64_t>(DeviceFailure::CutOff);
  // Reasons are stored as numbers and anything above CutOff was refused just before, so a reason
  // numbered after it needs that bound moved as well.
  r->LastReason = static_cast<DeviceFailure>(reason);
  r->FailuresSinceSuccess = static_cast<unsigned>(fails);
  r->UploadsToday = static_cast<unsigned>(upToday);
  r->FailuresToday = static_cast<unsigned>(failToday);
  r->UploadFailuresToday = static_cast<unsigned>(upFailToday);
  return ok && r->Limit >= kDeviceLimitNever;
}

}  // namespace

bool LooksLikeDate(const std::wstring& folder) {
  int digits = 0;
  for (wchar_t c : folder) {
    if (c >= L'0' && c <= L'9') ++digits;
    else if (c != L'-' && c != L'_' && c != L'.') return false;
  }
  // "2024-05-01" has eight digits and passes, "123" has too few, and "cam1" already failed at its
  // first letter.
  return digits >= 4;
}

// Takes the first folder below the root: "\cam1\2024-05-01\a.jpg" gives "cam1", while
// "2024-05-01\a.jpg" and "a.jpg" give an empty name. Without the date rule, a device that files by
// day would get a new row every day.
std::wstring ChannelFolder(const std::wstring& relative) {
  size_t start = 0;
  while (start < relative.size() && IsSeparator(relative[start])) ++start;
  size_t end = start;
  while (end < relative.size() && !IsSeparator(relative[end])) ++end;
  if (end >= relative.size()) return L"";  // a file in the root
  std::wstring top = relative.substr(start, end - start);
  return LooksLikeDate(top) ? L"" : top;
}

uint64_t LastSeen(const DeviceRow& r) { return std::max({r.FirstSeen, r.LastUpload, r.LastFailure, r.LastSuccess}); }

DeviceRow& DeviceRowFor(DeviceTable& t, const DeviceKey& key, uint64_t now) {
  auto it = t.Rows.find(key);
  if (it != t.Rows.end()) return it->second;
  // A full table gives up the row seen longest ago. This is a loop because LoadDeviceFile merges
  // rows without looking at the limit, so the table can be more than one row over.
  while (!t.Rows.empty() && t.Rows.size() >= kMaxDeviceRows) {
    auto oldest = std::min_element(t.Rows.begin(), t.Rows.end(),
                                   [](const auto& a, const auto& b) { return LastSeen(a.second) < LastSeen(b.second); });
    t.Rows.erase(oldest);
  }
  DeviceRow& r = t.Rows[key];
  r.Address = key.first;
  r.Folder = key.second;
  r.FirstSeen = now;
  // Starting the three clocks at `now` makes the Turn functions leave a new row alone; there is
  // nothing old to clear.
  r.Day = now / kDaySec;
  r.Hour = now / kHourSec;
  r.GapDay = now / kDaySec;
  return r;
}

void NoteDeviceUploadIn(DeviceTable& t, const DeviceKey& key, const std::wstring& file, uint64_t size, uint64_t now,
                        bool encrypted) {
  DeviceRow& r = DeviceRowFor(t, key, now);
  TurnDay(r, now);
  TurnHour(r, now);
  TurnGapDay(r, now);
  // A first upload has no pause before it, and after a clock set back the unsigned subtraction
  // would wrap. With uploads at 1000 and 4600 the pause is 3600, kept only if it is the day's
  // longest.
  if (r.LastUpload != 0 && now > r.LastUpload) {
    uint64_t& gap = r.Gaps[r.GapDay % kDeviceGapDays];
    gap = std::max(gap, now - r.LastUpload);
  }
  ++r.UploadsToday;
  if (encrypted) ++r.EncryptedToday;
  r.LastEncrypted = encrypted;
  ++r.Uploads;
  // After TurnHour the two hours differ only when the clock was set back; such an upload is
  // counted for the day and in total but in no hour slot.
  if (now / kHourSec == r.Hour) ++r.Hourly[r.Hour % kDeviceHours];
  r.LastUpload = r.LastSuccess = std::max(r.LastUpload, now);
  r.LastFile = file;
  r.LastSize = size;
  r.FailuresSinceSuccess = 0;
}

// Creates the row if need be, so an address that only ever fails is listed too. The hour and gap
// rings stay as they are, since they describe uploads alone.
void NoteDeviceFailureIn(DeviceTable& t, const DeviceKey& key, DeviceFailure why, uint64_t now) {
  DeviceRow& r = DeviceRowFor(t, key, now);
  TurnDay(r, now);
  ++r.FailuresToday;
  if (why == DeviceFailure::DiskFull || why == DeviceFailure::CutOff) ++r.UploadFailuresToday;
  ++r.FailuresSinceSuccess;
  r.LastFailure = std::max(r.LastFailure, now);
  r.LastReason = why;
}

void NoteDeviceLoginIn(DeviceTable& t, const std::wstring& address, uint64_t now) {
  // Only the row without a folder is looked up, because NoteDeviceFailure books wrong passwords
  // there. Failures in a folder's row stay until an upload to it completes, and a login never
  // creates a row.
  auto it = t.Rows.find(DeviceKey(address, L""));
  if (it == t.Rows.end() || it->second.FailuresSinceSuccess == 0) return;
  it->second.LastSuccess = std::max(it->second.LastSuccess, now);
  it->second.FailuresSinceSuccess = 0;
}

// A row is turned only by its next event, so after midnight it still holds yesterday's counts; the
// day check reads them as zero.
unsigned UploadsTodayAt(const DeviceRow& r, uint64_t now) { return r.Day == now / kDaySec ? r.UploadsToday : 0; }
unsigned FailuresTodayAt(const DeviceRow& r, uint64_t now) { return r.Day == now / kDaySec ? r.FailuresToday : 0; }
unsigned EncryptedTodayAt(const DeviceRow& r, uint64_t now) { return r.Day == now / kDaySec ? r.EncryptedToday : 0; }

const wchar_t* DeviceEncryptionText(const DeviceRow& r, uint64_t now) {
  if (r.LastUpload == 0) return L"—";
  const unsigned today = UploadsTodayAt(r, now), encrypted = EncryptedTodayAt(r, now);
  // Without an upload today the last one decides. Otherwise today's share does: 2 encrypted out of
  // 5 gives the "partly" text.
  if (today == 0) return r.LastEncrypted ? L"是" : L"否";
  if (encrypted >= today) return L"是";
  return encrypted == 0 ? L"否" : L"部分";
}

std::vector<unsigned> HourlyAt(const DeviceRow& r, uint64_t now) {
  std::vector<unsigned> out(kDeviceHours, 0);
  const uint64_t hour = now / kHourSec;
  for (int i = 0; i < kDeviceHours; ++i) {
    const uint64_t h = hour - (kDeviceHours - 1 - i);
    // Slots newer than the row's last turn, or already reused by a later hour, stay zero. With
    // r.Hour at 100 and `now` in hour 102, hour 100 lands third from the end and the last two are
    // zero.
    if (h <= r.Hour && r.Hour - h < kDeviceHours) out[i] = r.Hourly[h % kDeviceHours];
  }
  return out;
}

uint64_t LongestGap(const DeviceRow& r, uint64_t now) {
  const uint64_t day = now / kDaySec;
  uint64_t longest = 0;
  for (int i = 0; i < kDeviceGapDays; ++i) {
    const uint64_t d = day - i;
    if (d <= r.GapDay && r.GapDay - d < kDeviceGapDays) longest = std::max(longest, r.Gaps[d % kDeviceGapDays]);
  }
  return longest;
}

// Zero means that no limit applies. The owner's positive limit is used as it is, without the
// floor; the automatic one waits for kDeviceMinUploads uploads. A longest gap of 7200 gives 10800,
// or 14400 if that is the floor.
uint64_t QuietLimit(const DeviceRow& r, uint64_t now, uint64_t floorSec) {
  if (r.Limit == kDeviceLimitNever || r.LastUpload == 0) return 0;
  if (r.Limit > 0) return static_cast<uint64_t>(r.Limit);
  if (r.Uploads < kDeviceMinUploads) return 0;
  return std::max(LongestGap(r, now) * 3 / 2, floorSec);
}

DeviceState EvaluateDevice(const DeviceRow& r, uint64_t now, uint64_t floorSec, bool blocked) {
  if (blocked) return DeviceState::Blocked;
  // "不提醒" also quiets the failures of a row the owner knows about (a scanner on the internet
  // that keeps trying passwords); a block still shows, it refuses every device behind the address.
  if (r.Limit == kDeviceLimitNever) return DeviceState::Muted;
  // Failures stop counting kDeviceFailingSec after the last one even if no success followed; the
  // row is then judged by its silence.
  if (r.FailuresSinceSuccess > 0 && r.LastFailure + kDeviceFailingSec > now) return DeviceState::Failing;
  const uint64_t limit = QuietLimit(r, now, floorSec);
  // An upload time ahead of `now` would wrap the subtraction and look like a huge silence. With a
  // limit of 10800 and the last upload at 1000, the device turns quiet at 11801.
  if (limit != 0 && now > r.LastUpload && now - r.LastUpload > limit) return DeviceState::Quiet;
  return DeviceState::Normal;
}

bool NeedsAttention(DeviceState s) {
  return s == DeviceState::Quiet || s == DeviceState::Failing || s == DeviceState::Blocked;
}

std::wstring DeviceLabel(const DeviceRow& r) {
  std::wstring label = r.Address;
  if (!r.Folder.empty()) label += L" " + r.Folder;
  if (!r.Name.empty()) label += L"（" + r.Name + L"）";
  return label;
}

const wchar_t* DeviceFailureText(DeviceFailure why) {
  switch (why) {
    case DeviceFailure::WrongPassword: return L"密码错误";
    case DeviceFailure::Blocked: return L"已封锁";
    case DeviceFailure::PathRefused: return L"路径被拒绝";
    case DeviceFailure::DiskFull: return L"磁盘已满";
    case DeviceFailure::CutOff: return L"传输中断";
    case DeviceFailure::None: break;
  }
  return L"";
}

const wchar_t* DeviceStateText(DeviceState s) {
  switch (s) {
    case DeviceState::Normal: return L"正常";
    case DeviceState::Quiet: return L"安静";
    case DeviceState::Failing: return L"失败";
    case DeviceState::Blocked: return L"已封锁";
    case DeviceState::Muted: return L"不提醒";
  }
  return L"";
}

std::wstring DeviceChangeText(const DeviceRow& r, DeviceState before, DeviceState after, uint64_t now) {
  std::wstring text;
  // The callback formats instead of logging. The text stays empty if nothing is emitted, and a
  // later line would replace an earlier one.
  EmitDeviceChange(r, before, after, now, [&text](LogTopic, const wchar_t* format, auto... args) {
    text = FormatBounded(256, format, args...);
  });
  return text;
}

// A label with a name ends in a full-width bracket, which separates it from what follows; the
// others need the space.
std::wstring DeviceLinePrefix(const DeviceRow& r) { return DeviceLabel(r) + (r.Name.empty() ? L" " : L""); }

std::wstring DeviceClockText(uint64_t sec) {
  // Times are already local, so the rest of the day is the clock: 45296 gives 12:34:56.
  const uint64_t s = sec % kDaySec;
  return FormatBounded(16, L"%02d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                       static_cast<int>(s % 60));
}

// ParseRow reads these fields by position. A new one belongs just before the closing dot, with
// kFields raised and the older count still accepted.
std::string SerializeDevices(const DeviceTable& t) {
  std::ostringstream out;
  out << kHeader << "\n";
  for (const auto& [key, r] : t.Rows) {
    out << Field(r.Address) << '\t' << Field(r.Folder) << '\t' << Field(r.Name) << '\t' << r.FirstSeen << '\t'
        << r.LastUpload << '\t' << Field(r.LastFile) << '\t' << r.LastSize << '\t' << r.LastSuccess << '\t'
        << r.LastFailure << '\t' << static_cast<int>(r.LastReason) << '\t' << r.FailuresSinceSuccess << '\t' << r.Day
        << '\t' << r.UploadsToday << '\t' << r.FailuresToday << '\t' << r.Hour << '\t' << ListText(r.Hourly) << '\t'
        << r.Uploads << '\t' << r.GapDay << '\t' << ListText(r.Gaps) << '\t' << r.Limit << '\t'
        << r.UploadFailuresToday << '\t' << (r.LastEncrypted ? 1 : 0) << '\t' << r.EncryptedToday << "\t.\n";
  }
  return out.str();
}

bool ParseDevices(const std::string& text, DeviceTable* t, std::wstring* why) {
  std::vector<std::string> lines = Split(text, '\n');
  // The final newline leaves one empty part, which is no row; an empty line anywhere else fails as
  // one.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.empty() || lines[0] != kHeader) {
    *why = L"不是 Tavix 的设备记录";
    return false;
  }
  // Rows gather in a local table, so `t` is untouched when a later line is refused.
  DeviceTable parsed;
  for (size_t i = 1; i < lines.size(); ++i) {
    DeviceRow r;
    if (!ParseRow(lines[i], &r) || parsed.Rows.size() >= kMaxDeviceRows) {
      *why = FormatBounded(64, L"第 %zu 行无法读取", i + 1);
      return false;
    }
    // If two lines name the same address and folder, the later one wins.
    parsed.Rows[DeviceKey(r.Address, r.Folder)] = r;
  }
  *t = std::move(parsed);
  return true;
}
