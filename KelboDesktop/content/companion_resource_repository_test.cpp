// The repository against the real engine's content library in a temporary
// folder, the real downloader and the local service's companion world over
// real TLS. The engine seam records every library command with its reply
// and stands in for the replies the engine cannot be made to give. Each
// scenario ends by checking the hold ledger: every catalog id a "cached",
// "restore_stage" or "install" reply handed out is unpinned exactly once.
#include "content/companion_resource_repository.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app-base/desktop_error.h"
#include "build_paths.h"
#include "companions.h"
#include "content/clip_staging_names.h"
#include "content/companion_file_downloader.h"
#include "engine-bridge-core/api_error.h"
#include "engine-bridge-core/test_engine.h"
#include "engine-bridge/runtime_bridge.h"
#include "engine-bridge/storage_refusal.h"
#include "local_service.h"
#include "testing/event_loop.h"
#include "testing/local_service_test.h"

extern char** environ;

namespace content {
namespace {

namespace fs = std::filesystem;
using engine_bridge::APIError;
using engine_bridge::ContentLibrary;
using engine_bridge::test_engine::Script;
using platform::async::CancellationError;
using platform::async::CancellationToken;
using platform::json::Json;
using testing_support::finish;
using testing_support::runUntil;
using Installation = CompanionResourceRepository::Installation;
using namespace std::chrono_literals;

constexpr int64_t kWorldAccount = 1001;
constexpr int64_t kWorldPet = 101;

// One library command as the engine seam saw it.
struct Exchange {
  std::string operation;
  Json request;
  Json reply;
};

std::vector<Exchange> exchanges() {
  return engine_bridge::test_engine::with([](Script& s) {
    std::vector<Exchange> all;
    for (const auto& exchange : s.exchanges) {
      const Json request = Json::parse(exchange.request);
      all.push_back(
          {request.value("operation", ""), request, Json::parse(exchange.reply, nullptr, false)});
    }
    return all;
  });
}

std::vector<std::string> operations(size_t from = 0) {
  std::vector<std::string> names;
  const auto all = exchanges();
  for (size_t i = from; i < all.size(); ++i) names.push_back(all[i].operation);
  return names;
}

void standIn(const std::string& operation, const std::string& reply) {
  engine_bridge::test_engine::with([&](Script& s) { s.standIns[operation] = reply; });
}

void clearStandIns() {
  engine_bridge::test_engine::with([](Script& s) { s.standIns.clear(); });
}

// The catalog ids handed out by replies, less those sent to "unpin": every
// id must end at zero.
std::map<std::string, int> outstandingHolds() {
  std::map<std::string, int> holds;
  for (const Exchange& exchange : exchanges()) {
    const Json value = exchange.reply.is_object() ? exchange.reply.value("value", Json()) : Json();
    const char* key = exchange.operation == "restore_stage" ? "base" : "catalog";
    const bool hands = exchange.operation == "cached" || exchange.operation == "install" ||
                       exchange.operation == "restore_stage";
    if (hands && value.is_object() && value.contains(key) && value[key].is_string()) {
      ++holds[value[key].get<std::string>()];
    }
    if (exchange.operation == "unpin") --holds[exchange.request.at("catalog").get<std::string>()];
  }
  std::erase_if(holds, [](const auto& hold) { return hold.second == 0; });
  return holds;
}

int heldCount() {
  int count = 0;
  for (const auto& [catalog, holds] : outstandingHolds()) count += holds;
  return count;
}

std::string bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename T>
APIError::Kind apiErrorOf(QCoro::Task<T> task) {
  try {
    finish(std::move(task));
  } catch (const APIError& error) {
    EXPECT_EQ(error, APIError(error.kind())) << "no status or code";
    return error.kind();
  }
  ADD_FAILURE() << "no APIError";
  return APIError::Kind::disabled;
}

// The real downloader, with the manifest it hands over reshaped when a
// test asks (what the real one never returns).
class ShapedDownloader final : public FileDownloader {
 public:
  explicit ShapedDownloader(FileDownloader& real) : real_(real) {}

  QCoro::Task<std::string> manifest(std::string url, CancellationToken token) override {
    std::string bytes = co_await real_.manifest(std::move(url), std::move(token));
    co_return reshape ? reshape(std::move(bytes)) : bytes;
  }
  QCoro::Task<void> fetch(std::string url, fs::path destination, int64_t bytes, std::string sha256,
                          CancellationToken token) override {
    co_await real_.fetch(std::move(url), std::move(destination), bytes, std::move(sha256),
                         std::move(token));
  }
  void close() override { real_.close(); }

  std::function<std::string(std::string)> reshape;

 private:
  FileDownloader& real_;
};

// The real file system, with a hook after the manifest write and a removal
// that can be made to fail.
class FaultyFiles final : public StagingFileSystem {
 public:
  void writeAtomically(const fs::path& file, std::string_view bytes) override {
    StagingFileSystem::writeAtomically(file, bytes);
    if (afterWrite) afterWrite();
  }
  void removeFolder(const fs::path& folder) override {
    if (failRemoval) {
      throw std::system_error(std::make_error_code(std::errc::device_or_resource_busy));
    }
    StagingFileSystem::removeFolder(folder);
  }

