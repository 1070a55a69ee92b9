// The update framework on a large archive (100 MB of content by default,
// KELBO_UPDATE_BENCH_MB to change), against the tools a user would reach
// for, measured in the same run (lower is better):
// - the download of the archive by the updater from the local HTTPS service
//   (in a child process) against curl fetching the same file (target ratio
//   <= 1.25, i.e. at least 0.8 of curl's throughput);
// - the archive's Ed25519 signature check against `openssl dgst -sha512`
//   over the same file (target <= 1.5);
// - the safe extraction against `tar -xJf` of the same archive (target
//   <= 1.2).
#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "build_paths.h"
#include "figure.h"
#include "local_service.h"
#include "median_time.h"
#include "platform/network/tls_configuration.h"
#include "platform/update/archive_extraction.h"
#include "platform/update/feed.h"
#include "platform/update/feed_updater.h"
#include "platform/update/signing.h"
#include "platform/update/test_archives.h"
#include "quiet_service.h"
#include "service_child.h"
#include "testing/event_loop.h"

namespace {

namespace fs = std::filesystem;
namespace update = platform::update;
using Clock = std::chrono::steady_clock;

// An odd count, so that the sorted times have one middle entry: with 3 runs, index 3 / 2 = 1.
constexpr int kRuns = 3;

// Hands the line to the system shell, so paths put into a command are wrapped in single quotes by
// the callers below.
int shell(const std::string& command) { return std::system(command.c_str()); }

// The next build's install: the small bundle plus `megabytes` of content,
// half of it incompressible, in files of 4 MiB.
void writeNextInstall(const fs::path& root, size_t megabytes, const std::string& publicKey) {
  // The seed is fixed, so the noise is the same at each start of the benchmark.
  std::mt19937_64 noise(11);
  // Sizes round up to whole files: 100 gives indexes 0 to 24, which is 25 files, and 10 gives
  // three files, 12 MiB in all.
  for (size_t index = 0; index * 4 < megabytes; ++index) {
    std::string content(4u << 20, '\0');
    for (size_t at = 0; at < content.size(); at += 8) {
      // Files with an even index hold noise. In the others the word changes once per 64 bytes, so
      // each value stands eight times in a row and packs well. With 25 files, 13 are noise and 12
      // are repetitive.
      const uint64_t word = index % 2 == 0 ? noise() : at / 64;
      // The size of a file is a multiple of 8, so the last copy ends exactly at the end of the
      // string.
      std::memcpy(&content[at], &word, 8);
    }
    update::testing::writeFile(
        root / "share" / "kelbo" / "content" / ("part-" + std::to_string(index)), content);
  }
  // The version has to agree with the one the feed in `main` names, and be above the "100" of the
  // installed copy.
  update::testing::writeInstall(root, "101", {{update::kPublicKeyKey, publicKey}});
}

// The framework's callbacks, answering install and noting when the
// download ended.
struct Driver final : update::UserDriver, update::UpdaterDelegate {
  // The answer the updater is waiting for. `updateFound` sets it first and `readyToInstall`
  // replaces it later; `main` polls it to learn that an update was found.
  update::ChoiceReply reply;
  std::optional<Clock::time_point> downloaded;
  // Part of each wait in `main`, so that an error ends the wait at once and not at its five-minute
  // limit.
  bool failed = false;
  std::string feed;

