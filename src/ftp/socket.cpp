// Socket options and the peer's address.
//
// Keep-alive and stall limits: without them a camera that loses power mid-upload keeps
// its session thread in a receive for ever, and the upload's unshared file handle makes
// that name refuse every later STOR, RETR and DELE until the program restarts.
#include "ftp/socket.h"

#include <mstcpip.h>
#include <ws2tcpip.h>

#include "log/format.h"

NetTimerValues NetTimers;

namespace {

// TCP_KEEPCNT of ws2ipdef.h, which not every SDK in use declares.
constexpr int TcpKeepCountOption = 16;

// Windows 10 1703 and later take the probe count; older systems keep their own
// (ten) and Wine passes none on (Linux's nine): the probe interval is chosen so that
// those counts still fit the window. A failure is therefore ignored.
void SetProbeCount(SOCKET s, DWORD probes) {
  DWORD count = probes;
  setsockopt(s, IPPROTO_TCP, TcpKeepCountOption, reinterpret_cast<const char*>(&count), sizeof count);
}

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

// SO_EXCLUSIVEADDRUSE rather than SO_REUSEADDR: on Windows the latter lets a second
// listener of the same user bind the port too, and the two then split the
// cameras between them at random; exclusive use makes the second bind fail.
int BindAndListen(SOCKET s, int port) {
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<u_short>(port));
  if (bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) return WSAGetLastError();
  if (listen(s, SOMAXCONN) != 0) return WSAGetLastError();
  return 0;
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

void EnableKeepAlive(SOCKET s) {
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = NetTimers.KeepAliveIdleMs;
  values.keepaliveinterval = NetTimers.KeepAliveIntervalMs;
  DWORD returned = 0;
  WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr);
  SetProbeCount(s, NetTimers.KeepAliveProbes);
}

void GuardDataSocket(SOCKET s) {
  EnableKeepAlive(s);
  SetTimeout(s, SO_RCVTIMEO, NetTimers.DataStallMs);
  SetTimeout(s, SO_SNDTIMEO, NetTimers.DataStallMs);
}
