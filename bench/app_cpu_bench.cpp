// CPU and memory of the running program: with one pet and with three pets
// playing, against the same program signed in with no pet (idle); and the
// main window open on its home page, with no pet and with three, each
// beside its case with the window closed; and beside them the bare drawing
// program (app_bare_drawing.h) with three windows where the pets' were,
// both its builds. Targets: three pets cost at most three times one,
// counted above the idle program, at most 1.4 times the bare drawing
// program and under 25 % of one core, and hold at most 220 MiB resident;
// the home page with no pet costs at most 5 % of one core above idle,
// fetches its preview movie once however often it loops, and its resident
// memory stays flat.
//
// The program runs as a process of its own on this display (Xvfb when there
// is none), signed in against the local service in this process; an earlier
// run installed the three pets' content (app_content_install.h). Each case
// is a fresh start with a fresh configuration (no pet comes back from a
// layout) that starts its pets, settles, and then has its user and system
// time read from /proc/<pid>/stat over a fixed wall interval (the first
// argument, in seconds; 8 by default; the home page's cases run four times
// as long, so that its preview loops many times), its resident memory from
// /proc/<pid>/status at the interval's start, at each of its whole minutes
// (the interval's end included) and at its end, its proportional memory from
// smaps_rollup at the end, and the service's log counts the preview movie's
// fetches. The home page's memory counts as flat when every minute from the
// first on stays within 2 MiB of the first: checked whenever the home page's
// interval spans two whole minutes (`app_cpu_bench 30` and longer;
// `app_cpu_bench 150` shows ten minutes of it).
//
// A shared machine moves one interval's CPU by a tenth either way, and the
// two programs' intervals apart, so the three pets and the bare program are
// measured again in alternating pairs (the second argument, 3 by default,
// the first pair included) and the ratio is the median of the pairs'.
// Each pair also measures the bare program with its driver set up as the
// program sets its own (rasterising on the drawing thread), whose ratio is
// printed beside the target's.
//
// These cases run with a compositing manager, as most desktops have: one
// the display has already, else xcompmgr for as long as they run (the
// private Xvfb has none), so that the pets blend as the bare program's
// windows do and neither is cut to a shape. One more case sets
// three pets without a compositing manager against three with one
// (app_compositing_manager.h), in alternating pairs as many as above
// (without first), each a fresh start as above whose frames are counted in
// the program (app_frame_ledger.h) over its interval. Targets: the median
// of the pairs' ratios at most 1.25, and no more frames dropped without a
// compositing manager than with one. A display that has one already cannot
// hold the case, and the report says it left the case out.
//
// Last, three pets made 160 % once they play and then 100 % again, whose
// windows keep room beside them, against three started at 100 %, in
// alternating pairs as many as above, with the compositing manager and
// (where the display has none of its own) without one. Target: the median
// of the pairs' ratios at most 1.05, each pet's room costing nothing.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_bare_drawing.h"
#include "app_compositing_manager.h"
#include "app_content_install.h"
#include "app_failure.h"
#include "app_frames_line.h"
#include "app_home_folders.h"
#include "app_process.h"
#include "app_service.h"
#include "build_paths.h"
#include "figure.h"
#include "median_time.h"
#include "private_display.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kSettle = 3s;
constexpr auto kStartTimeout = 300s;
constexpr double kBareRatioTarget = 1.4;
constexpr double kThreePetsCpuTarget = 25;
constexpr double kThreePetsResidentTarget = 220;
constexpr double kCompositorRatioTarget = 1.25;
constexpr double kRoomRatioTarget = 1.05;
constexpr double kStandardSize = 300;

using app_bench::fail;

std::vector<std::string> withPets(std::vector<std::string> arguments, int pets) {
  arguments.insert(arguments.end(), {"--pets", std::to_string(pets)});
  return arguments;
}

struct Case {
  int pets = 0;
  bool home = false;
  Clock::duration interval{};
  // Counts the pets' frames over the interval.
  bool frames = false;
  // Each pet made this size once playing, then its own again.
  std::optional<double> resizedFrom = std::nullopt;
};

struct Usage {
  // Percent of one core.
  double cpu = 0;
  // MiB at the interval's start and end.
  double residentBefore = 0;
  double resident = 0;
  double proportional = 0;
  // MiB at each whole minute of the interval.
  std::vector<double> residentByMinute;
  // Requests of preview movies the service answered during the interval.
  long previewFetches = 0;
  // The pets' windows.
  std::vector<app_bench::WindowArea> windows;
  // The pets' frames over the interval, when the case counts them.
  app_bench::Frames frames;
};

