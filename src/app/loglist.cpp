// The window's log list: lines arrive in batches and are added with drawing held back.
//
// Design: the log queues its lines and posts one WM_APP_LOG for a whole batch. Adding and
// scrolling a visible list per line costs a repaint each, which under load falls behind the
// producers, so the handler adds the lines the list will keep in one go (trim once, scroll
// once, draw once). Painting and the heartbeat timer wait behind a busy thread, so the
// handler itself keeps the heartbeat and, at a bounded rate, the painting going.
//
// Drawing is what costs: a redraw of the whole list per batch cost the window thread more than
// the sessions it logs for. When drawn, the rows already on screen are scrolled into place and
// only the rows of new lines are painted (PlanListRedraw); while nobody can see the window
// (minimised or in the tray) lines are only added, less often and unmeasured, and the list is
// measured and drawn once when it shows.
//
// The top row is set only when the list is drawn: the list scrolls its pixels for a new top
// even while its drawing is held back (Wine does), so setting it per batch repainted the list
// per batch.
#include <windows.h>

#include <algorithm>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "app/loglist.h"

#include "app/ids.h"
#include "app/listpaint.h"
#include "app/timers.h"
#include "app/ui.h"
#include "base/handles.h"
#include "guard/guard.h"
#include "log/detail.h"
#include "log/log.h"

static_assert(static_cast<size_t>(kMaxLogListLines) == LogPendingMax, "the log queues as many lines as the list keeps");

namespace {

// Room for the listbox's own left margin and a little air after the last character.
int ExtentMargin() { return S(8); }

// Width in pixels of `line` in the list's font, margin included; 0 when it cannot be measured.
class ListMeasure {
 public:
  explicit ListMeasure(HWND list)
      : dc_(list), font_(dc_.get(), reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0))) {}

  int Width(const wchar_t* line) const {
    SIZE size = {};
    if (!dc_.valid() || !GetTextExtentPoint32W(dc_.get(), line, static_cast<int>(wcslen(line)), &size)) return 0;
    return size.cx + ExtentMargin();
  }

 private:
  // Declared in this order so the font is selected back out before the DC is released.
  WindowDc dc_;
  SelectedObject font_;
};

void WidenTo(HWND list, int width) {
  if (width > SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0))
    SendMessageW(list, LB_SETHORIZONTALEXTENT, width, 0);
}

// Process state (main thread): when the list was last drawn.
ULONGLONG LastListPaint = 0;

// Process state (main thread): the list as last drawn, lines dropped from its front since it
// was cleared, and whether lines were added that the screen does not show yet.
ListFrame Drawn;
long long Dropped = 0;
bool HeldBack = false;
// The newest lines of the list added since it was last drawn, their widths not yet taken.
int Unmeasured = 0;

// Process state (main thread): every line the window took in (as many as the list keeps),
// whatever the filter shows, so a changed filter can show them again; and the filter. With
// nothing filtered the list shows them all and a line costs only its move into here.
std::deque<std::wstring> Held;
LogViewFilter Filter;

ListFrame CurrentFrame(HWND list) {
  ListFrame f;
  f.Top = SendMessageW(list, LB_GETTOPINDEX, 0, 0) + Dropped;
  f.Count = SendMessageW(list, LB_GETCOUNT, 0, 0) + Dropped;
  f.ItemHeight = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
  RECT client = {};
  GetClientRect(list, &client);
  f.Height = client.bottom - client.top;
  return f;
}

bool NobodySees(HWND hwnd) { return !IsWindowVisible(hwnd) || IsIconic(hwnd); }

void ScrollToNewest(HWND list) {
  const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
  if (count > 0) SendMessageW(list, LB_SETTOPINDEX, count - 1, 0);
}

