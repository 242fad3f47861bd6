// Real TCP connections on 127.0.0.1 for the tests of the network code. Winsock is started once
// for the whole test binary, and every socket is closed by the object that holds it.
#pragma once

#include <winsock2.h>

#include <string>
#include <utility>

#include "base/handles.h"
#include "ftp/sessionstate.h"

namespace loopback {

// The product's socket owner that converts to SOCKET, to keep the Winsock calls short.
using Socket = HeldSocket;

sockaddr_in Address(const char* ip, unsigned short port);
unsigned short LocalPort(SOCKET s);
Socket TcpSocket();
// A new connection to 127.0.0.1:port, from the local address `from` when one is given;
// an invalid Socket when it is refused.
Socket Connect(unsigned short port, const char* from = nullptr);
// Everything the peer sends until it closes its side.
std::string ReadUntilClosed(SOCKET s);
// One line as the peer sent it, line feed included.
std::string ReadLine(SOCKET s);

// A listening socket on 127.0.0.1 at a port the system picked.
struct Listener {
  Listener();
  Socket Accept() const;

  Socket socket;
  unsigned short port = 0;
};

// Both ends of one connection: the one a listener accepted and the one that connected.
struct Connection {
  Connection();

  Socket accepted;
  Socket peer;
};

// A session on a real control connection, as the server holds it, and the client's end that
// reads its replies. The session's control socket and passive listener are closed at the end.
struct ControlSession {
  ControlSession();
  ~ControlSession();
  ControlSession(const ControlSession&) = delete;
  ControlSession& operator=(const ControlSession&) = delete;

  std::string ReadReply() { return ReadLine(client); }
  // Ends the server's sending side and returns every reply the client got.
  std::string AllReplies();

  FtpSession session;
  Socket client;
};

}  // namespace loopback
