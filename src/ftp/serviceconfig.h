// What one start of the service runs with, published for the sessions it serves, and
// whether the service runs.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "ftp/passive.h"
#include "ftp/tls.h"

// Shorter login limits, in seconds, for the end-to-end tests; 0 leaves the full ones. The
// sessions and the admission apply them, and can only be shortened by them.
struct ServiceLimits {
  int LoginTimeoutSec = 0;
  int LoginFailWindowSec = 0;
  int LoginBlockSec = 0;
};

struct ServiceConfig {
  int Port = 0;
  std::wstring Root;
  std::wstring User;
  std::wstring Pass;
  PassiveConfig Passive;
  ServiceLimits Limits;
  // The account's password is the one every copy ships with: the start warns about it.
  bool DefaultPassword = false;
  // The 加密 setting and, unless it is 关闭, the TLS side the sessions share.
  FtpsMode Ftps = FtpsMode::Off;
  std::shared_ptr<TlsServer> Tls;
  // The implicit-FTPS port opened beside Port (0: none); only set together with Tls.
  int ImplicitPort = 0;
};

extern std::atomic<bool> ServerRunning;

// Sessions copy what the last start published; a later start replaces the whole
// record and never writes into one a session may be reading.
void PublishServiceConfig(ServiceConfig config);
std::shared_ptr<const ServiceConfig> CurrentServiceConfig();
