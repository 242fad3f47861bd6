// The device list page of the log area. The rows come from the last evaluation on the health
// timer; the list is rebuilt only when a row's text changed, keeping the selection and scroll.
#include "app/devicelist.h"

#include <commctrl.h>

#include <algorithm>
#include <vector>

#include "app/ids.h"
#include "app/logpage.h"
#include "ftp/admission.h"
#include "ftp/devicerecord.h"
#include "log/format.h"
#include "log/log.h"

namespace {

// Process state (main thread): the page's controls, the row being renamed, and the rows listed
// with the texts they were listed with.
HWND Tabs = nullptr, Header = nullptr, List = nullptr, NameEdit = nullptr;
// These are references to heap objects that are never deleted, so no destructor runs at exit while
// a late message may still use them. The device being renamed is held by key, not by row number.
DeviceKey& Editing = *new DeviceKey;
// ListedTexts and Listed run in parallel: index i in both is row i of the list box, and DrawRow
// reads the two with one index.
std::vector<std::wstring>& ListedTexts = *new std::vector<std::wstring>;
std::vector<DeviceView>& Listed = *new std::vector<DeviceView>;

constexpr COLORREF kNormal = RGB(16, 124, 16), kQuiet = RGB(200, 110, 0), kFailing = RGB(200, 30, 30),
                   kMuted = RGB(110, 110, 110), kText = RGB(32, 32, 32), kBar = RGB(70, 130, 200),
                   kEmptyHour = RGB(225, 225, 225), kSelected = RGB(220, 234, 250);

// Column starts and widths at 96 DPI; the strip takes what is left.
struct Column {
  const wchar_t* Title;
  int X, W;
};
// "加密" holds "是", "否", "部分" or "—": two characters and room.
const Column kColumns[] = {{L"设备", 6, 150}, {L"名称", 156, 96}, {L"状态", 252, 104}, {L"最近上传", 356, 72},
                           {L"今日上传 / 失败", 428, 104}, {L"加密", 532, 44}, {L"24 小时（每小时上传数）", 576, 220}};
// The index of the last column in kColumns. DrawRow and StartRename also use column numbers
// directly, so a new column means changing those as well.
constexpr int kStripColumn = 6;

// The values must not be zero, because TrackPopupMenu returns 0 when the menu is dismissed.
enum MenuId : int {
  IdMenuRename = 1201,
  IdMenuAuto,
  IdMenu30Min,
  IdMenu1Hour,
  IdMenu2Hours,
  IdMenu8Hours,
  IdMenuNever,
  IdMenuLift,
  IdMenuRemove,
};

// There is no default label, so a compiler can warn about a state added later; until it gets a
// case it is drawn in the normal colour.
COLORREF StateColor(DeviceState s) {
  switch (s) {
    case DeviceState::Quiet: return kQuiet;
    case DeviceState::Failing:
    case DeviceState::Blocked: return kFailing;
    case DeviceState::Muted: return kMuted;
    case DeviceState::Normal: break;
  }
  return kNormal;
}

// Times are local seconds counted from 1601, the FILETIME epoch, so multiplying by ten million
// gives FILETIME units, and no time zone step follows. Zero means no time and shows a dash. A
// second count of 45296 within today gives 12:34:56; any other day, past or coming, gives month,
// day, hour and minute.
std::wstring Clock(uint64_t sec, uint64_t nowSec) {
  if (sec == 0) return L"—";
  const uint64_t s = sec % 86400;
  if (sec / 86400 != nowSec / 86400) {
    FILETIME ft{static_cast<DWORD>(sec * 10000000ull), static_cast<DWORD>(sec * 10000000ull >> 32)};
    SYSTEMTIME t{};
    FileTimeToSystemTime(&ft, &t);
    return FormatBounded(32, L"%02d-%02d %02d:%02d", t.wMonth, t.wDay, t.wHour, t.wMinute);
  }
  return FormatBounded(32, L"%02d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                       static_cast<int>(s % 60));
}

// Undoes the joining in DeviceRowText. Empty fields are kept, so positions stay fixed: two tabs in
// a row yield an empty string between them, and an empty text yields one empty field. The values
// themselves must hold no tab.
std::vector<std::wstring> Fields(const std::wstring& text) {
  std::vector<std::wstring> out;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(L'\t', start);
    out.push_back(text.substr(start, at == std::wstring::npos ? std::wstring::npos : at - start));
    if (at == std::wstring::npos) return out;
    start = at + 1;
  }
}

// Scales the column table to the current DPI and keeps a gap of 4 on the right. At 96 DPI column 1
// runs from 156 to 156 + 96 - 4 = 248, measured from the row's left edge.
RECT Cell(const RECT& row, int column) {
  const Column& c = kColumns[column];
  RECT r = {row.left + S(c.X), row.top, row.left + S(c.X + c.W) - S(4), row.bottom};
  if (column == kStripColumn) r.right = row.right - S(4);
  return r;
}

void Text(HDC dc, const RECT& r, const std::wstring& s, COLORREF color) {
  SetTextColor(dc, color);
  RECT box = r;
  DrawTextW(dc, s.c_str(), static_cast<int>(s.size()), &box, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
}

// The counts arrive as comma-separated text such as "0,3,12". wcstoul stops at each comma, and
// hours beyond kDeviceHours are ignored. Bars are scaled to the busiest hour of this device, so
// heights cannot be compared between rows.
void DrawStrip(HDC dc, const RECT& cell, const std::wstring& counts) {
  std::vector<unsigned> hours;
  size_t start = 0;
  while (start <= counts.size() && hours.size() < kDeviceHours) {
    hours.push_back(static_cast<unsigned>(wcstoul(counts.c_str() + start, nullptr, 10)));
    const size_t comma = counts.find(L',', start);
    if (comma == std::wstring::npos) break;
    start = comma + 1;
  }
  const unsigned busiest = hours.empty() ? 0 : *std::max_element(hours.begin(), hours.end());
  // Each hour gets an equal share of the cell, at most S(8) and at least 2 pixels: one is left
  // blank as the gap, so one is still there for the bar.
  const int step = std::max(2, std::min(S(8), static_cast<int>((cell.right - cell.left) / kDeviceHours)));
  const int full = (cell.bottom - cell.top) - S(6);
  for (size_t i = 0; i < hours.size(); ++i) {
    const int x = cell.left + static_cast<int>(i) * step;
    const int h = StripBarHeight(hours[i], busiest, full);
    // A line one pixel high is drawn for each hour first, so hours without uploads remain visible
    // as places on the strip.
    RECT base = {x, cell.bottom - S(3) - 1, x + step - 1, cell.bottom - S(3)};
    SetBkColor(dc, kEmptyHour);
    // With ETO_OPAQUE and no text this call just fills the rectangle with the background colour,
    // which saves creating a brush.
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &base, nullptr, 0, nullptr);
    if (h == 0) continue;
    RECT bar = {x, cell.bottom - S(3) - h, x + step - 1, cell.bottom - S(3)};
    SetBkColor(dc, kBar);
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &bar, nullptr, 0, nullptr);
  }
}

