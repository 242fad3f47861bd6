// Per-address limits as plain tables: the connections one address holds open,
// and its failed logins in a sliding window with the block they lead to.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "ftp/socket.h"

// One address may hold this many control connections at once: a recorder that
// uploads many channels from one address still fits, and one host can no longer
// take every connection the service has.
constexpr int MaxConnectionsPerAddress = 64;

struct ConnectionCounts {
  std::map<PeerAddress, int> Open;  // addresses with at least one open connection
};
// Counts one more connection of `address` unless it holds `cap` already; false when refused.
bool TryCountConnection(ConnectionCounts& counts, PeerAddress address, int cap);
// The address leaves the table with its last connection.
void UncountConnection(ConnectionCounts& counts, PeerAddress address);

struct LoginBlockLimits {
  uint64_t WindowMs = 60000;   // the sliding window failures are counted in
  int MaxFailures = 30;        // one more than this inside the window blocks the address
  uint64_t BlockMs = 600000;   // how long a blocked address is refused
  size_t MaxAddresses = 1024;  // the table's bound; the address with the oldest failure leaves first
};

struct CountedFailure {
  uint64_t At = 0;
  uint64_t PasswordKey = 0;  // a salted hash of the password tried, never the password
};

struct FailureHistory {
  // Distinct wrong passwords inside the window, by when each was last tried, oldest first.
  std::deque<CountedFailure> Times;
  uint64_t BlockedUntil = 0;   // 0: not blocked
  uint64_t LastFailure = 0;
};

struct LoginFailures {
  std::map<PeerAddress, FailureHistory> ByAddress;
};

struct FailureOutcome {
  bool BlockStarted = false;
  int Failures = 0;           // distinct passwords inside the window, this one included
  uint64_t BlockedUntil = 0;  // when BlockStarted
};

// Counts a failed login of `address` at tick `now` with the password of key `passwordKey`. A
// password already tried inside the window counts once: a camera that kept an old password is
// no guesser. A block starts when the window then holds more than MaxFailures distinct
// passwords; its failures are forgotten with it.
FailureOutcome RecordLoginFailure(LoginFailures& table, PeerAddress address, uint64_t passwordKey, uint64_t now,
                                  const LoginBlockLimits& limits);
bool IsLoginBlocked(const LoginFailures& table, PeerAddress address, uint64_t now);
// Forgets failures older than the window and blocks that are over, and drops
// addresses left with neither; returns the addresses whose block ended.
std::vector<PeerAddress> PruneLoginFailures(LoginFailures& table, uint64_t now, const LoginBlockLimits& limits);
