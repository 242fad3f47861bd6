// The Winsock calls the service makes on its sockets besides sending and receiving: the peer's
// address, read once per connection and compared as a number, and the options that keep a
// socket answerable (no delayed replies, an ABOR byte in the stream, keep-alive and stall
// limits that notice a peer that vanished without a word: power or network lost, no FIN, no RST).
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <compare>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "base/handles.h"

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
// The AF_INET address of an end, for bind and connect.
sockaddr_in AddressOf(Endpoint end);
// The far end of a connected socket; 0.0.0.0 and port 0 when it cannot be read.
Endpoint ReadPeer(SOCKET s);
// The near end: the address a client reached us on, or the port a listener was given;
// 0.0.0.0 and port 0 when it cannot be read.
Endpoint ReadLocal(SOCKET s);

// Binds `s` to `port` of every local address (0: one the system picks) and listens, with room
// for `backlog` connections not yet accepted: 0, or the Winsock error.
int ListenOn(SOCKET s, int port, int backlog);
// A control listener: exclusive use of `port` on every local address, then ListenOn with the
// system's longest backlog: 0, or the Winsock error.
int BindAndListen(SOCKET s, int port);

// Waits at most `boundMs` (0: only looks) for one of `sockets` to have data, a connection to
// accept or its end to read. Returns one bit per socket that is ready (bit 0 for the first),
// 0 when none is in time, -1 on an error.
int WaitReadable(std::initializer_list<SOCKET> sockets, DWORD boundMs);

// Replies are single small writes; without this each one waits on the client's delayed
// acknowledgement (about 40 ms per upload).
void SetNoDelay(SOCKET s);
// An urgent ABOR stays in the stream, so its last byte is not lost to out-of-band data.
void SetOobInline(SOCKET s);
// Every later receive fails with WSAETIMEDOUT after `ms` without data; 0: no limit.
void SetReceiveTimeout(SOCKET s, DWORD ms);
// Shuts `how` (SD_RECEIVE, SD_BOTH) of a socket another thread owns and cancels the call it
// has waiting on it, so that call returns at once. The socket stays open for its owner to close.
void CutSocket(SOCKET s, int how);
// Shuts both directions of a socket this thread owns, then closes it.
void ShutAndClose(SocketHandle& s);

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

// Which way a data connection's bytes go.
enum class DataFlow { Inbound, Outbound };

// Keep-alive plus the stall limit on the receives (inbound) or the sends (outbound) of a data
// connection: a transfer only ever waits on the one.
void GuardDataSocket(SOCKET s, DataFlow flow);

// The options every control connection needs. Set on the listener, they are handed down to
// the sockets it accepts (Linux does so, and Windows gives an accepted socket "the same
// properties" as its listener), and under Wine each option set on a socket is a server round
// trip. What a reading of the first accepted socket cannot confirm is set on each one.
enum ControlOption : unsigned {
  ControlNoDelay = 1,
  ControlOobInline = 2,
  ControlKeepAlive = 4,      // on, with NetTimers' idle time, interval and (where taken) count
  ControlLoginTimeout = 8,   // the receive time-out of the login deadline
  ControlAllOptions = 15,
};

// What a socket was found to carry; -1 where the system does not say (the keep-alive times
// and count are readable from Windows 10 1709 on, not under Wine).
struct ControlReading {
  long NoDelay = -1;
  long OobInline = -1;
  long KeepAlive = -1;
  long KeepIdleSec = -1;
  long KeepIntervalSec = -1;
  long KeepProbes = -1;
  long ReceiveTimeoutMs = -1;
};

ControlReading ReadControlOptions(SOCKET s);

// The options a socket with `reading` still needs. `probeCountTaken`: the system took the
// keep-alive count; where it does not, no count is looked for.
unsigned ControlOptionsMissing(const ControlReading& reading, const NetTimerValues& timers, bool probeCountTaken,
                               DWORD loginTimeoutMs);

// Gives a listener what its control connections need, the login's receive time-out included,
// and forgets what earlier listeners' sockets were found to carry.
void PrepareControlListener(SOCKET listener, DWORD loginTimeoutMs);

// Sets on an accepted control socket what it did not bring from the listener: the first one
// after PrepareControlListener is read, the later ones take its answer. Returns the receive
// time-out the socket has now (0: none).
DWORD FinishControlSocket(SOCKET s);
