/*
 * Turns the four values of a poll-timing question into two waiting times. The reader fills a
 * Timing from JSON, and the two delay functions are pure arithmetic that keep no state between
 * calls.
 */
#include "desktop-app/companion/timing.h"

#include <algorithm>

#include "desktop-app/fields.h"

namespace desktop_app::companion {

namespace {

// The index given to each fields::required call in Timing::read is a position in this list, so
// both must change together.
constexpr std::string_view kTimingKeys[] = {"entropy", "elapsed_ms", "attempt", "server_min_ms"};
constexpr json::RecordShape kTiming{"Timing", kTimingKeys};

constexpr uint64_t kStateBaseMs = 192'000;
// One more than the 96,000 ms spread, because the remainder stops one short of the divisor;
// 288,000 is thus reachable.
constexpr uint64_t kStateSpreadMs = 96'001;
constexpr uint64_t kFirstDelayMs = 3'000;
constexpr uint32_t kMaxDoublings = 4;
constexpr uint64_t kMaxEarlyDelayMs = 30'000;
constexpr uint64_t kLateAfterMs = 120'000;
constexpr uint64_t kLateDelayMs = 60'000;
constexpr uint64_t kMaxServerDelayMs = 300'000;

}  // namespace

json::Result<Timing> Timing::read(const json::Value& value) {
  KELBO_ASSIGN_OR_RETURN(json::Record r, json::Record::open(value, kTiming));
  Timing timing;
  KELBO_ASSIGN_OR_RETURN(timing.entropy, fields::required(r, 0, json::read_u64));
  KELBO_ASSIGN_OR_RETURN(timing.elapsed_ms, fields::required(r, 1, json::read_u64));
  KELBO_ASSIGN_OR_RETURN(timing.attempt, fields::required(r, 2, json::read_u32));
  KELBO_ASSIGN_OR_RETURN(timing.server_min_ms, fields::required(r, 3, json::read_u64));
  return timing;
}

uint64_t state_delay_ms(uint64_t entropy) { return entropy % kStateSpreadMs + kStateBaseMs; }

// The attempt is capped before the shift, since shifting by 64 or more would be undefined.
// Attempts 0 to 3 give 3,000, 6,000, 12,000 and 24,000 ms; from 4 on, 48,000 is cut to 30,000.
// With attempt 2 and a server minimum of 20,000, the result is 20,000.
uint64_t preparation_delay_ms(uint64_t elapsed_ms, uint32_t attempt, uint64_t server_min_ms) {
  const uint64_t base =
      elapsed_ms >= kLateAfterMs
          ? kLateDelayMs
          : std::min(kFirstDelayMs << std::min(attempt, kMaxDoublings), kMaxEarlyDelayMs);
  return std::max(base, std::min(server_min_ms, kMaxServerDelayMs));
}

}  // namespace desktop_app::companion
