// The window's side of the device record: on the health timer it copies the table, applies each
// row's rule, logs every change of a row's state, keeps the file, and holds the rows the device
// list shows. The core never calls in here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ftp/devices.h"
#include "ftp/uploadfacts.h"

struct DeviceView {
  DeviceKey Key;
  DeviceRow Row;
  DeviceState State = DeviceState::Normal;
  uint64_t BlockedMsLeft = 0;
};

struct DeviceSummary {
  unsigned NeedingLook = 0;
  std::wstring First;  // the first row that needs a look, as its log line names it
};

// The floor of the quiet rule in seconds: 30 minutes, or the shorter undocumented
// DeviceQuietFloor of the settings file (tests).
uint64_t DeviceQuietFloorFor(int seconds);

// Rows for the list: attention first (failing, blocked, quiet), then by address and folder.
void SortDeviceViews(std::vector<DeviceView>& rows);
// What the site's state says about the rows.
DeviceSummary SummarizeDevices(const std::vector<DeviceView>& rows);
// The site's earlier uploads, from the rows, for the facts line and its silence rule after a
// restart. `nowSec`: local seconds; `nowTick`: GetTickCount64 at the same moment.
UploadFactsSnapshot UploadFactsFromDevices(const DeviceTable& t, uint64_t nowSec, unsigned long long nowTick);

// Start: reads Tavix.devices and the floor, and hands the history to the upload facts.
void StartDeviceWatch();
// Each health tick: evaluates, logs changes, saves at most once a minute.
DeviceSummary WatchDevices();
// The exit: the file is written whatever the minute says.
void SaveDevicesNow();
// The rows of the last tick, sorted for the list.
const std::vector<DeviceView>& ShownDevices();
