// The Winsock calls the service makes on its sockets besides sending and receiving: the peer's
// address, read once per connection and compared as a number, and the options that keep a
// socket answerable (no delayed replies, an ABOR byte in the stream, keep-alive and stall
// limits that notice a peer that vanished without a word: power or network lost, no FIN, no RST).
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <compare>
#include <cstdint>
#include <string>

// An IPv4 address in host order, compared as a number.
struct PeerAddress {
  uint32_t Bits = 0;
  friend auto operator<=>(const PeerAddress&, const PeerAddress&) = default;
};

// Dotted text of the address, for log lines; the one place it is made.
std::wstring PeerAddressText(PeerAddress address);

// One end of a connection: its address and port (host order).
struct Endpoint {
  PeerAddress Address;
  int Port = 0;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// The end an AF_INET address names.
Endpoint EndpointOf(const sockaddr_in& addr);
// The far end of a connected socket; 0.0.0.0 and port 0 when it cannot be read.
Endpoint ReadPeer(SOCKET s);
// The near end: the address a client reached us on, or the port a listener was given;
// 0.0.0.0 and port 0 when it cannot be read.
Endpoint ReadLocal(SOCKET s);

// Exclusive use of `port` on every local address, then listen: 0, or the Winsock error.
int BindAndListen(SOCKET s, int port);

// Replies are single small writes; without this each one waits on the client's delayed
// acknowledgement (about 40 ms per upload).
void SetNoDelay(SOCKET s);
// An urgent ABOR stays in the stream, so its last byte is not lost to out-of-band data.
void SetOobInline(SOCKET s);
// Every later receive fails with WSAETIMEDOUT after `ms` without data; 0: no limit.
void SetReceiveTimeout(SOCKET s, DWORD ms);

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