// The width of the widest of the list's last `lines` lines.
int WidestOfLast(HWND list, int lines) {
  const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
  int widest = 0;
  ListMeasure measure(list);
  std::wstring text;
  for (int i = count - lines < 0 ? 0 : count - lines; i < count; ++i) {
    LRESULT len = SendMessageW(list, LB_GETTEXTLEN, i, 0);
    if (len < 0) continue;
    text.assign(static_cast<size_t>(len) + 1, L'\0');
    SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()));
    int w = measure.Width(text.c_str());
    if (w > widest) widest = w;
  }
  return widest;
}

// Widens the list for the lines added since it was last drawn: measured once, when shown.
void MeasureNewLines(HWND list) {
  if (Unmeasured > 0) WidenTo(list, WidestOfLast(list, Unmeasured));
  Unmeasured = 0;
}

// Draws what changed since the list was last drawn.
void DrawNewRows(HWND list) {
  MeasureNewLines(list);
  bool clean = !GetUpdateRect(list, nullptr, FALSE);
  ScrollToNewest(list);
  // A list that scrolled its own pixels for the new top while its drawing was held back (Wine
  // does; it marks the strip it uncovered) may have moved rows that were never drawn, or moved
  // them by other than whole rows: what is on screen is no longer known, so it is drawn whole.
  if (clean && GetUpdateRect(list, nullptr, FALSE)) clean = false;
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  const ListFrame now = CurrentFrame(list);
  const ListRedraw plan = PlanListRedraw(Drawn, now, clean);
  if (plan.Full) {
    InvalidateRect(list, nullptr, TRUE);
  } else {
    // Drawing turned back on marks the whole list changed; only the new rows are.
    ValidateRect(list, nullptr);
    if (plan.ScrollBy > 0)
      ScrollWindowEx(list, 0, -plan.ScrollBy, nullptr, nullptr, nullptr, nullptr, SW_INVALIDATE | SW_ERASE);
    if (plan.InvalidFromY < now.Height) {
      RECT rows = {0, plan.InvalidFromY, 0, now.Height};
      RECT client = {};
      GetClientRect(list, &client);
      rows.right = client.right;
      InvalidateRect(list, &rows, TRUE);
    }
  }
  Drawn = now;
  HeldBack = false;
}

}  // namespace

LogTrim PlanLogTrim(int listed, int incoming, int limit) {
  LogTrim t;
  if (listed < 0) listed = 0;
  if (incoming < 0) incoming = 0;
  t.SkipIncoming = incoming > limit ? incoming - limit : 0;
  const int kept = incoming - t.SkipIncoming;
  t.DeleteListed = listed + kept > limit ? listed + kept - limit : 0;
  if (t.DeleteListed > listed) t.DeleteListed = listed;
  return t;
}

void AddLogLines(HWND list, wchar_t* const* lines, int count) {
  if (!list || count <= 0) return;
  const int listed = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
  const LogTrim trim = PlanLogTrim(listed, count, kMaxLogListLines);
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  HeldBack = true;
  // The oldest lines go first, so the list never grows past its limit on the way.
  for (int i = 0; i < trim.DeleteListed; ++i) SendMessageW(list, LB_DELETESTRING, 0, 0);
  Dropped += trim.DeleteListed;
  int added = 0;
  for (int i = trim.SkipIncoming; i < count; ++i) {
    if (SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(lines[i])) >= 0) ++added;
  }
  Unmeasured = std::min(Unmeasured + added, kMaxLogListLines);
}

void ShowLogList(HWND list) {
  MeasureNewLines(list);
  ScrollToNewest(list);
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
  Drawn = CurrentFrame(list);
  HeldBack = false;
}

void ClearLogList(HWND list) {
  // Lines logged before the clear and not yet taken in go with the rest; the log posts no more
  // until a visit finds its queue empty, so the timer comes back.
  if (!TakeLogLinesAndComeBack().empty()) SetTimer(GetParent(list), LogListPaintTimerId, LogListUnseenMs, nullptr);
  Held.clear();
  RefillLogList(list);
}

