// The concise log's choice of commands and the window filters' reading of a line: plain functions
// on text, so they are tried without a window or a session.
#include "log/detail.h"

#include <windows.h>

#include <atomic>
#include <cwctype>
#include <iterator>

#include "log/topics.h"

namespace {

// Process state (atomic): the log's detail (full or concise), set from the window, read by every session.
std::atomic<int> Detail{static_cast<int>(LogDetail::Full)};

// "[YYYY-MM-DD HH:MM:SS] ": a line shorter than this has no topic to read.
constexpr size_t kStampChars = 22;

bool StartsWithAt(const std::wstring& s, size_t at, const wchar_t* text) {
  return s.compare(at, wcslen(text), text) == 0;
}

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// True when s[from, to) is four numbers of at most three digits, each at most 255, between dots.
bool IsDottedQuad(const std::wstring& s, size_t from, size_t to) {
  int parts = 0, digits = 0, value = 0;
  for (size_t i = from; i <= to; ++i) {
    if (i == to || s[i] == L'.') {
      if (digits == 0 || value > 255) return false;
      ++parts;
      digits = value = 0;
    } else {
      if (++digits > 3) return false;
      value = value * 10 + (s[i] - L'0');
    }
  }
  return parts == 4;
}

}  // namespace

LogDetail LogDetailFromNumber(int number) { return number == 1 ? LogDetail::Concise : LogDetail::Full; }

void LogSetDetail(LogDetail detail) { Detail.store(static_cast<int>(detail)); }

LogDetail CurrentLogDetail() { return static_cast<LogDetail>(Detail.load()); }

bool IsRoutineCommand(const std::wstring& word) {
  static const wchar_t* const kRoutine[] = {L"USER", L"PASS", L"TYPE", L"PWD",  L"XPWD", L"CWD",  L"XCWD", L"PASV",
                                            L"EPSV", L"PORT", L"NOOP", L"SYST", L"FEAT", L"OPTS", L"SIZE", L"MDTM",
                                            L"QUIT"};
  for (const wchar_t* w : kRoutine) {
    if (word == w) return true;
  }
  return false;
}

bool IsFailureReply(const std::string& reply) { return !reply.empty() && (reply[0] == '4' || reply[0] == '5'); }

bool IsErrorOrRefusalLine(const std::wstring& line) {
  static const LogTopic kTopics[] = {LogTopic::Error,      LogTopic::Refused,           LogTopic::Warning,
                                     LogTopic::LoginFailed, LogTopic::UploadInterrupted, LogTopic::DownloadInterrupted};
  if (line.size() <= kStampChars) return false;
  for (LogTopic t : kTopics) {
    if (StartsWithAt(line, kStampChars, LogTopicText(t))) return true;
  }
  return false;
}

std::wstring LogLineAddress(const std::wstring& line) {
  size_t i = line.size() > kStampChars ? kStampChars : line.size();
  while (i < line.size()) {
    if (!IsDigit(line[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < line.size() && (IsDigit(line[end]) || line[end] == L'.')) ++end;
    // A run glued to a letter or more text is part of a name (a file "cam1.2.3.4.jpg"), not an address.
    const bool standsAlone = i == kStampChars || !iswalnum(line[i - 1]);
    if (standsAlone && IsDottedQuad(line, i, end)) return line.substr(i, end - i);
    i = end;
  }
  return L"";
}

bool LogLineHas(const std::wstring& line, const std::wstring& needle) {
  if (needle.empty()) return true;
  if (needle.size() > line.size()) return false;
  const size_t last = line.size() - needle.size();
  for (size_t at = 0; at <= last; ++at) {
    size_t k = 0;
    while (k < needle.size() && towlower(line[at + k]) == towlower(needle[k])) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

bool LogLineShown(const LogViewFilter& filter, const std::wstring& line) {
  if (filter.What == LogViewFilter::Show::Problems && !IsErrorOrRefusalLine(line)) return false;
  if (filter.What == LogViewFilter::Show::Address && LogLineAddress(line) != filter.Address) return false;
  return LogLineHas(line, filter.Search);
}
