// The preparation flow against the local service in this process, over the
// real repository, content library and planner:
// - on a generated 4,096-clip catalog, from the catalog's reply to the
//   planner's reply to "resume" (the target event, sixteen pages, the stage
//   and "resume"), against the same planner inputs sent straight to the
//   engine's companion call in the same run (target ratio <= 1.5, the whole
//   span <= 500 ms, peak resident memory <= 100 MiB);
// - with a complete, current cache, from start to the host's present,
//   against the state request and the "cached" command made alone (target
//   ratio <= 1.5).
#include <QCoreApplication>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account/api_client.h"
#include "account/api_client_fixture.h"
#include "account/https_transport.h"
#include "build_paths.h"
#include "companions.h"
#include "content/companion_content_api.h"
#include "content/companion_file_downloader.h"
#include "content/companion_resource_repository.h"
#include "engine-bridge-core/test_engine.h"
#include "figure.h"
#include "local_service.h"
#include "median_time.h"
#include "platform/async/continuation.h"
#include "preparation/preparation_session_factory.h"
#include "quiet_service.h"
#include "testing/event_loop.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using platform::async::CancellationToken;
using platform::json::Json;
using preparation::RemoteCompanionSession;
using testing_support::finish;
using testing_support::runUntil;
using testing_support::settle;
using namespace std::chrono_literals;

// The large pet carries the catalog of kLargeClips clips for the first part, and the cached pet
// the start from a full cache. Both are started under the one account passed to begin().
constexpr int64_t kAccount = 1001;
constexpr int64_t kCachedPet = 101;
constexpr int64_t kLargePet = 901;
constexpr size_t kLargeClips = 4096;
// An odd count gives medianOf a true middle value: index 5 / 2 = 2, the third smallest of five.
constexpr int kRuns = 5;

// Finds the first line that starts with `key`, which must include the colon. The kernel gives
// these values in kB and stod skips the padding and stops at the unit, so "VmRSS:  20480 kB" gives
// 20. A key without a line gives 0.
double statusMiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024;
  }
  return 0;
}

// The planner's requests from the catalog's reply on, and when the reply to
// "resume" came back. Written on the engine's thread.
struct PlannerLog {
  // Held for every read and write of the fields below, since the engine's thread and the bench's
  // own code both touch them.
  std::mutex mutex;
  // On from the catalog's reply until the run has copied its requests; calls outside that span
  // pass through unlogged.
  bool recording = false;
  std::vector<std::string> requests;
  std::optional<Clock::time_point> resumed;
};
PlannerLog& plannerLog() {
  static PlannerLog log;
  return log;
}

// Stands in for the engine's companion call and hands its reply on untouched, so freeing it stays
// with the caller. The engine runs before the lock is taken, so a long plan never keeps the
// polling in resumed() waiting.
KelboBytes loggedCompanionCall(const uint8_t* request, size_t len) {
  const std::string text(reinterpret_cast<const char*>(request), len);
  const KelboBytes reply = kelbo_companion_call(request, len);
  auto& log = plannerLog();
  std::lock_guard lock(log.mutex);
  if (log.recording) {
    log.requests.push_back(text);
    // A plain text match, so it depends on the request being written without a space after the
    // colon. The time is taken once the engine has replied, so the work of "resume" is part of the
    // span.
    if (text.find(R"("kind":"resume")") != std::string::npos) log.resumed = Clock::now();
  }
  return reply;
}

// Only the companion call is replaced; the other entries keep the defaults of EngineApi. The table
// is static because the library and the factory are given a reference and a pointer to it.
const engine_bridge::EngineApi& plannerSeam() {
  static const engine_bridge::EngineApi table = [] {
    engine_bridge::EngineApi t;
    t.companionCall = loggedCompanionCall;
    return t;
  }();
  return table;
}

// The content client, noting when the catalog's reply came and stopping
// the flow at its first prepare request, which never answers.
class TimedContent final : public content::CompanionContentProvider {
 public:
  explicit TimedContent(content::CompanionContentProvider& api) : api_(api) {}
  std::optional<Clock::time_point> catalogReplied;

