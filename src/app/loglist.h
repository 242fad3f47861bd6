// The window's log list: lines arrive in batches and are added with drawing held back.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "log/detail.h"

// How a batch of `incoming` lines fits a list holding `listed` of at most `limit`: the oldest
// incoming lines it would push out at once are never added, then the oldest listed ones go.
struct LogTrim {
  int SkipIncoming = 0;
  int DeleteListed = 0;
};
LogTrim PlanLogTrim(int listed, int incoming, int limit);
// Adds the lines (the caller keeps them) to the end of the list, trimmed to kMaxLogListLines,
// with its drawing held back until the next draw or ShowLogList, which widen it for them.
void AddLogLines(HWND list, wchar_t* const* lines, int count);
// Widens the list for the lines added since, scrolls it to the newest and draws it whole.
void ShowLogList(HWND list);
// The one-shot LogListPaintTimerId: takes in the lines logged since and draws the list (at
// most every LogListDrawMs while shown, every LogListUnseenMs while nobody can see it).
void OnLogListPaintTimer(HWND hwnd);
// Empties the list and its horizontal extent, and forgets the lines it held.
void ClearLogList(HWND list);
// Shows the held lines the filter lets through, from now on also for the lines that come.
void SetLogListFilter(HWND list, const LogViewFilter& filter);
// Fills the list again from the held lines.
void RefillLogList(HWND list);
// The device addresses the held lines name, sorted.
std::vector<std::wstring> HeldLogAddresses();
// Fits the horizontal extent to the widest line again, after the list's font changed.
void RemeasureLogList(HWND list);
// WM_APP_LOG: adds every line the log has queued for the window; draws nothing while the
// window is minimised or hidden.
void OnLogMessage(HWND hwnd);
// The window shows again: the list draws once what it took in meanwhile.
void OnLogListShown(HWND hwnd);
