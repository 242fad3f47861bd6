// The window's log list: lines arrive in batches and are added with drawing held back.
#pragma once

#include <windows.h>

// How a batch of `incoming` lines fits a list holding `listed` of at most `limit`: the oldest
// incoming lines it would push out at once are never added, then the oldest listed ones go.
struct LogTrim {
  int SkipIncoming = 0;
  int DeleteListed = 0;
};
LogTrim PlanLogTrim(int listed, int incoming, int limit);
// Adds the lines (the caller keeps them) to the end of the list, trimmed to kMaxLogListLines,
// scrolled to the newest and widened to the widest line. With `draw` the list is drawn once;
// without, its drawing stays held back until ShowLogList.
void AddLogLines(HWND list, wchar_t* const* lines, int count, bool draw = true);
void ShowLogList(HWND list);
// While lines stream in, they are taken in at most once per LogListPaintMs and the list is
// drawn at most once per 250 ms: the one-shot LogListPaintTimerId comes back for the lines
// logged since and draws what was held back.
void OnLogListPaintTimer(HWND hwnd);
// Empties the list and its horizontal extent.
void ClearLogList(HWND list);
// Fits the horizontal extent to the widest line again, after the list's font changed.
void RemeasureLogList(HWND list);
// WM_APP_LOG: adds every line the log has queued for the window; draws nothing while the
// window is minimised or hidden.
void OnLogMessage(HWND hwnd);
// The window shows again: the list draws once what it took in meanwhile.
void OnLogListShown();