void DrawHeader(const DRAWITEMSTRUCT* item) {
  HDC dc = item->hDC;
  FillRect(dc, &item->rcItem, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  SetBkMode(dc, TRANSPARENT);
  // The device context belongs to the caller, so its former font is put back before returning.
  HGDIOBJ old = SelectObject(dc, Gdi.UiFont.get());
  for (int c = 0; c < static_cast<int>(sizeof(kColumns) / sizeof(kColumns[0])); ++c)
    Text(dc, Cell(item->rcItem, c), kColumns[c].Title, kMuted);
  SelectObject(dc, old);
}

// The background is painted before the index check because an empty list box can ask for item -1,
// to show focus, and that must still leave a clean area.
void DrawRow(const DRAWITEMSTRUCT* item) {
  HDC dc = item->hDC;
  const RECT& r = item->rcItem;
  SetBkColor(dc, (item->itemState & ODS_SELECTED) ? kSelected : RGB(255, 255, 255));
  ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
  if (item->itemID == static_cast<UINT>(-1) || item->itemID >= Listed.size()) return;
  const DeviceView& v = Listed[item->itemID];
  const std::vector<std::wstring> f = Fields(ListedTexts[item->itemID]);
  // DeviceRowText writes nine fields: the two key parts, name, state, last upload, uploads today,
  // failures today, encryption and the strip. The indexes below rely on that order.
  if (f.size() < 9) return;
  SetBkMode(dc, TRANSPARENT);
  Text(dc, Cell(r, 0), f[1].empty() ? f[0] : f[0] + L"  " + f[1], kText);
  Text(dc, Cell(r, 1), f[2], kText);
  std::wstring state = f[3];
  // The end of a block is worked out while painting and is not part of the row text: 90000 ms left
  // means now plus 90 seconds. The text therefore does not change, and the list is not rebuilt,
  // just because the time left shrinks.
  if (v.State == DeviceState::Blocked) state += L" 至 " + Clock(LocalNowSec() + v.BlockedMsLeft / 1000, LocalNowSec());
  else if (v.State == DeviceState::Failing) state += std::wstring(L"·") + DeviceFailureText(v.Row.LastReason);
  Text(dc, Cell(r, 2), state, StateColor(v.State));
  Text(dc, Cell(r, 3), f[4], kText);
  Text(dc, Cell(r, 4), f[5] + L" / " + f[6], f[6] == L"0" ? kText : kFailing);
  Text(dc, Cell(r, 5), f[7], f[7] == L"是" ? kNormal : kText);
  RECT strip = Cell(r, kStripColumn);
  DrawStrip(dc, strip, f[8]);
}

// Returns the row a context menu is for, or -1, and puts the menu's screen position in `at`. The
// coordinates are cast through short because they are negative on a monitor left of or above the
// main one.
int SelectedRow(HWND list, LPARAM lParam, POINT* at) {
  POINT pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  // An lParam of -1 means the menu was opened from the keyboard. There is no pointer position
  // then, so the selected row is used and the menu opens just below it.
  if (lParam == -1) {
    const LRESULT sel = SendMessageW(list, LB_GETCURSEL, 0, 0);
    RECT r{};
    if (sel < 0 || SendMessageW(list, LB_GETITEMRECT, sel, reinterpret_cast<LPARAM>(&r)) == LB_ERR) return -1;
    pt = {r.left + S(20), r.bottom};
    ClientToScreen(list, &pt);
    *at = pt;
    return static_cast<int>(sel);
  }
  *at = pt;
  POINT client = pt;
  ScreenToClient(list, &client);
  const LRESULT hit = SendMessageW(list, LB_ITEMFROMPOINT, 0, MAKELPARAM(client.x, client.y));
  // A nonzero high word means the point is outside the list's client area, for instance on its
  // scroll bar.
  if (HIWORD(hit) != 0) return -1;
  // A right click does not select by itself; doing it here makes the highlighted row the one the
  // menu acts on.
  SendMessageW(list, LB_SETCURSEL, LOWORD(hit), 0);
  return LOWORD(hit);
}

void EndRename(bool keep) {
  if (!NameEdit) return;
  HWND edit = NameEdit;
  // Cleared before the window is destroyed: destroying a focused edit sends WM_KILLFOCUS, and
  // NameEditProc would otherwise end the same rename a second time.
  NameEdit = nullptr;
  if (keep) {
    wchar_t buf[64] = {};
    GetWindowTextW(edit, buf, 64);
    if (RenameDevice(Editing, buf)) LogLine(LogTopic::Device, L"%s%s%s 命名为 %s", Editing.first.c_str(),
                                            Editing.second.empty() ? L"" : L" ", Editing.second.c_str(), buf);
  }
  DestroyWindow(edit);
}

LRESULT CALLBACK NameEditProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  // Claims Enter and Esc from dialog key handling, so that they arrive as WM_KEYDOWN below.
  if (msg == WM_GETDLGCODE) return DLGC_WANTALLKEYS;
  if (msg == WM_KEYDOWN && (wParam == VK_RETURN || wParam == VK_ESCAPE)) {
    EndRename(wParam == VK_RETURN);
    return 0;
  }
  // Clicking elsewhere keeps the typed name; of the ways handled in this procedure, Esc alone
  // drops it.
  if (msg == WM_KILLFOCUS && NameEdit == h) {
    EndRename(true);
    return 0;
  }
  return DefSubclassProc(h, msg, wParam, lParam);
}

