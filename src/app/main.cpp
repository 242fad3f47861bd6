// Process entry: watchdog mode or the normal program with its window and message loop.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include "app/dpi.h"
#include "app/instance.h"
#include "app/startup.h"
#include "app/ui.h"
#include "app/window.h"
#include "ftp/server.h"
#include "guard/guard.h"
#include "log/log.h"
#include "settings/settings.h"

namespace {

// Everything the window and the server need before the window is made; false when the
// program cannot run (the reason is logged).
bool StartProcessServices() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  BuildProcessPaths(exe, &AppSettings);
  LogSetPath(AppSettings.LogPath);

  if (!StartWinsock()) return false;

  INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_STANDARD_CLASSES | ICC_UPDOWN_CLASS | ICC_TAB_CLASSES};
  InitCommonControlsEx(&icc);
  return true;
}

void EndProcessServices() {
  LogShutdown();
  WSACleanup();
  CoUninitialize();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
  const wchar_t* raw = GetCommandLineW();
  std::wstring commandLine = raw ? raw : L"";

  const ProcessSwitches switches = ParseProcessSwitches(commandLine);
  if (switches.Watchdog) return WatchdogMain(switches.WatchedPid);

  AppSettings.NoSpawnWatchdog = switches.NoSpawnWatchdog;
  // Only a watchdog adds that switch, and a restart by it is never refused.
  if (!ClaimSingleInstance(AppSettings.NoSpawnWatchdog)) return 0;

  const DpiFunctions dpi = LookUpDpiFunctions();
  MakeProcessDpiAware(dpi);
  CurrentDpi = StartDpi(dpi);
  if (!StartProcessServices()) {
    // Without Winsock there is no server to run, and nothing else is worth a window.
    MessageBoxW(nullptr, L"网络初始化失败，程序无法启动", L"错误", MB_OK | MB_ICONERROR);
    EndProcessServices();
    return 1;
  }

  HWND window = CreateMainWindow(instance, MainWndProc);
  if (!window) {
    // Nothing can be shown without the window; end the way a normal run ends.
    EndProcessServices();
    return 1;
  }
  ShowWindow(window, showCommand);
  UpdateWindow(window);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }

  DeleteUiResources();
  EndProcessServices();
  return 0;
}
