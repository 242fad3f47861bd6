// When cleanup runs: at most one detached worker, started and stopped from the main thread.
//
// Design: CleanRunning is claimed by compare-and-exchange on the main thread and released
// by the worker as its last step, so two starts can never both win. The worker gets a
// private copy of the settings it needs; the main thread may change AppSettings meanwhile.
#include <windows.h>
#include <process.h>

#include "base/handles.h"
#include "cleanup/cleanup.h"
#include "cleanup/engine.h"
#include "log/log.h"
#include "settings/settings.h"

std::atomic<int> CleanRunning{0};
std::atomic<int> CleanCancel{0};

namespace {

constexpr int CloseWaitSteps = 40;
constexpr DWORD CloseWaitStepMs = 50;

CleanupJob* NewJobFromSettings() {
  CleanupJob* job = new CleanupJob;
  job->Path = AppSettings.Path;
  job->CleanMode = AppSettings.CleanMode;
  job->Retention = AppSettings.Retention;
  job->DiskFreeG = AppSettings.DiskFreeG;
  job->DiskDays = AppSettings.DiskDays;
  return job;
}

}  // namespace

void StartCleanup() {
  // A run works from what the window shows: its cleanup boxes and mode are taken (and saved)
  // first, so a number typed and never saved is not left behind by a run.
  SaveSettings();
  int idle = 0;
  if (!CleanRunning.compare_exchange_strong(idle, 1)) {
    LogLine(LogTopic::Cleanup, L"上一次清理仍在进行，跳过本次");
    return;
  }
  CleanCancel.exchange(0);
  CleanupJob* job = NewJobFromSettings();
  KernelHandle thread(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, CleanupWorker, job, 0, nullptr)));
  if (thread.valid()) return;
  delete job;
  CleanRunning.exchange(0);
  LogLine(LogTopic::Cleanup, L"清理线程创建失败");
}

void RequestCleanupStop() {
  if (CleanRunning.load() != 1) return;
  CleanCancel.exchange(1);
  LogLine(LogTopic::Cleanup, L"正在停止清理...");
}

void ArmAutoCleanTimer() {
  HWND window = MainWindow.load();
  // Without a window SetTimer would make a thread timer with some other id.
  if (!window) return;
  KillTimer(window, AutoCleanTimerId);
  if (AppSettings.AutoClean) SetTimer(window, AutoCleanTimerId, AutoCleanTimerMs, nullptr);
}

void OnAutoCleanTimer() {
  if (!AppSettings.AutoClean) return;
  const uint64_t now = GetTickCount64();
  if (now - AppSettings.LastAutoCleanTick < AutoCleanPeriodMs) return;
  // Set before the start is tried: a start skipped for a running run still counts as the hour's.
  AppSettings.LastAutoCleanTick = now;
  LogLine(LogTopic::Cleanup, L"定时自动清图开始");
  StartCleanup();
}

void WaitForCleanupEnd() {
  for (int i = 0; i < CloseWaitSteps && CleanRunning.load() == 1; ++i) Sleep(CloseWaitStepMs);
  // Left to stop by itself: it holds its own copy of the job, and the log outlives it.
  if (CleanRunning.load() == 1) LogLine(LogTopic::Cleanup, L"清理未在 %d 毫秒内停止", CloseWaitSteps * static_cast<int>(CloseWaitStepMs));
}
