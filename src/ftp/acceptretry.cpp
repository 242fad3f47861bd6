// Accept failures are the environment's, not the client's: the listener must outlive
// them, or every camera is refused while the window still says the service runs.
#include "ftp/acceptretry.h"

#include <winsock2.h>

#include <algorithm>

AcceptFailure ClassifyAcceptError(int wsaError) {
  switch (wsaError) {
    case WSAECONNRESET:
    case WSAECONNABORTED:
    // Wine's answer for a connection the client reset while it waited in the backlog.
    case WSAENOTCONN:
    case WSAECONNREFUSED:
    case WSAEINTR:
    case WSAEWOULDBLOCK:
    case WSAETIMEDOUT:
      return AcceptFailure::PeerGone;
    default:
      // Unknown errors back off too: a loop that retried them at once could spin.
      return AcceptFailure::Resource;
  }
}

AcceptRetryStep OnAcceptFailed(AcceptRetryState& state, int wsaError, ULONGLONG now) {
  AcceptRetryStep step{0, false};
  if (ClassifyAcceptError(wsaError) == AcceptFailure::Resource) {
    state.PauseMs = state.PauseMs == 0 ? AcceptFirstPauseMs : std::min(state.PauseMs * 2, AcceptMaxPauseMs);
    step.PauseMs = state.PauseMs;
  }
  if (!state.EverLogged || wsaError != state.LastLoggedError || now - state.LastLogTick >= AcceptLogIntervalMs) {
    state.EverLogged = true;
    state.LastLoggedError = wsaError;
    state.LastLogTick = now;
    step.Log = true;
  }
  return step;
}

void OnAcceptSucceeded(AcceptRetryState& state) { state.PauseMs = 0; }
