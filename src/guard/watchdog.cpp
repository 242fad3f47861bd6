// The watchdog process: restarts the watched program when it dies or its heartbeat stands still.
//
// Design: the watchdog holds a handle to the process it watches (from OpenProcess at the start,
// then from CreateProcessW for each restart), so a reused process id can never make it wait on
// or terminate a stranger. It finds the program's section by that program's id, reads Beat and
// Stop from it, and takes the command line for the restart from it. Stop is tested before the
// process's end, so a program that raised Stop and then exited is left alone. It has no window
// and no log: each failure ends it quietly and the program runs on unguarded.
#include "guard/guard.h"

#include "base/handles.h"
#include "guard/restart.h"

namespace {

// The watched program's section; the view goes before the mapping.
struct Section {
  KernelHandle Mapping;
  SectionView<HeartbeatArea> View;

  void Release() {
    View.reset();
    Mapping.reset();
  }
};

bool OpenSection(DWORD pid, Section* s) {
  std::wstring name = HeartbeatSectionName(pid);
  s->Mapping.reset(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str()));
  if (s->Mapping.valid()) {
    s->View.reset(static_cast<HeartbeatArea*>(
        MapViewOfFile(s->Mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, HeartbeatAreaSize)));
  }
  if (s->View.valid()) return true;
  s->Release();
  return false;
}

// Waits for the section of `pid`; false when it does not show up in time or the process ends.
bool WaitForSection(HANDLE process, DWORD pid, Section* s) {
  const ULONGLONG start = GetTickCount64();
  while (!OpenSection(pid, s)) {
    if (SectionWaitExpired(start, GetTickCount64())) return false;
    if (WaitForSingleObject(process, SectionPollMs) == WAIT_OBJECT_0) return false;
  }
  return true;
}

// Watches until Stop, the process's end or a hang; true when the program is to be restarted,
// with the switch that tells the new copy why in `reason`.
bool Watch(HANDLE process, const HeartbeatArea* area, ULONGLONG* found, std::wstring* reason) {
  WatchState state = StartWatching(area->Beat, GetTickCount64());
  *found = state.Found;
  for (;;) {
    bool ended = WaitForSingleObject(process, WatchStepMs) == WAIT_OBJECT_0;
    const ULONGLONG now = GetTickCount64();
    switch (JudgeWatchStep(&state, area->Stop, ended, area->Beat, now)) {
      case WatchVerdict::KeepWatching: break;
      case WatchVerdict::StopRaised: return false;
      case WatchVerdict::ProcessEnded:
        *reason = RestartReasonSwitch(false, 0);
        return true;
      case WatchVerdict::Hung:
        *reason = RestartReasonSwitch(true, now - state.LastChange);
        TerminateProcess(process, 0);
        WaitForSingleObject(process, KillWaitMs);
        return true;
    }
  }
}

// Starts the program again; the new process's handle, or none.
KernelHandle Restart(const std::wstring& commandLine, const std::wstring& reason) {
  std::wstring command = RestartCommandLine(commandLine, reason);
  STARTUPINFOW si = {sizeof(si)};
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return {};
  KernelHandle thread(pi.hThread);
  return KernelHandle(pi.hProcess);
}

}  // namespace

WatchState StartWatching(DWORD beat, ULONGLONG now) { return WatchState{beat, now, now}; }

WatchVerdict JudgeWatchStep(WatchState* state, LONG stop, bool processEnded, DWORD beat, ULONGLONG now) {
  if (stop != 0) return WatchVerdict::StopRaised;
  if (processEnded) return WatchVerdict::ProcessEnded;
  if (beat != state->Beat) {
    state->Beat = beat;
    state->LastChange = now;
    return WatchVerdict::KeepWatching;
  }
  return now - state->LastChange > HangLimitMs ? WatchVerdict::Hung : WatchVerdict::KeepWatching;
}

bool SectionWaitExpired(ULONGLONG start, ULONGLONG now) { return now - start > SectionWaitMs; }

DWORD RestartDelay(int* quickFailures, ULONGLONG found, ULONGLONG end) {
  if (end - found >= QuickRunMs) {
    *quickFailures = 0;
    return 0;
  }
  ++*quickFailures;
  return *quickFailures > QuickFailuresAllowed ? RestartDelayMs : 0;
}

std::wstring RestartCommandLine(const std::wstring& sectionCommandLine, const std::wstring& reason) {
  return sectionCommandLine + reason + kNoSpawnSwitch;
}

int WatchdogMain(DWORD watchedPid) {
  RunWatchdog(watchedPid);
  return 0;
}

WatchdogEnd RunWatchdog(DWORD watchedPid) {
  KernelHandle process(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, watchedPid));
  if (!process.valid()) return WatchdogEnd::NoProcess;
  DWORD pid = watchedPid;
  int quickFailures = 0;
  for (;;) {
    Section section;
    if (!WaitForSection(process.get(), pid, &section)) return WatchdogEnd::NoSection;
    ULONGLONG found = 0;
    std::wstring reason;
    bool restart = Watch(process.get(), section.View.get(), &found, &reason);
    const ULONGLONG end = GetTickCount64();
    wchar_t commandLine[HeartbeatCommandChars];
    wmemcpy(commandLine, section.View.get()->CommandLine, HeartbeatCommandChars - 1);
    commandLine[HeartbeatCommandChars - 1] = L'\0';
    // Nothing of the old run is held through the restart delay.
    section.Release();
    process.reset();
    if (!restart) return WatchdogEnd::Stopped;

    if (DWORD delay = RestartDelay(&quickFailures, found, end)) Sleep(delay);
    process = Restart(commandLine, reason);
    if (!process.valid()) return WatchdogEnd::RestartFailed;
    pid = GetProcessId(process.get());
  }
}
