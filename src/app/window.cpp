// MainWndProc: dispatches each message to a short handler; creation, close and destroy run in a fixed order.
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include "app/window.h"

#include "app/apply.h"
#include "app/binding.h"
#include "app/controls.h"
#include "app/devicelist.h"
#include "app/devicewatch.h"
#include "app/draw.h"
#include "app/facts.h"
#include "app/ftpspanel.h"
#include "app/health.h"
#include "app/ids.h"
#include "app/loglist.h"
#include "app/logpage.h"
#include "app/service_start.h"
#include "app/servicestop.h"
#include "app/startup.h"
#include "app/timers.h"
#include "app/tray.h"
#include "app/ui.h"
#include "cleanup/cleanup.h"
#include "ftp/server.h"
#include "guard/guard.h"
#include "guard/restart.h"
#include "log/format.h"
#include "log/log.h"
#include "settings/settings.h"

namespace {

// Process state (main thread): whether the password box shows its text; the message a
// (re)started Explorer broadcasts to every top-level window; the hook that renames the buttons
// of the one close question while it is on screen (a hook of this thread, called on it).
bool PasswordShown = false;
UINT TaskbarCreatedMessage = 0;
HHOOK CloseQuestionHook = nullptr;

LRESULT OnCreate(HWND hwnd) {
  MainWindow = hwnd;
  LogSetWindow(hwnd, WM_APP_LOG);
  CreateFonts();
  Gdi.BodyBrush.reset(CreateSolidBrush(RGB(243, 243, 243)));
  Gdi.HeaderBrush.reset(CreateSolidBrush(RGB(37, 37, 38)));
  Gdi.WhiteBrush.reset(CreateSolidBrush(RGB(255, 255, 255)));
  CreateControls(hwnd);
  CreateDeviceControls(hwnd);
  SetServerStatusHook(UpdateServerStatus);
  LoadSettings();
  if (AppSettings.PassUnreadable) LogLine(LogTopic::Error, L"%s", kPasswordUnreadableText);
  ApplyLogSettings();
  StartDeviceWatch();
  AppSettings.StartAtLogon = QueryStartAtLogon();
  ShowSettingsInControls();
  RefreshFtpsPanel();
  UpdateModeControls();
  LayoutControls();
  TaskbarCreatedMessage = RegisterWindowMessageW(L"TaskbarCreated");
  RefreshHealth();
  AddTrayIcon();
  SetTimer(hwnd, HealthTimerId, HealthTimerMs, nullptr);
  LogLine(L"Tavix 已启动");
  LogRestartReason(GetCommandLineW() ? GetCommandLineW() : L"");
  ArmAutoCleanTimer();
  if (AppSettings.AutoClean) {
    AppSettings.LastAutoCleanTick = GetTickCount64();
    LogLine(LogTopic::Cleanup, L"自动清图已启用，启动时执行一次");
    StartCleanupFromSettings();
  }
  ApplyWatchdog();
  const wchar_t* cmd = GetCommandLineW();
  if (AppSettings.AutoStartSrv || ParseProcessSwitches(cmd ? cmd : L"").AutoStart)
    PostMessageW(hwnd, WM_COMMAND, IdStart, 0);
  return 0;
}

void OnShowPassword() {
  PasswordShown = !PasswordShown;
  SendMessageW(Ui.PassEdit, EM_SETPASSWORDCHAR, PasswordShown ? 0 : 0x25CF, 0);
  InvalidateRect(Ui.PassEdit, nullptr, TRUE);
  SetWindowTextW(Ui.ShowPass, PasswordShown ? L"隐藏" : L"显示");
}

void OnBrowse(HWND hwnd) {
  BROWSEINFOW bi = {};
  bi.hwndOwner = hwnd;
  bi.lpszTitle = L"请选择图片保存路径";
  bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE pidl = SHBrowseForFolderW(&bi);
  if (!pidl) return;
  wchar_t path[MAX_PATH] = {};
  if (SHGetPathFromIDListW(pidl, path)) SetWindowTextW(Ui.PathEdit, path);
  CoTaskMemFree(pidl);
}

void OnClearLog() {
  ClearLogList(Ui.LogList);
  LogLine(L"日志已清空");
}

void Notice(const wchar_t* text) { MessageBoxW(MainWindow, text, L"提示", MB_OK | MB_ICONWARNING); }
void Failure(const wchar_t* text) { MessageBoxW(MainWindow, text, L"错误", MB_OK | MB_ICONERROR); }

void OnStart() {
  switch (StartFromWindow(ReadStartRequest())) {
    case StartOutcome::BadPort: Notice(L"端口号必须在 1-65535 之间"); break;
    case StartOutcome::NoPath: Notice(L"请设置保存路径"); break;
    case StartOutcome::PathNotCreated: Failure(L"保存路径无法创建"); break;
    case StartOutcome::PasswordUnreadable: Failure(kPasswordUnreadableText); break;
    case StartOutcome::PortInUse: Failure(FormatBounded(64, L"端口 %d 绑定失败，可能被占用", AppSettings.Port).c_str()); break;
    case StartOutcome::BadPasvPorts: Failure(L"Tavix.ini 中的 PasvPorts 无效，应为端口范围，如 50000-50100"); break;
    case StartOutcome::BadPasvAddress: Failure(L"Tavix.ini 中的 PasvAddress 无效，应为 IPv4 地址，如 203.0.113.7"); break;
    case StartOutcome::BadCertificate: Failure(L"加密证书无法使用，原因见日志"); break;
    case StartOutcome::NoListener:  // logged; nothing the user can do about it
    case StartOutcome::Started: break;
  }
}

LRESULT OnCommand(HWND hwnd, WPARAM wParam) {
  const int id = LOWORD(wParam);
  // The switches and mode buttons act through the binding table.
  if (OnSettingsCommand(id, HIWORD(wParam))) return 0;
  if (OnLogPageCommand(hwnd, id, HIWORD(wParam))) return 0;
  if (OnFtpsPanelCommand(hwnd, wParam)) return 0;
  switch (id) {
    case IdShowPass: OnShowPassword(); break;
    case IdBrowse: OnBrowse(hwnd); break;
    // A Start that lands while a stop is under way was made against a state that is gone.
    case IdStart:
      if (!StopUnderWay()) OnStart();
      break;
    case IdStop: BeginServiceStop(hwnd); break;
    case IdClearLog: OnClearLog(); break;
    default: break;
  }
  return 0;
}

void OnTimer(WPARAM id) {
  if (id == AutoCleanTimerId) OnAutoCleanTimer();
  else if (id == HeartbeatTimerId) HeartbeatTick();
  else if (id == LogListPaintTimerId) OnLogListPaintTimer(MainWindow);
  else if (id == HealthTimerId) {
    RefreshHealth();
    RefreshDeviceList();
  }
}

BOOL CALLBACK ApplyFontToChild(HWND child, LPARAM) {
  HFONT font = child == Ui.LogList ? Gdi.LogListFont.get() : Gdi.UiFont.get();
  SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  return TRUE;
}

void OnDpiChanged(HWND hwnd, WPARAM wParam, LPARAM lParam) {
  CurrentDpi = LOWORD(wParam);
  const RECT* r = reinterpret_cast<const RECT*>(lParam);
  SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top, SWP_NOZORDER | SWP_NOACTIVATE);
  FitWindowToWorkArea(hwnd);
  CreateFonts();
  EnumChildWindows(hwnd, ApplyFontToChild, 0);
  RemeasureLogList(Ui.LogList);
  LayoutControls();
  InvalidateRect(hwnd, nullptr, TRUE);
}