  std::function<void()> afterWrite;
  std::atomic<bool> failRemoval = false;
};

class CompanionResourceRepositoryTest : public testing_support::LocalServiceTest<12> {
 protected:
  void SetUp() override {
    engine_bridge::test_engine::reset();
    LocalServiceTest::SetUp();
    // The world's pet as loaded, whatever an earlier test edited.
    service_->companions().put(kWorldPet, pristine());
  }
  void TearDown() override {
    finish(repository_.close());
    engine_bridge::test_engine::makeRemovable(scratch_.path().toStdString());
  }

  static local_service::CompanionPet pristine() {
    static const local_service::CompanionPet loaded = *service_->companions().pet(kWorldPet);
    return loaded;
  }

  static std::unique_ptr<CompanionFileDownloader> makeDownloader() {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(
        QSslCertificate::fromPath(QString::fromStdString(service_->caPath().string())));
    CompanionFileDownloader::Settings settings;
    settings.idleTimeout = 10s;
    settings.transferTimeout = 30s;
    return std::make_unique<CompanionFileDownloader>(tls, settings);
  }

  static RemoteCompanionCatalog catalogOf(int64_t pet = kWorldPet) {
    const auto served = *service_->companions().pet(pet);
    RemoteCompanionCatalog catalog;
    catalog.state = platform::json::decode<RemoteCompanionState>(served.state);
    for (const auto& clip : served.clips) {
      catalog.clips.push_back(platform::json::decode<RemoteCompanionClip>(clip.record));
    }
    return catalog;
  }

  // The resource the service reports for a ready clip.
  static RemoteCompanionResource resourceOf(const std::string& videoId, int64_t pet = kWorldPet) {
    const auto served = *service_->companions().pet(pet);
    for (const auto& clip : served.clips) {
      if (clip.record.at("video_id") != videoId) continue;
      RemoteCompanionResource resource;
      resource.video_id = videoId;
      resource.variant_id = clip.variant;
      resource.source_revision = clip.sourceRevision;
      resource.status = "ready";
      resource.manifest_url = service_->origin() + clip.manifestPath;
      resource.video_url = service_->origin() + clip.videoPath;
      resource.poster_url = service_->origin() + clip.posterPath;
      return resource;
    }
    throw std::runtime_error("no clip " + videoId);
  }

  static std::string firstLoop(const RemoteCompanionCatalog& catalog) {
    for (const auto& clip : catalog.clips) {
      if (clip.kind == "loop") return clip.video_id;
    }
    throw std::runtime_error("no loop clip");
  }
  static std::string firstTransition(const RemoteCompanionCatalog& catalog) {
    for (const auto& clip : catalog.clips) {
      if (clip.kind == "transition") return clip.video_id;
    }
    throw std::runtime_error("no transition clip");
  }

  static std::string servedManifest(const std::string& videoId) {
    return bytesOf(fs::path(KELBO_LOCAL_SERVICE_WORLD) / "companions" / std::to_string(kWorldPet) /
                   "assets" / videoId / "manifest.json");
  }

  // Requests for clip manifests and files since `from`.
  static size_t fetchesSince(size_t from) {
    const auto requests = service_->requests();
    size_t count = 0;
    for (size_t i = from; i < requests.size(); ++i) {
      count += requests[i].path.starts_with("/files/") || requests[i].path.starts_with("/media/");
    }
    return count;
  }
  static size_t requestCount() { return service_->requests().size(); }

  Installation begin(const RemoteCompanionCatalog& catalog) {
    return finish(repository_.begin(kWorldAccount, catalog));
  }
  Installation receive(const Installation& installation, const std::string& videoId,
                       CancellationToken token = {}) {
    return finish(repository_.receive(resourceOf(videoId), installation, token));
  }

  fs::path staging() const { return root_ / "library" / "staging"; }
  bool stagingEmpty() const { return !fs::exists(staging()) || fs::is_empty(staging()); }

  // The end of every scenario: no hold left, no stage left.
  void expectAllReturned() {
    EXPECT_EQ(outstandingHolds(), (std::map<std::string, int>{}));
    EXPECT_TRUE(stagingEmpty());
  }

  // Begins, receives the first loop clip, installs it: the installed id.
  std::string installFirstLoop(Installation& installation) {
    const RemoteCompanionCatalog catalog = catalogOf();
    installation = receive(begin(catalog), firstLoop(catalog));
    return finish(repository_.install(installation, firstLoop(catalog)));
  }

