// Process guard: heartbeat section, watchdog process and start at logon.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

// How often the program beats; the watchdog only asks that Beat changes within HangLimitMs.
constexpr ULONGLONG HeartbeatBeatMs = 2000;

// The guard switched on (`on`) or off: on opens the heartbeat section and, unless `noSpawn`
// (a copy the watchdog started) or one runs already, starts a watchdog on `exePath`.
void ApplyWatchdogSetting(bool on, bool noSpawn, const std::wstring& exePath);
// What the last ApplyWatchdogSetting decided: true when there is a section to beat, so
// HeartbeatTick is wanted every HeartbeatBeatMs.
bool HeartbeatWanted();
void OpenHeartbeat();
void StopWatchdog();
// One beat; the window's timer calls it.
void HeartbeatTick();
// A beat when the last one is HeartbeatBeatMs or more ago: a flood of posted messages starves
// the window's timer while the thread still handles messages, and that must not read as a hang.
void HeartbeatBeatIfDue(ULONGLONG now);
// The whole life of a process started with "--watchdog <pid>"; returns its exit code (0).
int WatchdogMain(DWORD watchedPid);
// Why a watchdog ended; it has no log, so this is the only trace of its path.
enum class WatchdogEnd { NoProcess, NoSection, Stopped, RestartFailed };
// WatchdogMain's work.
WatchdogEnd RunWatchdog(DWORD watchedPid);

bool QueryStartAtLogon();
// Writes or removes the Run value that starts `exePath` at logon.
void SetStartAtLogon(bool on, const std::wstring& exePath);

// The section shared between the program and its watchdog, "Local\Tavix_HB_<pid>".
constexpr size_t HeartbeatCommandChars = 2048;
struct HeartbeatArea {
  volatile DWORD Beat;  // bumped every 2 s; only its change matters
  volatile LONG Stop;   // 1 once the program ends normally or the guard is off
  wchar_t CommandLine[HeartbeatCommandChars];
};
constexpr DWORD HeartbeatAreaSize = 4104;
static_assert(sizeof(HeartbeatArea) == HeartbeatAreaSize, "shared layout");
static_assert(offsetof(HeartbeatArea, Beat) == 0, "shared layout");
static_assert(offsetof(HeartbeatArea, Stop) == 4, "shared layout");
static_assert(offsetof(HeartbeatArea, CommandLine) == 8, "shared layout");

constexpr wchar_t kNoSpawnSwitch[] = L" --no-spawn-watchdog";
constexpr wchar_t kStartAtLogonValue[] = L"TavixServer";
constexpr wchar_t kRunKeyPath[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::wstring HeartbeatSectionName(DWORD pid);
// `commandLine` with every " --no-spawn-watchdog" taken out, searching again from the start after each cut.
std::wstring StripNoSpawnSwitch(const std::wstring& commandLine);
// Zero-fills the area and stores the stripped command line, cut to 2047 units.
void FillHeartbeatArea(HeartbeatArea* area, const std::wstring& commandLine);
// ""<exe>" --watchdog <pid>"
std::wstring WatchdogCommandLine(const std::wstring& exePath, DWORD pid);
// What the watchdog starts: the section's command line and " --no-spawn-watchdog".
std::wstring RestartCommandLine(const std::wstring& sectionCommandLine, const std::wstring& reason = L"");
// The Run value's data: the quoted exe path and " /autostart".
std::wstring StartAtLogonCommand(const std::wstring& exePath);

// The watchdog's decisions, apart from its waits so a fake clock can drive them.
constexpr ULONGLONG SectionWaitMs = 10000;
constexpr DWORD SectionPollMs = 200;
constexpr DWORD WatchStepMs = 1000;
constexpr ULONGLONG HangLimitMs = 15000;
constexpr DWORD KillWaitMs = 3000;
constexpr ULONGLONG QuickRunMs = 10000;
constexpr int QuickFailuresAllowed = 5;
constexpr DWORD RestartDelayMs = 30000;
constexpr DWORD StopWatchdogWaitMs = 3000;

enum class WatchVerdict { KeepWatching, StopRaised, ProcessEnded, Hung };

struct WatchState {
  DWORD Beat = 0;
  ULONGLONG Found = 0;
  ULONGLONG LastChange = 0;
};

WatchState StartWatching(DWORD beat, ULONGLONG now);
// One look after a watch step; `Stop` wins over the process's end so a clean exit is never restarted.
WatchVerdict JudgeWatchStep(WatchState* state, LONG stop, bool processEnded, DWORD beat, ULONGLONG now);
bool SectionWaitExpired(ULONGLONG start, ULONGLONG now);
// Counts quick failures and returns how long to wait before the restart (0 or RestartDelayMs).
DWORD RestartDelay(int* quickFailures, ULONGLONG found, ULONGLONG end);
