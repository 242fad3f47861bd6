#include <gtest/gtest.h>

#include "ftp/admission.h"
#include "ftp/peerlimits.h"
#include "ftp/clientlist.h"
#include "ftp/socket.h"
#include "loopback.h"

namespace {

constexpr PeerAddress kCamera{0xC0A80114u};    // 192.168.1.20
constexpr PeerAddress kRecorder{0xC0A80115u};  // 192.168.1.21

}  // namespace

// Each address has its own count; the one over the cap is refused, and a freed
// connection makes room again. Addresses with nothing open leave the table.
TEST(ConnectionCounts, CapPerAddressNotShared) {
  ConnectionCounts counts;
  const struct {
    PeerAddress address;
    bool add;  // false: one of its connections ends
    bool admitted;
    size_t addresses;
  } steps[] = {
      {kCamera, true, true, 1},   {kCamera, true, true, 1},    {kCamera, true, true, 1},
      {kCamera, true, false, 1},  // fourth of a cap of three
      {kRecorder, true, true, 2}, // another address is not held back by the first
      {kCamera, false, true, 2},  {kCamera, true, true, 2},    {kCamera, true, false, 2},
      {kRecorder, false, true, 1},
  };
  int i = 0;
  for (const auto& s : steps) {
    if (s.add) {
      EXPECT_EQ(TryCountConnection(counts, s.address, 3), s.admitted) << "step " << i;
    } else {
      UncountConnection(counts, s.address);
    }
    EXPECT_EQ(counts.Open.size(), s.addresses) << "step " << i;
    ++i;
  }
  EXPECT_EQ(counts.Open[kCamera], 3);
  // Ending a connection the table never counted changes nothing.
  UncountConnection(counts, PeerAddress{1});
  EXPECT_EQ(counts.Open.count(PeerAddress{1}), 0u);
}

// Failures of the last window are counted; one more than MaxFailures blocks for BlockMs.
TEST(LoginFailures, SlidingCountAndBlock) {
  LoginBlockLimits limits;
  limits.WindowMs = 60000;
  limits.MaxFailures = 3;
  limits.BlockMs = 600000;
  LoginFailures table;
  const struct {
    uint64_t at;
    int failures;  // in the window after this one
    bool blocks;
  } steps[] = {
      {1000, 1, false},
      {2000, 2, false},
      {30000, 3, false},
      {61000, 3, false},  // the first left the window (60 s old): still three
      {62000, 3, false},  // the second left too
      {62500, 4, true},   // four in the last minute
  };
  for (const auto& s : steps) {
    FailureOutcome o = RecordLoginFailure(table, kCamera, s.at, s.at, limits);
    EXPECT_EQ(o.Failures, s.failures) << s.at;
    EXPECT_EQ(o.BlockStarted, s.blocks) << s.at;
    if (s.blocks) {
      EXPECT_EQ(o.BlockedUntil, s.at + limits.BlockMs);
    }
  }
  EXPECT_TRUE(IsLoginBlocked(table, kCamera, 62500));
  EXPECT_TRUE(IsLoginBlocked(table, kCamera, 662499));
  EXPECT_FALSE(IsLoginBlocked(table, kCamera, 662500));
  EXPECT_FALSE(IsLoginBlocked(table, kRecorder, 62500));
  // During the block a wrong password of a session that logged in before does not extend it.
  EXPECT_FALSE(RecordLoginFailure(table, kCamera, 100000, 100000, limits).BlockStarted);
  EXPECT_TRUE(PruneLoginFailures(table, 662499, limits).empty());
  // The block ends once, and its failures were forgotten with it: a fresh start.
  std::vector<PeerAddress> ended = PruneLoginFailures(table, 662500, limits);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0], kCamera);
  EXPECT_TRUE(table.ByAddress.empty());
  EXPECT_EQ(RecordLoginFailure(table, kCamera, 662600, 662600, limits).Failures, 1);
}

// A camera with a wrong password that retries every 5 s makes 12 failures a minute and is
// never blocked at the shipped threshold; a guesser passes it within its first seconds.
TEST(LoginFailures, ShippedThresholdSparesASlowCamera) {
  LoginBlockLimits limits;
  LoginFailures table;
  for (uint64_t t = 0; t < 3600000; t += 5000) {
    ASSERT_FALSE(RecordLoginFailure(table, kCamera, t, t, limits).BlockStarted) << t;
  }
  uint64_t blockedAt = 0;
  for (uint64_t t = 0; t < 10000 && blockedAt == 0; t += 100) {
    if (RecordLoginFailure(table, kRecorder, t, t, limits).BlockStarted) blockedAt = t;
  }
  EXPECT_EQ(blockedAt, 3000u);  // the 31st failure, ten a second
}