  QTemporaryDir scratch_;
  const fs::path root_ = fs::path(scratch_.path().toStdString()) / "root";
  ContentLibrary library_{root_, engine_bridge::test_engine::api()};
  std::unique_ptr<CompanionFileDownloader> real_ = makeDownloader();
  ShapedDownloader downloader_{*real_};
  FaultyFiles files_;
  CompanionResourceRepository repository_{library_, downloader_, files_};
};

TEST(CompanionResourceRepositoryURL, TakesHTTPSAddressesWithAHostOnly) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"https://cdn.example/clips/a/manifest.json?v=2", true},
      {"https://user:secret@cdn.example/a.mp4", true},  // the downloader refuses it
      {"https://127.0.0.1:8443/a.mp4", true},
      {std::nullopt, false},
      {"", false},
      {"http://cdn.example/a.mp4", false},
      {"HTTPS://cdn.example/a.mp4", false},
      {"https:///a.mp4", false},
      {"https:a.mp4", false},
      {"https://cdn example/a.mp4", false},
      {"ftp://cdn.example/a.mp4", false},
  };
  for (const auto& [text, taken] : cases) {
    EXPECT_EQ(CompanionResourceRepository::url(text), taken ? text : std::nullopt)
        << text.value_or("(none)");
  }
}

TEST_F(CompanionResourceRepositoryTest, AWorldClipIsReceivedIntoAFreshStageAndInstalled) {
  const RemoteCompanionCatalog catalog = catalogOf();
  const std::string video = firstLoop(catalog);
  const Installation begun = begin(catalog);
  EXPECT_EQ(begun.path, staging() / begun.stage);
  EXPECT_TRUE(fs::is_directory(begun.path));
  EXPECT_EQ(begun.reserved, 65536);
  EXPECT_FALSE(begun.baseCatalog);
  EXPECT_TRUE(begun.clips.empty());
  EXPECT_EQ(operations(), (std::vector<std::string>{"grant", "reserve", "restore_stage"}));
  const Json grant = exchanges()[0].request.at("catalog");
  EXPECT_EQ(grant.at("metadata_version"), 1);
  EXPECT_EQ(grant.at("account_id"), kWorldAccount);
  EXPECT_EQ(grant.at("clips").size(), catalog.clips.size());

  const Installation received = receive(begun, video);
  ASSERT_EQ(received.clips.size(), 1u);
  const auto& clip = received.clips[0];
  const auto resource = resourceOf(video);
  const RemoteCompanionClip& served =
      *std::find_if(catalog.clips.begin(), catalog.clips.end(),
                    [&](const auto& c) { return c.video_id == video; });
  const std::string folder =
      resource_repository::clipFolderName(video, *resource.variant_id, *resource.source_revision);
  const std::string manifest = servedManifest(video);
  EXPECT_EQ(clip.videoId, video);
  EXPECT_EQ(clip.cutoutVariantId, *resource.variant_id + ":" + *resource.source_revision);
  EXPECT_EQ(clip.kind, "loop");
  EXPECT_EQ(clip.startPose, served.start_pose);
  EXPECT_EQ(clip.endPose, served.end_pose);
  EXPECT_EQ(clip.baseWeight, served.base_weight);
  EXPECT_EQ(clip.maxConsecutivePlays, served.max_consecutive_plays);
  EXPECT_EQ(clip.sound, served.sound);
  EXPECT_EQ(clip.manifest, folder + "/manifest.json");
  EXPECT_EQ(clip.manifestSha256, resource_repository::sha256Hex(manifest));
  EXPECT_EQ(bytesOf(received.path / clip.manifest), manifest) << "byte for byte";
  int64_t fileBytes = 0;
  std::string previous;
  for (const auto& file : clip.files) {
    EXPECT_TRUE(file.path.starts_with(folder + "/")) << file.path;
    EXPECT_LT(previous, file.path) << "sorted by name";
    previous = file.path;
    const std::string bytes = bytesOf(received.path / file.path);
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), file.bytes);
    EXPECT_EQ(resource_repository::sha256Hex(bytes), file.sha256);
    fileBytes += file.bytes;
  }
  EXPECT_GE(clip.files.size(), 2u);
  EXPECT_EQ(received.reserved, 65536 + static_cast<int64_t>(manifest.size()) + fileBytes);
  // Checked, reserved as a total, then every file offered to the library
  // before it was fetched.
  std::vector<std::string> expected = {"validate_clip", "reserve"};
  expected.resize(2 + clip.files.size(), "reuse");
  EXPECT_EQ(operations(3), expected);
  EXPECT_EQ(exchanges()[4].request.at("bytes"), received.reserved);

  const std::string installed = finish(repository_.install(received, video));
  const Json command = exchanges().back().request;
  EXPECT_FALSE(command.contains("base"));
  EXPECT_EQ(command.at("catalog").at("initialPose"), clip.startPose);
  EXPECT_EQ(command.at("catalog").at("catalogId"), "remote:" + received.scope);

  // A runtime on the repository's token plays the installed catalog.
  app_base::AppConfiguration configuration;
  configuration.bundleIdentifier = "app.kelbo.repository-tests";
  const app_base::LaunchOptions options(configuration, {}, fs::path(KELBO_RESOURCE_DIR),
                                        fs::path(scratch_.path().toStdString()));
  auto runtime =
      engine_bridge::RuntimeBridge::open(options, 1, "", finish(repository_.libraryToken()),
                                         installed, engine_bridge::test_engine::api());
  std::vector<engine_bridge::RuntimeMessage> messages;
  runtime->setOnMessage([&](const auto& message) { messages.push_back(message); });
  ASSERT_TRUE(runUntil([&] { return !messages.empty(); }, 30s));
  EXPECT_EQ(messages[0].type, "loaded");
  EXPECT_EQ(runtime->catalog(), installed);
  runtime.reset();

  finish(repository_.finish(received));
  finish(repository_.unpin(installed));
  expectAllReturned();
}

