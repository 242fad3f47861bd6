// File times for the machine-readable commands. MFMT answers with the draft
// standard's "213 Modify=...; path" and changes nothing on any error.
#include "ftp/modtime.h"

#include "base/handles.h"
#include "ftp/commands.h"
#include "ftp/paths.h"
#include "ftp/replies.h"
#include "ftp/reply.h"
#include "log/format.h"

namespace {

// Converts between UTC stamps and FILETIME, and serves MFMT with the result. CmdMfmt has
// ParseMfmtArgument split the argument, and ParseUtcStamp checks the digits and the calendar
// before it converts. Only then is the path resolved and the file opened, so a malformed argument
// gets the syntax reply and any later failure the file-not-found one. FormatUtcStamp goes the
// other way and writes whole seconds only.
constexpr size_t StampDigits = 14;
constexpr size_t MaxFractionDigits = 9;
constexpr size_t StampChars = 32;

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// The caller must have checked that the range exists and holds digits only. Four digits at most
// keep the value within a WORD: 9999 fits, 99999 would not.
WORD Digits(const std::wstring& text, size_t from, size_t count) {
  WORD v = 0;
  for (size_t i = from; i < from + count; ++i) v = static_cast<WORD>(v * 10 + (text[i] - L'0'));
  return v;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Checked here rather than left to the platform: not every implementation of the
// conversion refuses a 29 February outside leap years.
bool IsCalendarTime(const SYSTEMTIME& t) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // FILETIME counts from 1601, so earlier years have no value. Second 60 is refused too.
  if (t.wYear < 1601 || t.wMonth < 1 || t.wMonth > 12 || t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59) {
    return false;
  }
  // February has 29 days in 2000 and 2024, but 28 in 1900, which divides by 100 and not by 400.
  int days = kDays[t.wMonth - 1] + (t.wMonth == 2 && IsLeapYear(t.wYear) ? 1 : 0);
  return t.wDay >= 1 && t.wDay <= days;
}

}  // namespace

bool FormatUtcStamp(const FILETIME& utc, std::wstring* stamp) {
  SYSTEMTIME t;
  if (!FileTimeToSystemTime(&utc, &t)) return false;
  *stamp = FormatBounded(StampChars, L"%04d%02d%02d%02d%02d%02d", int{t.wYear}, int{t.wMonth}, int{t.wDay},
                         int{t.wHour}, int{t.wMinute}, int{t.wSecond});
  return true;
}

bool ParseUtcStamp(const std::wstring& text, FILETIME* utc) {
  if (text.size() < StampDigits) return false;
  for (size_t i = 0; i < StampDigits; ++i) {
    if (!IsDigit(text[i])) return false;
  }
  WORD millis = 0;
  if (text.size() > StampDigits) {
    // The text is longer than 14 characters here, so this cannot wrap. A bare trailing "." gives 0
    // and is refused below.
    size_t fraction = text.size() - StampDigits - 1;
    if (text[StampDigits] != L'.' || fraction == 0 || fraction > MaxFractionDigits) return false;
    for (size_t i = StampDigits + 1; i < text.size(); ++i) {
      if (!IsDigit(text[i])) return false;
    }
    std::wstring ms = text.substr(StampDigits + 1, 3);
    // Zeros go on the right because these are decimal places: ".5" becomes 500 ms. Longer
    // fractions are cut, not rounded: ".1239" gives 123.
    ms.append(3 - ms.size(), L'0');
    millis = Digits(ms, 0, 3);
  }
  SYSTEMTIME t{};
  t.wYear = Digits(text, 0, 4);
  t.wMonth = Digits(text, 4, 2);
  t.wDay = Digits(text, 6, 2);
  t.wHour = Digits(text, 8, 2);
  t.wMinute = Digits(text, 10, 2);
  t.wSecond = Digits(text, 12, 2);
  t.wMilliseconds = millis;
  return IsCalendarTime(t) && SystemTimeToFileTime(&t, utc) != 0;
}

bool ParseMfmtArgument(const std::wstring& arg, FILETIME* utc, std::wstring* stamp, std::wstring* path) {
  size_t space = arg.find(L' ');
  // Only the first space separates, so the path may contain more. A stamp followed by a lone space
  // has no path and fails.
  if (space == std::wstring::npos || space + 1 >= arg.size()) return false;
  std::wstring time = arg.substr(0, space);
  if (!ParseUtcStamp(time, utc)) return false;
  *stamp = time;
  *path = arg.substr(space + 1);
  return true;
}

void CmdMfmt(FtpSession& s, const std::wstring& arg) {
  FILETIME utc;
  std::wstring stamp, path;
  if (!ParseMfmtArgument(arg, &utc, &stamp, &path)) {
    SendReply(s.Socket, ReplyBadMfmtSyntax);
    return;
  }
  std::optional<ClientPath> target = ResolveClientPath(s.CurrentDir, s.Root, path);
  bool done = false;
  if (target) {
    DWORD attrs = GetFileAttributesW(target->Local.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      // Shared like a download, so a file being uploaded is left alone.
      FileHandle file(CreateFileW(target->Local.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      // The two nulls leave the creation and last-access times as they are.
      done = file.valid() && SetFileTime(file.get(), nullptr, nullptr, &utc) != 0;
    }
  }
  if (done) {
    SendReply(s.Socket, ReplyModifyTimeSet, stamp.c_str(), path.c_str());
  } else {
    SendReply(s.Socket, ReplyFileNotFound);
  }
}
