// The median wall time of a piece of work repeated `runs` times, as the
// benchmarks report it: the median keeps one slow run (a page fault, a
// scheduler hiccup) from moving the figure.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <ratio>
#include <vector>

#include "figure.h"

// The median of `runs` timings of `body`, in units of `Period` seconds.
template <class Period>
double medianTime(int runs, const std::function<void()>& body) {
  std::vector<double> times;
  times.reserve(runs);
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    body();
    times.push_back(
        std::chrono::duration<double, Period>(std::chrono::steady_clock::now() - start).count());
  }
  std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
  return times[runs / 2];
}

// The median of values measured already: the upper middle one of an even
// count.
inline double medianOf(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// A span of the steady clock in seconds.
inline double inSeconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

inline double medianMilliseconds(int runs, const std::function<void()>& body) {
  return medianTime<std::milli>(runs, body);
}

inline double medianMicroseconds(int runs, const std::function<void()>& body) {
  return medianTime<std::micro>(runs, body);
}

// Runs of one flow, named for the figure line and labelled for the table.
struct MeasuredRuns {
  const char* figure;
  const char* label;
  const std::vector<double>& milliseconds;
};

// Prints the medians of a flow's runs and its baseline's with their ratio
// under `title`, then the figure line.
inline void printMedians(const char* title, const MeasuredRuns& flow,
                         const MeasuredRuns& baseline) {
  const double flowMedian = medianOf(flow.milliseconds);
  const double baselineMedian = medianOf(baseline.milliseconds);
  std::printf("%s, median of %zu\n", title, flow.milliseconds.size());
  std::printf("  %-44s %9.1f ms\n", flow.label, flowMedian);
  std::printf("  %-44s %9.1f ms\n", baseline.label, baselineMedian);
  std::printf("  %-44s %9.2f\n", "ratio", flowMedian / baselineMedian);
  print_figure(flow.figure, flowMedian, baseline.figure, baselineMedian, "ms");
}