TEST_F(CompanionResourceRepositoryTest, ASecondStageOfTheSameRevisionBuildsOnTheInstalledOne) {
  Installation first;
  const std::string installed = installFirstLoop(first);
  finish(repository_.finish(first));
  const RemoteCompanionCatalog catalog = catalogOf();
  const std::string loop = firstLoop(catalog);

  const Installation second = begin(catalog);
  ASSERT_TRUE(second.baseCatalog);
  EXPECT_EQ(*second.baseCatalog, installed);
  EXPECT_EQ(second.clips, first.clips) << "carried over";
  EXPECT_NE(second.stage, first.stage);

  // Staged already: nothing sent, nothing fetched.
  size_t commands = exchanges().size();
  size_t requests = requestCount();
  const Installation again = receive(second, loop);
  EXPECT_EQ(again.clips, second.clips);
  EXPECT_EQ(again.reserved, second.reserved);
  EXPECT_EQ(exchanges().size(), commands);
  EXPECT_EQ(fetchesSince(requests), 0u);

  // Another source revision of a staged video is refused, also unsent.
  RemoteCompanionResource other = resourceOf(loop);
  other.source_revision = "another";
  EXPECT_EQ(apiErrorOf(repository_.receive(other, second, {})), APIError::Kind::invalidResponse);
  EXPECT_EQ(exchanges().size(), commands);

  // Installing again sends the base; the base stays held until finish.
  EXPECT_EQ(heldCount(), 2) << "the install and the base";
  const std::string reinstalled = finish(repository_.install(second, loop));
  EXPECT_EQ(exchanges().back().request.at("base"), installed);
  EXPECT_EQ(heldCount(), 3);
  finish(repository_.finish(second));
  EXPECT_EQ(heldCount(), 2) << "finish let go of the base";
  finish(repository_.unpin(installed));
  finish(repository_.unpin(reinstalled));
  expectAllReturned();
}

TEST_F(CompanionResourceRepositoryTest,
       FilesTheLibraryHoldsArePlacedByReuseWithOnlyTheManifestFetched) {
  Installation first;
  const std::string installed = installFirstLoop(first);
  finish(repository_.finish(first));

  // The next revision has no base, but the library holds the clip's files.
  service_->companions().editState(kWorldPet, {{"revision", "101-r2"}});
  const RemoteCompanionCatalog next = catalogOf();
  const std::string loop = firstLoop(next);
  const Installation stage = begin(next);
  EXPECT_FALSE(stage.baseCatalog);
  const size_t commands = exchanges().size();
  const size_t requests = requestCount();
  const Installation received = receive(stage, loop);
  EXPECT_EQ(fetchesSince(requests), 1u) << "the manifest only";
  size_t reused = 0;
  const auto all = exchanges();
  for (size_t i = commands; i < all.size(); ++i) {
    if (all[i].operation != "reuse") continue;
    EXPECT_EQ(all[i].reply.at("value"), Json({{"reused", true}}));
    ++reused;
  }
  EXPECT_EQ(reused, received.clips[0].files.size());
  for (const auto& file : received.clips[0].files) {
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(received.path / file.path)), file.bytes);
  }
  const std::string newer = finish(repository_.install(received, loop));
  finish(repository_.finish(received));
  finish(repository_.unpin(installed));
  finish(repository_.unpin(newer));
  expectAllReturned();
}

TEST_F(CompanionResourceRepositoryTest, ReceiveRefusesBeforeFetchingWhereTheResourceIsUnusable) {
  const RemoteCompanionCatalog catalog = catalogOf();
  const std::string loop = firstLoop(catalog);
  const Installation staged = receive(begin(catalog), loop);
  const std::string other = firstTransition(catalog);

  struct Case {
    const char* name;
    std::function<void(RemoteCompanionResource&)> change;
    APIError::Kind kind;
  };
  const Case cases[] = {
      {"unknown video", [](auto& r) { r.video_id = "no-such-clip"; },
       APIError::Kind::invalidResponse},
      {"processing", [](auto& r) { r.status = "processing"; }, APIError::Kind::invalidResponse},
      {"no variant", [](auto& r) { r.variant_id.reset(); }, APIError::Kind::invalidResponse},
      {"empty variant", [](auto& r) { r.variant_id = ""; }, APIError::Kind::invalidResponse},
      {"empty revision", [](auto& r) { r.source_revision = ""; }, APIError::Kind::invalidResponse},
      {"plain http manifest", [](auto& r) { r.manifest_url = "http" + r.manifest_url->substr(5); },
       APIError::Kind::invalidResponse},
      {"upper-case scheme", [](auto& r) { r.video_url = "HTTPS" + r.video_url->substr(5); },
       APIError::Kind::invalidResponse},
      {"no host", [](auto& r) { r.poster_url = "https:///poster.png"; },
       APIError::Kind::invalidResponse},
      {"no poster", [](auto& r) { r.poster_url.reset(); }, APIError::Kind::invalidResponse},
  };
  for (const Case& c : cases) {
    for (const std::string& video : {other, loop}) {
      RemoteCompanionResource resource = resourceOf(video);
      c.change(resource);
      const size_t commands = exchanges().size();
      const size_t requests = requestCount();
      EXPECT_EQ(apiErrorOf(repository_.receive(resource, staged, {})), c.kind) << c.name;
      EXPECT_EQ(exchanges().size(), commands) << c.name << ": nothing sent";
      EXPECT_EQ(fetchesSince(requests), 0u) << c.name << ": nothing fetched";
    }
  }
  finish(repository_.finish(staged));
  expectAllReturned();
}

