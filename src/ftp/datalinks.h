// The data connections of every session, so that a stop ends transfers along with
// the control connections instead of letting them run on past it.
#pragma once

#include <winsock2.h>

#include <atomic>

// One data socket in the registry, from the moment it exists until its owner calls End(),
// which it does before it closes the socket: a stop only ever touches open sockets.
class DataLink {
 public:
  explicit DataLink(SOCKET data);
  ~DataLink();
  DataLink(const DataLink&) = delete;
  DataLink& operator=(const DataLink&) = delete;

  // Leaves the registry; later calls do nothing.
  void End();
  // True once a stop of the service shut this socket down.
  bool CutByStop() const { return cutByStop_.load(); }

 private:
  friend int DataLinksShutDownAll();
  void Cut();
  SOCKET data_;
  bool registered_ = false;
  std::atomic<bool> cutByStop_{false};
};

// Shuts every registered data socket down and cancels its pending call, so each transfer
// ends at once; returns how many there were.
int DataLinksShutDownAll();
