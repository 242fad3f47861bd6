// One running copy per installation: a second start of the same exe shows the first and ends.
#pragma once

#include <windows.h>

#include <string>

// Name of the kernel object that marks a running copy of the exe at `exePath`: the same for
// every spelling of the path that differs only in case or in the kind of slash.
std::wstring InstanceObjectName(const std::wstring& exePath);

// Takes this installation's instance mark. False when another copy of the same exe runs: its
// window has then been shown, restored and brought to the front, and the caller ends at once.
// `restartedByWatchdog` is never refused; it only waits a little for a dying predecessor.
bool ClaimSingleInstance(bool restartedByWatchdog);
