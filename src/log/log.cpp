// The operation log: one timestamped UTF-8 line per call, to Tavix.log and to the window.
//
// Design: the file is opened and closed for every line, once (one handle does the size
// test and the append), so nothing is buffered and another program may read, move or
// delete the file at any time. LogLock covers only the rollover test, the rollover and
// the append; formatting happens before it and the post to the window after it. The
// lock is created once and never deleted: a session thread that outlives the message
// loop may still log, and must find a live lock and a file, never a freed critical
// section.
#include "log/log.h"

#include <cstdarg>
#include <cstdlib>
#include <string>

#include "log/format.h"
#include "settings/settings.h"

std::atomic<HWND> MainWindow{nullptr};

namespace {

CRITICAL_SECTION LogLock;
INIT_ONCE LogLockOnce = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK CreateLogLock(PINIT_ONCE, PVOID, PVOID*) {
  InitializeCriticalSection(&LogLock);
  return TRUE;
}

void EnsureLogLock() { InitOnceExecuteOnce(&LogLockOnce, CreateLogLock, nullptr, nullptr); }

class LogLockGuard {
 public:
  LogLockGuard() { EnterCriticalSection(&LogLock); }
  ~LogLockGuard() { LeaveCriticalSection(&LogLock); }
  LogLockGuard(const LogLockGuard&) = delete;
  LogLockGuard& operator=(const LogLockGuard&) = delete;
};

class FileHandle {
 public:
  explicit FileHandle(HANDLE h) : h_(h) {}
  ~FileHandle() {
    if (valid()) CloseHandle(h_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  void reset(HANDLE h) {
    if (valid()) CloseHandle(h_);
    h_ = h;
  }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
const char kUtf8Bom[] = "\xEF\xBB\xBF";

// One handle serves the size test and the append, so a line costs one open, not two.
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

void MoveAside(const std::wstring& path) {
  std::wstring bak = path + L".bak";
  DeleteFileW(bak.c_str());
  MoveFileW(path.c_str(), bak.c_str());
}

// UTF-8 of the line with every line feed stored as CR LF, and the final CR LF.
std::string EncodeLine(const std::wstring& line) {
  std::wstring text;
  text.reserve(line.size() + 2);
  for (wchar_t c : line) {
    if (c == L'\n') text += L'\r';
    text += c;
  }
  text += L"\r\n";
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

void PostToWindow(const std::wstring& line) {
  HWND window = MainWindow.load();
  if (!window) return;
  // The window releases the copy with free(); so must we when the post fails.
  wchar_t* copy = _wcsdup(line.c_str());
  if (!copy) return;
  if (!PostMessageW(window, WM_APP_LOG, 0, reinterpret_cast<LPARAM>(copy))) free(copy);
}

}  // namespace

void LogInit() { EnsureLogLock(); }

void LogShutdown() { MainWindow.store(nullptr); }

std::wstring FormatLogLine(const SYSTEMTIME& t, const std::wstring& message) {
  std::wstring prefix = FormatBounded(32, L"[%04d-%02d-%02d %02d:%02d:%02d] ", t.wYear, t.wMonth, t.wDay, t.wHour,
                                      t.wMinute, t.wSecond);
  return prefix + message.substr(0, LogMessageChars - 1);
}

void AppendLogFile(const std::wstring& path, const std::wstring& line) {
  if (path.empty()) return;
  std::string bytes = EncodeLine(line);
  EnsureLogLock();
  LogLockGuard lock;
  FileHandle f(OpenForAppend(path));
  if (!f.valid()) return;
  bool utf16 = false;
  long long size = InspectLogFile(f.get(), &utf16);
  // A UTF-16 file would take UTF-8 bytes as garbage; keep it whole as the .bak
  // and start a clean UTF-8 file rather than mix two encodings in one file.
  if (utf16 || size >= static_cast<long long>(LogRolloverSize)) {
    f.reset(INVALID_HANDLE_VALUE);
    MoveAside(path);
    // A failed move leaves the old file in place: the line goes to it and the next call tries again.
    f.reset(OpenForAppend(path));
    if (!f.valid()) return;
    size = InspectLogFile(f.get(), &utf16);
  }
  if (size == 0) bytes.insert(0, kUtf8Bom);
  DWORD written = 0;
  WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void LogLine(const wchar_t* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::wstring message = FormatBoundedV(LogMessageChars, fmt, args);
  va_end(args);

  SYSTEMTIME now;
  GetLocalTime(&now);
  std::wstring line = FormatLogLine(now, message);

  AppendLogFile(AppSettings.LogPath, line);
  PostToWindow(line);
}