TEST_F(CompanionResourceRepositoryTest, ManifestsAreTakenUpToTheirLimitAndChecked) {
  const RemoteCompanionCatalog catalog = catalogOf();
  const std::string loop = firstLoop(catalog);
  const Installation stage = begin(catalog);
  const auto padded = [](size_t size) {
    return [size](std::string bytes) { return bytes + std::string(size - bytes.size(), ' '); };
  };
  enum class Thrown { responseTooLarge, parseError };
  struct Case {
    const char* name;
    std::function<std::string(std::string)> reshape;
    Thrown thrown;
    std::vector<std::string> sent;  // library commands of the receive
  };
  const Case cases[] = {
      {"one byte over the limit", padded(65537), Thrown::responseTooLarge, {}},
      {"not UTF-8", [](std::string) { return std::string("\"\xff\""); }, Thrown::parseError, {}},
      {"sizes that overflow the reservation",
       [](std::string bytes) {
         Json manifest = Json::parse(bytes);
         for (auto& [name, file] : manifest.at("files").items()) file["bytes"] = INT64_MAX / 2;
         return manifest.dump();
       },
       Thrown::responseTooLarge,
       {"validate_clip"}},
  };
  for (const Case& c : cases) {
    downloader_.reshape = c.reshape;
    const size_t from = exchanges().size();
    try {
      finish(repository_.receive(resourceOf(loop), stage, {}));
      ADD_FAILURE() << c.name << " received";
    } catch (const APIError& error) {
      EXPECT_EQ(c.thrown, Thrown::responseTooLarge) << c.name;
      EXPECT_EQ(error, APIError(APIError::Kind::responseTooLarge)) << c.name;
    } catch (const platform::json::ParseError&) {
      EXPECT_EQ(c.thrown, Thrown::parseError) << c.name;
    }
    EXPECT_EQ(operations(from), c.sent) << c.name;
  }

  // Exactly at the limit: taken, and reserved with its full length.
  downloader_.reshape = padded(65536);
  const Installation received = receive(stage, loop);
  downloader_.reshape = nullptr;
  int64_t files = 0;
  for (const auto& file : received.clips.at(0).files) files += file.bytes;
  EXPECT_EQ(received.reserved, 65536 + 65536 + files);
  EXPECT_EQ(fs::file_size(received.path / received.clips[0].manifest), 65536u);
  finish(repository_.finish(received));
  expectAllReturned();
}

// A pet's need is learned from the manifests of its ready resources alone:
// nothing is written, no clip file fetched; a resource that is not ready,
// or whose manifest cannot be taken, counts nothing.
TEST_F(CompanionResourceRepositoryTest, TheNeedCountsTheManifestsItCanTake) {
  const RemoteCompanionCatalog catalog = catalogOf();
  const std::string loop = firstLoop(catalog);
  const std::string other = firstTransition(catalog);
  RemoteCompanionResource processing = resourceOf(other);
  processing.status = "processing";
  const auto need = [&](std::vector<RemoteCompanionResource> resources) {
    return finish(repository_.neededBytes(std::move(resources), {}));
  };

  const size_t commands = exchanges().size();
  const size_t requests = requestCount();
  const uint64_t one = need({resourceOf(loop)});
  uint64_t content = 0;
  for (const auto& file :
       fs::directory_iterator(fs::path(KELBO_LOCAL_SERVICE_WORLD) / "companions" /
                              std::to_string(kWorldPet) / "assets" / loop)) {
    content += 2 * file.file_size();
  }
  EXPECT_GE(one, content);
  // The index's growth is the volume's, counted once by pets waiting there.
  EXPECT_LT(one, content + engine_bridge::kLibraryIndexGrowth);
  EXPECT_EQ(need({resourceOf(loop), processing}), one);
  EXPECT_GT(need({resourceOf(loop), resourceOf(other)}), one);
  EXPECT_EQ(need({}), 0u);
  downloader_.reshape = [](std::string bytes) { return bytes + std::string(65536, ' '); };
  EXPECT_EQ(need({resourceOf(loop)}), 0u);
  downloader_.reshape = nullptr;
  EXPECT_EQ(exchanges().size(), commands);
  EXPECT_EQ(fetchesSince(requests), 5u) << "the manifests alone";
  expectAllReturned();
}

