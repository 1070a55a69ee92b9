// A runtime through the C interface, on a library seeded from the fixture
// catalog: the latency from kelbo_send of an event to the wake callback of
// the message it causes (target p99 under 1 ms), and the CPU time the
// process spends while a runtime waits for its host with a deadline armed
// (target: no spinning, under 1% of a core). The idle span is 10 s unless
// the first argument gives another number of seconds.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "figure.h"
#include "kelbo.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWarmup = 1000;
constexpr int kRounds = 20000;

// The host: the wake callback stamps the time and signals the main thread.
struct Host {
  std::mutex mutex;
  std::condition_variable woken;
  uint64_t wakes = 0;
  Clock::time_point last_wake;

  static void wake(void* self) {
    auto* host = static_cast<Host*>(self);
    const Clock::time_point now = Clock::now();
    {
      std::lock_guard lock(host->mutex);
      ++host->wakes;
      host->last_wake = now;
    }
    host->woken.notify_one();
  }

  // Waits for wake number `count`; the time of the latest wake.
  Clock::time_point wait_for(uint64_t count) {
    std::unique_lock lock(mutex);
    if (!woken.wait_for(lock, std::chrono::seconds(10), [&] { return wakes >= count; })) {
      std::fprintf(stderr, "no wake within 10 s\n");
      std::exit(1);
    }
    return last_wake;
  }
  uint64_t count() {
    std::lock_guard lock(mutex);
    return wakes;
  }
};

void drain(KelboRuntime* runtime) {
  for (KelboBytes message = kelbo_next(runtime); message.ptr != nullptr;
       message = kelbo_next(runtime)) {
    kelbo_bytes_free(message.ptr, message.len);
  }
}

KelboRuntime* open_seeded(const fs::path& root, Host& host) {
  const std::string testdata = KELBO_TESTDATA;
  const std::string options = R"({"root":")" + root.string() + R"(","catalog":")" + testdata +
                              R"(/seed.json","assets":")" + testdata +
                              R"(/assets","generation":1})";
  KelboRuntime* runtime = kelbo_open(reinterpret_cast<const uint8_t*>(options.data()),
                                     options.size(), &Host::wake, &host);
  if (runtime == nullptr) {
    std::fprintf(stderr, "kelbo_open refused the options\n");
    std::exit(1);
  }
  // "loaded", then the first clip's "prepare".
  host.wait_for(2);
  drain(runtime);
  return runtime;
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// The least a wake can cost: one thread stamps the time and signals a
// condition variable, another stamps it again once woken; p99 in us.
double condvar_wake_p99() {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t sent = 0;
  uint64_t seen = 0;
  Clock::time_point signalled;
  std::vector<double> samples;
  std::thread waiter([&] {
    std::unique_lock lock(mutex);
    for (int round = 0; round < kWarmup + kRounds; ++round) {
      changed.wait(lock, [&] { return sent > seen; });
      if (round >= kWarmup) samples.push_back(micros(Clock::now() - signalled));
      ++seen;
      changed.notify_all();
    }
  });
  for (int round = 0; round < kWarmup + kRounds; ++round) {
    std::unique_lock lock(mutex);
    signalled = Clock::now();
    ++sent;
    changed.notify_all();
    changed.wait(lock, [&] { return seen == sent; });
  }
  waiter.join();
  std::sort(samples.begin(), samples.end());
  return samples[static_cast<size_t>(0.99 * (samples.size() - 1))];
}

// An event whose only effect is one "pause" message back.
void measure_latency(const fs::path& root) {
  Host host;
  KelboRuntime* runtime = open_seeded(root, host);
  const std::string event = R"({"generation":1,"catalog":"","kind":"pause","paused":false})";
  std::vector<double> samples;
  samples.reserve(kRounds);
  for (int round = 0; round < kWarmup + kRounds; ++round) {
    const uint64_t expected = host.count() + 1;
    const Clock::time_point sent = Clock::now();
    if (kelbo_send(runtime, reinterpret_cast<const uint8_t*>(event.data()), event.size()) != 0) {
      std::fprintf(stderr, "kelbo_send refused the event\n");
      std::exit(1);
    }
    const Clock::time_point woken = host.wait_for(expected);
    drain(runtime);
    if (round >= kWarmup) samples.push_back(micros(woken - sent));
  }
  kelbo_destroy(runtime);
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[static_cast<size_t>(q * (samples.size() - 1))]; };
  std::printf(
      "send to wake (%d rounds): p50 %.1f us, p99 %.1f us, max %.1f us (target p99 < 1000)\n",
      kRounds, at(0.50), at(0.99), samples.back());
  print_figure("send to wake p99", at(0.99), "condition variable wake p99", condvar_wake_p99(),
               "us");
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The runtime has sent its first clip for preparation and waits, with the
// batch deadline armed, for a host that says nothing.
void measure_idle(const fs::path& root, int seconds) {
  Host host;
  KelboRuntime* runtime = open_seeded(root, host);
  const double before = cpu_seconds();
  const Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double spent = cpu_seconds() - before;
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  kelbo_destroy(runtime);
  std::printf("idle runtime over %.1f s: %.2f ms of CPU, %.3f%% of a core (target < 1%%)\n",
              elapsed, spent * 1e3, 100.0 * spent / elapsed);
  // The same span with no runtime at all.
  const double quiet_before = cpu_seconds();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  print_figure("idle runtime, CPU", spent * 1e3, "no runtime, CPU",
               (cpu_seconds() - quiet_before) * 1e3, "ms");
}

}  // namespace

int main(int argc, char** argv) {
  const int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  if (idle_seconds <= 0) {
    std::fprintf(stderr, "usage: runtime_bench [idle seconds, default 10]\n");
    return 64;
  }
  support::TempDir scratch{"kelbo-runtime-bench"};
  measure_latency(scratch.path() / "root");
  measure_idle(scratch.path() / "root", idle_seconds);
  return 0;
}
