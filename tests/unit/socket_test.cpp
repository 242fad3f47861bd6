// The peer address value every part of a session compares and logs, and the listener's bind.
#include <gtest/gtest.h>

#include <winsock2.h>

#include "ftp/socket.h"
#include "loopback.h"

// Read from the wire in network order, kept in host order: compared as numbers, written dotted.
TEST(Endpoint, FromTheWireToNumberAndText) {
  const struct {
    const char* ip;
    unsigned short port;
    uint32_t bits;
    const wchar_t* text;
  } cases[] = {
      {"192.168.1.20", 2121, 0xC0A80114u, L"192.168.1.20"},
      {"127.0.0.2", 65535, 0x7F000002u, L"127.0.0.2"},
      {"0.0.0.0", 0, 0u, L"0.0.0.0"},
      {"255.255.255.255", 1, 0xFFFFFFFFu, L"255.255.255.255"},
      {"10.0.0.1", 21, 0x0A000001u, L"10.0.0.1"},
  };
  for (const auto& c : cases) {
    Endpoint e = EndpointOf(loopback::Address(c.ip, c.port));
    EXPECT_EQ(e.Address.Bits, c.bits) << c.ip;
    EXPECT_EQ(e.Port, c.port) << c.ip;
    EXPECT_EQ(PeerAddressText(e.Address), c.text) << c.ip;
  }
  // Numbers, not text: "9.0.0.1" sorts after "10.0.0.1" as text but before it as an address.
  EXPECT_LT(PeerAddress{0x09000001u}, PeerAddress{0x0A000001u});
  EXPECT_LT(PeerAddress{0x0A000001u}, PeerAddress{0xC0A80001u});
  // One endpoint per address and port: a second connection of the same address is another one.
  EXPECT_NE(EndpointOf(loopback::Address("10.0.0.1", 21)), EndpointOf(loopback::Address("10.0.0.1", 22)));
  EXPECT_EQ(EndpointOf(loopback::Address("10.0.0.1", 21)), (Endpoint{PeerAddress{0x0A000001u}, 21}));
}

TEST(Endpoint, ReadPeerGivesTheConnectingSideOrNothing) {
  loopback::Listener listener;
  loopback::Socket client = loopback::Connect(listener.port, "127.0.0.7");
  loopback::Socket accepted = listener.Accept();
  Endpoint peer = ReadPeer(accepted);
  EXPECT_EQ(PeerAddressText(peer.Address), L"127.0.0.7");
  EXPECT_EQ(peer.Port, loopback::LocalPort(client));
  EXPECT_EQ(ReadPeer(INVALID_SOCKET), Endpoint{});
}

TEST(BindAndListen, ListenerTakesThePortExclusively) {
  loopback::Socket s = loopback::TcpSocket();
  ASSERT_NE(s, INVALID_SOCKET);
  ASSERT_EQ(BindAndListen(s, 0), 0);

  int exclusive = 0, reuse = 1;
  int len = sizeof exclusive;
  ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&exclusive), &len), 0);
  len = sizeof reuse;
  ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&reuse), &len), 0);
  EXPECT_NE(exclusive, 0);
  // With SO_REUSEADDR a second listener of the same user could share the port on Windows.
  EXPECT_EQ(reuse, 0);
}
