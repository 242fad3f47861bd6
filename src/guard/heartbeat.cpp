// The program's side of the guard: the heartbeat section, its beats and the watchdog child.
//
// Protocol: the program creates "Local\Tavix_HB_<own pid>" (HeartbeatArea), writes its
// command line once, bumps Beat from the window's timer (and from the log list's handler when a flood
// of posted lines starves the timer) and raises Stop when it ends normally or the
// guard is switched off. The watchdog (watchdog.cpp) only reads the section. Everything
// here runs on the main thread.
#include "guard/guard.h"

#include "base/errorwords.h"
#include "base/handles.h"
#include "base/text.h"
#include "guard/restart.h"
#include "log/format.h"
#include "log/log.h"

namespace {

// Process state (main thread): this program's heartbeat section, its view and the watchdog
// child; why the held section has no view (reported when the watchdog is held back); the last beat.
KernelHandle HeartbeatMapping;
SectionView<HeartbeatArea> HeartbeatView;
KernelHandle WatchdogProcess;
DWORD HeartbeatMapError = 0;
ULONGLONG LastBeatTick = 0;

void StartWatchdogProcess(const std::wstring& exePath) {
  std::wstring command = WatchdogCommandLine(exePath, GetCurrentProcessId());
  STARTUPINFOW si = {sizeof(si)};
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    const DWORD error = GetLastError();
    LogLine(LogTopic::Guard, L"看门狗启动失败 (错误码 %lu%s)", error, ErrorWords(error));
    return;
  }
  KernelHandle thread(pi.hThread);
  WatchdogProcess.reset(pi.hProcess);
  LogLine(LogTopic::Guard, L"看门狗进程已启动 (PID %lu)", pi.dwProcessId);
}

}  // namespace

std::wstring HeartbeatSectionName(DWORD pid) { return FormatBounded(64, L"Local\\Tavix_HB_%lu", pid); }

std::wstring StripNoSpawnSwitch(const std::wstring& commandLine) {
  const size_t switchChars = wcslen(kNoSpawnSwitch);
  std::wstring text = commandLine;
  // A cut can join two halves into a new occurrence, hence the search from the start each time;
  // the program name is left whole, whatever its folder is called.
  const size_t arguments = ProgramNameEnd(text);
  for (size_t at; (at = text.find(kNoSpawnSwitch, arguments)) != std::wstring::npos;) text.erase(at, switchChars);
  return text;
}

void FillHeartbeatArea(HeartbeatArea* area, const std::wstring& commandLine) {
  ZeroMemory(area, sizeof(*area));
  std::wstring text = StripNoSpawnSwitch(StripRestartReason(commandLine));
  size_t n = text.size() < HeartbeatCommandChars - 1 ? text.size() : HeartbeatCommandChars - 1;
  wmemcpy(area->CommandLine, text.data(), n);
  area->CommandLine[HeartbeatCommandChars - 1] = L'\0';
}

std::wstring WatchdogCommandLine(const std::wstring& exePath, DWORD pid) {
  return FormatBounded(1024, L"\"%s\" --watchdog %lu", exePath.c_str(), pid);
}

namespace {

// A watchdog that was told to stop may still hold this process's previous
// section for up to a second. Taking that section over would clear its Stop
// flag before it has read it, leaving two watchdogs, so wait for it to go.
constexpr int StaleSectionTries = 30;
constexpr DWORD StaleSectionPollMs = 100;

KernelHandle CreateOwnSection(const std::wstring& name) {
  for (int attempt = 1;; ++attempt) {
    KernelHandle h(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, HeartbeatAreaSize, name.c_str()));
    if (!h.valid() || GetLastError() != ERROR_ALREADY_EXISTS || attempt >= StaleSectionTries) return h;
    h.reset();
    Sleep(StaleSectionPollMs);
  }
}

}  // namespace

void OpenHeartbeat() {
  if (HeartbeatMapping.valid()) return;
  std::wstring name = HeartbeatSectionName(GetCurrentProcessId());
  HeartbeatMapping = CreateOwnSection(name);
  if (!HeartbeatMapping.valid()) {
    HeartbeatMapError = GetLastError();
    return;
  }
  void* view = MapViewOfFile(HeartbeatMapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, HeartbeatAreaSize);
  if (!view) {
    HeartbeatMapError = GetLastError();
    return;
  }
  HeartbeatView.reset(static_cast<HeartbeatArea*>(view));
  const wchar_t* raw = GetCommandLineW();
  FillHeartbeatArea(HeartbeatView.get(), raw ? raw : L"");
}

namespace {

void BeatAt(ULONGLONG now) {
  LastBeatTick = now;
  if (HeartbeatView.valid()) InterlockedIncrement(reinterpret_cast<volatile LONG*>(&HeartbeatView.get()->Beat));
}

}  // namespace

void HeartbeatTick() { BeatAt(GetTickCount64()); }

void HeartbeatBeatIfDue(ULONGLONG now) {
  if (HeartbeatView.valid() && now - LastBeatTick >= HeartbeatBeatMs) BeatAt(now);
}

void StopWatchdog() {
  if (HeartbeatView.valid()) InterlockedExchange(&HeartbeatView.get()->Stop, 1);
  if (WatchdogProcess.valid()) {
    if (WaitForSingleObject(WatchdogProcess.get(), StopWatchdogWaitMs) != WAIT_OBJECT_0) {
      TerminateProcess(WatchdogProcess.get(), 0);
    }
    WatchdogProcess.reset();
  }
  // The watchdog has read Stop or is gone: only now may the section go.
  HeartbeatView.reset();
  HeartbeatMapping.reset();
}

bool HeartbeatWanted() { return HeartbeatView.valid(); }

void ApplyWatchdogSetting(bool on, bool noSpawn, const std::wstring& exePath) {
  if (!on) {
    StopWatchdog();
    return;
  }
  OpenHeartbeat();
  if (noSpawn || WatchdogProcess.valid()) return;
  // A section the watchdog can open but that never beats would get this healthy program killed as
  // hung; with none at all it would only wait and give up.
  if (!HeartbeatView.valid()) {
    LogLine(LogTopic::Guard, L"心跳区映射失败，不启动看门狗 (错误码 %lu%s)", HeartbeatMapError, ErrorWords(HeartbeatMapError));
    return;
  }
  StartWatchdogProcess(exePath);
}
