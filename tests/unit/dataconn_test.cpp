#include <gtest/gtest.h>

#include <winsock2.h>

#include <string>

#include "ftp/commands.h"
#include "ftp/dataconn.h"

TEST(ParsePortArgument, OnlySixNumbersNamingTheClient) {
  struct Case {
    const wchar_t* arg;
    bool ok;
    unsigned short port;
  } cases[] = {
      {L"192,168,1,20,4,1", true, 1025},
      {L" 192, 168, 1, 20, 4, 1", true, 1025},
      {L"192,168,001,020,4,1", true, 1025},
      {L"192,168,1,20,4,1 and more", true, 1025},
      {L"192,168,1,20,256,1", true, 1},
      {L"192,168,1,20,255,255", true, 65535},
      {L"192,168,1,20,4", false, 0},
      {L"192,168,1,20,a,b", false, 0},
      {L"x", false, 0},
      {L"", false, 0},
      {L"192 ,168,1,20,4,1", false, 0},
      {L"10,0,0,1,4,1", false, 0},
      {L"192,168,1,276,4,1", false, 0},
  };
  for (const Case& c : cases) {
    sockaddr_in addr{};
    addr.sin_port = 0xBEEF;
    ASSERT_EQ(ParsePortArgument(c.arg, "192.168.1.20", &addr), c.ok) << c.arg;
    if (c.ok) {
      EXPECT_EQ(addr.sin_family, AF_INET) << c.arg;
      EXPECT_EQ(ntohl(addr.sin_addr.s_addr), 0xC0A80114u) << c.arg;
      EXPECT_EQ(ntohs(addr.sin_port), c.port) << c.arg;
    } else {
      EXPECT_EQ(addr.sin_port, 0xBEEF) << "refused PORT must not touch the address: " << c.arg;
    }
  }
}

TEST(FormatPassiveReply, AddressBytesThenPortHalves) {
  EXPECT_EQ(FormatPassiveReply(0xC0A8010Au, 50000, false), L"227 Entering Passive Mode (192,168,1,10,195,80)");
  EXPECT_EQ(FormatPassiveReply(0xC0A8010Au, 50000, true), L"229 Entering Extended Passive Mode (|||50000|)");
  EXPECT_EQ(FormatPassiveReply(0x7F000001u, 21, false), L"227 Entering Passive Mode (127,0,0,1,0,21)");
}

