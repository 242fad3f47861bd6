// Socket options that let the service notice a peer that vanished without a word
// (power or network lost: no FIN, no RST) and a data transfer that stopped moving.
#pragma once

#include <winsock2.h>
#include <windows.h>

struct NetTimerValues {
  DWORD KeepAliveIdleMs = 60000;       // quiet time before the first probe
  DWORD KeepAliveIntervalMs = 10000;   // between unanswered probes
  DWORD KeepAliveProbes = 5;           // unanswered probes that end the connection
  DWORD DataStallMs = 300000;          // a data transfer that moves no byte this long is aborted
};

// Read when a socket is set up. Only a test build changes them, before any socket exists.
extern NetTimerValues NetTimers;

// Keep-alive on a control or data connection: a dead peer fails the pending
// receive within about KeepAliveIdleMs + KeepAliveProbes * KeepAliveIntervalMs.
void EnableKeepAlive(SOCKET s);

// Keep-alive plus the stall limit on each receive and send of a data connection.
void GuardDataSocket(SOCKET s);
