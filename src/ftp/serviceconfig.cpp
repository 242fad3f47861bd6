// The published service configuration.
#include "ftp/serviceconfig.h"

#include <utility>

// Process state (atomic): whether the service runs; cleared first by a stop, which sessions and
// data links read to end.
std::atomic<bool> ServerRunning{false};

namespace {

// Process state (atomic): replaced whole by each start and never changed in place: a session copies it while the
// main thread may be starting anew. The holder itself is never destroyed, so a session that
// outlives the exit path still finds it.
std::atomic<std::shared_ptr<const ServiceConfig>>& Published =
    *new std::atomic<std::shared_ptr<const ServiceConfig>>(std::make_shared<const ServiceConfig>());

}  // namespace

void PublishServiceConfig(ServiceConfig config) {
  Published.store(std::make_shared<const ServiceConfig>(std::move(config)));
}

std::shared_ptr<const ServiceConfig> CurrentServiceConfig() { return Published.load(); }