  QCoro::Task<content::RemoteCompanionState> state(int64_t character,
                                                   CancellationToken token) override {
    co_return co_await api_.state(character, std::move(token));
  }
  QCoro::Task<content::RemoteCompanionCatalog> catalog(int64_t character, std::string revision,
                                                       CancellationToken token) override {
    auto catalog = co_await api_.catalog(character, std::move(revision), std::move(token));
    // Taken before the lock, so whatever follows the reply counts towards the flow. Recording
    // starts after it, so a logged "resume" implies that this time is set.
    catalogReplied = Clock::now();
    std::lock_guard lock(plannerLog().mutex);
    plannerLog().recording = true;
    co_return catalog;
  }
  QCoro::Task<std::vector<content::RemoteCompanionResource>> prepare(
      int64_t character, std::string revision, std::vector<std::string> videos,
      CancellationToken token) override {
    if (!stopAtPrepare) {
      co_return co_await api_.prepare(character, std::move(revision), std::move(videos),
                                      std::move(token));
    }
    // The starter drops its continuation, so nothing here ever answers the request; the token is
    // the only thing left that can end the wait.
    const auto never = [](const platform::async::Continuation<void>&) {};
    co_await platform::async::suspend<void>(std::move(token), never);
    co_return {};
  }
  bool stopAtPrepare = true;

 private:
  content::CompanionContentProvider& api_;
};

class StillConnectivity final : public preparation::ConnectivityObserver {
 public:
  void start() override {}
  void stop() override {}
};

// Runs the event loop, moving the virtual clock over the flow's waits,
// until `done` holds.
bool runWithWaits(platform::async::VirtualClock& clock, const std::function<bool()>& done) {
  // At most 200 rounds, each up to 50 ms of real time and one virtual second: about 10 s of
  // waiting covers 200 s of the flow's delays.
  for (int round = 0; round < 200 && !done(); ++round) {
    runUntil(done, 50ms);
    clock.advance(1s);
  }
  return done();
}

