// Three pets playing for ten minutes (KELBO_BENCH_SOAK_SECONDS shortens it
// for a quick look): frames dropped against frames due (target 0), and the
// resident memory at the end against after the first minute (target
// <= 1.02; after half the run when it is shorter than two minutes), and
// the program's CPU over the run, beside the bare drawing program
// (app_bare_drawing.h) with three windows where the pets' were, both its
// builds, measured for a minute (or as long as the run) once it ends.
//
// The program runs as a process of its own on this display (Xvfb when
// there is none), signed in against the local service in this process,
// and starts the world account's first three pets. It counts its pets'
// frames itself (app_frame_ledger.h: a clip frame is due once the player's
// timeline passed it by a frame interval, shown once the desktop renderer
// swapped it onto the pet's exposed window) and reports them each second;
// its resident memory is read from /proc/<pid>/status. Each dropped frame
// is put down to where its time went (app_drop_causes.h), and the report
// lists the causes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app_bare_drawing.h"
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

constexpr double kDefaultSeconds = 600;
constexpr auto kStartTimeout = 300s;
constexpr auto kBareSettle = 3s;

using app_bench::fail;
using app_bench::Frames;

// The causes line: counts and causes, tab-separated.
std::vector<std::pair<unsigned long long, std::string>> parseCauses(const std::string& line) {
  std::vector<std::pair<unsigned long long, std::string>> causes;
  std::istringstream fields(line);
  std::string field;
  std::getline(fields, field, '\t');
  for (std::string count, cause;
       std::getline(fields, count, '\t') && std::getline(fields, cause, '\t');) {
    causes.emplace_back(std::stoull(count), cause);
  }
  return causes;
}

double soakSeconds() {
  const char* text = std::getenv("KELBO_BENCH_SOAK_SECONDS");
  const double seconds = text ? std::atof(text) : kDefaultSeconds;
  if (seconds < 2) fail("KELBO_BENCH_SOAK_SECONDS must be at least 2");
  return seconds;
}

}  // namespace

int main(int, char** argv) {
  ensureDesktopSession(argv, "KELBO_APP_SOAK_BENCH_DISPLAY");
  return app_bench::reportingFailure([&] {
    const double seconds = soakSeconds();
    const double early = std::min(60.0, seconds / 2);
    app_bench::ProgramService service;
    const app_bench::HomeFolders home;
    auto arguments = service.programArguments();
    arguments.insert(arguments.end(), {"--pets", "3", "--frames"});
    app_bench::ChildProgram program(KELBO_APP_HOST, arguments, home.variables());
    if (!program.waitFor("playing 3", kStartTimeout)) fail("the pets never played");
    const std::vector<app_bench::WindowArea> windows = app_bench::petWindows(program, 3);
    if (windows.empty()) fail("the program did not report its pets' windows");

    const double cpuBefore = program.cpuSeconds();
    const auto start = Clock::now();
    const auto elapsed = [&] { return inSeconds(Clock::now() - start); };
    double earlyResident = 0;
    Frames frames;
    std::vector<std::pair<unsigned long long, std::string>> causes;
    int lastMinute = 0;
    while (elapsed() < seconds) {
      const auto line = program.waitFor("frames ", 10s);
      if (!line) fail("the program stopped reporting its frames");
      frames = app_bench::parseFrames(*line);
      const auto causesLine = program.waitFor("causes", 10s);
      if (!causesLine) fail("the program stopped reporting why frames dropped");
      causes = parseCauses(*causesLine);
      if (earlyResident == 0 && elapsed() >= early) earlyResident = program.residentMegabytes();
      if (static_cast<int>(elapsed()) / 60 > lastMinute) {
        lastMinute = static_cast<int>(elapsed()) / 60;
        std::printf("%d min: %llu frames due, %llu shown, %.1f MiB resident\n", lastMinute,
                    frames.due, frames.shown, program.residentMegabytes());
        std::fflush(stdout);
      }
    }
    const double endResident = program.residentMegabytes();
    const double cpu = (program.cpuSeconds() - cpuBefore) / elapsed() * 100;
    if (program.end() != 0) fail("the program did not end cleanly");
    const auto bareInterval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(early));
    const app_bench::BareDrawing bare =
        app_bench::measureBareDrawing(windows.front(), kBareSettle, bareInterval, home.variables());

    std::printf("three pets for %.0f s\n", seconds);
    std::printf("  %-40s %12llu\n", "frames due", frames.due);
    std::printf("  %-40s %12llu\n", "frames shown", frames.shown);
    std::printf("  %-40s %12llu (target 0: %s)\n", "frames dropped", frames.dropped(),
                frames.dropped() == 0 ? "met" : "NOT met");
    std::printf("  frames dropped, by where their time went:\n");
    unsigned long long traced = 0;
    for (const auto& [count, cause] : causes) {
      std::printf("    %10llu  %s\n", count, cause.c_str());
      traced += count;
    }
    std::printf("    %10llu  %s\n", frames.dropped() > traced ? frames.dropped() - traced : 0ull,
                "not traced to a tick (a pet paused or a second's rounding)");
    std::printf("  %-40s %12.1f MiB\n", "resident after the first minute", earlyResident);
    std::printf("  %-40s %12.1f MiB\n", "resident at the end", endResident);
    std::printf("  %-40s %12.3f (target <= 1.02: %s)\n", "end / first minute",
                endResident / earlyResident,
                endResident <= 1.02 * earlyResident ? "met" : "NOT met");
    std::printf("  %-34s %9s %9s %9s %9s\n", "", "CPU", "resident", "", "PSS");
    std::printf("  %-34s %7.1f %% %9.1f\n", "three pets over the run", cpu, endResident);
    app_bench::printBareDrawing(bare);
    print_figure("app_soak_frames_dropped", static_cast<double>(frames.dropped()),
                 "app_soak_frames_due", static_cast<double>(frames.due), "frames");
    print_figure("app_soak_resident_at_end", endResident, "app_soak_resident_after_first_minute",
                 earlyResident, "MiB");
    print_figure("app_soak_cpu", cpu, "bare_gl_three_windows", bare.plain.cpu, "%cpu");
    print_figure("app_soak_resident_at_end_over_bare", endResident, "bare_gl_linked_three_windows",
                 bare.linked.resident, "MiB");
    return 0;
  });
}