// `row` must be a valid index into Listed. The edit is a child of the list box because
// LB_GETITEMRECT gives list coordinates. While it is open RefreshDeviceList does nothing, so the
// rows do not change under it.
void StartRename(int row) {
  EndRename(false);
  RECT r{};
  SendMessageW(List, LB_GETITEMRECT, row, reinterpret_cast<LPARAM>(&r));
  const RECT cell = Cell(r, 1);
  Editing = Listed[row].Key;
  NameEdit = CreateWindowExW(0, L"EDIT", Listed[row].Row.Name.c_str(), WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL,
                             cell.left, cell.top, S(kColumns[1].W), cell.bottom - cell.top, List, nullptr, nullptr, nullptr);
  SendMessageW(NameEdit, WM_SETFONT, reinterpret_cast<WPARAM>(Gdi.UiFont.get()), TRUE);
  // 31 characters and the terminator fit well within the 64 that EndRename reads.
  SendMessageW(NameEdit, EM_LIMITTEXT, 31, 0);
  SendMessageW(NameEdit, EM_SETSEL, 0, -1);
  // Subclassed before it gets the focus, so the first key and any loss of focus already reach
  // NameEditProc.
  SetWindowSubclass(NameEdit, NameEditProc, 1, 0);
  SetFocus(NameEdit);
}

