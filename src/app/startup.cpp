// Command-line switches, process paths, the main window's class and its place on the monitor.
#include <winsock2.h>

#include "app/startup.h"

#include <algorithm>

#include "app/ids.h"
#include "app/ui.h"
#include "base/errorwords.h"
#include "base/text.h"
#include "guard/guard.h"
#include "log/log.h"
#include "settings/settings.h"

// Only the first match counts. Without one, *pid is left as the caller had it, so the result must
// be tested before the number is used.
bool ParseWatchdogSwitch(const std::wstring& commandLine, DWORD* pid) {
  static const wchar_t kSwitch[] = L"--watchdog ";
  size_t at = commandLine.find(kSwitch);
  if (at == std::wstring::npos) return false;
  // The whole DWORD range: a pid past INT_MAX must not saturate into another process's id.
  size_t i = at + wcslen(kSwitch);
  while (i < commandLine.size() && iswspace(commandLine[i])) ++i;
  unsigned long long value = 0;
  // The size test stops the loop at the first value past MAXDWORD, at most one digit too far, so
  // the 64-bit sum cannot wrap. For 4294967296 the loop ends above the limit and *pid becomes 0,
  // yet the switch still counts as present.
  for (; i < commandLine.size() && commandLine[i] >= L'0' && commandLine[i] <= L'9' && value <= MAXDWORD; ++i)
    value = value * 10 + (commandLine[i] - L'0');
  *pid = value <= MAXDWORD ? static_cast<DWORD>(value) : 0;
  return true;
}

// The program name is cut off first, so a folder called "/autostart" or the like in the exe's path
// cannot set a switch. What remains is searched as plain, case-sensitive text, in any order.
// WatchedPid stays 0 without the watchdog switch.
ProcessSwitches ParseProcessSwitches(const std::wstring& commandLine) {
  const std::wstring arguments = commandLine.substr(ProgramNameEnd(commandLine));
  ProcessSwitches s;
  s.Watchdog = ParseWatchdogSwitch(arguments, &s.WatchedPid);
  s.NoSpawnWatchdog = arguments.find(kNoSpawnSwitch) != std::wstring::npos;
  s.AutoStart = arguments.find(L"/autostart") != std::wstring::npos;
  return s;
}

bool StartWinsock(WORD version) {
  WSADATA wsa;
  // WSAStartup returns its error directly; WSAGetLastError cannot be relied on before Winsock has
  // started.
  const int error = WSAStartup(version, &wsa);
  if (error == 0) return true;
  LogLine(LogTopic::Error, L"网络初始化失败 (错误码 %d%s)", error, ErrorWords(static_cast<unsigned long>(error)));
  return false;
}

void BuildProcessPaths(const std::wstring& exePath, AppSettingsRecord* s) {
  s->ExePath = exePath;
  size_t sep = exePath.find_last_of(L"\\/");
  // The separator stays on the folder, so the file names can be appended as they are:
  // C:\Apps\x.exe gives C:\Apps\.
  std::wstring dir = sep == std::wstring::npos ? exePath : exePath.substr(0, sep + 1);
  s->IniPath = dir + L"Tavix.ini";
  s->LogPath = dir + L"Tavix.log";
}

HWND CreateMainWindow(HINSTANCE instance, WNDPROC procedure) {
  WNDCLASSEXW wc = {sizeof(wc)};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = procedure;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), LR_DEFAULTSIZE));
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // A system colour used as a class brush is passed as its index plus one, since 0 would mean no
  // brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&wc)) return nullptr;
  // Made at the size it will have on the primary monitor, where a new window opens: a window
  // bigger than the screen would be cut to the screen first and then fitted, and another program
  // could see the first size.
  RECT size = {0, 0, MulDiv(960, CurrentDpi, 96), MulDiv(760, CurrentDpi, 96)};
  MONITORINFO mi = {sizeof(mi)};
  if (GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &mi)) {
    size = FitWindowRect(size, mi.rcWork, mi.rcMonitor, S(kTaskbarAllowance));
  }
  // WM_CREATE is handled inside this call, so OnCreate has already built the controls and loaded
  // the settings when the handle comes back.
  HWND hwnd = CreateWindowExW(0, kWindowClass, L"Tavix服务端 64-Bit Norvale出品", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                              CW_USEDEFAULT, CW_USEDEFAULT, size.right - size.left, size.bottom - size.top,
                              nullptr, nullptr, instance, nullptr);
  // The system chose the position, so a window of fitting size can still hang over an edge; this
  // moves it inside.
  if (hwnd) FitWindowToWorkArea(hwnd);
  return hwnd;
}

int WindowHeightLimit(const RECT& work, const RECT& monitor, int taskbarAllowance) {
  const int workH = work.bottom - work.top;
  // Any difference, even a taskbar at the side, means the taskbar is already accounted for. With
  // both rectangles 1080 high and an allowance of 40 the limit is 1040.
  if (!EqualRect(&work, &monitor)) return workH;
  return std::max(1, workH - taskbarAllowance);
}

RECT FitWindowRect(const RECT& window, const RECT& work, const RECT& monitor, int taskbarAllowance) {
  const int limit = WindowHeightLimit(work, monitor, taskbarAllowance);
  const int w = std::min<int>(window.right - window.left, work.right - work.left);
  const int h = std::min(static_cast<int>(window.bottom - window.top), limit);
  // Size is cut before position, which keeps each clamp's upper bound from falling below its lower
  // one. In a 1920 x 1040 work area on a 1080-high monitor, a 960 x 760 window at (1500, 500)
  // moves to (960, 280).
  const int left = std::clamp<int>(window.left, work.left, work.right - w);
  const int top = std::clamp<int>(window.top, work.top, work.top + limit - h);
  return {left, top, left + w, top + h};
}

bool WorkAreaOf(HWND hwnd, RECT* work, RECT* monitor) {
  MONITORINFO mi = {sizeof(mi)};
  // On failure neither rectangle is written.
  if (!GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &mi)) return false;
  *work = mi.rcWork;
  *monitor = mi.rcMonitor;
  return true;
}

void FitWindowToWorkArea(HWND hwnd) {
  RECT window, work, monitor;
  if (!GetWindowRect(hwnd, &window) || !WorkAreaOf(hwnd, &work, &monitor)) return;
  // The log list gives up the height (LayoutControls): the settings rows keep their places.
  RECT fit = FitWindowRect(window, work, monitor, S(kTaskbarAllowance));
  if (EqualRect(&fit, &window)) return;
  SetWindowPos(hwnd, nullptr, fit.left, fit.top, fit.right - fit.left, fit.bottom - fit.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
}
