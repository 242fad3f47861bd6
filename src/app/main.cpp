// Process entry: watchdog mode or the normal program with its window and message loop.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include "app/dpi.h"
#include "app/instance.h"
#include "app/startup.h"
#include "app/window.h"
#include "ftp/server.h"
#include "guard/guard.h"
#include "log/log.h"
#include "settings/settings.h"

namespace {

// Everything the window and the server need before the window is made.
void StartProcessServices() {
  ClientListInit();
  LogInit();
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  BuildProcessPaths(exe, &AppSettings);
  LogSetPath(AppSettings.LogPath);

  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);

  INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_STANDARD_CLASSES | ICC_UPDOWN_CLASS};
  InitCommonControlsEx(&icc);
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

  DWORD watchedPid = 0;
  if (ParseWatchdogSwitch(commandLine, &watchedPid)) return WatchdogMain(watchedPid);

  AppSettings.NoSpawnWatchdog = commandLine.find(L"--no-spawn-watchdog") != std::wstring::npos;
  // Only a watchdog adds that switch, and a restart by it is never refused.
  if (!ClaimSingleInstance(AppSettings.NoSpawnWatchdog)) return 0;

  const DpiFunctions dpi = LookUpDpiFunctions();
  MakeProcessDpiAware(dpi);
  CurrentDpi = StartDpi(dpi);
  StartProcessServices();

  HWND window = CreateMainWindow(instance);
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
