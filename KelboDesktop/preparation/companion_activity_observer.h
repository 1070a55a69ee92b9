// Whether pets should rest (the system sleeps, the displays sleep, or the
// user's session is not the active one), as an observer reports it: its
// consumer sets `changed`, then starts it, and stops it when done.
// `changed` is read at each report, so it may be set before or after
// start(). Each observer says on which thread it reports.
#pragma once

#include "preparation/report_callback.h"

namespace preparation {

class CompanionActivityObserver {
 public:
  virtual ~CompanionActivityObserver() = default;
  // Called with true while at least one reason to rest is in force.
  ReportCallback changed;
  virtual void start() = 0;
  virtual void stop() = 0;
};

}  // namespace preparation
