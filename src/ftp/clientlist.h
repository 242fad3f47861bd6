// The live control connections, in accept order.
#pragma once

#include <winsock2.h>

#include <functional>

// Live control connections at most; each one holds a pool thread.
constexpr int MaxControlConnections = 256;

// Append / remove-first-equal. `underLock` gets the number of entries after the change and
// runs before the list is unlocked: a connect or disconnect line written there stands in the
// log in the order the count changed, so the last one is the number of sessions open.
using ClientListStep = std::function<void(int count)>;
void ClientListAdd(SOCKET s, const ClientListStep& underLock);
void ClientListRemove(SOCKET s, const ClientListStep& underLock);
int ClientListCount();
// Shuts the receiving side of every listed socket and cancels its pending receive; each
// session then ends, leaves the list and closes its socket itself.
void ClientListShutDownAll();
