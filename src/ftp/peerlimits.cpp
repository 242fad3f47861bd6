// Per-address limits: open connections per address, failed logins in a sliding window.
//
// Both tables are bounded. The connection counts hold only addresses with an open
// connection, so never more entries than the service has connections. The failure
// table holds at most MaxAddresses entries: a full table gives up the address whose
// last failure is the oldest, and every prune drops the addresses that have nothing
// left to remember.
#include "ftp/peerlimits.h"

bool TryCountConnection(ConnectionCounts& counts, PeerAddress address, int cap) {
  int& open = counts.Open[address];
  if (open >= cap) {
    if (open == 0) counts.Open.erase(address);
    return false;
  }
  ++open;
  return true;
}

void UncountConnection(ConnectionCounts& counts, PeerAddress address) {
  auto it = counts.Open.find(address);
  if (it == counts.Open.end()) return;
  if (--it->second <= 0) counts.Open.erase(it);
}

namespace {

void ForgetOldFailures(FailureHistory& h, uint64_t now, uint64_t windowMs) {
  while (!h.Times.empty() && now - h.Times.front().At >= windowMs) h.Times.pop_front();
}

void MakeRoom(LoginFailures& table, const LoginBlockLimits& limits, uint64_t now) {
  if (table.ByAddress.size() < limits.MaxAddresses) return;
  PruneLoginFailures(table, now, limits);
  while (!table.ByAddress.empty() && table.ByAddress.size() >= limits.MaxAddresses) {
    auto oldest = table.ByAddress.begin();
    for (auto it = table.ByAddress.begin(); it != table.ByAddress.end(); ++it) {
      if (it->second.LastFailure < oldest->second.LastFailure) oldest = it;
    }
    table.ByAddress.erase(oldest);
  }
}

}  // namespace

FailureOutcome RecordLoginFailure(LoginFailures& table, PeerAddress address, uint64_t passwordKey, uint64_t now,
                                  const LoginBlockLimits& limits) {
  if (table.ByAddress.find(address) == table.ByAddress.end()) MakeRoom(table, limits, now);
  FailureHistory& h = table.ByAddress[address];
  h.LastFailure = now;
  FailureOutcome outcome;
  // A session that logged in before the block may still send wrong passwords; the
  // block already holds and does not grow.
  if (h.BlockedUntil != 0 && now < h.BlockedUntil) return outcome;
  ForgetOldFailures(h, now, limits.WindowMs);
  for (auto it = h.Times.begin(); it != h.Times.end(); ++it) {
    if (it->PasswordKey == passwordKey) {
      h.Times.erase(it);
      break;
    }
  }
  h.Times.push_back(CountedFailure{now, passwordKey});
  outcome.Failures = static_cast<int>(h.Times.size());
  if (outcome.Failures > limits.MaxFailures) {
    h.Times.clear();
    h.BlockedUntil = now + limits.BlockMs;
    outcome.BlockStarted = true;
    outcome.BlockedUntil = h.BlockedUntil;
  }
  return outcome;
}

bool IsLoginBlocked(const LoginFailures& table, PeerAddress address, uint64_t now) {
  auto it = table.ByAddress.find(address);
  return it != table.ByAddress.end() && it->second.BlockedUntil != 0 && now < it->second.BlockedUntil;
}

std::vector<PeerAddress> PruneLoginFailures(LoginFailures& table, uint64_t now, const LoginBlockLimits& limits) {
  std::vector<PeerAddress> ended;
  for (auto it = table.ByAddress.begin(); it != table.ByAddress.end();) {
    FailureHistory& h = it->second;
    if (h.BlockedUntil != 0 && now >= h.BlockedUntil) {
      h.BlockedUntil = 0;
      ended.push_back(it->first);
    }
    ForgetOldFailures(h, now, limits.WindowMs);
    if (h.Times.empty() && h.BlockedUntil == 0) {
      it = table.ByAddress.erase(it);
    } else {
      ++it;
    }
  }
  return ended;
}
