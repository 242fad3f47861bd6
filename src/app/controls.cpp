// The window's child controls: creation in table order, fonts, layout and the small helpers.
#include <windows.h>
#include <commctrl.h>

#include "app/controls.h"

#include "app/binding.h"
#include "app/devicelist.h"
#include "app/draw.h"
#include "app/facts.h"
#include "app/ftpspanel.h"
#include "app/ids.h"
#include "app/logpage.h"
#include "app/ui.h"
#include "ftp/server.h"
#include "log/format.h"
#include "settings/settings.h"

namespace {

// The negative height asks for a character height instead of a cell height. Points become pixels
// at the current DPI: 9 points at 96 DPI is 9 * 96 / 72 = 12, passed as -12. The font does not
// follow a later DPI change.
HFONT MakeFont(const wchar_t* face, int points, int weight, DWORD pitch) {
  return CreateFontW(-MulDiv(points, CurrentDpi, 72), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, pitch, face);
}

// The 10 by 10 size is a placeholder until LayoutControls runs. A child window takes its id
// through the menu argument. The font handle is sent once, here, so CreateFonts has to run before
// any control is made.
HWND MakeChild(HWND parent, const wchar_t* cls, const wchar_t* text, int id, DWORD style, DWORD exStyle = 0) {
  HWND h = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  HFONT font = id == IdLogList ? Gdi.LogListFont.get() : Gdi.UiFont.get();
  SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  return h;
}

HWND MakeLabel(HWND parent, const wchar_t* text, int id = -1) { return MakeChild(parent, L"STATIC", text, id, 0); }

// The primary flag travels with the button in its user data, and the hover procedure is attached
// here, so an owner-drawn button made through MakeChild directly has neither.
HWND MakePushButton(HWND parent, const wchar_t* text, int id, bool primary, DWORD extra = 0) {
  HWND h = MakeChild(parent, L"BUTTON", text, id, BS_OWNERDRAW | extra);
  SetWindowLongPtrW(h, GWLP_USERDATA, primary ? 1 : 0);
  SetWindowSubclass(h, ButtonHoverProc, 1, 0);
  return h;
}

// The labelled settings rows; Start and Stop sit in the row after them, and the log below that.
constexpr int kSettingRows = 10;

// The boxes show these until the creation handler shows the loaded settings.
const AppSettingsRecord kDefaults;

// A null handle is skipped, so a layout pass may run before the later controls exist.
void Place(HWND h, int x, int y, int w, int hgt) {
  if (h) MoveWindow(h, x, y, w, hgt, TRUE);
}

}  // namespace

// A control keeps the handle it was given by WM_SETFONT. After a second call here, existing
// controls must be sent the new fonts, or they go on using handles that were replaced.
void CreateFonts() {
  Gdi.UiFont.reset(MakeFont(L"Microsoft YaHei UI", 9, 400, DEFAULT_PITCH));
  Gdi.LogListFont.reset(MakeFont(L"Consolas", 9, 400, FIXED_PITCH));
  Gdi.TitleFont.reset(MakeFont(L"Microsoft YaHei UI", 10, 700, DEFAULT_PITCH));
  Gdi.TaglineFont.reset(MakeFont(L"Microsoft YaHei UI", 15, 700, DEFAULT_PITCH));
  Gdi.LinkFont.reset(MakeFont(L"Microsoft YaHei UI", 10, 400, DEFAULT_PITCH));
}

