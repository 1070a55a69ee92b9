// Launch to the first drawn frame of a cached pet, against a bare Qt
// program that opens an OpenGL window and draws one frame.
//
// Both are started the same way, as processes on this display (Xvfb when
// there is none), and both count as drawn at the same sign: the first
// moment the X server's picture of the pet's window area shows a drawn
// pixel, one that is neither what the area showed before the start nor
// black (what a transparent window shows before anything is drawn into
// it), polled from this process. Where the program's other windows (its
// main window) cover part of that area, only the rest is watched, for both.
// The program is signed in against the
// local service and brings its pet back from the layout of an earlier run
// of this benchmark, which also installed the pet's content; the bare
// program opens its window on the same area. The report then names the
// program's steps on the way (app_host's "step" lines: each one's median
// time from the start, and how long it took after the one before), so
// that a launch slower than the bare window's shows where the time went.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_failure.h"
#include "app_home_folders.h"
#include "app_process.h"
#include "app_service.h"
#include "build_paths.h"
#include "median_time.h"
#include "private_display.h"
#include "step_times.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using app_bench::fail;

constexpr int kRuns = 5;
constexpr auto kLaunchTimeout = 120s;

struct Area {
  int x = 0, y = 0, width = 0, height = 0;
  bool contains(int px, int py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
  }
  std::vector<std::string> arguments() const {
    return {std::to_string(x), std::to_string(y), std::to_string(width), std::to_string(height)};
  }
};

// The X server's picture of one area of the screen, but for the parts
// that `covers` cover.
class ScreenArea {
 public:
  ScreenArea(Area area, const std::vector<Area>& covers)
      : area_(area), display_(XOpenDisplay(nullptr)) {
    if (!display_) fail("cannot open the display");
    for (int y = 0; y < area_.height; ++y) {
      for (int x = 0; x < area_.width; ++x) {
        watched_.push_back(std::none_of(covers.begin(), covers.end(), [&](const Area& cover) {
          return cover.contains(area_.x + x, area_.y + y);
        }));
      }
    }
  }
  ~ScreenArea() { XCloseDisplay(display_); }

  bool watchesAnything() const {
    return std::find(watched_.begin(), watched_.end(), true) != watched_.end();
  }

  std::vector<unsigned long> pixels() const {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), area_.x, area_.y,
                              static_cast<unsigned>(area_.width),
                              static_cast<unsigned>(area_.height), AllPlanes, ZPixmap);
    std::vector<unsigned long> values;
    if (!image) return values;
    values.reserve(static_cast<size_t>(area_.width) * static_cast<size_t>(area_.height));
    size_t index = 0;
    for (int y = 0; y < area_.height; ++y) {
      for (int x = 0; x < area_.width; ++x) {
        values.push_back(watched_[index++] ? XGetPixel(image, x, y) & 0xffffff : 0);
      }
    }
    XDestroyImage(image);
    return values;
  }

 private:
  Area area_;
  Display* display_;
  std::vector<bool> watched_;
};

bool drawn(const std::vector<unsigned long>& before, const std::vector<unsigned long>& now) {
  if (before.size() != now.size()) return false;
  for (size_t i = 0; i < now.size(); ++i) {
    if (now[i] != before[i] && now[i] != 0) return true;
  }
  return false;
}

std::vector<std::string> joined(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

struct Started {
  std::unique_ptr<app_bench::ChildProgram> child;
  Clock::time_point start;
  double milliseconds = 0;
};

// Starts `program` and returns it once `area` shows its first drawn
// pixels, with when it started and the milliseconds that took.
Started startUntilDrawn(const ScreenArea& area, const std::string& program,
                        const std::vector<std::string>& arguments,
                        const app_bench::Variables& variables) {
  const std::vector<unsigned long> before = area.pixels();
  const auto start = Clock::now();
  auto child = std::make_unique<app_bench::ChildProgram>(program, arguments, variables);
  while (!drawn(before, area.pixels())) {
    if (Clock::now() - start > kLaunchTimeout) fail(program + " drew nothing in its area");
    std::this_thread::sleep_for(1ms);
  }
  return {std::move(child), start, inSeconds(Clock::now() - start) * 1000};
}

// The program's "step <seconds> <name>" lines of a run started at `start`,
// as times from the start.
void addSteps(app_bench::StepTimes& steps, const std::vector<std::string>& lines,
              Clock::time_point start) {
  for (const std::string& line : lines) {
    if (line.rfind("step ", 0) != 0) continue;
    std::istringstream fields(line.substr(5));
    double seconds = 0;
    std::string name;
    fields >> seconds;
    std::getline(fields >> std::ws, name);
    steps.add(name, (seconds - inSeconds(start.time_since_epoch())) * 1000);
  }
}

// "<kind> <x> <y> <width> <height>"
Area parseWindow(const std::string& line) {
  std::istringstream fields(line.substr(line.find(' ') + 1));
  Area area;
  fields >> area.x >> area.y >> area.width >> area.height;
  return area;
}

}  // namespace

int main(int, char** argv) {
  ensureDesktopSession(argv, "KELBO_APP_LAUNCH_BENCH_DISPLAY");
  return app_bench::reportingFailure([&] {
    app_bench::ProgramService service;
    app_bench::HomeFolders home;
    const auto programArguments = service.programArguments();

    // The earlier run: the pet's content installed, the pet started and its
    // place kept in the layout.
    Area area;
    std::vector<Area> others;
    {
      app_bench::ChildProgram program(KELBO_APP_HOST, joined(programArguments, {"--pets", "1"}),
                                      home.variables());
      const auto window = program.waitFor("window ", 300s);
      if (!window) fail("the first run's pet never played");
      area = parseWindow(*window);
      for (const std::string& line : program.passed()) {
        if (line.rfind("other ", 0) == 0) others.push_back(parseWindow(line));
      }
      if (program.end() != 0) fail("the first run did not end cleanly");
    }
    std::printf("pet window at %d,%d, %dx%d\n", area.x, area.y, area.width, area.height);
    const ScreenArea screen(area, others);
    if (!screen.watchesAnything()) fail("the program's other windows cover the pet's whole window");

    std::vector<double> program, bare;
    app_bench::StepTimes steps;
    for (int run = 0; run < kRuns; ++run) {
      bare.push_back(startUntilDrawn(screen, KELBO_APP_BARE_GL, area.arguments(), home.variables())
                         .milliseconds);
      auto [child, start, milliseconds] = startUntilDrawn(
          screen, KELBO_APP_HOST, joined(programArguments, {"--pets", "1", "--restored"}),
          home.variables());
      // What was drawn is the pet's: the program reports it playing there.
      const auto window = child->waitFor("window ", kLaunchTimeout);
      if (!window || parseWindow(*window).x != area.x || parseWindow(*window).y != area.y) {
        fail("the pet did not come back to its place: " + window.value_or("no window"));
      }
      addSteps(steps, child->passed(), start);
      if (child->end() != 0) fail("the program did not end cleanly");
      program.push_back(milliseconds);
      std::printf("run %d: program %.1f ms, bare OpenGL window %.1f ms\n", run + 1, milliseconds,
                  bare.back());
    }

    steps.print("the program's launch steps", "first frame on the screen", medianOf(program));
    printMedians("launch to the first drawn frame",
                 {"app_launch_to_first_pet_frame", "program, cached pet brought back", program},
                 {"bare_gl_window_first_frame", "bare Qt program, one OpenGL frame", bare});
    return 0;
  });
}
