// The list of live control connections.
//
// Each control socket belongs to its session, which alone closes it after leaving the
// list; a stop only shuts the listed sockets down, so no handle is closed twice.
#include "ftp/clientlist.h"

#include <windows.h>

#include <vector>

#include "base/handles.h"
#include "ftp/socket.h"

namespace {

// Process state (ClientListLock): the live control connections, in accept order, next to their
// lock. Neither is ever destroyed: a session that outlives the message loop, or a stop's wait,
// still leaves the list.
std::vector<SOCKET>& ClientSockets = *new std::vector<SOCKET>;
// Process state (a lock): taken before the log's, never the reverse (see server.cpp). Connect
// and disconnect lines are written with it held, so their counts stand in the log in the order
// the list changed; LogLine takes no lock of ours.
SRWLOCK ClientListLock = SRWLOCK_INIT;

}  // namespace

int ClientListCount() {
  ExclusiveLock lock(ClientListLock);
  return static_cast<int>(ClientSockets.size());
}

void ClientListAdd(SOCKET s, const ClientListStep& underLock) {
  ExclusiveLock lock(ClientListLock);
  ClientSockets.push_back(s);
  underLock(static_cast<int>(ClientSockets.size()));
}

void ClientListRemove(SOCKET s, const ClientListStep& underLock) {
  ExclusiveLock lock(ClientListLock);
  for (auto it = ClientSockets.begin(); it != ClientSockets.end(); ++it) {
    if (*it == s) {
      ClientSockets.erase(it);
      break;
    }
  }
  underLock(static_cast<int>(ClientSockets.size()));
}

void ClientListShutDownAll() {
  ExclusiveLock lock(ClientListLock);
  // Only the receiving side is shut: a session whose transfer a stop cut can still tell its
  // client so (426) on its way out.
  for (SOCKET s : ClientSockets) CutSocket(s, SD_RECEIVE);
}
