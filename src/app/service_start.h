// What the Start button does: checks the window's boxes, stores and saves them with the
// settings, and starts the service with what the settings file adds to them.
#pragma once

#include <string>

#include "app/binding.h"
#include "ftp/passive.h"
#include "ftp/server.h"
#include "ftp/serviceconfig.h"

// The port in the first 31 characters of `portText`, or 0 when it is not MinPort to MaxPort.
int CheckedPort(const std::wstring& portText);
// The root folder as stored: trailing separators cut, a drive root keeping its own.
std::wstring StoredRootPath(std::wstring path);

// Reads PasvPorts and PasvAddress from the settings file into `config`. On a bad value it
// logs the key and value and returns false with the key's name in `badKey`.
bool ReadPassiveSettings(const std::wstring& iniPath, PassiveConfig* config, const wchar_t** badKey);
// The undocumented keys LoginTimeout, LoginFailWindow and LoginBlockTime (seconds; absent: 0).
ServiceLimits ReadServiceLimits(const std::wstring& iniPath);

// Checks the request, stores it in AppSettings (the port even when a later check fails),
// saves the settings and starts the service.
StartOutcome StartFromWindow(const StartRequest& request);