LRESULT CALLBACK RenameCloseButtons(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE && CloseQuestionHook) {
    HWND box = reinterpret_cast<HWND>(wParam);
    SetDlgItemTextW(box, IDYES, L"退出");
    SetDlgItemTextW(box, IDNO, L"最小化到托盘");
    SetDlgItemTextW(box, IDCANCEL, L"取消");
    UnhookWindowsHookEx(CloseQuestionHook);
    CloseQuestionHook = nullptr;
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

void HideOrMinimize(HWND hwnd) {
  // Without a tray icon a hidden window could not be brought back.
  ShowWindow(hwnd, TrayIconShown() ? SW_HIDE : SW_MINIMIZE);
}

// x from the caption, the system menu or Alt+F4 while cameras depend on the service: one question.
// The tray's exit comes this way too; a posted WM_CLOSE and the end of the session do not.
bool OnSysClose(HWND hwnd) {
  if (!ServerRunning.load()) return false;
  // Asked from the tray while the window is hidden, the box stands alone: a hidden owner
  // would hide it too.
  HWND owner = IsWindowVisible(hwnd) ? hwnd : nullptr;
  CloseQuestionHook = SetWindowsHookExW(WH_CBT, RenameCloseButtons, nullptr, GetCurrentThreadId());
  const int answer = MessageBoxW(owner, L"关闭后摄像机将无法上传图片。确定要退出 Tavix 吗？", L"Tavix",
                                 MB_YESNOCANCEL | MB_ICONWARNING | MB_DEFBUTTON3);
  if (CloseQuestionHook) {
    UnhookWindowsHookEx(CloseQuestionHook);
    CloseQuestionHook = nullptr;
  }
  if (answer == IDYES) PostMessageW(hwnd, WM_CLOSE, 0, 0);
  else if (answer == IDNO) HideOrMinimize(hwnd);
  return true;
}

// Windows logs off or shuts down: everything a close does, without a question; the watchdog is
// told to stand down like at any normal end. The process may be ended as soon as this returns,
// so the close's messages are pumped here until the run has ended, the window answering all along.
void OnEndSession(HWND hwnd, WPARAM ending) {
  if (!ending) return;
  LogLine(L"Windows 正在注销或关机，Tavix 退出");
  BeginClose(hwnd);
  MSG msg;
  while (IsWindow(hwnd)) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      // The quit belongs to the outer loop.
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// The end of the run: once, from WM_DESTROY or from the close's end, whichever comes first.
void OnDestroy() {
  // Process state (main thread).
  static bool ended = false;
  if (ended) return;
  ended = true;
  CommitWindowSettings();
  SaveDevicesNow();
  // After the service's stop line: a close, told apart from a stop and from a crash.
  LogFinalLine(L"Tavix 已退出");
  RemoveTrayIcon();
  // From here on a worker's LogLine must not post to a window that is going away.
  LogSetWindow(nullptr, 0);
  MainWindow = nullptr;
  SetServerStatusHook(nullptr);
  PostQuitMessage(0);
}

}  // namespace

LRESULT CALLBACK MainWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE: return OnCreate(hwnd);
    case WM_DESTROY: OnDestroy(); return 0;
    case WM_SIZE:
      if (wParam == SIZE_MINIMIZED) {
        if (TrayIconShown()) ShowWindow(hwnd, SW_HIDE);
      } else if (Ui.LogList) {
        LayoutControls();
        OnLogListShown(hwnd);
      }
      return 0;
    case WM_SHOWWINDOW:
      if (wParam) OnLogListShown(hwnd);
      break;
    case WM_PAINT: PaintHeader(hwnd); return 0;
    case WM_CLOSE: BeginClose(hwnd); return 0;
    case WM_APP_STOPPED:
      // The window is left to the process's end: under Wine a DestroyWindow of a shown
      // window waits about 2 s for an X window manager that may not be there.
      if (OnStopDone(hwnd)) OnDestroy();
      return 0;
    case WM_ERASEBKGND: PaintBackground(hwnd, reinterpret_cast<HDC>(wParam)); return 1;
    case WM_SETCURSOR:
      if (OnHeaderSetCursor(hwnd, lParam)) return TRUE;
      break;
    case WM_GETMINMAXINFO: {
      MINMAXINFO* mm = reinterpret_cast<MINMAXINFO*>(lParam);
      mm->ptMinTrackSize.x = S(800);
      mm->ptMinTrackSize.y = S(600);
      RECT work, monitor;
      if (WorkAreaOf(hwnd, &work, &monitor)) {
        const int limit = WindowHeightLimit(work, monitor, S(kTaskbarAllowance));
        if (mm->ptMinTrackSize.y > limit) mm->ptMinTrackSize.y = limit;
        if (mm->ptMinTrackSize.x > work.right - work.left) mm->ptMinTrackSize.x = work.right - work.left;
      }
      return 0;
    }
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE && OnSysClose(hwnd)) return 0;
      break;
    case WM_QUERYENDSESSION: return TRUE;
    case WM_ENDSESSION: OnEndSession(hwnd, wParam); return 0;
    case WM_DRAWITEM: {
      const DRAWITEMSTRUCT* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (DrawDeviceItem(item)) return TRUE;
      if (item->CtlType != ODT_BUTTON) break;
      DrawOwnerButton(item);
      return TRUE;
    }
    case WM_COMMAND: return OnCommand(hwnd, wParam);
    case WM_NOTIFY:
      if (OnDeviceNotify(reinterpret_cast<const NMHDR*>(lParam))) return 0;
      break;
    case WM_CONTEXTMENU:
      if (OnDeviceContextMenu(hwnd, reinterpret_cast<HWND>(wParam), lParam)) return 0;
      break;
    case WM_TIMER: OnTimer(wParam); return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
      return ControlColor(msg, reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_LBUTTONUP:
      if (OnHeaderClick(hwnd, lParam)) return 0;
      break;
    case WM_DPICHANGED: OnDpiChanged(hwnd, wParam, lParam); return 0;
    case WM_APP_LOG: OnLogMessage(hwnd); return 0;
    case WM_APP_TRAY: OnTrayCallback(hwnd, lParam); return 0;
    default:
      if (msg == TaskbarCreatedMessage && msg != 0) {
        ReaddTrayIcon();
        return 0;
      }
      break;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}
