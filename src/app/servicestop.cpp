// Stop and close without blocking the window. The service's stop waits for its accept thread
// and sessions (bounded), which would grey the window and queue clicks for seconds; here the
// window only starts a worker, shows "正在停止…" with both service buttons disabled, and
// finishes when the worker posts. A click that lands meanwhile is handled against the state
// it was made in: Start and Stop are ignored, a close waits for the stop's end.
#include "app/servicestop.h"

#include <process.h>

#include "app/apply.h"
#include "app/controls.h"
#include "app/facts.h"
#include "app/ui.h"
#include "base/handles.h"
#include "cleanup/cleanup.h"
#include "ftp/server.h"
#include "guard/guard.h"
#include "log/log.h"
#include "settings/settings.h"

namespace {

// Process state (main thread): the stop under way and its worker's handle; the worker is handed
// a copy of its job and touches neither.
StopState State;
KernelHandle Worker;

struct WorkerStart {
  HWND Window;
  StopJob Job;
};

unsigned __stdcall StopWorker(void* arg) {
  const WorkerStart start = *static_cast<WorkerStart*>(arg);
  delete static_cast<WorkerStart*>(arg);
  if (start.Job.WaitForCleanup) WaitForCleanupEnd();
  if (start.Job.StopService) StopServer();
  PostMessageW(start.Window, WM_APP_STOPPED, 0, 0);
  return 0;
}

void ShowStopping() {
  EnableWindow(Ui.Start, FALSE);
  EnableWindow(Ui.Stop, FALSE);
  SetWindowTextW(Ui.Status, L"● 正在停止…");
  InvalidateRect(Ui.Status, nullptr, TRUE);
}

void StartWorker(HWND window, StopJob job) {
  if (job.StopService) {
    // Written on this thread like every other change of the running state; the worker's
    // StopServer sets it again.
    ServerRunning = false;
    ExpectOwnerStop();
    ShowStopping();
  }
  State.Working = true;
  State.CleanupWaited = State.CleanupWaited || job.WaitForCleanup;
  auto* arg = new WorkerStart{window, job};
  Worker.reset(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, StopWorker, arg, 0, nullptr)));
  if (Worker.valid()) return;
  // No thread to hand it to: done here, as before, rather than not at all.
  delete arg;
  if (job.WaitForCleanup) WaitForCleanupEnd();
  if (job.StopService) StopServer();
  PostMessageW(window, WM_APP_STOPPED, 0, 0);
}

}  // namespace

AfterStop NextAfterStop(const StopState& state) {
  if (!state.ClosePending) return AfterStop::ShowStopped;
  return state.CleanupWaited ? AfterStop::Close : AfterStop::StartCleanupWait;
}

bool StopUnderWay() { return State.Working; }

void BeginServiceStop(HWND window) {
  if (State.Working || State.ClosePending || !ServerRunning.load()) return;
  StopJob job;
  job.StopService = true;
  StartWorker(window, job);
}

void BeginClose(HWND window) {
  if (State.ClosePending) return;
  State.ClosePending = true;
  CommitWindowSettings();
  RequestCleanupStop();
  // A stop under way already: its end starts the cleanup wait.
  if (State.Working) return;
  StopJob job;
  job.StopService = ServerRunning.load();
  job.WaitForCleanup = true;
  StartWorker(window, job);
}

bool OnStopDone(HWND window) {
  // The worker's last act was the post: it touches nothing of ours any more, and is not
  // waited for (a thread's end under Wine can take a while the window would not answer).
  Worker.reset();
  State.Working = false;
  UpdateServerStatus(ServerRunning.load());
  switch (NextAfterStop(State)) {
    case AfterStop::ShowStopped: return false;
    case AfterStop::StartCleanupWait: {
      StopJob job;
      job.WaitForCleanup = true;
      StartWorker(window, job);
      return false;
    }
    case AfterStop::Close: break;
  }
  // Last: the window beat for the watchdog all along, so it never took the stop for a hang.
  StopWatchdog();
  return true;
}
