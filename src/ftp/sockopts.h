// Socket options that let the service notice a peer that vanished without a word
// (power or network lost: no FIN, no RST) and a data transfer that stopped moving.
#pragma once

#include <winsock2.h>
#include <windows.h>

// The most unanswered keep-alive probes any system in use sends before it gives up:
// Windows before 10 1703 ignores the count asked for and sends ten, and Wine does not
// pass the count on, so Linux sends its own nine.
constexpr DWORD MaxKernelKeepAliveProbes = 10;

struct NetTimerValues {
  DWORD KeepAliveIdleMs = 60000;       // quiet time before the first probe
  // Between unanswered probes: short enough that even MaxKernelKeepAliveProbes of them
  // end a dead connection within 60 s + 10 * 5 s = 110 s.
  DWORD KeepAliveIntervalMs = 5000;
  DWORD KeepAliveProbes = 5;           // unanswered probes that end the connection, where the system takes the count
  DWORD DataStallMs = 300000;          // a data transfer that moves no byte this long is aborted
};

// Read when a socket is set up. Only a test build changes them, before any socket exists.
extern NetTimerValues NetTimers;

// Keep-alive on a control or data connection: a dead peer fails the pending receive
// within KeepAliveIdleMs + MaxKernelKeepAliveProbes * KeepAliveIntervalMs (110 s).
void EnableKeepAlive(SOCKET s);

// Keep-alive plus the stall limit on each receive and send of a data connection.
void GuardDataSocket(SOCKET s);
