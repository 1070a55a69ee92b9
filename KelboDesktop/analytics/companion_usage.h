// Meters how long a pet is actively presented and reports that time as
// companionDuration events of at most one hour each, numbered 1, 2, 3 … per
// usage session, then companionStop when metering of the pet ends. A new
// session (a new upper-case UUID text) begins for every newly metered pet.
// While a span runs, a periodic task reports it every 300 s of the
// continuous clock, so little is lost when the program ends abruptly.
//
// The meter's clock is the system's awake time (CLOCK_MONOTONIC seconds),
// which stands still while the computer sleeps, unless another is given.
// The periodic task reaches the meter through a weak reference and is
// cancelled on becoming inactive, on stop(), when replaced and when the
// meter is destroyed.
//
// GUI thread only: every member and the emit callback run there. The
// report clock must outlive the meter.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "analytics-core/analytics_event.h"
#include "platform/async-core/clock.h"
#include "platform/async/task_handle.h"

namespace analytics {

class CompanionUsage {
 public:
  using Emit = std::function<void(const AnalyticsEvent&)>;
  // Seconds on a clock that moves only while the computer is awake.
  using Now = std::function<double()>;

  static constexpr std::chrono::seconds kReportPeriod{300};
  // The longest span one event reports.
  static constexpr uint64_t kMaxDurationMS = 3600000;

  // The report clock is the continuous clock (CLOCK_BOOTTIME) in the
  // program; tests pass a virtual clock.
  explicit CompanionUsage(Emit emitEvent, Now now = systemUptime,
                          platform::async::AlarmClock* reportClock = nullptr);
  ~CompanionUsage();
  CompanionUsage(const CompanionUsage&) = delete;
  CompanionUsage& operator=(const CompanionUsage&) = delete;

  // Meters `character` (stopping another pet first), then applies the mode
  // and the activity.
  void start(int64_t character, AnalyticsEvent::Mode mode, bool active);
  // Reports the running span and companionStop; the meter is idle after.
  void stop();
  // A running span is reported with the old mode first.
  void setMode(AnalyticsEvent::Mode mode);
  // `excludingLast` seconds at the end of a span that ends here do not
  // count (a stall's length); a negative value counts as 0.
  void setActive(bool active, double excludingLast = 0);

  static double systemUptime();

 private:
  // Reports the span up to now and begins the next one.
  void flush(double excludingLast);
  void schedule();
  void cancelTimer();

  const Emit emit_;
  const Now now_;
  platform::async::AlarmClock& reportClock_;
  std::optional<int64_t> character_;
  std::string session_;
  uint32_t segment_ = 0;
  std::optional<double> started_;
  std::optional<platform::async::TaskHandle<void>> timer_;
  AnalyticsEvent::Mode mode_ = AnalyticsEvent::Mode::desktop;
  // What the periodic task holds weakly; gone with the meter.
  const std::shared_ptr<CompanionUsage*> self_ = std::make_shared<CompanionUsage*>(this);
};

}  // namespace analytics