TEST_F(CompanionResourceRepositoryTest, BeginCleansUpAfterEachFailure) {
  const RemoteCompanionCatalog catalog = catalogOf();
  enum class Thrown { invalidResponse, failed, decoding };
  struct Case {
    const char* operation;
    std::string reply;
    Thrown thrown;
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {"grant", R"({"value":{}})", Thrown::invalidResponse, {"grant"}},
      {"grant", R"({"value":{"scope":7}})", Thrown::invalidResponse, {"grant"}},
      {"reserve",
       R"({"value":{}})",
       Thrown::invalidResponse,
       {"grant", "reserve", "release_stage"}},
      {"restore_stage",
       R"({"error":"Remote authorization changed"})",
       Thrown::failed,
       {"grant", "reserve", "restore_stage", "release_stage"}},
      {"restore_stage",
       R"({"value":{"clips":[{"videoId":1}]}})",
       Thrown::decoding,
       {"grant", "reserve", "restore_stage", "release_stage"}},
      {"restore_stage",
       R"({"value":{"base":"held-base","clips":null}})",
       Thrown::decoding,
       {"grant", "reserve", "restore_stage", "unpin", "release_stage"}},
  };
  for (const Case& c : cases) {
    clearStandIns();
    standIn(c.operation, c.reply);
    const size_t from = exchanges().size();
    try {
      begin(catalog);
      ADD_FAILURE() << c.reply << " began";
    } catch (const APIError& error) {
      EXPECT_EQ(c.thrown, Thrown::invalidResponse) << c.reply;
      EXPECT_EQ(error, APIError(APIError::Kind::invalidResponse));
    } catch (const app_base::DesktopError& error) {
      EXPECT_EQ(c.thrown, Thrown::failed) << c.reply;
      EXPECT_EQ(error.message(), "Content library operation failed");
    } catch (const platform::json::DecodingError&) {
      EXPECT_EQ(c.thrown, Thrown::decoding) << c.reply;
    }
    EXPECT_EQ(operations(from), c.sent) << c.reply;
    EXPECT_TRUE(stagingEmpty()) << c.reply;
  }
  clearStandIns();

  // A restore without base or clips gives an empty stage.
  standIn("restore_stage", R"({"value":{}})");
  const Installation empty = begin(catalog);
  EXPECT_FALSE(empty.baseCatalog);
  EXPECT_TRUE(empty.clips.empty());
  EXPECT_EQ(empty.reserved, 65536);
  clearStandIns();
  finish(repository_.finish(empty));
  expectAllReturned();
}

TEST_F(CompanionResourceRepositoryTest, CachedHandsOutOnlyWhatItCanAndGivesBackTheRest) {
  EXPECT_FALSE(finish(repository_.cached(kWorldAccount, kWorldPet, "production")))
      << "nothing installed";
  Installation installation;
  const std::string installed = installFirstLoop(installation);
  finish(repository_.finish(installation));

  const auto real = finish(repository_.cached(kWorldAccount, kWorldPet, "production"));
  ASSERT_TRUE(real);
  EXPECT_EQ(real->catalog, installed);
  EXPECT_EQ(real->videos, std::vector<std::string>{installation.clips[0].videoId});
  EXPECT_EQ(real->grant.revision, installation.catalog.state.revision);
  EXPECT_TRUE(real->grant.hasCurrentMetadata(installation.catalog.state));
  finish(repository_.unpin(real->catalog));

  const std::string grant = real->grant.encode().dump();
  enum class Outcome { none, cached, decodingError };
  struct Case {
    std::string reply;
    Outcome outcome;
    bool unpinned;  // the repository gave the hold back
    std::vector<std::string> videos;
  };
  const Case cases[] = {
      {R"({"value":{"catalog":7,"grant":)" + grant + "}}", Outcome::none, false, {}},
      {R"({"value":{"catalog":"c1"}})", Outcome::none, true, {}},
      {R"({"value":{"catalog":"c2","grant":{"account_id":1}}})", Outcome::decodingError, true, {}},
      {R"({"value":{"catalog":"c3","grant":null}})", Outcome::decodingError, true, {}},
      {R"({"value":{"catalog":"c4","grant":)" + grant + "}}", Outcome::cached, false, {}},
      {R"({"value":{"catalog":"c5","videos":["a",1],"grant":)" + grant + "}}",
       Outcome::cached,
       false,
       {}},
      {R"({"value":{"catalog":"c6","videos":["a","b"],"grant":)" + grant + "}}",
       Outcome::cached,
       false,
       {"a", "b"}},
  };
  for (const Case& c : cases) {
    standIn("cached", c.reply);
    const size_t from = exchanges().size();
    std::optional<CompanionResourceRepository::Cached> cached;
    try {
      cached = finish(repository_.cached(kWorldAccount, kWorldPet, "production"));
      EXPECT_EQ(c.outcome, cached ? Outcome::cached : Outcome::none) << c.reply;
    } catch (const platform::json::DecodingError&) {
      EXPECT_EQ(c.outcome, Outcome::decodingError) << c.reply;
    }
    const auto sent = operations(from);
    EXPECT_EQ(sent.size() > 1 && sent[1] == "unpin", c.unpinned) << c.reply;
    if (cached) {
      EXPECT_EQ(cached->videos, c.videos) << c.reply;
      EXPECT_EQ(cached->grant, real->grant);
      finish(repository_.unpin(cached->catalog));
    }
  }
  clearStandIns();
  finish(repository_.unpin(installed));
  expectAllReturned();
}

