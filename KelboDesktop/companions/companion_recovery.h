// When a failed pet is tried again. Its owner (the pet's instance) reports
// failures, stalls, presentations being prepared, healthy playback, missing
// content and whether retrying is allowed; the back-off answers with
// delayed `retry` requests of 1, 5, 15, 30, 60 and then 240 s, each times a
// random factor, and forgets the attempt count after 60 s of uninterrupted
// health. After stop() no callback is called again.
//
// GUI thread only. Its delayed tasks hold it weakly, so it may be destroyed
// while one sleeps; destruction cancels them.
#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/async-core/cancellation.h"
#include "platform/async-core/clock.h"
#include "platform/async/task_handle.h"

namespace companions {

class CompanionRecovery {
 public:
  // Waits the given seconds; throws CancellationError when the token is
  // cancelled.
  using Sleep = std::function<QCoro::Task<void>(double, platform::async::CancellationToken)>;
  // The factor of one delay.
  using Jitter = std::function<double()>;

  static constexpr int kMaxAttempt = 1000;
  static constexpr double kStabilityWindow = 60;

  // A sleep on `clock`, which must outlive every sleep begun.
  static Sleep sleepOn(platform::async::AlarmClock& clock);
  // A uniform factor in the closed interval 0.85...1.15.
  static double standardJitter();
  // The base delay in seconds before the retry after `attempt` retries.
  static double baseDelay(int attempt);

  // By default sleeps count a system suspend (the continuous clock).
  explicit CompanionRecovery(Sleep sleep = sleepOn(continuousClockForRecovery()),
                             Jitter jitter = standardJitter);
  ~CompanionRecovery();
  CompanionRecovery(const CompanionRecovery&) = delete;
  CompanionRecovery& operator=(const CompanionRecovery&) = delete;

  bool recovering() const { return recovering_; }
  int attempt() const { return attempt_; }

  // Asks the owner to try again.
  std::function<void()> retry;
  // The state changed (for the pet's phase).
  std::function<void()> changed;
  // A stage and the attempt: "waiting", "retry" or "recovered".
  std::function<void(std::string_view, int)> record;

  void waitForContent();
  void preparing();
  void suspect();
  void failed();
  void healthy();
  void setSuspended(bool suspended);
  void retryNow();
  void stop();

 private:
  static platform::async::AlarmClock& continuousClockForRecovery();

  // Sleeps `seconds`, then calls `then` unless cancelled or destroyed.
  static QCoro::Task<void> afterSleep(std::weak_ptr<CompanionRecovery*> self, Sleep sleep,
                                      double seconds, platform::async::CancellationToken token,
                                      std::function<void(CompanionRecovery&)> then);
  void schedule();
  void perform();
  void startStabilityCheck();
  void cancelRetry();
  void cancelStable();
  // Calls `callback` with `args` on a copy; false when this object was
  // destroyed or stopped by it.
  template <typename Callback, typename... Args>
  bool notify(const Callback& callback, Args... args);

  Sleep sleep_;
  Jitter jitter_;
  bool recovering_ = false;
  int attempt_ = 0;
  bool suspended_ = false;
  bool stopped_ = false;
  bool inFlight_ = false;
  uint64_t generation_ = 0;
  std::optional<platform::async::TaskHandle<void>> retryTask_;
  std::optional<platform::async::TaskHandle<void>> stableTask_;
  // What the tasks hold weakly; gone with this object.
  std::shared_ptr<CompanionRecovery*> self_;
};

}  // namespace companions
