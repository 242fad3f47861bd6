// The operation log: one timestamped UTF-8 line per call, to Tavix.log and to the window.
//
// Design: Tavix.log stays open between lines (shared for reading, writing and deleting,
// so a viewer can read it and the user can move or delete it), and a line costs one
// WriteFile under LogLock: formatting and the UTF-8 conversion happen before the lock.
// Nothing is buffered, so a line is in the system's hands when LogLine returns. The
// file's size is tracked in memory for the rollover test. Once LogReopenMs have passed
// since the file was opened, the next line closes and reopens it: that is how a deleted
// or renamed file is noticed, and a size changed by another program read again, at the
// cost of one open per interval, not per line. (A check of the path alone is not enough:
// under Wine, and on Windows without POSIX delete, a file deleted while we hold it stays
// in place until our handle closes.) A write that fails reopens once and tries again.
//
// The window is not sent a message per line: a post costs a server round trip under
// Wine, and a flood of posts starves the window's timers. Lines wait for it in a bounded
// queue, filled under LogLock in the file's order; only a line that finds no wake-up
// outstanding posts the window's wake message, and the window takes the whole queue at once.
//
// The lock needs no creation or deletion, and what it guards is never destroyed: a
// session left running by a stop's bounded wait may still log after the message loop, and
// must find a live lock, file state and queue, never freed ones.
#include "log/log.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <deque>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/handles.h"
#include "log/format.h"
#include "log/history.h"

namespace {

// Process state (atomic): the window that lines wait for and what wakes it; the message is
// stored before the window is, so a worker that sees the window also sees its message.
std::atomic<HWND> LogWindow{nullptr};
std::atomic<UINT> LogWakeMessage{0};

// Process state (a lock): the innermost lock. Nothing is called with it held that takes another
// lock of ours. The client list's lock may be held around a LogLine call (connect and disconnect
// lines), never the reverse (the inventory is in server.cpp).
SRWLOCK LogLock = SRWLOCK_INIT;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
const char kUtf8Bom[] = "\xEF\xBB\xBF";

// An open log file and what is known of it.
struct LogFile {
  std::wstring path;  // what `handle` was opened as
  FileHandle handle;
  long long size = 0;  // bytes in the file, kept up to date by every write
  ULONGLONG openedTick = 0;
};
// Process state (LogLock): the held log file.
LogFile& Held = *new LogFile;
// Process state (LogLock): the log file's path.
std::wstring& LogPath = *new std::wstring;
// Process state (LogLock): set by the run's final line. What any thread logs after it is
// dropped, so the log of a run ends where the run did; a new path starts a new run.
bool Sealed = false;
// Process state (LogLock): lines for the window, and whether a wake message is on its way to
// fetch them.
std::deque<std::wstring>& PendingLines = *new std::deque<std::wstring>;
bool WakePosted = false;
// Process state (LogLock): how much history is kept (set from the settings), and when it was
// last looked over; a change of the numbers has it looked over at the next line. Nothing is
// removed before the settings have said how much to keep (KeepKnown).
int KeepDays = 30;
int KeepMB = 1024;
ULONGLONG LastPruneTick = 0;
bool PruneDue = true;
bool KeepKnown = false;
// Process state (LogLock): a roll or a look-over is told to the window and the file by lines
// logged meanwhile; the ones still to be written at the top of the file.
std::vector<std::wstring>& Notes = *new std::vector<std::wstring>;

HANDLE OpenForAppend(const std::wstring& path) {
  return CreateFileW(path.c_str(), FILE_READ_DATA | FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Size, or -1 when it cannot be read; *utf16 when the file starts with a UTF-16 byte-order mark.
long long InspectLogFile(HANDLE f, bool* utf16) {
  *utf16 = false;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(f, &size)) return -1;
  unsigned char head[2] = {};
  DWORD got = 0;
  if (size.QuadPart >= 2 && ReadFile(f, head, 2, &got, nullptr) && got == 2) {
    *utf16 = (head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF);
  }
  return size.QuadPart;
}

std::wstring StampedNow(const std::wstring& message) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return FormatLogLine(now, message);
}

// Removes what the history no longer keeps; a line says so when anything went.
void PruneHistory(const std::wstring& path) {
  if (!KeepKnown) return;
  LastPruneTick = GetTickCount64();
  PruneDue = false;
  const LogPruned pruned = PruneLogArchives(path, KeepDays, KeepMB);
  if (pruned.Files == 0) return;
  Notes.push_back(StampedNow(FormatBounded(LogMessageChars,
      L"已删除 %d 个旧日志文件（共 %.1f MB；日志保留 %d 天，总量上限 %.1f MB）", pruned.Files,
      static_cast<double>(pruned.Bytes) / 1048576.0, KeepDays, static_cast<double>(pruned.CapBytes) / 1048576.0)));
}

// Opens `path` as the held file, rolling it over first when it has reached the limit.
bool OpenHeld(const std::wstring& path) {
  Held.handle.reset();
  FileHandle f(OpenForAppend(path));
  if (!f.valid()) return false;
  bool utf16 = false;
  long long size = InspectLogFile(f.get(), &utf16);
  // A UTF-16 file would take UTF-8 bytes as garbage; keep it whole in the history
  // and start a clean UTF-8 file rather than mix two encodings in one file.
  if (utf16 || size >= static_cast<long long>(LogRolloverSize)) {
    f.reset();
    std::wstring archive;
    // A failed move leaves the old file in place: the line goes to it and the next line tries again.
    if (MoveLogToArchive(path, &archive)) {
      const wchar_t* why = utf16 ? L"日志文件不是 UTF-8 编码，原文件已移到 %s" : L"日志文件已满 50MB，之前的记录已移到 %s";
      Notes.push_back(StampedNow(FormatBounded(LogMessageChars, why, archive.c_str())));
      PruneHistory(path);
    }
    f.reset(OpenForAppend(path));
    if (!f.valid()) return false;
    size = InspectLogFile(f.get(), &utf16);
  }
  Held.path = path;
  Held.handle = std::move(f);
  // An unreadable size counts as a non-empty file: no BOM, and the next open looks again.
  Held.size = size < 0 ? 1 : size;
  Held.openedTick = GetTickCount64();
  return true;
}

// Writes what is left of `bytes` (a BOM first when the file is empty); false on a failed write.
bool WriteHeld(std::string_view* bytes) {
  if (Held.size == 0 && !bytes->empty()) {
    std::string withBom = kUtf8Bom + std::string(*bytes);
    DWORD written = 0;
    BOOL ok = WriteFile(Held.handle.get(), withBom.data(), static_cast<DWORD>(withBom.size()), &written, nullptr);
    Held.size += written;
    bytes->remove_prefix(written > 3 ? written - 3 : 0);
    return ok && written == withBom.size();
  }
  DWORD written = 0;
  BOOL ok = WriteFile(Held.handle.get(), bytes->data(), static_cast<DWORD>(bytes->size()), &written, nullptr);
  Held.size += written;
  bytes->remove_prefix(written);
  return ok && bytes->empty();
}

// UTF-8 of the line with every line feed stored as CR LF, and the final CR LF.
std::string EncodeLine(const std::wstring& line) {
  // One conversion into room for the worst case (3 bytes a UTF-16 unit): a log line is
  // short, and sizing it first would convert it twice.
  std::string out(line.size() * 3, '\0');
  int n = 0;
  if (!line.empty()) {
    n = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), out.data(),
                            static_cast<int>(out.size()), nullptr, nullptr);
  }
  out.resize(static_cast<size_t>(n > 0 ? n : 0));
  // A line feed is byte 0x0A in UTF-8 and never part of a longer sequence.
  if (out.find('\n') != std::string::npos) {
    std::string crlf;
    crlf.reserve(out.size() + 16);
    for (char c : out) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    out.swap(crlf);
  }
  out += "\r\n";
  return out;
}

