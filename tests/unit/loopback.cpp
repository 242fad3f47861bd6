// Loopback connections for the unit tests, and the Winsock start they all rely on.
#include "loopback.h"

#include "ftp/serviceconfig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace loopback {
namespace {

class Winsock : public ::testing::Environment {
 public:
  void SetUp() override {
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  }
  void TearDown() override { WSACleanup(); }
};

::testing::Environment* const kWinsock = ::testing::AddGlobalTestEnvironment(new Winsock);

}  // namespace

sockaddr_in Address(const char* ip, unsigned short port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = inet_addr(ip);
  a.sin_port = htons(port);
  return a;
}

unsigned short LocalPort(SOCKET s) {
  sockaddr_in a{};
  int len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

Socket TcpSocket() { return Socket(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)); }

Socket Connect(unsigned short port, const char* from) {
  Socket s = TcpSocket();
  if (from) {
    sockaddr_in local = Address(from, 0);
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << from;
  }
  sockaddr_in to = Address("127.0.0.1", port);
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) s.reset();
  return s;
}

std::string ReadUntilClosed(SOCKET s) {
  std::string all;
  char buf[4096];
  int n;
  while ((n = recv(s, buf, sizeof buf, 0)) > 0) all.append(buf, n);
  return all;
}

std::string ReadLine(SOCKET s) {
  std::string line;
  char c = 0;
  while (line.size() < 512 && recv(s, &c, 1, 0) == 1) {
    line += c;
    if (c == '\n') break;
  }
  return line;
}

Listener::Listener() : socket(TcpSocket()) {
  sockaddr_in any = Address("127.0.0.1", 0);
  EXPECT_EQ(bind(socket, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  EXPECT_EQ(listen(socket, 1), 0);
  port = LocalPort(socket);
}

Socket Listener::Accept() const { return Socket(accept(socket, nullptr, nullptr)); }

Connection::Connection() {
  Listener listener;
  peer = Connect(listener.port);
  EXPECT_NE(peer, INVALID_SOCKET);
  if (peer != INVALID_SOCKET) accepted = listener.Accept();
  EXPECT_NE(accepted, INVALID_SOCKET);
}

// A session only runs while the service does; a stop would end its data waits and transfers.
ControlSession::ControlSession() {
  ServerRunning = true;
  Connection control;
  session.Socket = std::move(control.accepted);
  client = std::move(control.peer);
  session.Peer = ReadPeer(session.Socket);
}

ControlSession::~ControlSession() {
  ServerRunning = false;
}

std::string ControlSession::AllReplies() {
  shutdown(session.Socket, SD_SEND);
  return ReadUntilClosed(client);
}

}  // namespace loopback
