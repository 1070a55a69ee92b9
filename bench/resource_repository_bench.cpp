// The resource repository staging a revision whose twelve clips' files the
// content library already holds (every file placed by "reuse", only the
// manifests fetched), on the real engine's library and the local service
// in this process:
// - the whole staging (begin, twelve receives, finish) against the same
//   library commands sent straight through ContentLibrary in the same
//   run (target ratio <= 2; the whole target <= 1 s);
// - one "reuse" round trip against a trivial library command (target
//   <= 5 ms).
#include <QCoreApplication>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "build_paths.h"
#include "companions.h"
#include "content/companion_file_downloader.h"
#include "content/companion_resource_repository.h"
#include "engine-bridge-core/test_engine.h"
#include "figure.h"
#include "local_service.h"
#include "median_time.h"
#include "quiet_service.h"
#include "testing/event_loop.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using content::CompanionResourceRepository;
using content::RemoteCompanionCatalog;
using content::RemoteCompanionResource;
using platform::json::Dictionary;
using platform::json::Json;
using testing_support::finish;

constexpr int64_t kAccount = 1001;
constexpr int64_t kSource = 101;
constexpr int64_t kPet = 901;
// Sets both the size of the scale catalog and, since resourcesOf returns one resource per clip,
// the number of receives in one staging.
constexpr size_t kClips = 12;
constexpr int kRuns = 7;

// Rereads the pet from the service on each call, so a revision set through editState shows up in
// the next catalog. The pet has to exist already, because the lookup is dereferenced at once.
RemoteCompanionCatalog catalogOf(local_service::Service& service) {
  const auto pet = *service.companions().pet(kPet);
  RemoteCompanionCatalog catalog;
  catalog.state = platform::json::decode<content::RemoteCompanionState>(pet.state);
  for (const auto& clip : pet.clips) {
    catalog.clips.push_back(platform::json::decode<content::RemoteCompanionClip>(clip.record));
  }
  return catalog;
}

// Builds the resources from the service's own records instead of requesting them, in the order of
// the pet's clips. The stored paths are relative, so the service's origin goes in front of each.
std::vector<RemoteCompanionResource> resourcesOf(local_service::Service& service) {
  std::vector<RemoteCompanionResource> resources;
  const auto pet = *service.companions().pet(kPet);
  for (const auto& clip : pet.clips) {
    RemoteCompanionResource resource;
    resource.video_id = clip.record.at("video_id");
    resource.variant_id = clip.variant;
    resource.source_revision = clip.sourceRevision;
    resource.status = "ready";
    resource.manifest_url = service.origin() + clip.manifestPath;
    resource.video_url = service.origin() + clip.videoPath;
    resource.poster_url = service.origin() + clip.posterPath;
    resources.push_back(std::move(resource));
  }
  return resources;
}

// Begins, receives every clip, finishes; returns the installation staged.
CompanionResourceRepository::Installation stageAll(CompanionResourceRepository& repository,
                                                   local_service::Service& service) {
  auto installation = finish(repository.begin(kAccount, catalogOf(service)));
  for (const auto& resource : resourcesOf(service)) {
    // Each receive takes the installation the previous call returned and yields its successor, so
    // the receives run strictly one after another.
    installation = finish(repository.receive(resource, installation, {}));
  }
  finish(repository.finish(installation));
  return installation;
}