// Under LogLock: queues the line; true when the caller is to post the wake-up.
bool QueueForWindow(std::wstring line) {
  PendingLines.push_back(std::move(line));
  if (PendingLines.size() > LogPendingMax) PendingLines.pop_front();
  if (WakePosted) return false;
  WakePosted = true;
  return true;
}

void PostWakeUp(HWND window) {
  if (PostMessageW(window, LogWakeMessage.load(), 0, 0)) return;
  // A window gone or a full queue: let the next line try again.
  ExclusiveLock lock(LogLock);
  WakePosted = false;
}

// The history is looked over at the first line and then hourly, so a quiet site that never rolls
// still lets old files go.
constexpr ULONGLONG kPruneEveryMs = 3600000;

// Writes the lines a roll or a look-over left, ahead of the caller's; they go to the window too.
void WriteNotesLocked(std::vector<std::wstring>* told) {
  for (std::wstring& note : Notes) {
    const std::string bytes = EncodeLine(note);
    std::string_view rest(bytes);
    WriteHeld(&rest);
    if (told) told->push_back(std::move(note));
  }
  Notes.clear();
}

// Writes the encoded line to `path` through the held file; the caller holds LogLock. Lines the
// log adds of itself (a roll, old files removed) are written first and handed to `told`.
void WriteLocked(const std::wstring& path, std::string_view rest, std::vector<std::wstring>* told = nullptr) {
  // One clock read a line serves the reopen and the look-over (a roll's look-over in OpenHeld may
  // stamp LastPruneTick just after it, hence the sum, not a difference).
  const ULONGLONG now = GetTickCount64();
  bool stale = Held.handle.valid() &&
               (Held.path != path || Held.size >= static_cast<long long>(LogRolloverSize) ||
                now - Held.openedTick >= LogReopenMs);
  if (stale) Held.handle.reset();
  if (!Held.handle.valid() && !OpenHeld(path)) return;
  if (KeepKnown && (PruneDue || now >= LastPruneTick + kPruneEveryMs)) PruneHistory(path);
  WriteNotesLocked(told);
  if (WriteHeld(&rest)) return;
  // The handle may have gone bad (a lost volume, a handle closed elsewhere): one fresh try.
  if (OpenHeld(path)) {
    WriteNotesLocked(told);
    WriteHeld(&rest);
  }
}

}  // namespace

