// How the application benchmarks give up: a failure unwinds, so that the
// programs they started are ended and their temporary folders removed on
// the way out, and the benchmark ends with status 1 and the reason on
// standard error.
#pragma once

#include <cstdio>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

namespace app_bench {

[[noreturn]] inline void fail(const std::string& why) { throw std::runtime_error(why); }

// Runs a benchmark's body; its status, or 1 after a failure.
inline int reportingFailure(const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}

}  // namespace app_bench
