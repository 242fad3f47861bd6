// Why the watchdog restarted the program, carried on the restart's command line so that the
// new copy can say so in its log.
#pragma once

#include <windows.h>

#include <string>

// " --restart-reason=exit" (the program ended without raising Stop) or
// " --restart-reason=hang:<seconds>" (its heartbeat stood still that long).
constexpr wchar_t kRestartReasonSwitch[] = L" --restart-reason=";

struct RestartReason {
  bool Restarted = false;
  bool Hung = false;
  int StalledSeconds = 0;
};

// The switch for a restart after the program ended (stalledMs 0) or hung for stalledMs.
std::wstring RestartReasonSwitch(bool hung, ULONGLONG stalledMs);
RestartReason ParseRestartReason(const std::wstring& commandLine);
// `commandLine` without any restart-reason switch: a copy's stored command line never carries
// the reason of its own start into the next restart.
std::wstring StripRestartReason(const std::wstring& commandLine);
// At start-up: the "[守护]" line of a copy the watchdog started, nothing otherwise.
void LogRestartReason(const std::wstring& commandLine);
