// A cancellable sleep for coroutines: `co_await sleep(clock, duration,
// token)` resumes on the caller's thread once `duration` has passed on
// `clock` (uptimeClock(), continuousClock() or a test's VirtualClock), or
// throws CancellationError as soon as `token` is cancelled. A duration of
// zero or less still waits for one turn of the event loop.
#pragma once

#include "platform/async-core/clock.h"
#include "platform/async/continuation.h"

namespace platform::async {

inline auto sleep(AlarmClock& clock, Duration duration, CancellationToken token) {
  return suspend<void>(
      std::move(token), [&clock, duration](const Continuation<void>& continuation) {
        return clock.arm(clock.now() + duration, [continuation] { continuation.resume(); });
      });
}

}  // namespace platform::async