// `v` refers into Listed, which RefreshDeviceList replaces at the end, so it must not be used
// after that call. The label is built first, so the log lines do not depend on the device still
// being known once it is removed.
void Act(int command, int row) {
  const DeviceView& v = Listed[row];
  const std::wstring label = DeviceLinePrefix(v.Row);
  // The change is logged only when SetDeviceLimit reports success.
  auto limit = [&](int64_t seconds, const wchar_t* words) {
    if (SetDeviceLimit(v.Key, seconds)) LogLine(LogTopic::Device, L"%s提醒：%s", label.c_str(), words);
  };
  switch (command) {
    // Returns without the refresh below, which would do nothing anyway while the name edit is
    // open.
    case IdMenuRename: StartRename(row); return;
    case IdMenuAuto: limit(kDeviceLimitAuto, L"按平时间隔"); break;
    case IdMenu30Min: limit(30 * 60, L"30 分钟没有上传时"); break;
    case IdMenu1Hour: limit(3600, L"1 小时没有上传时"); break;
    case IdMenu2Hours: limit(2 * 3600, L"2 小时没有上传时"); break;
    case IdMenu8Hours: limit(8 * 3600, L"8 小时没有上传时"); break;
    case IdMenuNever: limit(kDeviceLimitNever, L"不提醒"); break;
    // Blocks are matched by address alone, the first part of the key, so lifting one also frees
    // other listed devices that share the address.
    case IdMenuLift:
      for (const BlockedAddress& b : BlockedAddresses())
        if (PeerAddressText(b.Address) == v.Key.first) LiftLoginBlock(b.Address);
      break;
    case IdMenuRemove:
      if (RemoveDevice(v.Key)) LogLine(LogTopic::Device, L"%s已从设备列表删除", label.c_str());
      break;
    default: return;
  }
  // Comes before the refresh, because RefreshDeviceList shows whatever ShownDevices returns at
  // that moment.
  WatchDevices();
  RefreshDeviceList();
}

}  // namespace

// This text is both what DrawRow splits up again and what RefreshDeviceList compares to find
// changes. A value left out of it can change without causing a rebuild. Since nowSec takes part, a
// row can also change with no new upload, for example when the day turns.
std::wstring DeviceRowText(const DeviceView& v, uint64_t nowSec) {
  std::wstring strip;
  for (unsigned n : HourlyAt(v.Row, nowSec)) strip += (strip.empty() ? L"" : L",") + std::to_wstring(n);
  return v.Key.first + L"\t" + v.Key.second + L"\t" + v.Row.Name + L"\t" + DeviceStateText(v.State) + L"\t" +
         Clock(v.Row.LastUpload, nowSec) + L"\t" + std::to_wstring(UploadsTodayAt(v.Row, nowSec)) + L"\t" +
         std::to_wstring(FailuresTodayAt(v.Row, nowSec)) + L"\t" + DeviceEncryptionText(v.Row, nowSec) + L"\t" + strip;
}

int StripBarHeight(unsigned count, unsigned busiest, int full) {
  if (count == 0 || busiest == 0 || full <= 0) return 0;
  // One picture still shows: an hour with any upload is never an empty hour.
  return std::max(1, static_cast<int>(static_cast<unsigned long long>(count) * full / busiest));
}