// Creation order is also sibling order, which dialog-style Tab movement and radio groups follow,
// so moving a line here changes behaviour as well as looks. The boxes start with the values of
// kDefaults, and the last step places everything, which takes effect only if MainWindow is already
// set.
void CreateControls(HWND parent) {
  const DWORD kEdit = WS_BORDER | ES_AUTOHSCROLL;
  Ui.PortLabel = MakeLabel(parent, L"服务端口：");
  // ES_NUMBER blocks typed non-digits only; pasted text can still hold anything, so the text has
  // to be checked when it is read.
  Ui.PortEdit = MakeChild(parent, L"EDIT", L"", IdPortEdit, kEdit | ES_NUMBER);
  Ui.PortUpDown = AttachBoundUpDown(parent, IdPortEdit);
  SetIntText(Ui.PortEdit, kDefaults.Port);
  Ui.UserLabel = MakeLabel(parent, L"用户名：");
  Ui.UserEdit = MakeChild(parent, L"EDIT", L"", IdUserEdit, kEdit);
  Ui.PassLabel = MakeLabel(parent, L"密码：");
  Ui.PassEdit = MakeChild(parent, L"EDIT", L"", IdPassEdit, kEdit | ES_PASSWORD);
  Ui.ShowPass = MakePushButton(parent, L"显示", IdShowPass, false);
  Ui.PathLabel = MakeLabel(parent, L"保存路径：");
  Ui.PathEdit = MakeChild(parent, L"EDIT", L"", IdPathEdit, kEdit);
  Ui.Browse = MakePushButton(parent, L"...", IdBrowse, false);
  Ui.ModeLabel = MakeLabel(parent, L"清图模式");
  const CleanupModeRow& byAge = CleanupModeInfo(CleanupMode::ByAge);
  // WS_GROUP opens the radio group, and the two buttons after it carry no such style. The three
  // must stay consecutive so that checking one clears the other two.
  Ui.ModeAge = MakeChild(parent, L"BUTTON", byAge.name, IdModeAge, WS_GROUP | BS_AUTORADIOBUTTON);
  Ui.ModeCount =
      MakeChild(parent, L"BUTTON", CleanupModeInfo(CleanupMode::ByCount).name, IdModeCount, BS_AUTORADIOBUTTON);
  Ui.ModeDisk = MakeChild(parent, L"BUTTON", CleanupModeInfo(CleanupMode::ByDisk).name, IdModeDisk, BS_AUTORADIOBUTTON);
  Ui.ParamLabel = MakeLabel(parent, byAge.paramLabel, IdParamLabel);
  Ui.RetentionEdit = MakeChild(parent, L"EDIT", L"", IdRetentionEdit, kEdit | ES_NUMBER);
  Ui.RetentionUpDown = AttachBoundUpDown(parent, IdRetentionEdit);
  SetIntText(Ui.RetentionEdit, kDefaults.RetTime);
  Ui.UnitLabel = MakeLabel(parent, byAge.unitLabel, IdUnitLabel);
  Ui.DiskFreeLabel = MakeLabel(parent, L"剩余低于(GB)：", 0);
  Ui.DiskFreeEdit = MakeChild(parent, L"EDIT", L"", IdDiskFreeEdit, kEdit | ES_NUMBER);
  SetIntText(Ui.DiskFreeEdit, kDefaults.DiskFreeG);
  Ui.DiskDaysLabel = MakeLabel(parent, L"保留最近(天)：", 0);
  Ui.DiskDaysEdit = MakeChild(parent, L"EDIT", L"", IdDiskDaysEdit, kEdit | ES_NUMBER);
  SetIntText(Ui.DiskDaysEdit, kDefaults.DiskDays);
  // The disk boxes share a row with the retention box, and the by-age labels are the ones shown
  // first, so the disk set starts hidden.
  for (HWND h : {Ui.DiskFreeLabel, Ui.DiskFreeEdit, Ui.DiskDaysLabel, Ui.DiskDaysEdit}) ShowWindow(h, SW_HIDE);
  Ui.AutoCleanLabel = MakeLabel(parent, L"自动清图：");
  Ui.AutoCleanSwitch = MakeChild(parent, L"BUTTON", L"", IdAutoCleanSwitch, WS_TABSTOP | BS_OWNERDRAW);
  Ui.AutoStartLabel = MakeLabel(parent, L"启动即开服：", IdAutoStartLabel);
  Ui.AutoStartSwitch = MakeChild(parent, L"BUTTON", L"", IdAutoStartSwitch, WS_TABSTOP | BS_OWNERDRAW);
  Ui.Start = MakePushButton(parent, L"启动", IdStart, true);
  Ui.Stop = MakePushButton(parent, L"停止", IdStop, false);
  Ui.LogonLabel = MakeLabel(parent, L"开机自启：", IdLogonLabel);
  Ui.LogonSwitch = MakeChild(parent, L"BUTTON", L"", IdLogonSwitch, WS_TABSTOP | BS_OWNERDRAW);
  Ui.WatchdogLabel = MakeLabel(parent, L"进程守护：", IdWatchdogLabel);
  Ui.WatchdogSwitch = MakeChild(parent, L"BUTTON", L"", IdWatchdogSwitch, WS_TABSTOP | BS_OWNERDRAW);
  Ui.Status = MakeChild(parent, L"STATIC", L"● 未启动", IdStatus, SS_RIGHT);
  // An unthemed group box paints only its frame; transparent, it leaves its inside to the
  // parent's background instead of to whatever the screen held (WS_CLIPCHILDREN). It clips its
  // siblings so that its late, transparent paint does not cover the tab strip on its top edge.
  Ui.LogGroup = MakeChild(parent, L"BUTTON", L"运行日志", IdLogGroup, BS_GROUPBOX | WS_CLIPSIBLINGS, WS_EX_TRANSPARENT);
  // LBS_NOINTEGRALHEIGHT keeps the height the layout gives; without it the list would shrink to
  // whole rows and leave a gap above the button below.
  Ui.LogList = MakeChild(parent, L"LISTBOX", nullptr, IdLogList, WS_BORDER | WS_VSCROLL | WS_HSCROLL | LBS_NOINTEGRALHEIGHT);
  Ui.ClearLog = MakePushButton(parent, L"清空日志", IdClearLog, false);
  CreateLogPageControls(parent);
  Ui.Facts = MakeChild(parent, L"STATIC", L"", IdFacts, SS_LEFT | SS_NOPREFIX);
  CreateFtpsPanel(parent);
  // No server runs yet, so Stop starts disabled. UpdateServerStatus switches the pair from then
  // on.
  EnableWindow(Ui.Stop, FALSE);
  LayoutControls();
}

