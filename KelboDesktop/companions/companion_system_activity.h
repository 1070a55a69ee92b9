// Whether pets should rest because the system sleeps, the screens sleep or
// the user's session is not the active one, from the process's system
// notifications. After start() every one of the six notifications (will
// sleep, did wake, screens did sleep, screens did wake, session resigned,
// session became active) updates the set of reasons in force and reports
// whether it is non-empty, also when the set did not change; start() itself
// reports nothing. stop() empties the set without a report; destruction
// stops. GUI thread only; reports come there.
#pragma once

#include <QMetaObject>

#include <set>
#include <string>
#include <vector>

#include "platform/system-events/system_events.h"
#include "preparation/companion_activity_observer.h"

namespace companions {

class CompanionSystemActivity final : public preparation::CompanionActivityObserver {
 public:
  // `events` must outlive this object.
  explicit CompanionSystemActivity(platform::system_events::SystemEvents& events =
                                       platform::system_events::SystemEvents::shared());
  ~CompanionSystemActivity() override;
  CompanionSystemActivity(const CompanionSystemActivity&) = delete;
  CompanionSystemActivity& operator=(const CompanionSystemActivity&) = delete;

  // Registers once; a second call does nothing until stop().
  void start() override;
  void stop() override;

 private:
  void observe(void (platform::system_events::SystemEvents::*signal)(), const char* reason,
               bool inForce);

  platform::system_events::SystemEvents& events_;
  std::vector<QMetaObject::Connection> tokens_;
  std::set<std::string> reasons_;
};

}  // namespace companions
