// The operation log: timestamped lines to Tavix.log (rolled over at 50 MiB into a dated file) and the window.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "log/topics.h"

constexpr size_t LogMessageChars = 1024;
constexpr size_t LogLineChars = 1200;
constexpr unsigned long long LogRolloverSize = 52428800ULL;
// The held log file is closed and reopened on the first line after this many ms, so a
// file deleted or renamed under the running log is replaced within about that time.
constexpr ULONGLONG LogReopenMs = 1000;

// The window that lines wait for, woken by a posted `wakeMessage`: set first thing in its
// creation handler, (nullptr, 0) when it is destroyed. Without one, lines go to the file only.
void LogSetWindow(HWND window, UINT wakeMessage);

// After the message loop: lines stop going to the window and the held file is closed.
// The lock is kept alive on purpose so that a late line from a worker still reaches
// the file (it opens it again).
void LogShutdown();

// How much history the log keeps beside its file (LogKeepDays, LogKeepMB); the files are looked
// over again at the next line.
void LogSetKeep(int days, int megabytes);

// Where LogLine writes; empty (the start) writes no file. Set at start-up from the exe's folder;
// setting it also lifts a seal of LogFinalLine.
void LogSetPath(const std::wstring& path);
void LogLine(const wchar_t* fmt, ...);
// The same line opened by its topic: "[上传] " and then the formatted text.
void LogLine(LogTopic topic, const wchar_t* fmt, ...);

// Writes `text` as the run's last line: every line logged after it, by any thread, is dropped.
void LogFinalLine(const wchar_t* text);

// Lines wait for the window here, at most this many (its list keeps no more), oldest dropped first.
constexpr size_t LogPendingMax = 5000;
// The window's side of its wake message: every line logged since the last call, in the file's
// order; the next line logged posts a new wake message.
std::vector<std::wstring> TakeLogLines();
// The same, for a window that comes back by itself (a timer) after taking lines: no line
// posts the wake message until a visit finds the queue empty, so a stream of lines costs one
// intake per visit instead of a wake-up per line.
std::vector<std::wstring> TakeLogLinesAndComeBack();

// "[YYYY-MM-DD HH:MM:SS] message", message cut to LogMessageChars - 1 units.
std::wstring FormatLogLine(const SYSTEMTIME& t, const std::wstring& message);
// Writes one finished line to `path` (rollover, BOM, CR LF) through the held file,
// opening `path` when it is not the one held; the caller holds no lock.
void AppendLogFile(const std::wstring& path, const std::wstring& line);