// The preview movie of every pet of the default world.
constexpr const char* kPreviewPath = "/files/works/clip.mp4";

long previewFetches(app_bench::ProgramService& service) {
  const auto requests = service.service().requests();
  return static_cast<long>(std::count_if(requests.begin(), requests.end(),
                                         [](const auto& r) { return r.path == kPreviewPath; }));
}

// What the program used over the case's interval, once its pets play.
Usage measure(app_bench::ProgramService& service, const app_bench::HomeFolders& cache,
              const Case& c) {
  const app_bench::HomeFolders home(cache.data());
  auto arguments = withPets(service.programArguments(), c.pets);
  arguments.push_back(c.home ? "--home" : "--main-closed");
  if (c.frames) arguments.push_back("--frames");
  if (c.resizedFrom) {
    arguments.insert(arguments.end(), {"--resized-from", std::to_string(*c.resizedFrom)});
  }
  app_bench::ChildProgram program(KELBO_APP_HOST, arguments, home.variables());
  const std::string ready = c.pets == 0 ? "signed-in" : "playing " + std::to_string(c.pets);
  if (!program.waitFor(ready, kStartTimeout)) fail("never reached \"" + ready + "\"");
  Usage usage;
  usage.windows = app_bench::petWindows(program, c.pets);
  std::this_thread::sleep_for(kSettle);
  usage.residentBefore = program.residentMegabytes();
  const long fetchesBefore = previewFetches(service);
  const app_bench::Frames framesBefore =
      c.frames ? app_bench::nextFrames(program) : app_bench::Frames{};
  const double before = program.cpuSeconds();
  const auto start = Clock::now();
  for (auto minute = start + 1min; minute <= start + c.interval; minute += 1min) {
    std::this_thread::sleep_until(minute);
    usage.residentByMinute.push_back(program.residentMegabytes());
  }
  std::this_thread::sleep_until(start + c.interval);
  const double used = program.cpuSeconds() - before;
  const double wall = inSeconds(Clock::now() - start);
  if (c.frames) usage.frames = app_bench::nextFrames(program) - framesBefore;
  usage.resident = program.residentMegabytes();
  usage.proportional = program.proportionalMegabytes();
  usage.previewFetches = previewFetches(service) - fetchesBefore;
  if (program.end() != 0) fail("the program did not end cleanly");
  usage.cpu = used / wall * 100;
  return usage;
}

void printUsage(const char* name, const Usage& usage) {
  std::printf("  %-34s %7.1f %% %9.1f %9.1f %9.1f %8ld\n", name, usage.cpu, usage.resident,
              usage.resident - usage.residentBefore, usage.proportional, usage.previewFetches);
}

// The bare program with its driver set up as the program sets it up: the
// software rasteriser working on the drawing thread. Measured beside the
// bare program as written, so that the ratio shows what the pets cost
// beyond drawing alike, not what the driver's setting saves.
const app_bench::Variables kRasterisedAlike = {{"LP_NUM_THREADS", "0"}};

// One alternating measurement: three pets, then the bare program with its
// windows where the pets' were, as written and set up alike; percent of
// one core each.
struct Pair {
  double pets = 0;
  double bare = 0;
  double alike = 0;
};

// The bare program's CPU with its three windows from `first` on.
double bareCpu(const app_bench::WindowArea& first, Clock::duration interval,
               const app_bench::Variables& variables) {
  return app_bench::measureBare(KELBO_APP_BARE_GL, first, 3, kSettle, interval, variables).cpu;
}

// `count` pairs, the first given (the single cases' own figures).
std::vector<Pair> measurePairs(app_bench::ProgramService& service,
                               const app_bench::HomeFolders& cache, const Case& pets, Pair first,
                               int count) {
  std::vector<Pair> pairs{first};
  while (static_cast<int>(pairs.size()) < count) {
    const Usage usage = measure(service, cache, pets);
    if (usage.windows.empty()) fail("the program did not report its pets' windows");
    const app_bench::WindowArea& first = usage.windows.front();
    pairs.push_back({usage.cpu, bareCpu(first, pets.interval, {}),
                     bareCpu(first, pets.interval, kRasterisedAlike)});
  }
  return pairs;
}

// The median of `value` over the pairs.
template <typename P, typename Value>
double medianOver(const std::vector<P>& pairs, Value value) {
  std::vector<double> values;
  for (const P& pair : pairs) values.push_back(value(pair));
  return medianOf(values);
}

double medianRatio(const std::vector<Pair>& pairs, double Pair::*bare) {
  return medianOver(pairs, [&](const Pair& pair) { return pair.pets / (pair.*bare); });
}

