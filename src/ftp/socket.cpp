// Socket options and the peer's address.
//
// Keep-alive and stall limits: without them a camera that loses power mid-upload keeps
// its session thread in a receive for ever, and the upload's unshared file handle makes
// that name refuse every later STOR, RETR and DELE until the program restarts.
#include "ftp/socket.h"

#include <mstcpip.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstdlib>

#include "log/format.h"

// Process state (set before main runs, by a test build): see socket.h.
NetTimerValues NetTimers;

namespace {

// TCP_KEEPALIVE, TCP_KEEPCNT and TCP_KEEPINTVL of ws2ipdef.h, which not every SDK in use declares.
constexpr int TcpKeepIdleOption = 3;
constexpr int TcpKeepCountOption = 16;
constexpr int TcpKeepIntervalOption = 17;

// Process state (atomic): cleared once the system does not know the option at all, so no later socket asks again.
std::atomic<bool> ProbeCountTaken{true};

// Process state (atomic): what the sockets of the current listener lack (ControlOption bits),
// -1 until one is read; the login timeout the listener was given.
std::atomic<int> ControlLacks{-1};
std::atomic<DWORD> ControlLoginTimeoutMs{0};

// Windows 10 1703 and later take the probe count; older systems keep their own
// (ten) and Wine passes none on (Linux's nine): the probe interval is chosen so that
// those counts still fit the window. A failure is therefore ignored.
void SetProbeCount(SOCKET s, DWORD probes) {
  if (!ProbeCountTaken.load(std::memory_order_relaxed)) return;
  DWORD count = probes;
  if (setsockopt(s, IPPROTO_TCP, TcpKeepCountOption, reinterpret_cast<const char*>(&count), sizeof count) == 0) return;
  if (WSAGetLastError() == WSAENOPROTOOPT) ProbeCountTaken.store(false, std::memory_order_relaxed);
}

// Zeroed first: some systems write a BOOL option back as a single byte.
long ReadOption(SOCKET s, int level, int option) {
  DWORD value = 0;
  int len = sizeof value;
  if (getsockopt(s, level, option, reinterpret_cast<char*>(&value), &len) != 0) return -1;
  return static_cast<long>(value);
}

// The times are read back in whole seconds.
bool SameSeconds(long seconds, DWORD ms) { return seconds >= 0 && std::labs(seconds * 1000L - static_cast<long>(ms)) < 1000; }

void SetTimeout(SOCKET s, int option, DWORD ms) {
  setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&ms), sizeof ms);
}

}  // namespace

