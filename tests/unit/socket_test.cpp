// The peer address value every part of a session compares and logs, the listeners, the wait
// for a readable socket and the close.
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
    EXPECT_EQ(EndpointOf(AddressOf(e)), e) << c.ip;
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

// A passive listener: the system's port or the one asked for, and a port in use is an error.
TEST(ListenOn, ListensOnTheAskedPortOrSaysWhyNot) {
  loopback::Socket first = loopback::TcpSocket();
  ASSERT_EQ(ListenOn(first, 0, 1), 0);
  const int port = ReadLocal(first).Port;
  ASSERT_NE(port, 0);
  loopback::Socket client = loopback::Connect(static_cast<unsigned short>(port));
  EXPECT_NE(client, INVALID_SOCKET);

  loopback::Socket second = loopback::TcpSocket();
  EXPECT_EQ(ListenOn(second, port, 1), WSAEADDRINUSE);
}

// One bit per socket in the order given; a bound with nothing to read passes as 0.
TEST(WaitReadable, SaysWhichSocketIsReadyWithinTheBound) {
  loopback::Listener listener;
  loopback::Connection control;
  EXPECT_EQ(WaitReadable({listener.socket, control.accepted}, 0), 0);
  EXPECT_EQ(WaitReadable({listener.socket, control.accepted}, 50), 0);

  ASSERT_EQ(send(control.peer, "NOOP\r\n", 6, 0), 6);
  EXPECT_EQ(WaitReadable({listener.socket, control.accepted}, 5000), 2);
  loopback::Socket client = loopback::Connect(listener.port);
  ASSERT_NE(client, INVALID_SOCKET);
  EXPECT_EQ(WaitReadable({listener.socket, control.accepted}, 5000), 3);
  EXPECT_EQ(WaitReadable({control.accepted}, 0), 1);

  // A closed end is readable too: its receive returns 0 at once.
  loopback::Connection gone;
  gone.peer.reset();
  EXPECT_EQ(WaitReadable({gone.accepted}, 5000), 1);
  EXPECT_EQ(WaitReadable({INVALID_SOCKET}, 0), -1);
}

TEST(ShutAndClose, ThePeerSeesTheEndAndTheOwnerIsEmpty) {
  loopback::Connection c;
  SocketHandle owned(c.accepted.release());
  ShutAndClose(owned);
  EXPECT_FALSE(owned.valid());
  char byte = 0;
  EXPECT_EQ(recv(c.peer, &byte, 1, 0), 0);
}

namespace {

ControlReading AllCarried(const NetTimerValues& t, DWORD loginMs) {
  ControlReading r;
  r.NoDelay = r.OobInline = r.KeepAlive = 1;
  r.KeepIdleSec = static_cast<long>(t.KeepAliveIdleMs / 1000);
  r.KeepIntervalSec = static_cast<long>(t.KeepAliveIntervalMs / 1000);
  r.KeepProbes = static_cast<long>(t.KeepAliveProbes);
  r.ReceiveTimeoutMs = static_cast<long>(loginMs);
  return r;
}

}  // namespace

