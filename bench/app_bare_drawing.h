// The bare drawing program (app_bare_gl.cpp) measured beside the program
// in the same run: its windows where the pets' were, given as long to
// settle, then its CPU over the same interval and its memory at the end.
// Built as is (KELBO_APP_BARE_GL) and linked against the program's
// libraries (KELBO_APP_BARE_GL_LINKED).
#pragma once

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_process.h"
#include "build_paths.h"

namespace app_bench {

// A window's frame on the screen, as app_host reports it.
struct WindowArea {
  int x = 0, y = 0, width = 0, height = 0;
};

// A "window <x> <y> <width> <height>" line of app_host.
inline WindowArea parseWindow(const std::string& line) {
  std::istringstream fields(line.substr(std::string("window ").size()));
  WindowArea area;
  fields >> area.x >> area.y >> area.width >> area.height;
  return area;
}

// The pets' windows that app_host reports once all its pets play.
inline std::vector<WindowArea> petWindows(ChildProgram& program, int pets) {
  std::vector<WindowArea> windows;
  for (int i = 0; i < pets; ++i) {
    const auto line = program.waitFor("window ", std::chrono::seconds(30));
    if (!line) return {};
    windows.push_back(parseWindow(*line));
  }
  return windows;
}

struct BareUsage {
  // Percent of one core.
  double cpu = 0;
  // MiB at the interval's end.
  double resident = 0;
  double proportional = 0;
};

// `windows` windows of the bare program `path`, the first at `first`.
inline BareUsage measureBare(const std::string& path, const WindowArea& first, int windows,
                             std::chrono::steady_clock::duration settle,
                             std::chrono::steady_clock::duration interval,
                             const Variables& variables) {
  ChildProgram program(
      path,
      {std::to_string(first.x), std::to_string(first.y), std::to_string(first.width),
       std::to_string(first.height), std::to_string(windows)},
      variables);
  std::this_thread::sleep_for(settle);
  const double before = program.cpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(interval);
  BareUsage usage;
  usage.cpu = (program.cpuSeconds() - before) /
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 100;
  usage.resident = program.residentMegabytes();
  usage.proportional = program.proportionalMegabytes();
  program.end();
  return usage;
}

// Both builds of the bare program with three windows.
struct BareDrawing {
  BareUsage plain;
  BareUsage linked;
};

inline BareDrawing measureBareDrawing(const WindowArea& first,
                                      std::chrono::steady_clock::duration settle,
                                      std::chrono::steady_clock::duration interval,
                                      const Variables& variables) {
  return {measureBare(KELBO_APP_BARE_GL, first, 3, settle, interval, variables),
          measureBare(KELBO_APP_BARE_GL_LINKED, first, 3, settle, interval, variables)};
}

// Rows of CPU (% of one core), resident and proportional memory (MiB).
inline void printBareDrawing(const BareDrawing& bare) {
  std::printf("  %-34s %7.1f %% %9.1f %9s %9.1f\n", "bare drawing program, 3 windows",
              bare.plain.cpu, bare.plain.resident, "", bare.plain.proportional);
  std::printf("  %-34s %7.1f %% %9.1f %9s %9.1f\n", "the same, the program's libraries",
              bare.linked.cpu, bare.linked.resident, "", bare.linked.proportional);
}

}  // namespace app_bench
