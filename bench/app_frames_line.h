// The frames a running program's pets were due and showed, as app_host
// prints them each second with --frames ("frames <due> <shown>", counted
// by app_frame_ledger.h inside its process) and the benchmarks outside it
// read them.
#pragma once

#include <chrono>
#include <sstream>
#include <string>

#include "app_failure.h"
#include "app_process.h"

namespace app_bench {

struct Frames {
  unsigned long long due = 0;
  unsigned long long shown = 0;
  unsigned long long dropped() const { return due > shown ? due - shown : 0; }
  // The frames of the span between two counts.
  Frames operator-(const Frames& earlier) const {
    return {due - earlier.due, shown - earlier.shown};
  }
};

inline Frames parseFrames(const std::string& line) {
  std::istringstream fields(line.substr(std::string("frames ").size()));
  Frames frames;
  fields >> frames.due >> frames.shown;
  return frames;
}

// The first count the program prints from now on, passing over those it
// printed already.
inline Frames nextFrames(ChildProgram& program) {
  while (program.waitFor("frames ", std::chrono::milliseconds(50))) {
  }
  const auto line = program.waitFor("frames ", std::chrono::seconds(10));
  if (!line) fail("the program stopped reporting its frames");
  return parseFrames(*line);
}

}  // namespace app_bench