// Only what a reading confirms is left to the listener; an unreadable keep-alive time is not
// trusted, since without it the first probe waits the system's two hours.
TEST(ControlOptionsMissing, OnlyWhatTheReadingConfirmsIsLeftOut) {
  const NetTimerValues t;
  const DWORD login = 60000;
  const struct {
    const char* name;
    void (*change)(ControlReading&);
    bool countTaken;
    unsigned missing;
  } cases[] = {
      {"all carried", [](ControlReading&) {}, true, 0},
      {"count refused: not looked for", [](ControlReading& r) { r.KeepProbes = -1; }, false, 0},
      {"count taken but unreadable", [](ControlReading& r) { r.KeepProbes = -1; }, true, ControlKeepAlive},
      {"no-delay off", [](ControlReading& r) { r.NoDelay = 0; }, true, ControlNoDelay},
      {"nothing readable", [](ControlReading& r) { r = ControlReading{}; }, false, ControlAllOptions},
      {"keep-alive times unreadable (Wine)", [](ControlReading& r) { r.KeepIdleSec = r.KeepIntervalSec = -1; }, false,
       ControlKeepAlive},
      {"idle time the system's own", [](ControlReading& r) { r.KeepIdleSec = 7200; }, true, ControlKeepAlive},
      {"keep-alive off", [](ControlReading& r) { r.KeepAlive = 0; }, true, ControlKeepAlive},
      {"urgent data out of band", [](ControlReading& r) { r.OobInline = 0; }, true, ControlOobInline},
      {"no receive time-out", [](ControlReading& r) { r.ReceiveTimeoutMs = 0; }, true, ControlLoginTimeout},
      {"another receive time-out", [](ControlReading& r) { r.ReceiveTimeoutMs = 1500; }, true, ControlLoginTimeout},
  };
  for (const auto& c : cases) {
    ControlReading r = AllCarried(t, login);
    c.change(r);
    EXPECT_EQ(ControlOptionsMissing(r, t, c.countTaken, login), c.missing) << c.name;
  }
  // Whole seconds read back from milliseconds set: 1.5 s reads as 1 or 2.
  NetTimerValues odd;
  odd.KeepAliveIdleMs = 1500;
  ControlReading r = AllCarried(odd, login);
  for (long seconds : {1L, 2L}) {
    r.KeepIdleSec = seconds;
    EXPECT_EQ(ControlOptionsMissing(r, odd, true, login), 0u) << seconds;
  }
  r.KeepIdleSec = 3;
  EXPECT_EQ(ControlOptionsMissing(r, odd, true, login), static_cast<unsigned>(ControlKeepAlive));
}

// Each test reads its own listener afresh; afterwards the reading is forgotten again, as before
// any start, so no later test's sockets take its answer.
class ControlListener : public ::testing::Test {
 protected:
  void TearDown() override { PrepareControlListener(loopback::TcpSocket(), 0); }
};

// The options set on the listener reach the accepted socket here, so a session sets none of
// them itself and its login deadline is already running.
TEST_F(ControlListener, AcceptedSocketsCarryTheListenersOptions) {
  loopback::Listener listener;
  PrepareControlListener(listener.socket, 500);
  loopback::Socket client = loopback::Connect(listener.port);
  loopback::Socket accepted = listener.Accept();
  const ControlReading carried = ReadControlOptions(accepted);
  EXPECT_GT(carried.NoDelay, 0);
  EXPECT_GT(carried.OobInline, 0);
  EXPECT_GT(carried.KeepAlive, 0);
  EXPECT_EQ(carried.ReceiveTimeoutMs, 500);

  EXPECT_EQ(FinishControlSocket(accepted), 500u);
  char byte;
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(recv(accepted, &byte, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  EXPECT_GE(GetTickCount64() - start, 400u);
}

// Where the listener hands nothing down, every accepted socket gets the options itself, the
// later ones too, and the login deadline is left for the session to set.
TEST_F(ControlListener, WhatIsNotHandedDownIsSetOnEachSocket) {
  loopback::Listener listener;
  PrepareControlListener(listener.socket, 1500);
  BOOL off = FALSE;
  DWORD none = 0;
  setsockopt(listener.socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&off), sizeof off);
  setsockopt(listener.socket, SOL_SOCKET, SO_OOBINLINE, reinterpret_cast<const char*>(&off), sizeof off);
  setsockopt(listener.socket, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&off), sizeof off);
  setsockopt(listener.socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&none), sizeof none);
  for (int i = 0; i < 2; ++i) {
    loopback::Socket client = loopback::Connect(listener.port);
    loopback::Socket accepted = listener.Accept();
    ASSERT_EQ(ReadControlOptions(accepted).NoDelay, 0) << i;
    EXPECT_EQ(FinishControlSocket(accepted), 0u) << i;
    const ControlReading set = ReadControlOptions(accepted);
    EXPECT_GT(set.NoDelay, 0) << i;
    EXPECT_GT(set.OobInline, 0) << i;
    EXPECT_GT(set.KeepAlive, 0) << i;
  }
}
