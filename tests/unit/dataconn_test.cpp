#include <gtest/gtest.h>

#include <winsock2.h>

#include <string>

#include "ftp/commands.h"
#include "ftp/dataconn.h"
#include "loopback.h"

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
    ASSERT_EQ(ParsePortArgument(c.arg, PeerAddress{0xC0A80114u}, &addr), c.ok) << c.arg;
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

using loopback::Address;
using loopback::LocalPort;
using loopback::Socket;

// A real control connection on 127.0.0.1, so the session has a local and a peer address.
class DataConnection : public ::testing::Test {
 protected:
  unsigned short OpenPassive() {
    std::wstring reply;
    EXPECT_TRUE(OpenPassiveListener(control_.session, false, &reply));
    unsigned h[4] = {}, p1 = 0, p2 = 0;
    EXPECT_EQ(swscanf(reply.c_str(), L"227 Entering Passive Mode (%u,%u,%u,%u,%u,%u)", &h[0], &h[1], &h[2], &h[3],
                      &p1, &p2),
              6)
        << reply;
    EXPECT_EQ(h[0], 127u);
    EXPECT_EQ(h[3], 1u);
    EXPECT_EQ(p1 * 256 + p2, LocalPort(control_.session.Data.PasvSocket.get()));
    return static_cast<unsigned short>(p1 * 256 + p2);
  }

  loopback::ControlSession control_;
  FtpSession& session_ = control_.session;
};

}  // namespace

TEST_F(DataConnection, NoModeFailsAtOnce) {
  ULONGLONG start = GetTickCount64();
  EXPECT_FALSE(OpenDataConnection(session_, DataFlow::Inbound).valid());
  EXPECT_LT(GetTickCount64() - start, 1000u);
}

TEST_F(DataConnection, PassiveRefusesAnotherHostAndServesTheClient) {
  unsigned short port = OpenPassive();
  Socket thief = loopback::Connect(port, "127.0.0.2");
  ASSERT_NE(thief, INVALID_SOCKET);

  // The real client connects without blocking: the backlog of 1 may hold it back until the thief is gone.
  Socket real = loopback::TcpSocket();
  u_long nonBlocking = 1;
  ioctlsocket(real, FIONBIO, &nonBlocking);
  sockaddr_in to = Address("127.0.0.1", port);
  connect(real, reinterpret_cast<sockaddr*>(&to), sizeof to);

  Socket data(OpenDataConnection(session_, DataFlow::Inbound));
  ASSERT_NE(data, INVALID_SOCKET);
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
  EXPECT_TRUE(session_.Data.PasvSocket.valid()) << "the listener serves later transfers too";
}

TEST_F(DataConnection, SecondPasvClosesTheFirstPort) {
  unsigned short first = OpenPassive();
  unsigned short second = OpenPassive();
  EXPECT_NE(first, second);
  EXPECT_EQ(loopback::Connect(first), INVALID_SOCKET);
}

TEST_F(DataConnection, ActiveModeConnectsToTheClientAndPortClosesTheListener) {
  loopback::Listener clientListener;

  OpenPassive();
  std::wstring tail =
      L"," + std::to_wstring(clientListener.port / 256) + L"," + std::to_wstring(clientListener.port % 256);
  CmdPort(session_, L"10,0,0,1" + tail);
  EXPECT_EQ(control_.ReadReply(), "501 Bad PORT syntax.\r\n");
  EXPECT_TRUE(session_.Data.PasvSocket.valid());
  EXPECT_FALSE(session_.Data.PortMode);

  CmdPort(session_, L"127,0,0,1" + tail);
  EXPECT_EQ(control_.ReadReply(), "200 PORT command successful.\r\n");
  EXPECT_FALSE(session_.Data.PasvSocket.valid());
  EXPECT_TRUE(session_.Data.PortMode);

  for (int round = 0; round < 2; ++round) {
    Socket data(OpenDataConnection(session_, DataFlow::Inbound));
    ASSERT_NE(data, INVALID_SOCKET) << "round " << round;
    EXPECT_NE(clientListener.Accept(), INVALID_SOCKET) << "round " << round;
  }
}