namespace {

SOCKET TcpSocket() { return socket(AF_INET, SOCK_STREAM, IPPROTO_TCP); }

sockaddr_in Loopback(const char* ip, unsigned short port) {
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

// A real control connection on 127.0.0.1, so the session has a local and a peer address.
class DataConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    SOCKET listener = TcpSocket();
    sockaddr_in any = Loopback("127.0.0.1", 0);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    client_ = TcpSocket();
    sockaddr_in to = Loopback("127.0.0.1", LocalPort(listener));
    ASSERT_EQ(connect(client_, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    session_.Socket = accept(listener, nullptr, nullptr);
    closesocket(listener);
    ASSERT_NE(session_.Socket, INVALID_SOCKET);
    strcpy_s(session_.PeerIp, "127.0.0.1");
  }
  void TearDown() override {
    ClosePassiveListener(session_);
    closesocket(session_.Socket);
    closesocket(client_);
    WSACleanup();
  }

  unsigned short OpenPassive() {
    std::wstring reply;
    EXPECT_TRUE(OpenPassiveListener(session_, false, &reply));
    unsigned h[4] = {}, p1 = 0, p2 = 0;
    EXPECT_EQ(swscanf(reply.c_str(), L"227 Entering Passive Mode (%u,%u,%u,%u,%u,%u)", &h[0], &h[1], &h[2], &h[3],
                      &p1, &p2),
              6)
        << reply;
    EXPECT_EQ(h[0], 127u);
    EXPECT_EQ(h[3], 1u);
    EXPECT_EQ(p1 * 256 + p2, LocalPort(session_.PasvSocket.get()));
    return static_cast<unsigned short>(p1 * 256 + p2);
  }

  // One reply line as the client sees it.
  std::string ReadReply() {
    std::string line;
    char c = 0;
    while (line.size() < 512 && recv(client_, &c, 1, 0) == 1) {
      line += c;
      if (c == '\n') break;
    }
    return line;
  }

  FtpSession session_;
  SOCKET client_ = INVALID_SOCKET;
};

}  // namespace

TEST_F(DataConnection, NoModeFailsAtOnce) {
  ULONGLONG start = GetTickCount64();
  EXPECT_FALSE(OpenDataConnection(session_).valid());
  EXPECT_LT(GetTickCount64() - start, 1000u);
}

TEST_F(DataConnection, PassiveRefusesAnotherHostAndServesTheClient) {
  unsigned short port = OpenPassive();
  sockaddr_in to = Loopback("127.0.0.1", port);

  SOCKET thief = TcpSocket();
  sockaddr_in other = Loopback("127.0.0.2", 0);
  ASSERT_EQ(bind(thief, reinterpret_cast<sockaddr*>(&other), sizeof other), 0);
  ASSERT_EQ(connect(thief, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);

  // The real client connects without blocking: the backlog of 1 may hold it back until the thief is gone.
  SOCKET real = TcpSocket();
  u_long nonBlocking = 1;
  ioctlsocket(real, FIONBIO, &nonBlocking);
  connect(real, reinterpret_cast<sockaddr*>(&to), sizeof to);

  SocketHandle data = OpenDataConnection(session_);
  ASSERT_TRUE(data.valid());
  sockaddr_in peer{};
  int len = sizeof peer;
  getpeername(data.get(), reinterpret_cast<sockaddr*>(&peer), &len);
  EXPECT_EQ(ntohl(peer.sin_addr.s_addr), 0x7F000001u);

  ASSERT_EQ(send(data.get(), "hello", 5, 0), 5);
  char buf[16];
  EXPECT_LE(recv(thief, buf, sizeof buf, 0), 0) << "the thief must see only a close";
  u_long blocking = 0;
  ioctlsocket(real, FIONBIO, &blocking);
  EXPECT_EQ(recv(real, buf, sizeof buf, 0), 5);

  data.reset();
  closesocket(real);
  closesocket(thief);
  EXPECT_TRUE(session_.PasvSocket.valid()) << "the listener serves later transfers too";
}

TEST_F(DataConnection, SecondPasvClosesTheFirstPort) {
  unsigned short first = OpenPassive();
  unsigned short second = OpenPassive();
  EXPECT_NE(first, second);

  SOCKET probe = TcpSocket();
  sockaddr_in to = Loopback("127.0.0.1", first);
  EXPECT_NE(connect(probe, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  closesocket(probe);
}

TEST_F(DataConnection, ActiveModeConnectsToTheClientAndPortClosesTheListener) {
  SOCKET clientListener = TcpSocket();
  sockaddr_in any = Loopback("127.0.0.1", 0);
  ASSERT_EQ(bind(clientListener, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(listen(clientListener, 1), 0);
  unsigned short port = LocalPort(clientListener);

  OpenPassive();
  std::wstring tail = L"," + std::to_wstring(port / 256) + L"," + std::to_wstring(port % 256);
  CmdPort(session_, L"10,0,0,1" + tail);
  EXPECT_EQ(ReadReply(), "501 Bad PORT syntax.\r\n");
  EXPECT_TRUE(session_.PasvSocket.valid());
  EXPECT_FALSE(session_.PortMode);

  CmdPort(session_, L"127,0,0,1" + tail);
  EXPECT_EQ(ReadReply(), "200 PORT command successful.\r\n");
  EXPECT_FALSE(session_.PasvSocket.valid());
  EXPECT_TRUE(session_.PortMode);

  for (int round = 0; round < 2; ++round) {
    SocketHandle data = OpenDataConnection(session_);
    ASSERT_TRUE(data.valid()) << "round " << round;
    SOCKET accepted = accept(clientListener, nullptr, nullptr);
    ASSERT_NE(accepted, INVALID_SOCKET);
    closesocket(accepted);
  }
  closesocket(clientListener);
}
