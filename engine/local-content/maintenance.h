// The limits of resource leases and of the access-time bookkeeping, and the
// monotonic clock that decides when touched objects are written back. The
// lease operations themselves are methods of the Library (library.h); the
// records they return are in resolved.h and stats.h.
#pragma once

#include <chrono>
#include <cstddef>

namespace local_content::maintenance {

// Leases a library hands out at most at the same time.
inline constexpr size_t kMaxLeases = 64;
// Touched objects that force a flush whatever its age.
inline constexpr size_t kForcedFlushObjects = 16384;
// How long an unforced flush waits after the previous one.
inline constexpr std::chrono::seconds kFlushInterval{300};

using Clock = std::chrono::steady_clock::time_point (*)();

// The monotonic time as the current clock tells it; steady_clock unless a
// test replaced it.
std::chrono::steady_clock::time_point now();

// Replaces the clock for the whole process and returns the one it replaced.
// For tests only, on one thread at a time; restore the previous clock when
// done.
Clock replace_clock(Clock clock);

}  // namespace local_content::maintenance
