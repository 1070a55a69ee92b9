// Whether the network is reachable, from the rtnetlink path monitor: true
// while a default route leaves through a link that is up and running. After
// start() it reports the current state at once, then once per path update
// (values may repeat), on its own thread named "kelbo.connectivity" (cut to
// 15 bytes). `changed` may be set before or after start().
//
// start() and stop() may be called from any thread; once stop() or the
// destructor has returned no report begins. Neither may run inside
// `changed`: they wait for the thread that calls it. A second start(), or
// one after stop(), does nothing. Uses no Qt.
#pragma once

#include <memory>
#include <mutex>

#include "preparation/connectivity_observer.h"

namespace platform::network {
class PathMonitor;
}

namespace companions {

class NetworkConnectivity final : public preparation::ConnectivityObserver {
 public:
  static constexpr const char* kThreadName = "kelbo.connectivity";

  NetworkConnectivity();
  ~NetworkConnectivity() override;
  NetworkConnectivity(const NetworkConnectivity&) = delete;
  NetworkConnectivity& operator=(const NetworkConnectivity&) = delete;

  // When no netlink socket can be opened, nothing is ever reported (one
  // line on the standard error).
  void start() override;
  void stop() override;

  // Whether the network is reachable now, for a consumer that must not
  // begin by believing it is (the first report arrives later); true when
  // the path cannot be looked at, as nothing would ever be reported then.
  static bool reachableNow();

 private:
  std::mutex mutex_;
  bool started_ = false;
  std::unique_ptr<platform::network::PathMonitor> monitor_;
};

}  // namespace companions
