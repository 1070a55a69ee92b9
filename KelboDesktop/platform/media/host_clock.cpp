/*
 * Turns the system's monotonic clock into seconds as a double, so setting the wall clock does not
 * shift a timeline measured on it.
 */
#include "platform/media/host_clock.h"

#include <time.h>

namespace platform::media {

MonotonicHostClock& MonotonicHostClock::shared() {
  static MonotonicHostClock clock;
  return clock;
}

double MonotonicHostClock::now() const {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace platform::media
