// The pace of the machine a test runs on, for the few checks whose limit is
// a time a user would notice. A run with more jobs than the machine has CPUs
// gives each thread a share of one, and the same work takes several times
// as long as on a quiet machine.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace testing_support {

// How many times longer than its own work a thread of this process waits
// right now: the wall time of a short busy loop over the CPU time it got.
// 1 on a quiet machine; about 4 where four busy threads share each CPU.
inline double cpuStarvation(std::chrono::milliseconds span = std::chrono::milliseconds(200)) {
  const auto threadTime = [] {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  };
  const auto wallStart = std::chrono::steady_clock::now();
  const auto cpuStart = threadTime();
  while (std::chrono::steady_clock::now() - wallStart < span) {
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  const double cpu = std::chrono::duration<double>(threadTime() - cpuStart).count();
  return cpu > 0 ? std::max(1.0, wall / cpu) : 1.0;
}

// `limit` as it stretches at this machine's current pace: `limit` itself on
// a quiet machine.
inline std::chrono::milliseconds atThisPace(std::chrono::milliseconds limit) {
  return std::chrono::milliseconds(
      static_cast<int64_t>(std::ceil(static_cast<double>(limit.count()) * cpuStarvation())));
}

}  // namespace testing_support