  void permissionRequested(update::PermissionReply) override {}
  void checkStarted(update::CancelHandler) override {}
  void updateFound(const update::FeedItem&, update::FoundUpdateState,
                   update::ChoiceReply answer) override {
    // The answer is kept and not given here, so that `main` can read the clock just before it lets
    // the download begin.
    reply = std::move(answer);
  }
  void releaseNotesLoaded(const std::string&) override {}
  void releaseNotesFailed(const update::UpdateError&) override {}
  void noUpdateFound(const update::UpdateError&, update::Acknowledgement done) override { done(); }
  void updaterFailed(const update::UpdateError& error, update::Acknowledgement done) override {
    std::fprintf(stderr, "update failed: %s\n", error.message.c_str());
    failed = true;
    done();
  }
  void downloadStarted(update::CancelHandler) override {}
  void expectedLengthKnown(uint64_t) override {}
  void receivedData(uint64_t) override {}
  // The start of the extraction stands for the end of the download, so whatever the updater does
  // between the last byte and this call counts as download time.
  void extractionStarted() override { downloaded = Clock::now(); }
  void extractionProgressed(double) override {}
  // `main` never gives this second answer. The installed copy therefore stays at version 100, and
  // the next run finds the same update again.
  void readyToInstall(update::ChoiceReply answer) override { reply = std::move(answer); }
  void installing(bool, std::function<void()>) override {}
  void installedAndRelaunched(update::Acknowledgement) override {}
  void installationDismissed() override {}
  void showUpdateInFocus() override {}
  std::optional<std::string> feedURL() override { return feed; }
  // No error means no objection to the item.
  std::optional<update::UpdateError> verifyItem(const update::FeedItem&) override {
    return std::nullopt;
  }
  bool releaseNotesWanted(const update::FeedItem&) override { return false; }
  void checkAborted(const update::UpdateError&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  const char* size = std::getenv("KELBO_UPDATE_BENCH_MB");
  // Without the variable the size is 100; text that does not begin with a number makes `stoul`
  // throw.
  const size_t megabytes = size != nullptr ? std::stoul(size) : 100;
  // Holds all that the benchmark writes and is deleted with its contents when `main` returns,
  // which is after the child was stopped.
  QTemporaryDir folder;
  const fs::path base = folder.path().toStdString();
  const fs::path archive = base / "served" / "next.tar.xz";
  // One pair serves throughout: the private key signs the archive and the feed, and the public key
  // goes into both the installed copy and the next one.
  const update::KeyPair keys = update::generateKeyPair();
  writeNextInstall(base / "next", megabytes, update::base64Encode(keys.publicKey));
  fs::create_directories(archive.parent_path());
  update::testing::writeArchive(archive, update::testing::entriesOf(base / "next"));
  // The signature and the length in the feed are both taken from these bytes, so the archive must
  // not be written again after this.
  const std::string bytes = update::testing::readFile(archive);
  const std::string signature = update::sign(bytes, keys.privateKey);
  std::printf("archive: %.1f MB of content, %.1f MB packed\n", double(megabytes),
              double(bytes.size()) / 1e6);

  // The fork comes before QCoreApplication is made, because a forked child keeps only the thread
  // that called fork. The lambda can capture by reference, since the child has its own copy of
  // this memory.
  ServiceChild child = ServiceChild::start([&] {
    auto service = startQuietService(KELBO_LOCAL_SERVICE_WORLD, base / "service");
    service->serveFile("/updates/next.tar.xz", archive);
    // Written once the origin is known; read at each request.
    service->serveFile("/updates/feed", base / "feed");
    ServiceChild::Started started;
    started.lines = {service->origin(), service->caPath().string()};
    started.services.push_back(std::move(service));
    return started;
  });
  const std::string origin = child.lines.at(0);
  const std::string ca = child.lines.at(1);
  const std::string document = R"({"items":[{"version":"101","displayVersion":"1.0.1","url":")" +
                               origin + R"(/updates/next.tar.xz","length":)" +
                               std::to_string(bytes.size()) + R"(,"signature":")" +
                               update::base64Encode(signature) + "\"}]}";
  // The child serves this file from the shared folder, so writing it here, before the first check,
  // is early enough.
  update::testing::writeFile(base / "feed", update::signedFeed(document, keys.privateKey));

  QCoreApplication app(argc, argv);
  update::testing::writeInstall(base / "kelbo", "100",
                                {{update::kPublicKeyKey, update::base64Encode(keys.publicKey)}});
  std::vector<double> downloads;
  for (int run = 0; run < kRuns; ++run) {
    // Each run has its own driver and updater, so no answer, time or failure carries over from the
    // run before.
    Driver driver;
    driver.feed = origin + "/updates/feed";
    update::FeedUpdaterOptions options;
    options.tls = platform::network::tlsConfiguration(fs::path(ca));
    options.limits = {.maxBytes = uint64_t{4} << 30, .maxEntries = 100'000};
    update::FeedUpdater updater(
        platform::resources::ResourceFolder::withResources(base / "kelbo" / "share" / "kelbo"),
        driver, driver, options);
    // A value returned here is an error, as with `verifyFile` and `extractArchive` below.
    if (updater.start()) std::abort();
    updater.checkForUpdates();
    testing_support::runUntil([&] { return driver.reply || driver.failed; },
                              std::chrono::minutes(5));
    // The clock starts once the update is found, which keeps fetching and checking the feed out of
    // the figure.
    const auto started = Clock::now();
    driver.reply(update::UpdateChoice::install);
    testing_support::runUntil([&] { return driver.downloaded || driver.failed; },
                              std::chrono::minutes(5));
    // Has to come before `downloaded` is read, which may be empty after a failure.
    if (driver.failed) std::abort();
    downloads.push_back(
        std::chrono::duration<double, std::milli>(*driver.downloaded - started).count());
    // Not timed. Waiting for the unpacked update keeps this run's extraction from overlapping the
    // next download.
    testing_support::runUntil([&] { return fs::exists(base / ".kelbo.ready") || driver.failed; },
                              std::chrono::minutes(5));
    // Otherwise the next run would find this folder at once and its wait would end too early.
    fs::remove_all(base / ".kelbo.ready");
  }
  std::sort(downloads.begin(), downloads.end());
  const double download = downloads[kRuns / 2];
  const double curl = medianMilliseconds(kRuns, [&] {
    // Fetches the same address with the same certificate and also writes to disk; starting the
    // process is part of its time.
    shell("curl -s --cacert '" + ca + "' -o '" + (base / "curl.out").string() + "' '" + origin +
          "/updates/next.tar.xz'");
  });
  print_figure("update download (ms)", download, "curl (ms)", curl, "ms");

  const double verify = medianMilliseconds(kRuns, [&] {
    if (update::verifyFile(archive, signature, keys.publicKey)) std::abort();
  });
  // Checking an Ed25519 signature hashes the whole message once with SHA-512, which is nearly all
  // the work on a large file, so the plain digest is a fair measure.
  const double digest = medianMilliseconds(
      kRuns, [&] { shell("openssl dgst -sha512 '" + archive.string() + "' > /dev/null"); });
  print_figure("archive signature check (ms)", verify, "openssl dgst -sha512 (ms)", digest, "ms");

  const double extract = medianMilliseconds(kRuns, [&] {
    // Clearing the last output is timed from the second run on, here and for tar alike.
    fs::remove_all(base / "out");
    fs::create_directory(base / "out");
    if (update::extractArchive(archive, base / "out",
                               {.maxBytes = uint64_t{4} << 30, .maxEntries = 100'000}, {})) {
      std::abort();
    }
  });
  const double tar = medianMilliseconds(kRuns, [&] {
    fs::remove_all(base / "tar");
    fs::create_directory(base / "tar");
    shell("tar -xJf '" + archive.string() + "' -C '" + (base / "tar").string() + "'");
  });
  print_figure("archive extraction (ms)", extract, "tar -xJf (ms)", tar, "ms");
  child.stop();
  return 0;
}