// Three pets without a compositing manager, then with one.
struct CompositorPair {
  Usage without;
  Usage with;
};

std::vector<CompositorPair> measureCompositorPairs(app_bench::ProgramService& service,
                                                   const app_bench::HomeFolders& cache,
                                                   const app_bench::CompositingSelection& selection,
                                                   Case pets, int count) {
  pets.frames = true;
  std::vector<CompositorPair> pairs(static_cast<size_t>(count));
  for (CompositorPair& pair : pairs) {
    if (selection.owned()) fail("a compositing manager was left running on the display");
    pair.without = measure(service, cache, pets);
    const app_bench::CompositingManager compositor;
    pair.with = measure(service, cache, pets);
  }
  return pairs;
}

// The pairs' frames, summed, without or with the compositing manager.
app_bench::Frames framesOf(const std::vector<CompositorPair>& pairs, Usage CompositorPair::*side) {
  app_bench::Frames sum;
  for (const CompositorPair& pair : pairs) {
    sum.due += (pair.*side).frames.due;
    sum.shown += (pair.*side).frames.shown;
  }
  return sum;
}

double withoutOverWith(const CompositorPair& pair) { return pair.without.cpu / pair.with.cpu; }

void printCompositorPairs(const std::vector<CompositorPair>& pairs) {
  std::printf(
      "  three pets without a compositing manager against with one (xcompmgr), alternating "
      "(%% of one core; frames due/shown/dropped over the interval):\n");
  for (const CompositorPair& pair : pairs) {
    const auto& [without, with] = pair;
    std::printf(
        "    without %5.1f %% %5llu/%5llu/%3llu   with %5.1f %% %5llu/%5llu/%3llu   ratio %.2f\n",
        without.cpu, without.frames.due, without.frames.shown, without.frames.dropped(), with.cpu,
        with.frames.due, with.frames.shown, with.frames.dropped(), withoutOverWith(pair));
  }
  const double ratio = medianOver(pairs, withoutOverWith);
  const app_bench::Frames without = framesOf(pairs, &CompositorPair::without);
  const app_bench::Frames with = framesOf(pairs, &CompositorPair::with);
  std::printf(
      "  three pets without / with a compositing manager, median of %zu pairs: %.2f (target <= "
      "%.2f: %s)\n",
      pairs.size(), ratio, kCompositorRatioTarget,
      ratio <= kCompositorRatioTarget ? "met" : "NOT met");
  std::printf(
      "  frames shown/dropped over the pairs: %llu/%llu without, %llu/%llu with (target: no more "
      "dropped without: %s)\n",
      without.shown, without.dropped(), with.shown, with.dropped(),
      without.dropped() <= with.dropped() ? "met" : "NOT met");
  print_figure("app_cpu_three_pets_no_compositor_over_compositor_median", ratio, "target",
               kCompositorRatioTarget, "ratio");
  const auto cpuOf = [&](Usage CompositorPair::*side) {
    return medianOver(pairs, [&](const CompositorPair& pair) { return (pair.*side).cpu; });
  };
  print_figure("app_cpu_three_pets_no_compositor", cpuOf(&CompositorPair::without),
               "app_cpu_three_pets_compositor", cpuOf(&CompositorPair::with), "%cpu");
  print_figure("app_frames_dropped_three_pets_no_compositor",
               static_cast<double>(without.dropped()), "app_frames_dropped_three_pets_compositor",
               static_cast<double>(with.dropped()), "frames");
}

// Three pets started at 100 %, then three made 160 % and 100 % again, which
// keep room beside them; percent of one core each.
struct RoomPair {
  Usage started;
  Usage resized;
};

double resizedOverStarted(const RoomPair& pair) { return pair.resized.cpu / pair.started.cpu; }

std::vector<RoomPair> measureRoomPairs(app_bench::ProgramService& service,
                                       const app_bench::HomeFolders& cache, Case pets, int count) {
  std::vector<RoomPair> pairs(static_cast<size_t>(count));
  for (RoomPair& pair : pairs) {
    pair.started = measure(service, cache, pets);
    pets.resizedFrom = 1.6 * kStandardSize;
    pair.resized = measure(service, cache, pets);
    pets.resizedFrom.reset();
  }
  return pairs;
}

