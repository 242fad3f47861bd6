// Command-line switches, process paths and the main window's class.
#include "app/startup.h"

#include "app/ids.h"
#include "app/window.h"
#include "settings/settings.h"

bool ParseWatchdogSwitch(const std::wstring& commandLine, DWORD* pid) {
  static const wchar_t kSwitch[] = L"--watchdog ";
  size_t at = commandLine.find(kSwitch);
  if (at == std::wstring::npos) return false;
  *pid = static_cast<DWORD>(ParseLeadingInt(commandLine.substr(at + wcslen(kSwitch))));
  return true;
}

void BuildProcessPaths(const std::wstring& exePath, AppSettingsRecord* s) {
  s->ExePath = exePath;
  size_t sep = exePath.find_last_of(L"\\/");
  std::wstring dir = sep == std::wstring::npos ? exePath : exePath.substr(0, sep + 1);
  s->IniPath = dir + L"Tavix.ini";
  s->LogPath = dir + L"Tavix.log";
}

HWND CreateMainWindow(HINSTANCE instance) {
  WNDCLASSEXW wc = {sizeof(wc)};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = MainWndProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), LR_DEFAULTSIZE));
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&wc)) return nullptr;
  HWND hwnd = CreateWindowExW(0, kWindowClass, L"Tavix服务端 64-Bit Norvale出品", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                              CW_USEDEFAULT, CW_USEDEFAULT, MulDiv(820, CurrentDpi, 96), MulDiv(660, CurrentDpi, 96),
                              nullptr, nullptr, instance, nullptr);
  if (hwnd) FitWindowToWorkArea(hwnd);
  return hwnd;
}

bool WorkAreaOf(HWND hwnd, RECT* work, RECT* monitor) {
  MONITORINFO mi = {sizeof(mi)};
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
