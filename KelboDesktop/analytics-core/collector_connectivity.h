// Whether the collector can be reached at all: the network path monitor
// under the thread name "kelbo.collector.connectivity". `changed` gets true
// exactly when a usable path exists, once right after the start and after
// every path update, changed or not; it runs on the monitor's thread. After
// close() no call begins. Uses no Qt.
#pragma once

#include <functional>

#include "platform/path-monitor/path_monitor.h"

namespace analytics {

class CollectorConnectivity {
 public:
  explicit CollectorConnectivity(std::function<void(bool)> changed)
      : monitor_("kelbo.collector.connectivity", std::move(changed)) {}

  void close() { monitor_.close(); }

 private:
  platform::network::PathMonitor monitor_;
};

}  // namespace analytics