TEST_F(CompanionResourceRepositoryTest, InstallStartsInALoopClipAndSendsOnlyWhatItHas) {
  const RemoteCompanionCatalog catalog = catalogOf();
  const std::string loop = firstLoop(catalog);
  const std::string transition = firstTransition(catalog);
  Installation stage = receive(receive(begin(catalog), transition), loop);

  // A transition's id, an unknown id: refused, nothing sent.
  for (const std::string& initial : {transition, std::string("no-such-clip")}) {
    const size_t from = exchanges().size();
    EXPECT_EQ(apiErrorOf(repository_.install(stage, initial)), APIError::Kind::invalidResponse);
    EXPECT_EQ(exchanges().size(), from) << initial;
  }

  // A later loop clip with the same id as a transition is the one taken.
  Installation twin = stage;
  twin.clips[1].videoId = transition;
  standIn("install", R"({"value":{"catalog":"stood-in"}})");
  EXPECT_EQ(finish(repository_.install(twin, transition)), "stood-in");
  EXPECT_EQ(exchanges().back().request.at("catalog").at("initialPose"), twin.clips[1].startPose);
  finish(repository_.unpin("stood-in"));
  standIn("install", R"({"value":{}})");
  EXPECT_EQ(apiErrorOf(repository_.install(stage, loop)), APIError::Kind::invalidResponse);
  clearStandIns();

  const std::string installed = finish(repository_.install(stage, loop));
  const Json manifest = exchanges().back().request.at("catalog");
  EXPECT_EQ(manifest.size(), 6u);
  EXPECT_EQ(manifest.at("clips").size(), 2u);
  EXPECT_EQ(manifest.at("figureId"), catalog.state.figure_id);
  finish(repository_.finish(stage));
  finish(repository_.unpin(installed));
  expectAllReturned();
}

TEST_F(CompanionResourceRepositoryTest, ACancelledReceiveLeavesTheStageAsItWas) {
  const RemoteCompanionCatalog catalog = catalogOf();
  const std::string loop = firstLoop(catalog);
  const Installation stage = begin(catalog);
  CancellationToken token;
  files_.afterWrite = [&] { token.cancel(); };

  EXPECT_THROW(receive(stage, loop, token), CancellationError);
  files_.afterWrite = nullptr;
  const auto all = exchanges();
  ASSERT_EQ(all.back().operation, "reserve");
  EXPECT_EQ(all.back().request.at("bytes"), stage.reserved) << "the previous figure again";
  EXPECT_TRUE(fs::is_empty(stage.path)) << "no partial clip folder";

  // The stage still works from the installation passed in.
  const Installation received = receive(stage, loop);
  const std::string installed = finish(repository_.install(received, loop));
  finish(repository_.finish(received));
  finish(repository_.unpin(installed));
  expectAllReturned();
}

TEST_F(CompanionResourceRepositoryTest, AClipFolderThatStaysMakesTheStageUnusableUntilFinish) {
  const RemoteCompanionCatalog catalog = catalogOf();
  const std::string loop = firstLoop(catalog);
  const std::string transition = firstTransition(catalog);
  const Installation stage = receive(begin(catalog), loop);
  CancellationToken token;
  files_.afterWrite = [&] { token.cancel(); };
  files_.failRemoval = true;
  const size_t failing = exchanges().size();
  EXPECT_THROW(receive(stage, transition, token), CancellationError);
  files_.afterWrite = nullptr;
  files_.failRemoval = false;
  EXPECT_EQ(operations(failing), (std::vector<std::string>{"validate_clip", "reserve"}))
      << "the grown reservation stays";

  const size_t from = exchanges().size();
  const size_t requests = requestCount();
  EXPECT_EQ(apiErrorOf(repository_.receive(resourceOf(transition), stage, {})),
            APIError::Kind::invalidResponse);
  EXPECT_EQ(apiErrorOf(repository_.install(stage, loop)), APIError::Kind::invalidResponse);
  EXPECT_EQ(exchanges().size(), from);
  EXPECT_EQ(fetchesSince(requests), 0u);

  // A finish whose release fails still ends the unusable state: the stage,
  // still reserved, takes clips again.
  standIn("release_stage", R"({"error":"Disk full"})");
  finish(repository_.finish(stage));
  clearStandIns();
  EXPECT_TRUE(fs::exists(stage.path));
  Installation usable = stage;
  fs::remove_all(stage.path /
                 resource_repository::clipFolderName(transition, *resourceOf(transition).variant_id,
                                                     *resourceOf(transition).source_revision));
  usable = receive(usable, transition);
  EXPECT_EQ(usable.clips.size(), 2u);
  finish(repository_.finish(usable));
  expectAllReturned();
}