// Needs the log group to exist already. The header and list are created without WS_VISIBLE because
// the log page is the one shown first; OnDeviceNotify swaps the two pages.
void CreateDeviceControls(HWND parent) {
  // The tab strip names the page; the group's own caption would show under it.
  SetWindowTextW(Ui.LogGroup, L"");
  Tabs = CreateWindowExW(0, WC_TABCONTROLW, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | TCS_FOCUSNEVER, 0, 0, 10, 10,
                         parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IdDeviceTabs)), nullptr, nullptr);
  SendMessageW(Tabs, WM_SETFONT, reinterpret_cast<WPARAM>(Gdi.UiFont.get()), TRUE);
  const wchar_t* names[] = {L"运行日志", L"设备"};
  // Tab 1 is the device page; OnDeviceNotify tests for that index, and the layout measures that
  // tab as the last one.
  for (int i = 0; i < 2; ++i) {
    TCITEMW tab = {};
    tab.mask = TCIF_TEXT;
    // The structure wants a non-const pointer, but inserting a tab only reads the text.
    tab.pszText = const_cast<wchar_t*>(names[i]);
    SendMessageW(Tabs, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&tab));
  }
  Header = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | SS_OWNERDRAW, 0, 0, 10, 10, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(IdDeviceHeader)), nullptr, nullptr);
  List = CreateWindowExW(0, L"LISTBOX", nullptr,
                         WS_CHILD | WS_BORDER | WS_VSCROLL | LBS_NOINTEGRALHEIGHT | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS |
                             LBS_NOTIFY,
                         0, 0, 10, 10, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IdDeviceList)), nullptr, nullptr);
  SendMessageW(List, WM_SETFONT, reinterpret_cast<WPARAM>(Gdi.UiFont.get()), TRUE);
}

void LayoutDeviceControls(const LogLayout& l) {
  if (!Tabs) return;
  // A fixed-height owner-drawn list asks for its row height only once, at creation, so the scaled
  // height is set again with each layout.
  SendMessageW(List, LB_SETITEMHEIGHT, 0, S(22));
  const int tabW = S(150), tabH = S(22);
  // The strip sits on the group's top edge where its caption was.
  MoveWindow(Tabs, l.Group.left + S(8), l.Group.top - S(4), tabW, tabH, TRUE);
  // As wide as its two tabs, so no bare strip edge runs on past them.
  RECT last{};
  if (SendMessageW(Tabs, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&last)) && last.right > 0 && last.right < tabW)
    MoveWindow(Tabs, l.Group.left + S(8), l.Group.top - S(4), last.right + S(2), tabH, TRUE);
  SetWindowPos(Tabs, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // The log page's filter and settings rows are hidden with it, so the list takes their room: on a
  // small screen at 120 DPI it showed two rows and a half otherwise.
  const int headerH = S(20), top = l.Group.top + S(22);
  // In the 800 by 600 example of 96 DPI the header runs from 416 to 436 and the list from there to
  // 580, the bottom of the clear button. That gives 144 pixels where the log list has 110.
  MoveWindow(Header, l.List.left, top, l.List.right - l.List.left, headerH, TRUE);
  MoveWindow(List, l.List.left, top + headerH, l.List.right - l.List.left,
             std::max<int>(S(22), l.Clear.bottom - top - headerH), TRUE);
}

// Returns true only for a change of page on this tab strip, so the caller can pass other
// notifications on.
bool OnDeviceNotify(const NMHDR* n) {
  if (!Tabs || n->hwndFrom != Tabs || n->code != TCN_SELCHANGE) return false;
  const bool devices = SendMessageW(Tabs, TCM_GETCURSEL, 0, 0) == 1;
  // Ends a rename before the refresh below, which would return at once while the edit exists.
  EndRename(true);
  for (HWND h : {Ui.LogList, Ui.ClearLog}) ShowWindow(h, devices ? SW_HIDE : SW_SHOW);
  ShowLogPage(!devices);
  ShowWindow(Header, devices ? SW_SHOW : SW_HIDE);
  ShowWindow(List, devices ? SW_SHOW : SW_HIDE);
  if (devices) RefreshDeviceList();
  return true;
}

