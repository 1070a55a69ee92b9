/*
 * Turns quit requests and late replies into a single call of the exit function, while a repeating
 * timer logs the stage being waited for.
 */
#include "startup/app_termination.h"

namespace startup {

AppTermination::AppTermination(Exit exit, Log log, std::chrono::milliseconds watchInterval,
                               QObject* parent)
    : QObject(parent), exit_(std::move(exit)), log_(std::move(log)) {
  watch_.setInterval(watchInterval);
  connect(&watch_, &QTimer::timeout, this, &AppTermination::stillWaiting);
}

void AppTermination::request() {
  if (ended_) return;
  const Reply answer = decide_ ? decide_() : Reply::terminateNow;
  if (answer == Reply::terminateNow) end();
}

void AppTermination::reply(bool proceed) {
  if (proceed) end();
}

void AppTermination::waitingFor(std::string stage) {
  if (ended_) return;
  stage_ = std::move(stage);
  watch_.start();
}

void AppTermination::end() {
  if (ended_) return;
  // Set before exit_ runs, so a request or reply made from inside it returns at once and cannot
  // exit twice.
  ended_ = true;
  watch_.stop();
  exit_(status_);
}

void AppTermination::stillWaiting() {
  if (log_) log_("Kelbo termination: still waiting for " + stage_);
}

}  // namespace startup
