// The window's side of ending the service: the stop (and a close's wait for the cleanup) runs
// on a worker thread, so the window keeps answering while sessions end; the worker posts
// WM_APP_STOPPED when it is done and the window finishes there.
#pragma once

#include <windows.h>

// Posted by the stop worker to the window once the stop's last line is written.
constexpr UINT WM_APP_STOPPED = WM_APP + 20;

// What the worker is to do before it posts.
struct StopJob {
  bool StopService = false;  // StopServer
  bool WaitForCleanup = false;
};

// The window's state while a stop or a close is under way; main thread only.
struct StopState {
  bool Working = false;       // a worker runs
  bool ClosePending = false;  // the window closes once the worker is done
  bool CleanupWaited = false;
};

// What the window does when its worker is done: start another one first (a close that came
// during a plain stop still waits for the cleanup), then close, or only show the stop.
enum class AfterStop { ShowStopped, StartCleanupWait, Close };
AfterStop NextAfterStop(const StopState& state);

bool StopUnderWay();
// The Stop button: ignored while no service runs or a stop is already under way.
void BeginServiceStop(HWND window);
// The close sequence's first half: the settings are saved, the cleanup asked to stop and the
// service stopped by the worker; a second close while one is under way does nothing.
void BeginClose(HWND window);
// WM_APP_STOPPED: true when the window is to be destroyed now.
bool OnStopDone(HWND window);