// Everything is derived from the client size. At 96 DPI the group starts at 56 + 10 * 30 + 38 =
// 394. A client area of 800 by 600 gives gw 776 and gh 196, so the group is (12, 394, 788, 590),
// the list (20, 442, 780, 552) and the clear button (702, 558, 780, 580).
LogLayout ComputeLogLayout(int clientW, int clientH) {
  LogLayout l;
  int top = S(56) + kSettingRows * S(30) + S(38);
  int gw = clientW - 2 * S(12);
  // Below these minimums the group runs past the window's edge instead of collapsing. At the
  // smallest height of 120 the list still gets 34 pixels at 96 DPI: from 442 to 394 + 18 + 120 -
  // 56 = 476.
  if (gw < S(260)) gw = S(260);
  int gh = clientH - top - S(10);
  if (gh < S(120)) gh = S(120);
  l.Group = {S(12), top, S(12) + gw, top + gh};
  // The filter row sits over the list, inside the group.
  l.List = {S(12) + S(8), top + S(48), S(12) + S(8) + gw - S(16), top + S(18) + gh - S(56)};
  l.Clear = {S(12) + gw - S(86), top + gh - S(32), S(12) + gw - S(86) + S(78), top + gh - S(32) + S(22)};
  // The status text hangs on the real client width, not on gw, so the minimum group width does not
  // push it out of view.
  l.Status = {clientW - S(128), S(9), clientW - S(128) + S(120), S(9) + S(24)};
  return l;
}

