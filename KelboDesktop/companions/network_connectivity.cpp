/*
 * Owns the path monitor that reports through `changed`. The mutex guards the started flag and the
 * monitor pointer, so start() and stop() can meet from different threads.
 */
#include "companions/network_connectivity.h"

#include <cstdio>
#include <system_error>

#include "platform/path-monitor/path_monitor.h"

namespace companions {

NetworkConnectivity::NetworkConnectivity() = default;

NetworkConnectivity::~NetworkConnectivity() { stop(); }

void NetworkConnectivity::start() {
  std::lock_guard lock(mutex_);
  if (started_) return;
  // Set before the monitor is made, so a failed attempt is not repeated by a later start().
  started_ = true;
  try {
    monitor_ = std::make_unique<platform::network::PathMonitor>(
        kThreadName, [this](bool usable) { changed(usable); });
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "kelbo: network reachability is not watched: %s\n", error.what());
  }
}

bool NetworkConnectivity::reachableNow() {
  try {
    return platform::network::PathMonitor::currentlyUsable();
  } catch (const std::system_error&) {
    return true;
  }
}

void NetworkConnectivity::stop() {
  // Moved out under the lock but destroyed after it, so the mutex is not held during the join.
  std::unique_ptr<platform::network::PathMonitor> monitor;
  {
    std::lock_guard lock(mutex_);
    started_ = true;  // a later start() does nothing
    monitor = std::move(monitor_);
  }
  // Destroying the monitor closes it and joins its thread.
  monitor.reset();
}

}  // namespace companions
