// The device list: a tab "设备" beside the running log, one row per camera and channel, with the
// owner's name for it, its state, today's counts and a 24-hour strip; a menu renames, sets a
// limit or "不提醒", lifts a block and removes a row.
#pragma once

#include <windows.h>

#include <string>

#include "app/devicewatch.h"
#include "app/ui.h"

// The text of one row, tab-separated: address, folder, name, state, last upload, today's
// uploads, today's failures, whether they were encrypted (DeviceEncryptionText), the hourly
// counts (comma-separated, oldest first).
std::wstring DeviceRowText(const DeviceView& v, uint64_t nowSec);
// Bar heights of the strip: each hour's count over the busiest hour, in 0..`full`.
int StripBarHeight(unsigned count, unsigned busiest, int full);

void CreateDeviceControls(HWND parent);
// The tab strip over the log area, and the list in the log list's place.
void LayoutDeviceControls(const LogLayout& l);
// WM_NOTIFY from the tab strip; true when handled.
bool OnDeviceNotify(const NMHDR* n);
// The health timer: the rows as the last evaluation left them.
void RefreshDeviceList();
// WM_DRAWITEM of the list or its header; false for any other control.
bool DrawDeviceItem(const DRAWITEMSTRUCT* item);
// WM_CONTEXTMENU; false when the click was not on the list.
bool OnDeviceContextMenu(HWND hwnd, HWND from, LPARAM lParam);