TEST_F(CompanionResourceRepositoryTest, OperationsThatIgnoreFailuresReturnAfterClose) {
  Installation installation;
  const std::string installed = installFirstLoop(installation);
  finish(repository_.finish(installation));
  finish(repository_.unpin(installed));
  expectAllReturned();

  finish(repository_.close());
  finish(repository_.unpin(installed));
  finish(repository_.forget(kWorldAccount));
  finish(repository_.forgetCharacter(kWorldPet, kWorldAccount));
  finish(repository_.finish(installation));
  EXPECT_THROW(finish(repository_.libraryToken()), CancellationError);
  EXPECT_THROW(finish(repository_.cached(kWorldAccount, kWorldPet, "production")),
               CancellationError);
}

TEST_F(CompanionResourceRepositoryTest, ForgettingAPetDropsItsCachedContent) {
  Installation installation;
  const std::string installed = installFirstLoop(installation);
  finish(repository_.finish(installation));
  finish(repository_.unpin(installed));
  finish(repository_.forgetCharacter(kWorldPet, kWorldAccount));
  EXPECT_FALSE(finish(repository_.cached(kWorldAccount, kWorldPet, "production")));
  EXPECT_EQ(operations().back(), "cached");

  const Installation again = receive(begin(catalogOf()), firstLoop(catalogOf()));
  const std::string reinstalled = finish(repository_.install(again, firstLoop(catalogOf())));
  finish(repository_.finish(again));
  finish(repository_.unpin(reinstalled));
  finish(repository_.forget(kWorldAccount));
  EXPECT_FALSE(finish(repository_.cached(kWorldAccount, kWorldPet, "production")));
  expectAllReturned();
}

// The child's side of the crash test: receives a clip into a library whose
// root, service and CA the parent passes in the environment, and is killed
// while the file trickles in.
TEST(CompanionResourceRepositoryCrash, ReceiveInAChild) {
  const char* root = std::getenv("KELBO_CRASH_ROOT");
  if (root == nullptr) GTEST_SKIP() << "run by the crash test";
  const auto catalog =
      platform::json::decodeText<RemoteCompanionCatalog>(std::getenv("KELBO_CRASH_CATALOG"));
  const auto resource = platform::json::decode<RemoteCompanionResource>(
      Json::parse(std::getenv("KELBO_CRASH_RESOURCE")));
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setCaCertificates(QSslCertificate::fromPath(std::getenv("KELBO_CRASH_CA")));
  CompanionFileDownloader downloader(tls);
  ContentLibrary library(root);
  CompanionResourceRepository repository(library, downloader);
  const auto stage = finish(repository.begin(kWorldAccount, catalog));
  finish(repository.receive(resource, stage, {}));
  FAIL() << "the parent kills the child first";
}

TEST_F(CompanionResourceRepositoryTest, AStageLeftByAKilledProcessIsGoneAtTheNextOpen) {
  const RemoteCompanionCatalog catalog = catalogOf();
  const std::string loop = firstLoop(catalog);
  const RemoteCompanionResource resource = resourceOf(loop);
  const std::string videoPath = resource.video_url->substr(service_->origin().size());
  local_service::Step slow = local_service::Step::pass();
  slow.trickle = 200ms;
  slow.chunkSize = 1024;
  service_->script(videoPath, slow);
  const size_t videoRequests = [&] {
    size_t count = 0;
    for (const auto& request : service_->requests()) count += request.path == videoPath;
    return count;
  }();

  const std::string filter = "--gtest_filter=CompanionResourceRepositoryCrash.ReceiveInAChild";
  std::vector<std::string> environment = {
      "KELBO_CRASH_ROOT=" + root_.string(), "KELBO_CRASH_CATALOG=" + catalog.encode().dump(),
      "KELBO_CRASH_RESOURCE=" + Json({{"video_id", resource.video_id},
                                      {"variant_id", *resource.variant_id},
                                      {"source_revision", *resource.source_revision},
                                      {"status", "ready"},
                                      {"manifest_url", *resource.manifest_url},
                                      {"video_url", *resource.video_url},
                                      {"poster_url", *resource.poster_url}})
                                    .dump(),
      "KELBO_CRASH_CA=" + service_->caPath().string(), "QT_QPA_PLATFORM=offscreen"};
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (!std::string_view(*variable).starts_with("KELBO_CRASH_")) environment.push_back(*variable);
  }
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  char* argv[] = {self.data(), const_cast<char*>(filter.c_str()), nullptr};
  // The child's own report would only confuse this one's.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, self.c_str(), &quiet, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&quiet);
  ASSERT_EQ(spawned, 0);
  const bool started = service_->waitForRequests(videoRequests + 1, videoPath, 60s);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(started) << "the child never fetched the video";
  EXPECT_TRUE(WIFSIGNALED(status));
  service_->clearScript();
  EXPECT_FALSE(stagingEmpty()) << "the child's stage is left behind";

  // Reopened: the stale stage is gone, and the flow works again.
  finish(repository_.libraryToken());
  EXPECT_TRUE(stagingEmpty());
  const Installation received = receive(begin(catalog), loop);
  const std::string installed = finish(repository_.install(received, loop));
  finish(repository_.finish(received));
  finish(repository_.unpin(installed));
  expectAllReturned();
}

}  // namespace
}  // namespace content