std::wstring PeerAddressText(PeerAddress address) {
  uint32_t a = address.Bits;
  return FormatBounded(16, L"%u.%u.%u.%u", (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

Endpoint EndpointOf(const sockaddr_in& addr) {
  return Endpoint{PeerAddress{ntohl(addr.sin_addr.s_addr)}, ntohs(addr.sin_port)};
}

sockaddr_in AddressOf(Endpoint end) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(end.Address.Bits);
  addr.sin_port = htons(static_cast<u_short>(end.Port));
  return addr;
}

Endpoint ReadPeer(SOCKET s) {
  sockaddr_in addr{};
  int len = sizeof addr;
  if (getpeername(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return Endpoint{};
  return EndpointOf(addr);
}

Endpoint ReadLocal(SOCKET s) {
  sockaddr_in addr{};
  int len = sizeof addr;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return Endpoint{};
  return EndpointOf(addr);
}

int ListenOn(SOCKET s, int port, int backlog) {
  const sockaddr_in addr = AddressOf(Endpoint{PeerAddress{INADDR_ANY}, port});
  if (bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) return WSAGetLastError();
  if (listen(s, backlog) != 0) return WSAGetLastError();
  return 0;
}

// SO_EXCLUSIVEADDRUSE rather than SO_REUSEADDR: on Windows the latter lets a second
// listener of the same user bind the port too, and the two then split the
// cameras between them at random; exclusive use makes the second bind fail.
int BindAndListen(SOCKET s, int port) {
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof(one));
  return ListenOn(s, port, SOMAXCONN);
}

int WaitReadable(std::initializer_list<SOCKET> sockets, DWORD boundMs) {
  fd_set readable;
  FD_ZERO(&readable);
  for (SOCKET s : sockets) FD_SET(s, &readable);
  timeval wait{static_cast<long>(boundMs / 1000), static_cast<long>((boundMs % 1000) * 1000)};
  const int found = select(0, &readable, nullptr, nullptr, &wait);
  if (found <= 0) return found < 0 ? -1 : 0;
  int ready = 0;
  int bit = 1;
  for (SOCKET s : sockets) {
    if (FD_ISSET(s, &readable)) ready |= bit;
    bit <<= 1;
  }
  return ready;
}

void SetNoDelay(SOCKET s) {
  BOOL noDelay = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof(noDelay));
}

void SetOobInline(SOCKET s) {
  BOOL oobInline = TRUE;
  setsockopt(s, SOL_SOCKET, SO_OOBINLINE, reinterpret_cast<const char*>(&oobInline), sizeof oobInline);
}

void SetReceiveTimeout(SOCKET s, DWORD ms) { SetTimeout(s, SO_RCVTIMEO, ms); }

void CutSocket(SOCKET s, int how) {
  shutdown(s, how);
  // A shutdown alone does not wake a call already waiting on the socket (seen under Wine).
  CancelIoEx(reinterpret_cast<HANDLE>(s), nullptr);
}

void ShutAndClose(SocketHandle& s) {
  shutdown(s.get(), SD_BOTH);
  s.reset();
}

void EnableKeepAlive(SOCKET s) {
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = NetTimers.KeepAliveIdleMs;
  values.keepaliveinterval = NetTimers.KeepAliveIntervalMs;
  DWORD returned = 0;
  WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr);
  SetProbeCount(s, NetTimers.KeepAliveProbes);
}

ControlReading ReadControlOptions(SOCKET s) {
  ControlReading r;
  r.NoDelay = ReadOption(s, IPPROTO_TCP, TCP_NODELAY);
  r.OobInline = ReadOption(s, SOL_SOCKET, SO_OOBINLINE);
  r.KeepAlive = ReadOption(s, SOL_SOCKET, SO_KEEPALIVE);
  r.KeepIdleSec = ReadOption(s, IPPROTO_TCP, TcpKeepIdleOption);
  r.KeepIntervalSec = ReadOption(s, IPPROTO_TCP, TcpKeepIntervalOption);
  r.KeepProbes = ReadOption(s, IPPROTO_TCP, TcpKeepCountOption);
  r.ReceiveTimeoutMs = ReadOption(s, SOL_SOCKET, SO_RCVTIMEO);
  return r;
}

unsigned ControlOptionsMissing(const ControlReading& r, const NetTimerValues& timers, bool probeCountTaken,
                               DWORD loginTimeoutMs) {
  unsigned missing = 0;
  if (r.NoDelay <= 0) missing |= ControlNoDelay;
  if (r.OobInline <= 0) missing |= ControlOobInline;
  // Keep-alive without its times would wait the system's two hours before the first probe.
  const bool keepAlive = r.KeepAlive > 0 && SameSeconds(r.KeepIdleSec, timers.KeepAliveIdleMs) &&
                         SameSeconds(r.KeepIntervalSec, timers.KeepAliveIntervalMs) &&
                         (!probeCountTaken || r.KeepProbes == static_cast<long>(timers.KeepAliveProbes));
  if (!keepAlive) missing |= ControlKeepAlive;
  if (r.ReceiveTimeoutMs != static_cast<long>(loginTimeoutMs)) missing |= ControlLoginTimeout;
  return missing;
}

void PrepareControlListener(SOCKET listener, DWORD loginTimeoutMs) {
  SetNoDelay(listener);
  EnableKeepAlive(listener);
  SetOobInline(listener);
  SetReceiveTimeout(listener, loginTimeoutMs);
  ControlLoginTimeoutMs.store(loginTimeoutMs);
  ControlLacks.store(-1);
}

DWORD FinishControlSocket(SOCKET s) {
  const DWORD loginTimeoutMs = ControlLoginTimeoutMs.load();
  int lacks = ControlLacks.load();
  if (lacks < 0) {
    const ControlReading reading = ReadControlOptions(s);
    lacks = static_cast<int>(ControlOptionsMissing(reading, NetTimers, ProbeCountTaken.load(), loginTimeoutMs));
    // A socket the peer has already reset says nothing of its listener; the next one is read.
    if (reading.NoDelay >= 0) ControlLacks.store(lacks);
  }
  if (lacks & ControlNoDelay) SetNoDelay(s);
  if (lacks & ControlKeepAlive) EnableKeepAlive(s);
  if (lacks & ControlOobInline) SetOobInline(s);
  return (lacks & ControlLoginTimeout) ? 0 : loginTimeoutMs;
}

void GuardDataSocket(SOCKET s, DataFlow flow) {
  EnableKeepAlive(s);
  SetTimeout(s, flow == DataFlow::Inbound ? SO_RCVTIMEO : SO_SNDTIMEO, NetTimers.DataStallMs);
}
