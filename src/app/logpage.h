// The log page's own controls: the filter row over the list, and the history and detail
// settings and the folder buttons in the row beside "清空日志".
#pragma once

#include <windows.h>

#include <string>

#include "app/ui.h"

struct LogPageControls {
  HWND FilterLabel = nullptr, Filter = nullptr, SearchLabel = nullptr, Search = nullptr;
  HWND KeepLabel = nullptr, KeepEdit = nullptr, KeepUnit = nullptr, DetailLabel = nullptr, Detail = nullptr;
  HWND OpenLogFolder = nullptr, OpenPictureFolder = nullptr;
};
extern LogPageControls LogPage;

void CreateLogPageControls(HWND parent);
// Places them in the log group `l.Group`: the filter row above `l.List`, the rest in the row of `l.Clear`.
void LayoutLogPage(const LogLayout& l);
// Shows or hides the page's own controls, as the log or the device list is chosen.
void ShowLogPage(bool shown);
// The loaded LogKeepDays, LogKeepMB and LogDetail into the log and the controls.
void ApplyLogSettings();
// A command of one of the page's controls; false when `id` is none of them.
bool OnLogPageCommand(HWND hwnd, int id, int code);

// The command line explorer.exe is given to show `folder`: the path quoted, without the trailing
// separator a quote would swallow (a drive's root keeps it, unquoted).
std::wstring ExplorerArguments(const std::wstring& folder);