void printRoomPairs(const char* compositing, const char* figure,
                    const std::vector<RoomPair>& pairs) {
  std::printf(
      "  three pets at 100 %% after 160 %% against three started at 100 %%, %s, alternating "
      "(%% of one core):\n",
      compositing);
  for (const RoomPair& pair : pairs) {
    std::printf("    started %5.1f %%  resized %5.1f %%  ratio %.2f\n", pair.started.cpu,
                pair.resized.cpu, resizedOverStarted(pair));
  }
  const double ratio = medianOver(pairs, resizedOverStarted);
  std::printf(
      "  three pets after 160 %% / started at 100 %%, %s, median of %zu pairs: %.2f (target "
      "<= %.2f: %s)\n",
      compositing, pairs.size(), ratio, kRoomRatioTarget,
      ratio <= kRoomRatioTarget ? "met" : "NOT met");
  print_figure(figure, ratio, "target", kRoomRatioTarget, "ratio");
}

void printPairs(const std::vector<Pair>& pairs) {
  std::printf(
      "  three pets against the bare program, as written and rasterising alike, alternating "
      "(%% of one core):\n");
  for (const Pair& pair : pairs) {
    std::printf("    %5.1f %%  %5.1f %%  %5.1f %%  ratios %.2f  %.2f\n", pair.pets, pair.bare,
                pair.alike, pair.pets / pair.bare, pair.pets / pair.alike);
  }
}

