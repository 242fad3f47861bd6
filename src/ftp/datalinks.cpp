// The registry of live data sockets. Its lock is a leaf: held only for the list and for
// shutdown and CancelIoEx, which return at once; nothing else is called under it.
#include "ftp/datalinks.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "base/handles.h"
#include "ftp/serviceconfig.h"
#include "ftp/socket.h"

namespace {

// Process state (a lock): a leaf, see above.
SRWLOCK LinksLock = SRWLOCK_INIT;
// Process state (LinksLock): every live data socket's link. Never destroyed: a session left
// running past the exit may still leave the list.
std::vector<DataLink*>& Links = *new std::vector<DataLink*>;

}  // namespace

DataLink::DataLink(SOCKET data) : data_(data) {
  {
    ExclusiveLock lock(LinksLock);
    Links.push_back(this);
    registered_ = true;
  }
  // A stop that had already swept the list before this link joined it must still end it:
  // the stop clears ServerRunning before it sweeps.
  if (!ServerRunning.load()) Cut();
}

DataLink::~DataLink() { End(); }

void DataLink::End() {
  ExclusiveLock lock(LinksLock);
  if (!registered_) return;
  Links.erase(std::remove(Links.begin(), Links.end(), this), Links.end());
  registered_ = false;
}

// Under the lock or by the owner itself, while the socket is open.
void DataLink::Cut() {
  cutByStop_.store(true);
  CutSocket(data_, SD_BOTH);
}

int DataLinksShutDownAll() {
  ExclusiveLock lock(LinksLock);
  for (DataLink* link : Links) link->Cut();
  return static_cast<int>(Links.size());
}
