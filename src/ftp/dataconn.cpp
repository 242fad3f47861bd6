// Data connections. A session is in one of three states: none, passive (PasvSocket
// listens) or active (PortMode, connect out to PortAddr). A data connection only
// ever joins the client that owns the control connection: PORT must name the
// client's own address, and a passive listener drops connections from anyone else.
#include "ftp/dataconn.h"

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <utility>

#include "ftp/commands.h"
#include "ftp/passive.h"
#include "ftp/refusals.h"
#include "ftp/replies.h"
#include "ftp/reply.h"
#include "ftp/serviceconfig.h"
#include "ftp/transferctl.h"
#include "ftp/socket.h"
#include "log/format.h"
#include "log/log.h"

namespace {

constexpr int PassiveBacklog = 1;

bool IsSessionPeer(const FtpSession& s, const sockaddr_in& addr) { return EndpointOf(addr).Address == s.Peer.Address; }

// The longest one look waits: a stop that the control connection's shutdown did not wake
// is seen within this.
constexpr ULONGLONG PassiveWaitSliceMs = 250;

// Waits for a pending connection until `deadline`; false on timeout, error or a stop. The
// control connection is watched meanwhile: a client that closed or reset it is gone, and the
// wait (with its slot under the address's cap) ends at once; commands it sends are kept.
bool WaitForConnection(FtpSession& s, ULONGLONG deadline) {
  for (;;) {
    ULONGLONG now = GetTickCount64();
    if (now >= deadline || !ServerRunning.load() || s.Transfer.ControlClosed) return false;
    const DWORD left = static_cast<DWORD>(std::min(deadline - now, PassiveWaitSliceMs));
    const int ready = WaitReadable({s.Data.PasvSocket.get(), s.Socket}, left);
    if (ready < 0) return false;
    if (ready & 2) KeepControlInput(s);
    if (ready & 1) return true;
  }
}

SocketHandle AcceptFromPeer(FtpSession& s) {
  ULONGLONG deadline = GetTickCount64() + PassiveAcceptTimeout * 1000ULL;
  while (WaitForConnection(s, deadline)) {
    sockaddr_in peer{};
    int len = sizeof peer;
    SocketHandle data(accept(s.Data.PasvSocket.get(), reinterpret_cast<sockaddr*>(&peer), &len));
    if (!data.valid()) return {};
    if (IsSessionPeer(s, peer)) return data;
    // Someone else raced the client to the announced port: they are dropped here, and the wait goes on.
    if (NoteRefusal(s.RefusalLog, GetTickCount64()).Line) {
      LogLine(LogTopic::Refused, L"%s:%d 数据连接来自另一地址 %s，已关闭", PeerIpText(s).c_str(), s.Peer.Port,
              PeerAddressText(EndpointOf(peer).Address).c_str());
    }
  }
  return {};
}

SocketHandle ConnectActive(const FtpSession& s) {
  SocketHandle data(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!data.valid()) return {};
  if (connect(data.get(), reinterpret_cast<const sockaddr*>(&s.Data.PortAddr), sizeof s.Data.PortAddr) != 0) return {};
  return data;
}

// A listener on `port` of every local address (0: one the system picks), or none.
SocketHandle ListenOnPort(int port) {
  SocketHandle listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!listener.valid() || ListenOn(listener.get(), port, PassiveBacklog) != 0) return {};
  return listener;
}

// Process state (atomic): spreads consecutive PASVs over the range, so a port just closed is tried last.
std::atomic<unsigned> NextRangeOffset{0};

SocketHandle ListenInRange(const PassiveConfig& passive) {
  int count = passive.LastPort - passive.FirstPort + 1;
  unsigned offset = NextRangeOffset.fetch_add(1);
  for (int tried = 0; tried < count; ++tried) {
    SocketHandle listener = ListenOnPort(PassivePortAt(passive, offset, tried));
    if (listener.valid()) return listener;
  }
  LogLine(LogTopic::Error, L"被动端口 %d-%d 已全部占用，PASV/EPSV 答复 425", passive.FirstPort, passive.LastPort);
  return {};
}

}  // namespace

void ClosePassiveListener(FtpSession& s) { s.Data.PasvSocket.reset(); }

std::wstring FormatPassiveReply(unsigned long localAddr, unsigned short port, bool extended) {
  if (extended) return FormatBounded(PassiveReplyChars, ReplyExtendedPassive, int{port});
  return FormatBounded(PassiveReplyChars, ReplyPassive,
                       static_cast<int>((localAddr >> 24) & 0xFF), static_cast<int>((localAddr >> 16) & 0xFF),
                       static_cast<int>((localAddr >> 8) & 0xFF), static_cast<int>(localAddr & 0xFF), port / 256,
                       port % 256);
}

bool OpenPassiveListener(FtpSession& s, bool extended, std::wstring* reply) {
  ClosePassiveListener(s);
  const PassiveConfig passive = CurrentServiceConfig()->Passive;
  SocketHandle listener = passive.FirstPort == 0 ? ListenOnPort(0) : ListenInRange(passive);
  if (!listener.valid()) return false;

  if (passive.AnnouncedAddress == 0 && s.Data.Local.Port == 0) s.Data.Local = ReadLocal(s.Socket);
  unsigned long announced = passive.AnnouncedAddress != 0 ? passive.AnnouncedAddress : s.Data.Local.Address.Bits;
  const int boundPort = ReadLocal(listener.get()).Port;

  s.Data.PasvSocket = std::move(listener);
  s.Data.PortMode = false;
  *reply = FormatPassiveReply(announced, static_cast<unsigned short>(boundPort), extended);
  return true;
}

bool ParsePortArgument(const std::wstring& arg, PeerAddress peer, sockaddr_in* out) {
  unsigned h1 = 0, h2 = 0, h3 = 0, h4 = 0, p1 = 0, p2 = 0;
  if (std::swscanf(arg.c_str(), L"%u,%u,%u,%u,%u,%u", &h1, &h2, &h3, &h4, &p1, &p2) != 6) return false;
  if (h1 > 255 || h2 > 255 || h3 > 255 || h4 > 255) return false;
  const PeerAddress named{(h1 << 24) | (h2 << 16) | (h3 << 8) | h4};
  if (named != peer) return false;

  *out = AddressOf(Endpoint{named, static_cast<int>((p1 * 256u + p2) % 65536u)});
  return true;
}

SocketHandle OpenDataConnection(FtpSession& s, DataFlow flow) {
  SocketHandle data;
  if (s.Data.PasvSocket.valid()) {
    data = AcceptFromPeer(s);
  } else if (s.Data.PortMode) {
    data = ConnectActive(s);
  }
  if (data.valid()) GuardDataSocket(data.get(), flow);
  return data;
}

void CmdPasv(FtpSession& s, const std::wstring&, bool extended) {
  std::wstring reply;
  if (OpenPassiveListener(s, extended, &reply)) {
    SendReply(s.Socket, L"%s", reply.c_str());
  } else {
    SendReply(s.Socket, ReplyCantOpenPassive);
  }
}

void CmdPort(FtpSession& s, const std::wstring& arg) {
  sockaddr_in addr{};
  if (!ParsePortArgument(arg, s.Peer.Address, &addr)) {
    SendReply(s.Socket, ReplyBadPortSyntax);
    return;
  }
  s.Data.PortAddr = addr;
  s.Data.PortMode = true;
  ClosePassiveListener(s);
  SendReply(s.Socket, ReplyPortOk);
}
