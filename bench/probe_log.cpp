// Cost of the operation log alone: COUNT lines shaped like those of a small upload
// (command, command, upload), from THREADS threads, into DIR\Tavix.log.
//   probe_log log DIR COUNT [THREADS]   LogLine, as Tavix logs before its window exists
//   probe_log window DIR COUNT [THREADS] LogLine with a window to post to, served by its
//                                       own thread as Tavix's main window is
//   probe_log raw DIR COUNT [THREADS]   the ceiling: the same lines, stamped and encoded
//                                       once up front, one WriteFile each on a held handle
#include <process.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/ids.h"
#include "app/timers.h"
#include "base/text.h"
#include "log/log.h"
#include "probe_common.h"

namespace {

int PerThread = 0;
// Set once every writer has started: a thread start costs milliseconds under Wine, which
// Tavix pays once per session, not per line.
HANDLE Go = nullptr;
std::atomic<int> Parked{0};
HANDLE RawFile = INVALID_HANDLE_VALUE;
std::string RawLines[3];

unsigned __stdcall Logger(void* arg) {
  const int id = static_cast<int>(reinterpret_cast<uintptr_t>(arg));
  ++Parked;
  WaitForSingleObject(Go, INFINITE);
  for (int i = 0; i < PerThread; ++i) {
    switch (i % 3) {
      case 0:
        LogLine(L"[命令] %s:%d > %s %s", L"127.0.0.1", 40000 + id, L"PASV", L"");
        break;
      case 1:
        LogLine(L"[命令] %s:%d > %s %s", L"127.0.0.1", 40000 + id, L"STOR", L"sf_tavix_8/c01_00042.jpg");
        break;
      default:
        LogLine(L"[上传] %s -> %s (%llu 字节)", L"127.0.0.1", L"Z:\\tmp\\tavix_bench\\data\\sf_tavix_8\\c01_00042.jpg",
                204800ull);
        break;
    }
  }
  return 0;
}

unsigned __stdcall RawWriter(void*) {
  ++Parked;
  WaitForSingleObject(Go, INFINITE);
  for (int i = 0; i < PerThread; ++i) {
    const std::string& line = RawLines[i % 3];
    DWORD written = 0;
    if (!WriteFile(RawFile, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) ProbeFail("WriteFile");
  }
  return 0;
}

// Takes the lines as Tavix's window does: woken by the first line of a stream, then back
// for the rest every LogListDrawMs until a visit finds none.
LRESULT CALLBACK SinkProc(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_APP_LOG || (msg == WM_TIMER && wp == LogListPaintTimerId)) {
    if (msg == WM_TIMER) KillTimer(window, LogListPaintTimerId);
    if (!TakeLogLinesAndComeBack().empty()) SetTimer(window, LogListPaintTimerId, LogListDrawMs, nullptr);
    return 0;
  }
  return DefWindowProcW(window, msg, wp, lp);
}

// A message-only window on its own thread that takes the queued lines.
unsigned __stdcall WindowThread(void* ready) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = SinkProc;
  wc.lpszClassName = L"ProbeLogSink";
  RegisterClassW(&wc);
  HWND window = CreateWindowW(L"ProbeLogSink", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (!window) ProbeFail("CreateWindowW");
  LogSetWindow(window, WM_APP_LOG);
  SetEvent(static_cast<HANDLE>(ready));
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}

void StartWindow() {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!_beginthreadex(nullptr, 0, WindowThread, ready, 0, nullptr)) ProbeFail("_beginthreadex");
  WaitForSingleObject(ready, INFINITE);
  CloseHandle(ready);
}

void OpenRaw(const std::wstring& path) {
  RawFile = CreateFileW(path.c_str(), FILE_READ_DATA | FILE_APPEND_DATA,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (RawFile == INVALID_HANDLE_VALUE) ProbeFail("CreateFileW");
  const wchar_t* stamp = L"[2025-03-07 09:05:02] ";
  RawLines[0] = WideToUtf8(std::wstring(stamp) + L"[命令] 127.0.0.1:40000 > PASV \r\n");
  RawLines[1] = WideToUtf8(std::wstring(stamp) + L"[命令] 127.0.0.1:40000 > STOR sf_tavix_8/c01_00042.jpg\r\n");
  RawLines[2] = WideToUtf8(std::wstring(stamp) +
                     L"[上传] 127.0.0.1 -> Z:\\tmp\\tavix_bench\\data\\sf_tavix_8\\c01_00042.jpg (204800 字节)\r\n");
}

}  // namespace

int main(int argc, char** argv) {
  const bool raw = argc > 1 && strcmp(argv[1], "raw") == 0;
  const bool window = argc > 1 && strcmp(argv[1], "window") == 0;
  if (argc < 4 || (!raw && !window && strcmp(argv[1], "log") != 0)) {
    fprintf(stderr, "usage: probe_log log|window|raw DIR COUNT [THREADS]\n");
    return 1;
  }
  const std::wstring path = ProbeWide(argv[2]) + L"\\Tavix.log";
  const int count = atoi(argv[3]);
  const int threads = argc > 4 ? atoi(argv[4]) : 1;
  PerThread = count / (threads > 0 ? threads : 1);
  if (raw) {
    OpenRaw(path);
  } else {
    LogSetPath(path);
    if (window) StartWindow();
    // Tavix holds its log open long before any row runs: the first open is not a line's cost.
    LogLine(L"[服务] probe_log %s", window ? L"window" : L"log");
  }
  Go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!Go) ProbeFail("CreateEventW");
  std::vector<HANDLE> handles;
  for (int i = 0; i < threads; ++i) {
    uintptr_t h = _beginthreadex(nullptr, 0, raw ? RawWriter : Logger,
                                 reinterpret_cast<void*>(static_cast<uintptr_t>(i)), 0, nullptr);
    if (!h) ProbeFail("_beginthreadex");
    handles.push_back(reinterpret_cast<HANDLE>(h));
  }
  while (Parked.load() < threads) Sleep(1);
  double t0 = ProbeNow();
  SetEvent(Go);
  for (HANDLE h : handles) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
  double seconds = ProbeNow() - t0;
  printf("seconds=%.4f lines=%d us_per_line=%.2f\n", seconds, PerThread * threads,
         seconds * 1e6 / (PerThread * threads > 0 ? PerThread * threads : 1));
  return 0;
}
