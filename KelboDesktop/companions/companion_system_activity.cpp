/*
 * Maps three pairs of opposite signals onto named reasons, so overlapping causes of rest are
 * tracked apart. start() connects the pairs through observe(), whose lambda edits reasons_ and
 * then reports; stop() undoes both the connections and the set.
 */
#include "companions/companion_system_activity.h"

namespace companions {

using platform::system_events::SystemEvents;

CompanionSystemActivity::CompanionSystemActivity(SystemEvents& events) : events_(events) {}

CompanionSystemActivity::~CompanionSystemActivity() { stop(); }

void CompanionSystemActivity::start() {
  if (!tokens_.empty()) return;
  observe(&SystemEvents::aboutToSleep, "sleep", true);
  observe(&SystemEvents::wokeUp, "sleep", false);
  observe(&SystemEvents::screensSlept, "display", true);
  observe(&SystemEvents::screensWoke, "display", false);
  observe(&SystemEvents::sessionDeactivated, "session", true);
  observe(&SystemEvents::sessionActivated, "session", false);
}

void CompanionSystemActivity::observe(void (SystemEvents::*signal)(), const char* reason,
                                      bool inForce) {
  tokens_.push_back(QObject::connect(&events_, signal, [this, reason, inForce] {
    if (inForce) {
      reasons_.insert(reason);
    } else {
      reasons_.erase(reason);
    }
    // With sleep and display both in force, wokeUp removes only sleep, so true is reported again
    // until screensWoke empties the set.
    changed(!reasons_.empty());
  }));
}

void CompanionSystemActivity::stop() {
  for (const QMetaObject::Connection& token : tokens_) QObject::disconnect(token);
  tokens_.clear();
  reasons_.clear();
}

}  // namespace companions