// An NVR whose sixteen channels keep an old password fails fast, but with one password: never
// blocked. Two passwords alternating count as two; the 31st distinct one inside the window blocks.
TEST(LoginFailures, RepeatsOfOnePasswordCountOnce) {
  LoginBlockLimits limits;
  LoginFailures table;
  for (uint64_t t = 0; t < 600000; t += 50) {
    FailureOutcome o = RecordLoginFailure(table, kRecorder, 1 + t / 50 % 2, t, limits);
    ASSERT_FALSE(o.BlockStarted) << t;
    ASSERT_LE(o.Failures, 2) << t;
  }
  uint64_t blockedAt = 0;
  for (uint64_t key = 100; key < 200 && blockedAt == 0; ++key) {
    if (RecordLoginFailure(table, kRecorder, key, 600000 + key, limits).BlockStarted) blockedAt = key;
  }
  EXPECT_EQ(blockedAt, 128u) << "the two old passwords and 29 new ones (100..128)";
}

// The table holds at most MaxAddresses; the address with the oldest failure leaves first,
// and prunes drop what has nothing left to remember.
TEST(LoginFailures, BoundedOldestLeavesFirst) {
  LoginBlockLimits limits;
  limits.MaxAddresses = 3;
  LoginFailures table;
  for (uint32_t i = 1; i <= 3; ++i) RecordLoginFailure(table, PeerAddress{i}, 1000 * i, 1000 * i, limits);
  RecordLoginFailure(table, PeerAddress{1}, 4000, 4000, limits);  // address 1 is now the newest
  RecordLoginFailure(table, PeerAddress{9}, 5000, 5000, limits);
  EXPECT_EQ(table.ByAddress.size(), 3u);
  EXPECT_EQ(table.ByAddress.count(PeerAddress{2}), 0u);
  EXPECT_EQ(table.ByAddress.count(PeerAddress{1}), 1u);
  EXPECT_TRUE(PruneLoginFailures(table, 5000 + limits.WindowMs, limits).empty());
  EXPECT_TRUE(table.ByAddress.empty());
}

// The settings file may shorten the window and the block for tests, never lengthen them.
TEST(LoginBlockLimitsFor, OnlyShortens) {
  const struct {
    int window, block;
    uint64_t windowMs, blockMs;
  } cases[] = {
      {0, 0, 60000, 600000},   {5, 8, 5000, 8000},         {60, 600, 60000, 600000},
      {-1, 700, 60000, 600000}, {3600, 1, 60000, 1000},
  };
  for (const auto& c : cases) {
    LoginBlockLimits l = LoginBlockLimitsFor(c.window, c.block);
    EXPECT_EQ(l.WindowMs, c.windowMs) << c.window;
    EXPECT_EQ(l.BlockMs, c.blockMs) << c.block;
    EXPECT_EQ(l.MaxFailures, 30);
  }
}

namespace {

// A connection from `from`, accepted and admitted as the accept thread does it.
struct Admitted {
  explicit Admitted(const char* from) : peer(loopback::Connect(listener.port, from)), accepted(listener.Accept()) {
    SocketHandle owner(accepted.release());
    admitted = AdmitClient(owner, ReadPeer(owner.get()));
    accepted = loopback::Socket(std::move(owner));
  }
  ~Admitted() {
    if (accepted.valid()) ReleaseClient(accepted);
  }
  loopback::Listener listener;
  loopback::Socket peer;
  loopback::Socket accepted;
  bool admitted = false;
};

}  // namespace

// A guesser's sockets are shut down by the block while their sessions still report the
// wrong passwords they had answered: those count against the address that was admitted
// (a shut-down socket has no peer to read), and the address stays blocked.
TEST(Admission, FailuresOfAShutDownSocketCountForItsAddress) {
  const char* guesser = "127.0.0.5";
  Admitted first(guesser);
  ASSERT_TRUE(first.admitted);
  NoteLoginFailed(first.accepted, 0);
  // The block shuts the socket down, and the guesser closes its end.
  shutdown(first.accepted, SD_BOTH);
  first.peer.reset();
  Sleep(100);
  for (int i = 1; i <= LoginBlockLimits().MaxFailures; ++i) NoteLoginFailed(first.accepted, PasswordKey(L"admin", std::to_wstring(i)));

  Admitted next(guesser);
  EXPECT_FALSE(next.admitted);
  EXPECT_EQ(loopback::ReadLine(next.peer), "421 Too many failed logins, try again later.\r\n");
  Admitted other("127.0.0.6");
  EXPECT_TRUE(other.admitted);
  // The owner lifts the block from the window: the address is let in again.
  const std::vector<BlockedAddress> blocked = BlockedAddresses();
  ASSERT_EQ(blocked.size(), 1u);
  EXPECT_GT(blocked[0].MsLeft, 0u);
  EXPECT_TRUE(LiftLoginBlock(blocked[0].Address));
  EXPECT_TRUE(BlockedAddresses().empty());
  Admitted again(guesser);
  EXPECT_TRUE(again.admitted);
}

TEST(Admission, PasswordKeysTellPasswordsApartAndHoldNoPassword) {
  EXPECT_EQ(PasswordKey(L"admin", L"old"), PasswordKey(L"admin", L"old"));
  EXPECT_NE(PasswordKey(L"admin", L"old"), PasswordKey(L"admin", L"0ld"));
  EXPECT_NE(PasswordKey(L"admin", L"old"), PasswordKey(L"admi", L"nold"));
}
