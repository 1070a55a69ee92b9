// Timing helpers shared by the benchmarks of the stateless engine calls.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "figure.h"
#include "support/json.h"

// The median of `runs` timings of `body`, in microseconds.
inline double p50_us(int runs, const std::function<void()>& body) {
  std::vector<double> times;
  times.reserve(runs);
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    body();
    const auto end = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
  return times[runs / 2];
}

// Times `call` on `request` against the JSON core parsing and writing the
// same bytes, which every call does at least, and prints both with their
// ratio and the target, then the figure line.
inline void compare_with_json_core(const char* name, const std::string& request, uint32_t max_depth,
                                   int runs, double target,
                                   const std::function<std::string(const std::string&)>& call) {
  const double call_us = p50_us(runs, [&] {
    if (call(request).empty()) std::abort();
  });
  const double core_us = p50_us(runs, [&] {
    auto value = support::json::parse(request, max_depth);
    if (!value.ok() || support::json::write(*value).empty()) std::abort();
  });
  std::printf("%-34s p50 %10.1f us   json core %10.1f us   ratio %.2f (target <= %.2f)\n", name,
              call_us, core_us, call_us / core_us, target);
  print_figure(name, call_us, "json core, same bytes", core_us, "us");
}