// Hands over the requests the test engine has logged and empties the log, so a second call sees
// only what was exchanged in between.
std::vector<std::string> recordedRequests() {
  return engine_bridge::test_engine::with([](engine_bridge::test_engine::Script& s) {
    std::vector<std::string> requests;
    for (const auto& exchange : s.exchanges) requests.push_back(exchange.request);
    s.exchanges.clear();
    return requests;
  });
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Declared before the service and the library, so it is destroyed after them and its folder
  // outlasts both.
  QTemporaryDir scratch;
  const fs::path folder = scratch.path().toStdString();
  auto service = startQuietService(KELBO_LOCAL_SERVICE_WORLD, folder / "state");
  // Must come before the first catalogOf or resourcesOf, which both look this pet up.
  service->companions().putScaleCatalog(kPet, kSource, kClips);

  const QSslConfiguration tls = trustingService(*service);
  content::CompanionFileDownloader downloader(tls);
  engine_bridge::ContentLibrary library(folder / "library", engine_bridge::test_engine::api());
  CompanionResourceRepository repository(library, downloader);

  // The library comes to hold every file: the first revision is downloaded
  // and installed.
  auto first = finish(repository.begin(kAccount, catalogOf(*service)));
  for (const auto& resource : resourcesOf(*service)) {
    first = finish(repository.receive(resource, first, {}));
  }
  const auto loop = std::find_if(first.clips.begin(), first.clips.end(),
                                 [](const auto& clip) { return clip.kind == "loop"; });
  // The result is kept through all the runs and given to unpin only after the last one.
  const std::string installed = finish(repository.install(first, loop->videoId));
  finish(repository.finish(first));

  std::vector<double> staged;
  std::vector<double> direct;
  std::vector<double> reuses;
  std::vector<double> trivial;
  for (int run = 0; run < kRuns; ++run) {
    // A new revision each run, so nothing is carried over.
    service->companions().editState(kPet, {{"revision", "bench-" + std::to_string(run)}});
    // The result is dropped on purpose: this clears the log of the setup or of the previous run's
    // replay and stats calls, leaving only the coming staging to be replayed.
    recordedRequests();
    const auto start = Clock::now();
    // The timed span also covers building the catalog and the resource list, and the manifest
    // fetches, none of which the replay repeats.
    const auto installation = stageAll(repository, *service);
    staged.push_back(inSeconds(Clock::now() - start));
    // Counts the files of the staged clips, which stands for the number of reuse commands: with
    // three files in each of 12 clips it would be 36.
    size_t reused = 0;
    for (const auto& clip : installation.clips) reused += clip.files.size();

    // The same commands, straight.
    const std::vector<std::string> requests = recordedRequests();
    double reuseSeconds = 0;
    const auto straight = Clock::now();
    for (const std::string& request : requests) {
      // Taken before the parse, so the reuse figure includes decoding the request, as the total
      // for the straight commands does.
      const auto sent = Clock::now();
      const Dictionary command = Json::parse(request).get<Dictionary>();
      const bool reuse = command.at("operation") == "reuse";
      finish(library.call(command));
      if (reuse) reuseSeconds += inSeconds(Clock::now() - sent);
    }
    direct.push_back(inSeconds(Clock::now() - straight));
    reuses.push_back(reuseSeconds / static_cast<double>(reused));

    const auto stats = Clock::now();
    // As many stats calls as files, one at a time, so both round-trip means rest on the same
    // number of calls.
    for (size_t i = 0; i < reused; ++i) finish(library.call(Dictionary{{"operation", "stats"}}));
    trivial.push_back(inSeconds(Clock::now() - stats) / static_cast<double>(reused));
  }
  finish(repository.unpin(installed));
  finish(repository.close());
  service->stop();

  print_figure("repository_stage_12_reused_clips", medianOf(staged), "library_commands_straight",
               medianOf(direct), "s");
  print_figure("library_reuse_round_trip", medianOf(reuses), "library_stats_round_trip",
               medianOf(trivial), "s");
  // The ratio divides one median by the other and is not a median of per-run ratios: 0.300 s
  // against 0.200 s prints 300.0 ms and 1.50. Targets are only printed; a missed one leaves the
  // exit code at 0.
  std::printf(
      "# whole staging %.1f ms (target <= 1000 ms), ratio %.2f (target <= 2), "
      "reuse %.2f ms (target <= 5 ms)\n",
      medianOf(staged) * 1e3, medianOf(staged) / medianOf(direct), medianOf(reuses) * 1e3);
  // Has to run before main returns, since QTemporaryDir deletes the folder in its destructor.
  engine_bridge::test_engine::makeRemovable(folder);
  return 0;
}
