// The program's one device table: the sessions note into it under a small lock (no file work
// on their path), the window copies it on its own timer and keeps its file beside Tavix.exe.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "ftp/devices.h"

// Local wall-clock time in seconds since 1601: the record's clock.
uint64_t LocalNowSec();
uint64_t LocalSecOfFileTime(unsigned long long localFileTime);

// The end of one upload of `address` into `localPath` under `root`; `encrypted`: its data
// connection was TLS.
void NoteDeviceUpload(const std::wstring& address, const std::wstring& root, const std::wstring& localPath,
                      uint64_t bytes, bool complete, bool diskFull, bool encrypted);
// A failure of `address` that ends no upload: a wrong password, a blocked address, a refused path.
void NoteDeviceFailure(const std::wstring& address, DeviceFailure why);
void NoteDeviceLoginOk(const std::wstring& address);

DeviceTable ReadDevices();
// The owner's changes; each returns false when the row is gone.
bool RenameDevice(const DeviceKey& key, const std::wstring& name);
bool SetDeviceLimit(const DeviceKey& key, int64_t limit);
bool RemoveDevice(const DeviceKey& key);

// Tavix.devices beside the exe. A damaged or foreign file is renamed aside, logged as an error,
// and a fresh list starts.
std::wstring DevicesPathFor(const std::wstring& exePath);
void LoadDeviceFile(const std::wstring& path);
// Writes the table when it changed, through a temporary file and a replace; at most once a
// minute unless `now` is asked for (the exit). False when a write failed (logged).
bool SaveDeviceFile(const std::wstring& path, bool now);
