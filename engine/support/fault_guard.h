// Stops an internal fault (a C++ exception, including std::bad_alloc) at a
// function boundary such as an exported C function: the fallback value is
// returned instead. Signals such as SIGSEGV are not faults it can stop.
#pragma once

#include <utility>

namespace support {

template <class F, class R>
auto guard(F&& fn, R fallback) noexcept -> R {
  try {
    return std::forward<F>(fn)();
  } catch (...) {
    return fallback;
  }
}

}  // namespace support
