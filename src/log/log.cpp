// STUB: replaced by the log implementation.
#include "log/log.h"

#include <cstdarg>

#include "log/format.h"

std::atomic<HWND> MainWindow{nullptr};

void LogInit() {}
void LogShutdown() {}
void LogLine(const wchar_t* fmt, ...) {}
std::wstring FormatLogLine(const SYSTEMTIME& t, const std::wstring& message) { return message; }
void AppendLogFile(const std::wstring& path, const std::wstring& line) {}
