// Control, menu and message ids and the texts the window and its tests share (timers: app/timers.h).
#pragma once

#include <windows.h>

// Posted by the log when lines wait for the window; one post fetches the whole queue.
constexpr UINT WM_APP_LOG = WM_APP + 1;
// The tray icon's callback; the shell sends the mouse message in lParam.
constexpr UINT WM_APP_TRAY = WM_APP + 2;

enum ControlId : int {
  IdPortEdit = 1001,
  IdUserEdit = 1002,
  IdPassEdit = 1003,
  IdShowPass = 1004,
  IdPathEdit = 1005,
  IdBrowse = 1006,
  IdModeAge = 1007,
  IdModeCount = 1008,
  IdModeDisk = 1009,
  IdDiskFreeEdit = 1010,
  IdDiskDaysEdit = 1011,
  IdRetentionEdit = 1012,
  IdAutoCleanSwitch = 1013,
  IdStart = 1014,
  IdStop = 1015,
  IdStatus = 1018,
  IdLogGroup = 1019,
  IdLogList = 1020,
  IdClearLog = 1021,
  IdParamLabel = 1022,
  IdUnitLabel = 1023,
  IdAutoStartSwitch = 1024,
  IdAutoStartLabel = 1025,
  IdLogonSwitch = 1026,
  IdLogonLabel = 1027,
  IdWatchdogSwitch = 1028,
  IdWatchdogLabel = 1029,
  IdFacts = 1030,
  IdLogFilter = 1061,
  IdLogSearch = 1062,
  IdLogKeepDays = 1063,
  IdLogDetail = 1064,
  IdOpenLogFolder = 1065,
  IdOpenPictureFolder = 1066,
  IdDeviceTabs = 1040,
  IdDeviceHeader = 1041,
  IdDeviceList = 1042,
  IdFtpsLabel = 1050,
  IdFtpsMode = 1051,
  IdFtpsPrints = 1052,
  IdFtpsExport = 1053,
  IdFtpsImplicit = 1054,
};

enum TrayMenuId : int {
  IdTrayToggle = 1101,
  IdTrayExit = 1102,
  IdTrayAbout = 1103,
};

constexpr wchar_t kWindowClass[] = L"TavixServerWnd";
constexpr int kMaxLogListLines = 5000;