void RefillLogList(HWND list) {
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  Dropped = 0;
  Unmeasured = 0;
  SendMessageW(list, LB_SETHORIZONTALEXTENT, 0, 0);
  std::vector<wchar_t*> shown;
  for (std::wstring& line : Held) {
    if (LogLineShown(Filter, line)) shown.push_back(line.data());
  }
  AddLogLines(list, shown.data(), static_cast<int>(shown.size()));
  ShowLogList(list);
}

void SetLogListFilter(HWND list, const LogViewFilter& filter) {
  Filter = filter;
  if (list) RefillLogList(list);
}

std::vector<std::wstring> HeldLogAddresses() {
  std::set<std::wstring> seen;
  for (const std::wstring& line : Held) {
    std::wstring address = LogLineAddress(line);
    if (!address.empty()) seen.insert(std::move(address));
  }
  return std::vector<std::wstring>(seen.begin(), seen.end());
}

void RemeasureLogList(HWND list) {
  if (!list) return;
  SendMessageW(list, LB_SETHORIZONTALEXTENT, WidestOfLast(list, kMaxLogListLines), 0);
}

namespace {

void HoldLines(std::vector<std::wstring>& taken) {
  const size_t limit = static_cast<size_t>(kMaxLogListLines);
  size_t from = taken.size() > limit ? taken.size() - limit : 0;
  while (Held.size() + (taken.size() - from) > limit) Held.pop_front();
  for (size_t i = from; i < taken.size(); ++i) Held.push_back(std::move(taken[i]));
}

// Lines are shown only when the list is drawn, so they are taken in no more often: at most once
// per LogListDrawMs while they stream in (a visit per line cost the window thread a message round
// trip per line; a visit per 50 ms with a draw per 250 ms still cost it most of its time in
// paints of the list and its scroll bars), and once per LogListUnseenMs while nobody can see
// the list. A line after a quiet spell is drawn at once. `now`: the window has just shown.
void TakeInLines(HWND hwnd, bool now = false) {
  const bool unseen = NobodySees(hwnd);
  const ULONGLONG tick = GetTickCount64();
  // Busy with lines is not hung: the timer may be starved, the thread is not.
  HeartbeatBeatIfDue(tick);
  if (!now && !unseen && tick - LastListPaint < LogListDrawMs) {
    // The log posts nothing more until these are taken: the timer comes back for them.
    SetTimer(hwnd, LogListPaintTimerId, static_cast<UINT>(LogListDrawMs - (tick - LastListPaint)), nullptr);
    return;
  }
  std::vector<std::wstring> taken = TakeLogLinesAndComeBack();
  if (!taken.empty()) {
    std::vector<wchar_t*> lines;
    lines.reserve(taken.size());
    const bool all = Filter.ShowsEverything();
    for (std::wstring& line : taken) {
      if (all || LogLineShown(Filter, line)) lines.push_back(line.data());
    }
    AddLogLines(Ui.LogList, lines.data(), static_cast<int>(lines.size()));
    HoldLines(taken);
    // The log keeps as many lines as the list does, so unseen ones can wait longer.
    SetTimer(hwnd, LogListPaintTimerId, unseen ? LogListUnseenMs : LogListDrawMs, nullptr);
  }
  // Unseen, the list is drawn once when the window shows again (OnLogListShown).
  if (!HeldBack || unseen) return;
  DrawNewRows(Ui.LogList);
  LastListPaint = tick;
  // Paints what is marked changed now, the new rows and any control whose text changed: a
  // stream of posted messages would hold WM_PAINT back.
  RedrawWindow(hwnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

}  // namespace

void OnLogMessage(HWND hwnd) { TakeInLines(hwnd); }

void OnLogListPaintTimer(HWND hwnd) {
  KillTimer(hwnd, LogListPaintTimerId);
  TakeInLines(hwnd);
}

void OnLogListShown(HWND hwnd) {
  if (!Ui.LogList) return;
  // What the log still holds for the list is shown with the rest, not a visit later.
  TakeInLines(hwnd, true);
  if (HeldBack) ShowLogList(Ui.LogList);
}
