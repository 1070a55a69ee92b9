#include "companions/companion_system_activity.h"

namespace companions {

using platform::system_events::SystemEvents;

CompanionSystemActivity::CompanionSystemActivity(SystemEvents& events) : events_(events) {}

CompanionSystemActivity::~CompanionSystemActivity() { stop(); }

void CompanionSystemActivity::start() {
  if (!tokens_.empty()) return;
  observe(&SystemEvents::willSleep, "sleep", true);
  observe(&SystemEvents::didWake, "sleep", false);
  observe(&SystemEvents::screensDidSleep, "display", true);
  observe(&SystemEvents::screensDidWake, "display", false);
  observe(&SystemEvents::sessionDidResignActive, "session", true);
  observe(&SystemEvents::sessionDidBecomeActive, "session", false);
}

void CompanionSystemActivity::observe(void (SystemEvents::*signal)(), const char* reason,
                                      bool inForce) {
  tokens_.push_back(QObject::connect(&events_, signal, [this, reason, inForce] {
    if (inForce) {
      reasons_.insert(reason);
    } else {
      reasons_.erase(reason);
    }
    changed(!reasons_.empty());
  }));
}

void CompanionSystemActivity::stop() {
  for (const QMetaObject::Connection& token : tokens_) QObject::disconnect(token);
  tokens_.clear();
  reasons_.clear();
}

}  // namespace companions
