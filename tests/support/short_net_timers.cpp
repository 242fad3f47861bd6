// Linked only into the test build TavixShortTimers.exe: the keep-alive and stall
// limits in seconds instead of minutes, so end-to-end tests can watch them act.
#include "ftp/socket.h"

namespace {

const bool Shortened = [] {
  NetTimers.KeepAliveIdleMs = 2000;
  NetTimers.KeepAliveIntervalMs = 1000;
  NetTimers.KeepAliveProbes = 3;
  NetTimers.DataStallMs = 15000;
  return true;
}();

}  // namespace
