// CPU per playing pet: the program with one pet and with three pets
// playing, against the same program signed in with no pet (idle). Target:
// three pets cost at most three times one, counted above the idle program.
//
// The program runs as a process of its own on this display (Xvfb when
// there is none), signed in against the local service in this process; an
// earlier run installed the three pets' content. Each case is a fresh start
// with a fresh configuration (no pet comes back from a layout) that starts
// its pets, settles, and then has its user and system time read from
// /proc/<pid>/stat over a fixed wall interval (the first argument, in
// seconds; 8 by default).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app_failure.h"
#include "app_home_folders.h"
#include "app_process.h"
#include "app_service.h"
#include "figure.h"
#include "median_time.h"
#include "private_display.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kSettle = 3s;
constexpr auto kStartTimeout = 300s;

using app_bench::fail;

std::vector<std::string> withPets(std::vector<std::string> arguments, int pets) {
  arguments.insert(arguments.end(), {"--pets", std::to_string(pets)});
  return arguments;
}

// Percent of one core the program used over `interval`, once `pets` play.
double cpuPercent(const app_bench::ProgramService& service, const app_bench::HomeFolders& cache,
                  int pets, Clock::duration interval) {
  const app_bench::HomeFolders home(cache.data());
  app_bench::ChildProgram program(KELBO_APP_HOST, withPets(service.programArguments(), pets),
                                  home.variables());
  const std::string ready = pets == 0 ? "signed-in" : "playing " + std::to_string(pets);
  if (!program.waitFor(ready, kStartTimeout)) fail("never reached \"" + ready + "\"");
  std::this_thread::sleep_for(kSettle);
  const double before = program.cpuSeconds();
  const auto start = Clock::now();
  std::this_thread::sleep_for(interval);
  const double used = program.cpuSeconds() - before;
  const double wall = inSeconds(Clock::now() - start);
  if (program.end() != 0) fail("the program did not end cleanly");
  return used / wall * 100;
}

}  // namespace

int main(int argc, char** argv) {
  ensureDisplay(argv, "KELBO_APP_CPU_BENCH_DISPLAY");
  return app_bench::reportingFailure([&] {
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(argc > 1 ? std::atof(argv[1]) : 8.0));
    app_bench::ProgramService service;
    const app_bench::HomeFolders cache;
    {
      // The earlier run that installs the pets' content.
      app_bench::ChildProgram program(KELBO_APP_HOST, withPets(service.programArguments(), 3),
                                      cache.variables());
      if (!program.waitFor("playing 3", kStartTimeout)) fail("the first run's pets never played");
      if (program.end() != 0) fail("the first run did not end cleanly");
    }

    const double idle = cpuPercent(service, cache, 0, interval);
    const double one = cpuPercent(service, cache, 1, interval);
    const double three = cpuPercent(service, cache, 3, interval);
    const double perPetOfOne = one - idle;
    const double perPetOfThree = (three - idle) / 3;
    const bool met = three - idle <= 3 * perPetOfOne;

    std::printf("CPU of the program, %% of one core over %.1f s\n", inSeconds(interval));
    std::printf("  %-36s %8.1f %%\n", "signed in, no pet (idle)", idle);
    std::printf("  %-36s %8.1f %%\n", "one pet playing", one);
    std::printf("  %-36s %8.1f %%\n", "three pets playing", three);
    std::printf("  %-36s %8.1f %%\n", "per pet, one playing", perPetOfOne);
    std::printf("  %-36s %8.1f %%\n", "per pet, three playing", perPetOfThree);
    std::printf("  three pets above idle / three times one: %.2f (target <= 1: %s)\n",
                (three - idle) / (3 * perPetOfOne), met ? "met" : "NOT met");
    print_figure("app_cpu_one_pet", one, "app_cpu_idle", idle, "%cpu");
    print_figure("app_cpu_three_pets_above_idle", three - idle, "three_times_one_pet_above_idle",
                 3 * perPetOfOne, "%cpu");
    return 0;
  });
}
