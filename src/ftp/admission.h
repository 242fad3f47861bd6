// Who may open a control connection, and the per-address state the sessions report to it:
// the service's connection cap, the per-address cap, and the block of an address that
// keeps guessing passwords.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/handles.h"
#include "ftp/peerlimits.h"
#include "ftp/socket.h"

// The refusal of a connection over a cap is logged at most once in this time.
constexpr ULONGLONG CapLogIntervalMs = 1000;

// The accept thread's one question about a new connection. An admitted connection is
// counted against its address until ReleaseClient; a refused one has been answered 421,
// logged (at most once a second per kind of refusal) and closed.
bool AdmitClient(SocketHandle& client, const Endpoint& peer);

// Called by the session (or the accept thread when no session starts) before the socket closes.
void ReleaseClient(SOCKET s);
// A successful login: the session is no longer closed when its address gets blocked.
void NoteLoginSucceeded(SOCKET s);
// A wrong account: counted against the address by distinct password; past the threshold the
// address is blocked, its connections that have not logged in are shut down, and the block is logged.
void NoteLoginFailed(SOCKET s, uint64_t passwordKey);
// A salted hash of what a client tried, so that repeats of one password can be told from many:
// the salt is made once per process and the password itself is never kept.
uint64_t PasswordKey(const std::wstring& user, const std::wstring& pass);

struct BlockedAddress {
  PeerAddress Address;
  uint64_t MsLeft = 0;
};
// The addresses blocked now, for the window.
std::vector<BlockedAddress> BlockedAddresses();
// The owner lifts a block: the address is accepted again and its failures are forgotten.
bool LiftLoginBlock(PeerAddress address);

// The limits in use: the full ones, or shorter ones the start was given for tests.
LoginBlockLimits LoginBlockLimitsFor(int windowSeconds, int blockSeconds);