// Skipped during a rename, because rebuilding would move or remove the row under the edit.
void RefreshDeviceList() {
  if (!List || NameEdit) return;
  const uint64_t now = LocalNowSec();
  const std::vector<DeviceView>& rows = ShownDevices();
  std::vector<std::wstring> texts;
  texts.reserve(rows.size());
  for (const DeviceView& v : rows) texts.push_back(DeviceRowText(v, now));
  // Replaced even when the texts are equal: the menu's check mark and the block's end use values
  // that are not in the row text, and these must be current.
  Listed = rows;
  if (texts == ListedTexts) return;
  // Scroll position and selection are read first, since LB_RESETCONTENT loses both.
  const LRESULT top = SendMessageW(List, LB_GETTOPINDEX, 0, 0);
  const LRESULT sel = SendMessageW(List, LB_GETCURSEL, 0, 0);
  // The selection is remembered by device key, because the same device may come back at another
  // index. The key is taken from the old texts, as Listed already holds the new rows.
  const DeviceKey selected = sel >= 0 && static_cast<size_t>(sel) < rows.size() && sel < static_cast<LRESULT>(ListedTexts.size())
                                 ? DeviceKey(Fields(ListedTexts[sel])[0], Fields(ListedTexts[sel])[1])
                                 : DeviceKey();
  ListedTexts = std::move(texts);
  SendMessageW(List, WM_SETREDRAW, FALSE, 0);
  SendMessageW(List, LB_RESETCONTENT, 0, 0);
  for (size_t i = 0; i < ListedTexts.size(); ++i) {
    SendMessageW(List, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(ListedTexts[i].c_str()));
    if (!selected.first.empty() && rows[i].Key == selected) SendMessageW(List, LB_SETCURSEL, i, 0);
  }
  // Restored after the loop because selecting a row can scroll the list.
  SendMessageW(List, LB_SETTOPINDEX, top, 0);
  SendMessageW(List, WM_SETREDRAW, TRUE, 0);
  // Turning redraw back on does not paint what changed meanwhile, so the whole list is
  // invalidated.
  InvalidateRect(List, nullptr, TRUE);
}

bool DrawDeviceItem(const DRAWITEMSTRUCT* item) {
  if (item->CtlID == IdDeviceHeader) DrawHeader(item);
  else if (item->CtlID == IdDeviceList) DrawRow(item);
  else return false;
  return true;
}

// Returns true even when no row was hit, so a click on the list counts as handled and opens no
// menu. False is for other windows.
bool OnDeviceContextMenu(HWND hwnd, HWND from, LPARAM lParam) {
  if (!List || from != List) return false;
  POINT at{};
  const int row = SelectedRow(List, lParam, &at);
  if (row < 0 || static_cast<size_t>(row) >= Listed.size()) return true;
  const DeviceView& v = Listed[row];
  HMENU limits = CreatePopupMenu();
  const int64_t l = v.Row.Limit;
  // The check mark compares the stored limit with the same values that Act sets. Keep the two
  // lists equal, or a chosen entry will not show as checked.
  auto item = [&](int id, const wchar_t* text, bool on) {
    AppendMenuW(limits, MF_STRING | (on ? MF_CHECKED : 0), id, text);
  };
  item(IdMenuAuto, L"按平时间隔（自动）", l == kDeviceLimitAuto);
  item(IdMenu30Min, L"30 分钟没有上传时", l == 30 * 60);
  item(IdMenu1Hour, L"1 小时没有上传时", l == 3600);
  item(IdMenu2Hours, L"2 小时没有上传时", l == 2 * 3600);
  item(IdMenu8Hours, L"8 小时没有上传时", l == 8 * 3600);
  item(IdMenuNever, L"不提醒", l == kDeviceLimitNever);
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, IdMenuRename, L"命名…");
  AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(limits), L"提醒");
  AppendMenuW(menu, MF_STRING | (v.State == DeviceState::Blocked ? 0 : MF_GRAYED), IdMenuLift, L"解除封锁");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, IdMenuRemove, L"从列表删除");
  // TPM_RETURNCMD hands the choice back as the return value, and TPM_NONOTIFY keeps the window
  // from getting menu messages, so these ids need no handling elsewhere.
  const int chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd, nullptr);
  DestroyMenu(menu);  // with its submenu
  if (chosen != 0) Act(chosen, row);
  return true;
}