bool resumed() {
  std::lock_guard lock(plannerLog().mutex);
  return plannerLog().resumed.has_value();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir scratch;
  const fs::path folder = scratch.path().toStdString();
  auto service = startQuietService(KELBO_LOCAL_SERVICE_WORLD, folder / "state");
  service->companions().putScaleCatalog(kLargePet, kCachedPet, kLargeClips);

  const QSslConfiguration tls = trustingService(*service);
  account::URLSessionTransport transport(tls);
  account::fixture::HeldCredentials credentials;
  credentials.token = service->mintSession(kAccount).accessToken;
  account::fixture::Reports reports;
  account::APIClient client(service->origin(), transport, credentials,
                            account::fixture::fixedContext(account::fixture::signedInContext()),
                            reports.observer());
  content::CompanionContentAPI api(client);
  auto timed = std::make_shared<TimedContent>(api);
  content::CompanionFileDownloader downloader(tls);
  engine_bridge::ContentLibrary library(folder / "library", plannerSeam());
  auto repository = std::make_shared<content::CompanionResourceRepository>(library, downloader);
  // Moves only inside runWithWaits, so delays set on it do not elapse during the timed runs.
  platform::async::VirtualClock clock;
  const preparation::PreparationSessionFactory factory(
      {timed, repository, &clock, app_base::AppConfiguration::Channel::production, &plannerSeam()});
  auto session = factory.make(std::make_unique<StillConnectivity>(), nullptr);
  std::optional<Clock::time_point> presented;
  session->present = [&](auto, std::string, uint64_t, std::function<void(bool)> reply) {
    // Noted before the reply, so the host's acceptance is not part of the measured start.
    presented = Clock::now();
    reply(true);
  };
  session->begin(kAccount);
  // The service and its large catalog already live in this process, so they count in this figure
  // and in the peak.
  const double residentBefore = statusMiB("VmRSS:");

  // The catalog to the reply of "resume", a new revision each run.
  std::vector<double> flow;
  std::vector<double> straight;
  for (int run = 0; run < kRuns; ++run) {
    service->companions().editState(kLargePet, {{"revision", "bench-" + std::to_string(run)}});
    {
      std::lock_guard lock(plannerLog().mutex);
      // Cleared before the start; otherwise the last run's "resume" would end the wait at once.
      plannerLog().requests.clear();
      plannerLog().resumed.reset();
    }
    timed->catalogReplied.reset();
    session->start(kLargePet, nullptr);
    if (!runUntil(resumed, 120s)) {
      std::fprintf(stderr, "the flow never reached resume\n");
      return 1;
    }
    std::vector<std::string> requests;
    {
      std::lock_guard lock(plannerLog().mutex);
      // Both times are set here: "resume" is logged only while recording, which catalog() turns on
      // after noting its own time.
      flow.push_back(inSeconds(*plannerLog().resumed - *timed->catalogReplied));
      requests = plannerLog().requests;
      plannerLog().recording = false;
    }
    // The flow is ended and awaited first, so that its remaining work does not run beside the
    // straight calls.
    session->stop();
    finish(session->finishShutdown());

    const auto start = Clock::now();
    for (const auto& request : requests) {
      // Calls the engine directly, past the log. The bench owns each reply, and freeing it is
      // inside the timed span.
      const KelboBytes reply =
          kelbo_companion_call(reinterpret_cast<const uint8_t*>(request.data()), request.size());
      kelbo_bytes_free(reply.ptr, reply.len);
    }
    straight.push_back(inSeconds(Clock::now() - start));
  }
  // The high-water mark of the whole process so far, read before the cached runs can raise it.
  const double peakResident = statusMiB("VmHWM:");

  // Start to present with a complete, current cache: one full flow first.
  timed->stopAtPrepare = false;
  presented.reset();
  session->start(kCachedPet, nullptr);
  // Waits for the prepare task as well as the present, so that the timed runs start from a
  // finished cache.
  if (!runWithWaits(clock, [&] { return presented && !session->hasPrepareTask(); })) {
    std::fprintf(stderr, "the first flow did not end\n");
    return 1;
  }
  std::vector<double> cachedStart;
  std::vector<double> alone;
  for (int run = 0; run < kRuns; ++run) {
    session->stop();
    finish(session->finishShutdown());
    presented.reset();
    const auto start = Clock::now();
    session->start(kCachedPet, nullptr);
    runUntil([&] { return presented.has_value(); }, 30s);
    cachedStart.push_back(inSeconds(*presented - start));
    // Lets the rest of the flow end before the two direct calls are timed.
    runUntil([&] { return !session->hasPrepareTask(); }, 30s);

    const auto direct = Clock::now();
    // Asked one after the other and past TimedContent, so the baseline is the sum of both.
    finish(api.state(kCachedPet, {}));
    const auto cached = finish(library.call({{"operation", "cached"},
                                             {"account", kAccount},
                                             {"character", kCachedPet},
                                             {"environment", "production"}}));
    alone.push_back(inSeconds(Clock::now() - direct));
    // Releases the catalog named in the "cached" reply, after the time is taken so that it does
    // not count.
    finish(library.call({{"operation", "unpin"}, {"catalog", cached.at("catalog")}}));
  }
  // The session goes first because it works through the repository and the service, which are
  // closed after it.
  session->shutdown();
  finish(session->finishShutdown());
  session.reset();
  settle();
  finish(repository->close());
  service->stop();

  print_figure("flow_catalog_to_resume_4096_clips", medianOf(flow), "planner_inputs_straight",
               medianOf(straight), "s");
  print_figure("flow_peak_resident_memory", peakResident, "resident_before_the_flows",
               residentBefore, "MiB");
  print_figure("start_to_present_cached", medianOf(cachedStart), "state_and_cached_alone",
               medianOf(alone), "s");
  std::printf(
      "# catalog to resume %.1f ms (target <= 500 ms), ratio %.2f (target <= 1.5); "
      "peak resident %.1f MiB (target <= 100 MiB); start to present %.1f ms, ratio %.2f "
      "(target <= 1.5)\n",
      medianOf(flow) * 1e3, medianOf(flow) / medianOf(straight), peakResident,
      medianOf(cachedStart) * 1e3, medianOf(cachedStart) / medianOf(alone));
  // Done before `scratch` goes out of scope and deletes the folder.
  engine_bridge::test_engine::makeRemovable(folder);
  return 0;
}
