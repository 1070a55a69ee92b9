// The earlier run of the benchmarks that measure three pets playing: it
// installs their content into a shared data folder, so that each measured
// start finds it as a user's next launch does. The clips the pets come to
// next are prepared and fetched over their first minute of play, so the
// run goes on until the service has had no request for a while; ended at
// the first frame, it left most of them for every measured start to fetch
// and install again while it was measured. Main thread of a benchmark.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app_failure.h"
#include "app_home_folders.h"
#include "app_process.h"
#include "app_service.h"
#include "build_paths.h"

namespace app_bench {

// How long the pets may take to play at all.
constexpr std::chrono::seconds kFirstPlayTimeout{300};
// Longer than the pets' longest pause between two requests while their
// clips are prepared (about ten seconds).
constexpr std::chrono::seconds kContentQuiet{20};
// A program that never goes quiet is measured as it is, and said to be so.
constexpr std::chrono::seconds kContentSettleLimit{240};

// Starts the program with `arguments` (three pets among them) on `cache`'s
// data folder until its pets play and the service has gone quiet, then ends
// it; prints how long that took.
inline void installPetsContent(ProgramService& service, const HomeFolders& cache,
                               const std::vector<std::string>& arguments) {
  using Clock = std::chrono::steady_clock;
  ChildProgram program(KELBO_APP_HOST, arguments, cache.variables());
  if (!program.waitFor("playing 3", kFirstPlayTimeout)) fail("the first run's pets never played");
  const auto playing = Clock::now();
  auto lastRequest = playing;
  bool quiet = false;
  while (!quiet && Clock::now() - playing < kContentSettleLimit) {
    const size_t seen = service.service().requests().size();
    quiet = !service.service().waitForRequests(seen + 1, "", kContentQuiet);
    if (!quiet) lastRequest = Clock::now();
  }
  const double settled = std::chrono::duration<double>(lastRequest - playing).count();
  std::printf(quiet ? "content: installed %.0f s after the pets first played\n"
                    : "content: still fetched %.0f s after the pets first played\n",
              settled);
  if (program.end() != 0) fail("the first run did not end cleanly");
}

}  // namespace app_bench
