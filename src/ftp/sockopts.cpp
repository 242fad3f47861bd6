// Keep-alive and stall limits. Without them a camera that loses power mid-upload keeps
// its session thread in a receive for ever, and the upload's unshared file handle makes
// that name refuse every later STOR, RETR and DELE until the program restarts.
#include "ftp/sockopts.h"

#include <mstcpip.h>
#include <ws2tcpip.h>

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