void LogSetKeep(int days, int megabytes) {
  ExclusiveLock lock(LogLock);
  KeepDays = days < 1 ? 1 : days;
  KeepMB = megabytes < 1 ? 1 : megabytes;
  KeepKnown = true;
  PruneDue = true;
}

void LogSetWindow(HWND window, UINT wakeMessage) {
  if (window) LogWakeMessage.store(wakeMessage);
  LogWindow.store(window);
}

void LogShutdown() {
  LogWindow.store(nullptr);
  ExclusiveLock lock(LogLock);
  Held.handle.reset();
  PendingLines.clear();
  WakePosted = false;
}

namespace {

// Every queued line; `comesBack`: while lines stream in, the caller's next visit fetches them,
// so no line posts a wake-up until a visit finds the queue empty.
std::vector<std::wstring> TakeQueuedLines(bool comesBack) {
  ExclusiveLock lock(LogLock);
  std::vector<std::wstring> lines(std::make_move_iterator(PendingLines.begin()),
                                  std::make_move_iterator(PendingLines.end()));
  PendingLines.clear();
  WakePosted = comesBack && !lines.empty();
  return lines;
}

}  // namespace

std::vector<std::wstring> TakeLogLines() { return TakeQueuedLines(false); }

std::vector<std::wstring> TakeLogLinesAndComeBack() { return TakeQueuedLines(true); }

std::wstring FormatLogLine(const SYSTEMTIME& t, const std::wstring& message) {
  // Printed on the stack: every line pays for this, and heap copies cost more than the print.
  wchar_t stamp[32];
  int n = _snwprintf(stamp, std::size(stamp), L"[%04d-%02d-%02d %02d:%02d:%02d] ", t.wYear, t.wMonth, t.wDay,
                     t.wHour, t.wMinute, t.wSecond);
  if (n < 0) n = 0;
  const size_t kept = std::min(message.size(), LogMessageChars - 1);
  std::wstring line;
  line.reserve(static_cast<size_t>(n) + kept);
  line.append(stamp, static_cast<size_t>(n));
  line.append(message, 0, kept);
  return line;
}

void AppendLogFile(const std::wstring& path, const std::wstring& line) {
  if (path.empty()) return;
  const std::string encoded = EncodeLine(line);
  ExclusiveLock lock(LogLock);
  WriteLocked(path, encoded);
}

void LogSetPath(const std::wstring& path) {
  ExclusiveLock lock(LogLock);
  LogPath = path;
  Sealed = false;
}

namespace {

// Stamps `message`, writes it to the file and queues it for the window; `final` seals the log.
void WriteLogLine(const std::wstring& message, bool final = false) {
  std::wstring line = StampedNow(message);
  const std::string encoded = EncodeLine(line);
  HWND window = LogWindow.load();
  bool wake = false;
  {
    ExclusiveLock lock(LogLock);
    if (Sealed) return;
    Sealed = final;
    std::vector<std::wstring> told;
    if (!LogPath.empty()) WriteLocked(LogPath, encoded, window ? &told : nullptr);
    for (std::wstring& note : told) wake = QueueForWindow(std::move(note)) || wake;
    if (window) wake = QueueForWindow(std::move(line)) || wake;
  }
  if (wake) PostWakeUp(window);
}

}  // namespace

void LogLine(const wchar_t* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::wstring message = FormatBoundedV(LogMessageChars, fmt, args);
  va_end(args);
  WriteLogLine(message);
}

void LogLine(LogTopic topic, const wchar_t* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // FormatLogLine cuts the message with its topic counted, as when the topic was in the format.
  std::wstring message = std::wstring(LogTopicText(topic)) + L" " + FormatBoundedV(LogMessageChars, fmt, args);
  va_end(args);
  WriteLogLine(message);
}

void LogFinalLine(const wchar_t* text) { WriteLogLine(text, true); }
