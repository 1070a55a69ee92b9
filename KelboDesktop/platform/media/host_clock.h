// The clock a player measures its timeline on when no sound paces it:
// seconds on CLOCK_MONOTONIC, or a test's clock that moves only when told.
// Both may be read from any thread.
#pragma once

#include <atomic>

namespace platform::media {

class HostClock {
 public:
  virtual ~HostClock() = default;
  // Seconds since the clock's own zero; never goes back.
  virtual double now() const = 0;
};

class MonotonicHostClock final : public HostClock {
 public:
  static MonotonicHostClock& shared();
  double now() const override;
};

class ManualHostClock final : public HostClock {
 public:
  explicit ManualHostClock(double start = 0) : now_(start) {}
  double now() const override { return now_.load(); }
  // A negative step counts as zero.
  void advance(double seconds) {
    if (seconds > 0) now_.store(now_.load() + seconds);
  }

 private:
  std::atomic<double> now_;
};

}  // namespace platform::media
