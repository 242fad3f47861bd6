// The log page's own controls. The filter and search act on the lines the window holds
// (loglist.cpp); the history and detail settings act on the log at once and are saved.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include "app/logpage.h"

#include "app/apply.h"
#include "app/draw.h"
#include "app/ids.h"
#include "app/loglist.h"
#include "log/detail.h"
#include "log/format.h"
#include "log/log.h"
#include "settings/settings.h"

// Process state (main thread): the page's controls.
LogPageControls LogPage;

namespace {

HWND Make(HWND parent, const wchar_t* cls, const wchar_t* text, int id, DWORD style, DWORD exStyle = 0) {
  HWND h = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(Gdi.UiFont.get()), TRUE);
  return h;
}

HWND MakeButton(HWND parent, const wchar_t* text, int id) {
  HWND h = Make(parent, L"BUTTON", text, id, BS_OWNERDRAW);
  SetWindowLongPtrW(h, GWLP_USERDATA, 0);
  SetWindowSubclass(h, ButtonHoverProc, 1, 0);
  return h;
}

void AddItem(HWND combo, const wchar_t* text) { SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)); }

std::wstring TextOf(HWND h) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(h)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(h, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring SelectedItem(HWND combo) {
  const LRESULT i = SendMessageW(combo, CB_GETCURSEL, 0, 0);
  if (i < 0) return L"";
  std::wstring text(static_cast<size_t>(SendMessageW(combo, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
  SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()));
  text.resize(wcslen(text.c_str()));
  return text;
}

// The filter's first two items, then the addresses the held lines name, as the list opens.
void FillFilterList() {
  const std::wstring chosen = SelectedItem(LogPage.Filter);
  while (SendMessageW(LogPage.Filter, CB_GETCOUNT, 0, 0) > 2) SendMessageW(LogPage.Filter, CB_DELETESTRING, 2, 0);
  for (const std::wstring& a : HeldLogAddresses()) AddItem(LogPage.Filter, a.c_str());
  LRESULT at = SendMessageW(LogPage.Filter, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(chosen.c_str()));
  // An address no held line names any more stays chosen until another is picked.
  if (at < 0 && !chosen.empty()) at = SendMessageW(LogPage.Filter, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(chosen.c_str()));
  SendMessageW(LogPage.Filter, CB_SETCURSEL, at < 0 ? 0 : at, 0);
}

void ApplyFilter() {
  LogViewFilter f;
  const LRESULT i = SendMessageW(LogPage.Filter, CB_GETCURSEL, 0, 0);
  if (i == 1) f.What = LogViewFilter::Show::Problems;
  if (i >= 2) {
    f.What = LogViewFilter::Show::Address;
    f.Address = SelectedItem(LogPage.Filter);
  }
  f.Search = TextOf(LogPage.Search);
  SetLogListFilter(Ui.LogList, f);
}

// Process state (main thread): the days last handed to the log. The days box is taken into the
// settings as it is typed, handed to the log (which may then delete files) only when the box is
// left, so a 1 typed on the way to 14 deletes nothing.
int AppliedKeepDays = 0;

void TakeKeepDays(bool apply) {
  const int days = GetIntText(LogPage.KeepEdit);
  if (days < 1) return;
  AppSettings.LogKeepDays = days;
  if (!apply || days == AppliedKeepDays) return;
  // The change is from the days the log was last given.
  AppSettingsRecord before = AppSettings;
  before.LogKeepDays = AppliedKeepDays;
  AppliedKeepDays = days;
  CommitWindowSettings(before, AppSettings);
}

void OnDetailChosen() {
  const LRESULT i = SendMessageW(LogPage.Detail, CB_GETCURSEL, 0, 0);
  if (i < 0 || i == AppSettings.LogDetail) return;
  AppSettingsRecord after = AppSettings;
  after.LogDetail = static_cast<int>(i);
  CommitWindowSettings(AppSettings, after);
}

std::wstring FolderOfFile(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"." : path.substr(0, slash + 1);
}

void OpenInExplorer(HWND hwnd, const std::wstring& folder) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (folder.empty() || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    const std::wstring text = FormatBounded(1024, L"文件夹不存在：%s", folder.c_str());
    MessageBoxW(hwnd, text.c_str(), L"提示", MB_OK | MB_ICONWARNING);
    return;
  }
  const std::wstring args = ExplorerArguments(folder);
  ShellExecuteW(hwnd, L"open", L"explorer.exe", args.c_str(), nullptr, SW_SHOWNORMAL);
}

void ShowLogSettings() {
  if (LogPage.KeepEdit) SetIntText(LogPage.KeepEdit, AppSettings.LogKeepDays);
  if (LogPage.Detail) SendMessageW(LogPage.Detail, CB_SETCURSEL, AppSettings.LogDetail == 1 ? 1 : 0, 0);
}

}  // namespace

std::wstring ExplorerArguments(const std::wstring& folder) {
  std::wstring f = folder;
  while (f.size() > 3 && (f.back() == L'\\' || f.back() == L'/')) f.pop_back();
  if (f.size() == 3 && f[1] == L':') return f;
  return L"\"" + f + L"\"";
}