// The home page's memory minute by minute, and how far it strays from the
// first minute's.
void printMinutes(const char* name, const Usage& usage) {
  const std::vector<double>& minutes = usage.residentByMinute;
  if (minutes.size() < 2) {
    std::printf(
        "  %s: memory by minute needs an interval of two minutes or more (app_cpu_bench 30)\n",
        name);
    return;
  }
  std::printf("  %s, resident MiB at each minute:", name);
  double drift = 0;
  for (const double resident : minutes) {
    std::printf(" %.1f", resident);
    drift = std::max(drift, std::abs(resident - minutes.front()));
  }
  std::printf("\n    within %.1f MiB of the first minute (target <= 2 MiB: %s)\n", drift,
              drift <= 2 ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  ensureDesktopSession(argv, "KELBO_APP_CPU_BENCH_DISPLAY");
  return app_bench::reportingFailure([&] {
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(argc > 1 ? std::atof(argv[1]) : 8.0));
    app_bench::ProgramService service;
    const app_bench::HomeFolders cache;
    app_bench::installPetsContent(service, cache, withPets(service.programArguments(), 3));

    const int pairs = std::max(argc > 2 ? std::atoi(argv[2]) : 3, 1);
    const app_bench::CompositingSelection compositing;
    const bool composited = compositing.owned();
    const Clock::duration homeInterval = interval * 4;
    std::optional<app_bench::CompositingManager> desktopCompositor;
    if (!composited) desktopCompositor.emplace();
    const Usage idle = measure(service, cache, {0, false, interval});
    const Usage one = measure(service, cache, {1, false, interval});
    const Usage three = measure(service, cache, {3, false, interval});
    if (three.windows.empty()) fail("the program did not report its pets' windows");
    const app_bench::BareDrawing bare =
        app_bench::measureBareDrawing(three.windows.front(), kSettle, interval, {});
    const double alike = bareCpu(three.windows.front(), interval, kRasterisedAlike);
    const std::vector<Pair> pairRuns = measurePairs(service, cache, {3, false, interval},
                                                    {three.cpu, bare.plain.cpu, alike}, pairs);
    const Usage home = measure(service, cache, {0, true, homeInterval});
    const Usage threeHome = measure(service, cache, {3, true, homeInterval});
    const std::vector<RoomPair> roomRuns =
        measureRoomPairs(service, cache, {3, false, interval}, pairs);
    desktopCompositor.reset();
    const std::vector<CompositorPair> compositorRuns =
        composited
            ? std::vector<CompositorPair>()
            : measureCompositorPairs(service, cache, compositing, {3, false, interval}, pairs);
    if (!composited && compositing.owned()) fail("a compositing manager was left running");
    const std::vector<RoomPair> bareRoomRuns =
        composited ? std::vector<RoomPair>()
                   : measureRoomPairs(service, cache, {3, false, interval}, pairs);
    const double perPetOfOne = one.cpu - idle.cpu;
    const double perPetOfThree = (three.cpu - idle.cpu) / 3;
    const bool met = three.cpu - idle.cpu <= 3 * perPetOfOne;
    const double homeAboveIdle = home.cpu - idle.cpu;

    std::printf(
        "The program over %.1f s (home page: %.1f s): CPU in %% of one core, memory "
        "in MiB\n",
        inSeconds(interval), inSeconds(homeInterval));
    std::printf("  with %s\n", composited ? "the display's compositing manager" : "xcompmgr");
    std::printf("  %-34s %9s %9s %9s %9s %8s\n", "", "CPU", "resident", "growth", "PSS",
                "previews");
    printUsage("signed in, no pet (idle)", idle);
    printUsage("one pet playing", one);
    printUsage("three pets playing", three);
    printUsage("home page, no pet", home);
    printUsage("home page, three pets playing", threeHome);
    app_bench::printBareDrawing(bare);
    std::printf("  %-36s %8.1f %%\n", "per pet, one playing", perPetOfOne);
    std::printf("  %-36s %8.1f %%\n", "per pet, three playing", perPetOfThree);
    std::printf("  three pets above idle / three times one: %.2f (target <= 1: %s)\n",
                (three.cpu - idle.cpu) / (3 * perPetOfOne), met ? "met" : "NOT met");
    printPairs(pairRuns);
    const double overBare = medianRatio(pairRuns, &Pair::bare);
    const double overAlike = medianRatio(pairRuns, &Pair::alike);
    std::printf(
        "  three pets / bare drawing program, median of %zu pairs: %.2f (target <= %.1f: %s)\n",
        pairRuns.size(), overBare, kBareRatioTarget,
        overBare <= kBareRatioTarget ? "met" : "NOT met");
    std::printf("  three pets / bare drawing program rasterising alike, median: %.2f\n", overAlike);
    std::printf("  three pets: %.1f %% of one core (target < %.0f %%: %s)\n", three.cpu,
                kThreePetsCpuTarget, three.cpu < kThreePetsCpuTarget ? "met" : "NOT met");
    std::printf(
        "  three pets: %.1f MiB resident, %.1f above the bare program linked against the same "
        "libraries (target <= %.0f MiB: %s)\n",
        three.resident, three.resident - bare.linked.resident, kThreePetsResidentTarget,
        three.resident <= kThreePetsResidentTarget ? "met" : "NOT met");
    std::printf("  home page above idle: %.1f %% (target <= 5 %%: %s)\n", homeAboveIdle,
                homeAboveIdle <= 5 ? "met" : "NOT met");
    printMinutes("home page, no pet", home);
    printMinutes("home page, three pets playing", threeHome);
    print_figure("app_cpu_one_pet", one.cpu, "app_cpu_idle", idle.cpu, "%cpu");
    print_figure("app_cpu_three_pets_above_idle", three.cpu - idle.cpu,
                 "three_times_one_pet_above_idle", 3 * perPetOfOne, "%cpu");
    print_figure("app_cpu_three_pets_over_bare_median", overBare, "target", kBareRatioTarget,
                 "ratio");
    print_figure("app_cpu_three_pets_over_bare_alike_median", overAlike,
                 "app_cpu_three_pets_over_bare_median", overBare, "ratio");
    print_figure("app_cpu_three_pets", three.cpu, "bare_gl_three_windows", bare.plain.cpu, "%cpu");
    print_figure("app_resident_three_pets", three.resident, "bare_gl_linked_three_windows",
                 bare.linked.resident, "MiB");
    print_figure("app_cpu_home", home.cpu, "app_cpu_idle", idle.cpu, "%cpu");
    print_figure("app_cpu_home_three_pets", threeHome.cpu, "app_cpu_three_pets", three.cpu, "%cpu");
    print_figure("app_resident_home", home.resident, "app_resident_idle", idle.resident, "MiB");
    print_figure("app_pss_home", home.proportional, "app_pss_idle", idle.proportional, "MiB");
    print_figure("app_resident_home_three_pets", threeHome.resident, "app_resident_three_pets",
                 three.resident, "MiB");
    print_figure("app_pss_home_three_pets", threeHome.proportional, "app_pss_three_pets",
                 three.proportional, "MiB");
    print_figure("app_resident_home_end", home.resident, "app_resident_home_start",
                 home.residentBefore, "MiB");
    if (home.residentByMinute.size() >= 2)
      print_figure("app_resident_home_last_minute", home.residentByMinute.back(),
                   "app_resident_home_first_minute", home.residentByMinute.front(), "MiB");
    printRoomPairs(composited ? "the display's compositing manager" : "xcompmgr",
                   "app_cpu_three_pets_after_resize_over_started_compositor", roomRuns);
    if (composited) {
      std::printf(
          "  without against with a compositing manager: left out, the display has one already\n");
    } else {
      printCompositorPairs(compositorRuns);
      printRoomPairs("no compositing manager", "app_cpu_three_pets_after_resize_over_started",
                     bareRoomRuns);
    }
    return 0;
  });
}
