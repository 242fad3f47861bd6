// The tray icon that keeps the program reachable while its window is hidden, its menu and the About box.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "app/tray.h"

#include "app/ids.h"
#include "app/ui.h"
#include "log/log.h"
#include "tavix_version.h"

namespace {

constexpr UINT kTrayIconUid = 1;

// Process state (main thread): whether the icon is in the tray; one icon per health state,
// resources 1 (running), 2 (attention) and 3 (stopped) of res/tavix.rc, each loaded once and
// shared with the system, never destroyed; the state and tip it shows.
bool TrayIconAdded = false;
HICON TrayIcons[3] = {};
HealthState TrayState = HealthState::Stopped;
std::wstring TrayTip = L"Tavix · 未启动";

HICON TrayIconFor(HealthState state) {
  const int index = state == HealthState::Normal ? 0 : state == HealthState::Attention ? 1 : 2;
  if (!TrayIcons[index]) {
    TrayIcons[index] = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(index + 1), IMAGE_ICON,
                                                     0, 0, LR_DEFAULTSIZE | LR_SHARED));
  }
  return TrayIcons[index];
}

NOTIFYICONDATAW TrayRecord(UINT flags) {
  NOTIFYICONDATAW nid = {};
  nid.cbSize = sizeof(nid);
  nid.hWnd = MainWindow;
  nid.uID = kTrayIconUid;
  nid.uFlags = flags;
  nid.uCallbackMessage = WM_APP_TRAY;
  nid.hIcon = TrayIconFor(TrayState);
  lstrcpynW(nid.szTip, TrayTip.c_str(), ARRAYSIZE(nid.szTip));
  return nid;
}

const wchar_t* const kAboutLines[] = {
    L"Tavix 服务端  v" TAVIX_VERSION_WIDE,
    L"Norvale 出品 · 作者：Tavix 开发组 · 联系：support@tavix.example.com",
    L"",
    L"轻量级 Windows FTP 服务器（64 位）",
    L"",
    L"功能：",
    L"  · FTP 服务（PASV/PORT、UTF-8 中文文件名）",
    L"  · 自动清图（按时间 / 按数目 / 按磁盘空间，可随时取消）",
    L"  · 运行日志（满 50MB 换新文件，历史按天数保留，可筛选、搜索）",
    L"  · 进程守护、开机自启、托盘后台运行",
    L"",
    L"© 2026 Norvale 保留所有权利",
};

void ShowAbout(HWND hwnd) {
  // Modal to the window only while it can be seen; a hidden owner would hide the box too.
  HWND owner = IsWindowVisible(hwnd) ? hwnd : nullptr;
  MessageBoxW(owner, AboutText().c_str(), L"关于 Tavix", MB_ICONINFORMATION);
}

void ShowTrayMenu(HWND hwnd) {
  POINT pt = {};
  GetCursorPos(&pt);
  HMENU menu = BuildTrayMenu(IsWindowVisible(hwnd) != FALSE);
  // Without the foreground the menu would not close on a click elsewhere.
  SetForegroundWindow(hwnd);
  const int chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, pt.x, pt.y, 0, hwnd, nullptr);
  DestroyMenu(menu);
  PostMessageW(hwnd, WM_NULL, 0, 0);
  switch (chosen) {
    case IdTrayToggle: ToggleMainWindow(hwnd); break;
    case IdTrayAbout: ShowAbout(hwnd); break;
    // The way the caption's x comes: the same question while the service runs.
    case IdTrayExit: PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0); break;
    default: break;
  }
}

}  // namespace

std::wstring AboutText() {
  std::wstring text = kAboutLines[0];
  for (size_t i = 1; i < ARRAYSIZE(kAboutLines); ++i) text += std::wstring(L"\n") + kAboutLines[i];
  return text;
}

HMENU BuildTrayMenu(bool windowVisible) {
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, IdTrayToggle, windowVisible ? L"隐藏主界面" : L"显示主界面");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, IdTrayAbout, L"关于 Tavix");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, IdTrayExit, L"退出");
  return menu;
}

void AddTrayIcon() {
  if (TrayIconAdded) return;
  NOTIFYICONDATAW nid = TrayRecord(NIF_MESSAGE | NIF_ICON | NIF_TIP);
  TrayIconAdded = Shell_NotifyIconW(NIM_ADD, &nid) != FALSE;
  LogLine(LogTopic::Tray, L"%s", TrayIconAdded ? L"托盘图标已创建" : L"托盘图标创建失败");
}

void ReaddTrayIcon() {
  // A taskbar that comes up after Tavix (started before Explorer) sends the same broadcast as
  // one that restarted: only an icon that was shown before is restored.
  const bool wasShown = TrayIconAdded;
  TrayIconAdded = false;
  NOTIFYICONDATAW nid = TrayRecord(NIF_MESSAGE | NIF_ICON | NIF_TIP);
  // A broadcast from a shell that kept its icons finds ours still there: NIM_ADD fails then.
  TrayIconAdded = Shell_NotifyIconW(NIM_ADD, &nid) != FALSE || Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
  const wchar_t* added = wasShown ? L"任务栏已重启，托盘图标已恢复" : L"托盘图标已创建";
  LogLine(LogTopic::Tray, L"%s", TrayIconAdded ? added : L"托盘图标创建失败");
}

bool TrayIconShown() { return TrayIconAdded; }

void ShowTrayHealth(HealthState state, const std::wstring& tip, const std::wstring& balloon) {
  if (state == TrayState && tip == TrayTip && balloon.empty()) return;
  TrayState = state;
  TrayTip = tip;
  if (!TrayIconAdded) return;
  NOTIFYICONDATAW nid = TrayRecord(NIF_ICON | NIF_TIP);
  if (!balloon.empty()) {
    nid.uFlags |= NIF_INFO;
    lstrcpynW(nid.szInfoTitle, L"Tavix", ARRAYSIZE(nid.szInfoTitle));
    lstrcpynW(nid.szInfo, balloon.c_str(), ARRAYSIZE(nid.szInfo));
    nid.dwInfoFlags = state == HealthState::Stopped ? NIIF_ERROR : NIIF_WARNING;
  }
  Shell_NotifyIconW(NIM_MODIFY, &nid);
}

void RemoveTrayIcon() {
  if (!TrayIconAdded) return;
  NOTIFYICONDATAW nid = {};
  nid.cbSize = sizeof(nid);
  nid.hWnd = MainWindow;
  nid.uID = kTrayIconUid;
  Shell_NotifyIconW(NIM_DELETE, &nid);
  TrayIconAdded = false;
}

void OnTrayCallback(HWND hwnd, LPARAM lParam) {
  switch (LOWORD(lParam)) {
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK: ToggleMainWindow(hwnd); break;
    case WM_RBUTTONUP: ShowTrayMenu(hwnd); break;
    default: break;
  }
}

void ToggleMainWindow(HWND hwnd) {
  if (IsWindowVisible(hwnd)) {
    ShowWindow(hwnd, SW_HIDE);
    return;
  }
  ShowWindow(hwnd, SW_SHOW);
  ShowWindow(hwnd, SW_RESTORE);
  SetForegroundWindow(hwnd);
}