void CreateLogPageControls(HWND parent) {
  LogPage.FilterLabel = Make(parent, L"STATIC", L"筛选：", -1, 0);
  LogPage.Filter = Make(parent, WC_COMBOBOXW, L"", IdLogFilter, WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST);
  AddItem(LogPage.Filter, L"全部");
  AddItem(LogPage.Filter, L"只看错误和拒绝");
  SendMessageW(LogPage.Filter, CB_SETCURSEL, 0, 0);
  LogPage.SearchLabel = Make(parent, L"STATIC", L"搜索：", -1, 0);
  LogPage.Search = Make(parent, L"EDIT", L"", IdLogSearch, WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL);
  LogPage.KeepLabel = Make(parent, L"STATIC", L"日志保留：", -1, 0);
  LogPage.KeepEdit = Make(parent, L"EDIT", L"", IdLogKeepDays, WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL | ES_NUMBER);
  LogPage.KeepUnit = Make(parent, L"STATIC", L"天", -1, 0);
  LogPage.DetailLabel = Make(parent, L"STATIC", L"日志详细程度：", -1, 0);
  LogPage.Detail = Make(parent, WC_COMBOBOXW, L"", IdLogDetail, WS_TABSTOP | CBS_DROPDOWNLIST);
  for (const wchar_t* w : kLogDetailWords) AddItem(LogPage.Detail, w);
  LogPage.OpenLogFolder = MakeButton(parent, L"打开日志文件夹", IdOpenLogFolder);
  LogPage.OpenPictureFolder = MakeButton(parent, L"打开图片文件夹", IdOpenPictureFolder);
  // The defaults until the creation handler applies the loaded settings; the log is told only then.
  ShowLogSettings();
}

void LayoutLogPage(const LogLayout& l) {
  auto place = [](HWND h, int x, int y, int w, int hgt) {
    if (h) MoveWindow(h, x, y, w, hgt, TRUE);
  };
  const int x = l.Group.left + S(8), top = l.Group.top + S(20), rh = S(22);
  place(LogPage.FilterLabel, x, top + S(3), S(40), rh);
  // A drop-down list's height is that of its open list.
  place(LogPage.Filter, x + S(40), top, S(150), S(240));
  place(LogPage.SearchLabel, x + S(202), top + S(3), S(40), rh);
  place(LogPage.Search, x + S(242), top, S(220), rh);
  const int y = l.Clear.top;
  place(LogPage.KeepLabel, x, y + S(3), S(64), rh);
  place(LogPage.KeepEdit, x + S(64), y, S(44), rh);
  place(LogPage.KeepUnit, x + S(112), y + S(3), S(18), rh);
  place(LogPage.DetailLabel, x + S(140), y + S(3), S(92), rh);
  place(LogPage.Detail, x + S(232), y, S(64), S(120));
  place(LogPage.OpenLogFolder, x + S(308), y, S(108), rh);
  place(LogPage.OpenPictureFolder, x + S(422), y, S(108), rh);
}

void ShowLogPage(bool shown) {
  for (HWND h : {LogPage.FilterLabel, LogPage.Filter, LogPage.SearchLabel, LogPage.Search, LogPage.KeepLabel,
                 LogPage.KeepEdit, LogPage.KeepUnit, LogPage.DetailLabel, LogPage.Detail, LogPage.OpenLogFolder,
                 LogPage.OpenPictureFolder}) {
    if (h) ShowWindow(h, shown ? SW_SHOW : SW_HIDE);
  }
}

void ApplyLogSettings() {
  AppliedKeepDays = AppSettings.LogKeepDays;
  LogSetKeep(AppSettings.LogKeepDays, AppSettings.LogKeepMB);
  LogSetDetail(LogDetailFromNumber(AppSettings.LogDetail));
  ShowLogSettings();
}

bool OnLogPageCommand(HWND hwnd, int id, int code) {
  switch (id) {
    case IdLogFilter:
      if (code == CBN_DROPDOWN) FillFilterList();
      else if (code == CBN_SELCHANGE) ApplyFilter();
      return true;
    case IdLogSearch:
      if (code == EN_CHANGE) ApplyFilter();
      return true;
    case IdLogKeepDays:
      if (code == EN_CHANGE || code == EN_KILLFOCUS) TakeKeepDays(code == EN_KILLFOCUS);
      return true;
    case IdLogDetail:
      if (code == CBN_SELCHANGE) OnDetailChosen();
      return true;
    case IdOpenLogFolder:
      if (code == BN_CLICKED) OpenInExplorer(hwnd, FolderOfFile(AppSettings.LogPath));
      return true;
    case IdOpenPictureFolder: {
      if (code != BN_CLICKED) return true;
      std::wstring folder = GetWindowTextLengthW(Ui.PathEdit) > 0 ? TextOf(Ui.PathEdit) : AppSettings.Path;
      OpenInExplorer(hwnd, folder);
      return true;
    }
    default: return false;
  }
}
