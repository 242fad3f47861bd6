// When cleanup runs: at most one detached worker, started and stopped from the main thread.
//
// Design: CleanRunning is claimed by compare-and-exchange on the main thread and released
// by the worker as its last step, so two starts can never both win. The worker gets a
// private copy of the job; the caller may change what it was made from meanwhile.
#include <windows.h>
#include <process.h>

#include "base/handles.h"
#include "cleanup/cleanup.h"
#include "cleanup/engine.h"
#include "log/log.h"

// Process state (atomic): CleanRunning is 1 while a run goes (claimed on the main thread,
// cleared by the worker at its end), CleanCancel 1 once a stop was asked of it.
std::atomic<int> CleanRunning{0};
std::atomic<int> CleanCancel{0};

namespace {

constexpr int CloseWaitSteps = 40;
constexpr DWORD CloseWaitStepMs = 50;

}  // namespace

void StartCleanup(const CleanupJob& run) {
  int idle = 0;
  if (!CleanRunning.compare_exchange_strong(idle, 1)) {
    LogLine(LogTopic::Cleanup, L"上一次清理仍在进行，跳过本次");
    return;
  }
  CleanCancel.exchange(0);
  CleanupJob* job = new CleanupJob(run);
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

bool AutoCleanDue(bool autoClean, uint64_t lastRunTick, uint64_t nowTick) {
  return autoClean && nowTick - lastRunTick >= AutoCleanPeriodMs;
}

void WaitForCleanupEnd() {
  for (int i = 0; i < CloseWaitSteps && CleanRunning.load() == 1; ++i) Sleep(CloseWaitStepMs);
  // Left to stop by itself: it holds its own copy of the job, and the log outlives it.
  if (CleanRunning.load() == 1) LogLine(LogTopic::Cleanup, L"清理未在 %d 毫秒内停止", CloseWaitSteps * static_cast<int>(CloseWaitStepMs));
}
