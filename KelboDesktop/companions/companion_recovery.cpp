/*
 * Runs the back-off as a small state machine driven by the owner's reports. A failure sets
 * recovering_ and schedule() starts one sleeping task; when it wakes, perform() raises the attempt
 * count and asks for a retry, and inFlight_ then blocks further retries until a later report
 * clears it. A healthy report can start a second task that resets the count. Callbacks may call
 * back into the object, stop it or destroy it, so after calling out the code goes on only if
 * notify() allows it.
 */
#include "companions/companion_recovery.h"

#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>

#include "platform/async/sleep.h"
#include "platform/async/system_clocks.h"

namespace companions {

namespace async = platform::async;

namespace {

constexpr std::array<double, 6> kBaseDelays{1, 5, 15, 30, 60, 240};

// The coroutine takes its arguments by value, so its frame owns them; the lambda in sleepOn only
// forwards and may be gone while the sleep runs.
QCoro::Task<void> sleepFor(async::AlarmClock* clock, double seconds,
                           async::CancellationToken token) {
  const auto duration =
      std::chrono::duration_cast<async::Duration>(std::chrono::duration<double>(seconds));
  co_await async::sleep(*clock, duration, std::move(token));
}

}  // namespace

CompanionRecovery::Sleep CompanionRecovery::sleepOn(async::AlarmClock& clock) {
  return [clock = &clock](double seconds, async::CancellationToken token) {
    return sleepFor(clock, seconds, std::move(token));
  };
}

double CompanionRecovery::standardJitter() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  // The next value above 1.15 makes the interval closed.
  std::uniform_real_distribution<double> factor(
      0.85, std::nextafter(1.15, std::numeric_limits<double>::infinity()));
  return std::min(factor(engine), 1.15);
}

double CompanionRecovery::baseDelay(int attempt) {
  // The negative check has to come before the conversion to size_t, where -1 would become huge and
  // select 240 s. Attempt 0 gives 1 s; attempt 5 and beyond give 240 s.
  const size_t index = std::min<size_t>(std::max(attempt, 0), kBaseDelays.size() - 1);
  return kBaseDelays[index];
}

async::AlarmClock& CompanionRecovery::continuousClockForRecovery() {
  return async::continuousClock();
}

QCoro::Task<void> CompanionRecovery::afterSleep(std::weak_ptr<CompanionRecovery*> self, Sleep sleep,
                                                double seconds, async::CancellationToken token,
                                                std::function<void(CompanionRecovery&)> then) {
  try {
    co_await sleep(seconds, token);
  } catch (...) {
    co_return;  // cancelled
  }
  const auto alive = self.lock();
  // The token is checked again because a cancel can arrive after the sleep has already ended.
  if (alive && !token.isCancelled()) then(**alive);
}

CompanionRecovery::CompanionRecovery(Sleep sleep, Jitter jitter)
    : sleep_(std::move(sleep)),
      jitter_(std::move(jitter)),
      self_(std::make_shared<CompanionRecovery*>(this)) {}

CompanionRecovery::~CompanionRecovery() {
  // Expiring self_ first means that anything woken by the cancels finds no object to call.
  self_.reset();
  cancelRetry();
  cancelStable();
}

template <typename Callback, typename... Args>
bool CompanionRecovery::notify(const Callback& callback, Args... args) {
  if (!callback) return true;
  const std::weak_ptr<CompanionRecovery*> self = self_;
  // The copy keeps the function alive if the call clears or destroys the member it came from.
  const Callback copy = callback;
  copy(args...);
  // Expiry is tested first, since stopped_ may not be read once the object is gone.
  return !self.expired() && !stopped_;
}

void CompanionRecovery::cancelRetry() {
  if (retryTask_) retryTask_->cancel();
  retryTask_.reset();
}

void CompanionRecovery::cancelStable() {
  if (stableTask_) stableTask_->cancel();
  stableTask_.reset();
}

void CompanionRecovery::failed() {
  if (stopped_) return;
  cancelStable();
  inFlight_ = false;
  if (!recovering_) {
    recovering_ = true;
    if (!notify(changed)) return;
  }
  schedule();
}

void CompanionRecovery::suspect() {
  if (stopped_) return;
  cancelStable();
  recovering_ = true;
  inFlight_ = true;
  notify(changed);
}

void CompanionRecovery::preparing() {
  if (stopped_ || !recovering_) return;
  cancelRetry();
  inFlight_ = true;
}

void CompanionRecovery::waitForContent() {
  if (stopped_) return;
  cancelRetry();
  cancelStable();
  inFlight_ = false;
  // attempt_ is kept, so a later failure continues with the longer delay.
  recovering_ = false;
  notify(changed);
}

void CompanionRecovery::healthy() {
  if (stopped_) return;
  cancelRetry();
  inFlight_ = false;
  if (recovering_) {
    recovering_ = false;
    if (!notify(record, std::string_view("recovered"), attempt_) || !notify(changed)) return;
  }
  // A check already asleep is left running, so repeated healthy reports do not restart the minute.
  if (stableTask_ || attempt_ == 0) return;
  startStabilityCheck();
}

void CompanionRecovery::startStabilityCheck() {
  const uint64_t generation = generation_;
  stableTask_ = async::TaskHandle<void>::start(
      [self = std::weak_ptr(self_), sleep = sleep_, generation](async::CancellationToken token) {
        return afterSleep(self, sleep, kStabilityWindow, token,
                          [generation](CompanionRecovery& recovery) {
                            if (recovery.stopped_ || recovery.generation_ != generation) return;
                            if (!recovery.recovering_ && !recovery.suspended_) {
                              recovery.attempt_ = 0;
                              recovery.stableTask_.reset();
                            }
                          });
      });
}

void CompanionRecovery::setSuspended(bool suspended) {
  if (suspended == suspended_) return;
  suspended_ = suspended;
  if (suspended) {
    cancelRetry();
    cancelStable();
  } else {
    schedule();
  }
}

void CompanionRecovery::retryNow() {
  if (stopped_ || suspended_ || inFlight_) return;
  cancelRetry();
  recovering_ = true;
  perform();
}

void CompanionRecovery::stop() {
  stopped_ = true;
  ++generation_;
  cancelRetry();
  cancelStable();
  retry = nullptr;
  changed = nullptr;
  record = nullptr;
}

void CompanionRecovery::schedule() {
  if (!recovering_ || suspended_ || stopped_ || inFlight_ || retryTask_) return;
  const double delay = baseDelay(attempt_) * jitter_();
  const uint64_t generation = generation_;
  if (!notify(record, std::string_view("waiting"), attempt_)) return;
  if (retryTask_) return;  // the report scheduled already
  retryTask_ = async::TaskHandle<void>::start([self = std::weak_ptr(self_), sleep = sleep_, delay,
                                               generation](async::CancellationToken token) {
    return afterSleep(self, sleep, delay, token, [generation](CompanionRecovery& recovery) {
      if (recovery.generation_ != generation || recovery.stopped_ || recovery.suspended_) {
        return;
      }
      // schedule() refuses to start while retryTask_ is set, so it is cleared before the retry
      // goes out.
      recovery.retryTask_.reset();
      recovery.perform();
    });
  });
}

void CompanionRecovery::perform() {
  // Set before the callbacks so that a retryNow() made from one of them is refused. After a first
  // failure the count goes from 0 to 1, and the next wait is 5 s instead of 1 s, before jitter.
  inFlight_ = true;
  attempt_ = std::min(attempt_ + 1, kMaxAttempt);
  if (!notify(record, std::string_view("retry"), attempt_) || !notify(changed)) return;
  notify(retry);
}

}  // namespace companions
