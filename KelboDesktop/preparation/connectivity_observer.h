// Whether the network is reachable, as an observer reports it: its consumer
// sets `changed`, then starts it, and stops it when done. `changed` is read
// at each report, so it may be set before or after start(). Reports come on
// the observer's own thread: a consumer that lives on the GUI thread posts
// there from the callback and does nothing else in it.
#pragma once

#include "preparation/report_callback.h"

namespace preparation {

class ConnectivityObserver {
 public:
  virtual ~ConnectivityObserver() = default;
  // Called with true while a usable network path exists.
  ReportCallback changed;
  virtual void start() = 0;
  virtual void stop() = 0;
};

}  // namespace preparation