void LayoutControls() {
  HWND main = MainWindow;
  // Size messages can arrive before the controls exist. The log list is made after all the
  // settings rows, so its handle shows that those are there.
  if (!main || !Ui.LogList) return;
  RECT rc;
  GetClientRect(main, &rc);
  auto rowY = [](int k) { return S(56) + k * S(30); };
  const int lx = S(20), lw = S(92), fx = S(112), rh = S(22);
  // Array order is row order from top to bottom. The fixed y positions below count the same rows,
  // so a label inserted in the middle means renumbering the rowY calls after it.
  const HWND labels[] = {Ui.PortLabel,      Ui.UserLabel,      Ui.PassLabel,  Ui.PathLabel,     Ui.ModeLabel,
                         Ui.ParamLabel,     Ui.AutoCleanLabel, Ui.AutoStartLabel, Ui.LogonLabel, Ui.WatchdogLabel};
  static_assert(sizeof(labels) / sizeof(labels[0]) == kSettingRows, "one label per settings row");
  for (int k = 0; k < kSettingRows; ++k) Place(labels[k], lx, rowY(k), lw, rh);
  Place(Ui.PortEdit, fx, rowY(0), S(104), rh);
  Place(Ui.UserEdit, fx, rowY(1), S(168), rh);
  Place(Ui.PassEdit, fx, rowY(2), S(132), rh);
  Place(Ui.ShowPass, fx + S(136), rowY(2), S(44), rh);
  Place(Ui.PathEdit, fx, rowY(3), S(264), rh);
  Place(Ui.Browse, fx + S(268), rowY(3), S(32), rh);
  Place(Ui.ModeAge, fx, rowY(4), S(100), rh);
  Place(Ui.ModeCount, fx + S(104), rowY(4), S(100), rh);
  Place(Ui.ModeDisk, fx + S(208), rowY(4), S(112), rh);
  // Row 5 holds two sets of controls on the same spot: retention box and unit, or the two disk
  // labels and boxes. Both sets are placed on each pass; which one is seen depends on visibility
  // alone.
  Place(Ui.RetentionEdit, fx, rowY(5), S(76), rh);
  Place(Ui.UnitLabel, fx + S(84), rowY(5), S(28), rh);
  Place(Ui.DiskFreeLabel, fx, rowY(5), S(120), rh);
  Place(Ui.DiskFreeEdit, fx + S(122), rowY(5), S(60), rh);
  Place(Ui.DiskDaysLabel, fx + S(190), rowY(5), S(80), rh);
  Place(Ui.DiskDaysEdit, fx + S(272), rowY(5), S(60), rh);
  Place(Ui.AutoCleanSwitch, fx, rowY(6), S(112), rh);
  Place(Ui.AutoStartSwitch, fx, rowY(7), S(112), rh);
  Place(Ui.LogonSwitch, fx, rowY(8), S(112), rh);
  Place(Ui.WatchdogSwitch, fx, rowY(9), S(112), rh);
  // Index 10 is the row after the settings: at 96 DPI it starts at 356 and ends at 382, leaving 12
  // pixels before the log group at 394.
  Place(Ui.Start, fx, rowY(kSettingRows), S(72), S(26));
  Place(Ui.Stop, fx + S(78), rowY(kSettingRows), S(72), S(26));
  LogLayout l = ComputeLogLayout(rc.right, rc.bottom);
  auto placeRect = [](HWND h, const RECT& r) { Place(h, r.left, r.top, r.right - r.left, r.bottom - r.top); };
  placeRect(Ui.Status, l.Status);
  placeRect(Ui.LogGroup, l.Group);
  placeRect(Ui.LogList, l.List);
  placeRect(Ui.ClearLog, l.Clear);
  LayoutLogPage(l);
  LayoutDeviceControls(l);
  placeRect(Ui.Facts, FactsRect(rc.right));
  LayoutFtpsPanel(rc.right);
  // An up-down with an alignment style lines up with its edit when the buddy is set, not when the
  // edit moves. Setting it again must therefore come after the boxes are placed, or the arrows
  // stay at the old spot.
  SendMessageW(Ui.PortUpDown, UDM_SETBUDDY, reinterpret_cast<WPARAM>(Ui.PortEdit), 0);
  SendMessageW(Ui.RetentionUpDown, UDM_SETBUDDY, reinterpret_cast<WPARAM>(Ui.RetentionEdit), 0);
}

// Start and Stop are always opposite here. The port in the text is the number in the box at the
// moment of the call, so the box should hold the port in use when this runs.
void UpdateServerStatus(bool running) {
  EnableWindow(Ui.Start, running ? FALSE : TRUE);
  EnableWindow(Ui.Stop, running ? TRUE : FALSE);
  std::wstring text = running ? FormatBounded(64, L"● 运行中 · 端口 %d", GetIntText(Ui.PortEdit)) : L"● 未启动";
  SetWindowTextW(Ui.Status, text.c_str());
  InvalidateRect(Ui.Status, nullptr, TRUE);
  RefreshHealth();
  RefreshFtpsPanel();
}
