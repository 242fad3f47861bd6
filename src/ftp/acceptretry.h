// What the listener does after a failed accept: go on, after a pause that grows
// while the system is out of resources, and log the failure without flooding the log.
#pragma once

#include <windows.h>

constexpr DWORD AcceptFirstPauseMs = 10;
constexpr DWORD AcceptMaxPauseMs = 1000;
constexpr ULONGLONG AcceptLogIntervalMs = 1000;

enum class AcceptFailure {
  PeerGone,  // that one connection failed before it was taken; the next accept can succeed at once
  Resource,  // out of descriptors, buffers or memory; the same failure is likely to repeat
};

AcceptFailure ClassifyAcceptError(int wsaError);

// State of one accept loop between failures; a success starts it afresh.
struct AcceptRetryState {
  DWORD PauseMs = 0;
  int LastLoggedError = 0;
  ULONGLONG LastLogTick = 0;
  bool EverLogged = false;
};

struct AcceptRetryStep {
  DWORD PauseMs;  // sleep before the next accept
  bool Log;       // write the failure line this time
};

// One failed accept at tick `now`. Resource failures pause AcceptFirstPauseMs,
// doubling up to AcceptMaxPauseMs; a peer that went away costs no pause. A
// repeating error is logged at most once per AcceptLogIntervalMs.
AcceptRetryStep OnAcceptFailed(AcceptRetryState& state, int wsaError, ULONGLONG now);

// A success ends the backoff (the log throttle keeps its memory).
void OnAcceptSucceeded(AcceptRetryState& state);
