#include "content/companion_resource_repository.h"

#include <QByteArrayView>
#include <QUrl>

#include <exception>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "content/clip_staging_names.h"
#include "content/companion_resource_manifest.h"
#include "engine-bridge-core/api_error.h"
#include "engine-bridge/storage_refusal.h"
#include "platform/async-core/utility_pool.h"
#include "platform/async/run_on.h"
#include "platform/json/encoding.h"

namespace content {

using engine_bridge::APIError;
using platform::async::CancellationToken;
using platform::async::runOn;
using platform::async::utilityPool;
using platform::json::Dictionary;
using platform::json::Json;
using resource_repository::catalogManifest;
using resource_repository::clipFolderName;
using resource_repository::cutoutVariant;
using resource_repository::sha256Hex;

namespace {

// A clip's folder takes a block of its own on most volumes.
constexpr uint64_t kFolderBytes = 4096;
// What the library's records of one clip take at most: its entries in the
// catalog files of the installs and its rows in the index.
constexpr uint64_t kRecordBytes = 8192;

[[noreturn]] void invalidResponse() { throw APIError(APIError::Kind::invalidResponse); }

std::optional<std::string> stringAt(const Dictionary& reply, const std::string& key) {
  const auto found = reply.find(key);
  if (found == reply.end() || !found->second.is_string()) return std::nullopt;
  return found->second.get<std::string>();
}

std::vector<std::string> stringsAt(const Dictionary& reply, const std::string& key) {
  const auto found = reply.find(key);
  if (found == reply.end() || !found->second.is_array()) return {};
  std::vector<std::string> strings;
  for (const Json& element : found->second) {
    if (!element.is_string()) return {};
    strings.push_back(element.get<std::string>());
  }
  return strings;
}

// installation.reserved + manifest + every file, or responseTooLarge.
int64_t grownReservation(int64_t reserved, size_t manifestBytes,
                         const std::vector<resource_repository::FileRecord>& files) {
  int64_t total = 0;
  if (__builtin_add_overflow(reserved, manifestBytes, &total)) {
    throw APIError(APIError::Kind::responseTooLarge);
  }
  for (const auto& file : files) {
    if (__builtin_add_overflow(total, file.bytes, &total)) {
      throw APIError(APIError::Kind::responseTooLarge);
    }
  }
  return total;
}

const RemoteCompanionClip& catalogClip(const RemoteCompanionCatalog& catalog,
                                       const std::string& videoId) {
  for (const RemoteCompanionClip& clip : catalog.clips) {
    if (clip.video_id == videoId) return clip;
  }
  invalidResponse();
}

bool isPresent(const std::optional<std::string>& text) { return text && !text->empty(); }

// The writes of staging and installing one clip, each counted apart as the
// volume counts it: the clip's folder in the stage, its manifest and each
// file downloaded into the stage and copied again into the object store by
// the install (the stage goes only after it), and the library's records of
// the clip (its catalog entries and index rows).
void appendFootprint(size_t manifestBytes,
                     const std::vector<CompanionResourceManifest::Download>& downloads,
                     std::vector<uint64_t>& files) {
  files.insert(files.end(), {kFolderBytes, manifestBytes, manifestBytes, kRecordBytes});
  for (const auto& download : downloads) {
    const auto bytes = static_cast<uint64_t>(download.file.bytes);
    files.insert(files.end(), {bytes, bytes});
  }
}

// A write of `wantedBytes` in the library's folder that the volume refused
// fails with the volume's reason, as the library's own calls do.
std::exception_ptr withStorageReason(std::exception_ptr failure, const std::filesystem::path& root,
                                     uint64_t wantedBytes) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::system_error& error) {
    const auto& category = error.code().category();
    if (category != std::generic_category() && category != std::system_category()) return failure;
    if (auto refusal = engine_bridge::writeRefusal(root, error.code().value(), wantedBytes)) {
      return std::make_exception_ptr(*refusal);
    }
  } catch (...) {
  }
  return failure;
}

// The library commands, built outside the coroutines (GCC mis-compiles
// braced JSON literals inside them).
namespace command {

Dictionary cached(int64_t account, int64_t character, std::string environment) {
  return {{"operation", "cached"},
          {"account", account},
          {"character", character},
          {"environment", std::move(environment)}};
}
// The catalog's clips are lent to the grant while it is written, and the
// written catalog is moved in (a braced list would copy it): a catalog may
// hold thousands of clips.
Dictionary grant(int64_t account, RemoteCompanionCatalog& catalog) {
  const RemoteCompanionState& state = catalog.state;
  resource_repository::RemoteGrant grant{resource_repository::RemoteGrant::currentMetadataVersion,
                                         account,
                                         state.character_id,
                                         state.figure_id,
                                         state.content_environment,
                                         state.scene_key,
                                         state.revision,
                                         std::move(catalog.clips),
                                         state.audio_policy};
  Dictionary command{{"operation", "grant"}};
  command["catalog"] = grant.encode();
  catalog.clips = std::move(grant.clips);
  return command;
}
Dictionary reserve(const std::string& stage, int64_t bytes) {
  return {{"operation", "reserve"}, {"id", stage}, {"bytes", bytes}};
}
Dictionary restoreStage(const std::string& stage, const std::string& scope, int64_t account,
                        const std::string& revision) {
  return {{"operation", "restore_stage"},
          {"stage", stage},
          {"scope", scope},
          {"account", account},
          {"revision", revision}};
}
Dictionary releaseStage(std::string stage) {
  return {{"operation", "release_stage"}, {"id", std::move(stage)}};
}
Dictionary validateClip(const resource_repository::InstalledClip& clip,
                        const std::string& manifest) {
  return {{"operation", "validate_clip"}, {"clip", clip.encode()}, {"manifest", manifest}};
}
Dictionary reuse(const resource_repository::FileRecord& record, const std::string& stage) {
  return {{"operation", "reuse"},
          {"hash", record.sha256},
          {"bytes", record.bytes},
          {"stage", stage},
          {"destination", record.path}};
}
Dictionary install(const resource_repository::Installation& installation,
                   const std::string& initialPose) {
  Dictionary command{{"operation", "install"},
                     {"stage", installation.stage},
                     {"scope", installation.scope},
                     {"account", installation.account},
                     {"revision", installation.catalog.state.revision},
                     {"catalog", catalogManifest(installation, initialPose)}};
  if (installation.baseCatalog) command["base"] = *installation.baseCatalog;
  return command;
}
Dictionary unpin(std::string catalog) {
  return {{"operation", "unpin"}, {"catalog", std::move(catalog)}};
}
Dictionary forget(int64_t account) { return {{"operation", "forget"}, {"account", account}}; }
Dictionary forgetCharacter(int64_t character, int64_t account) {
  return {{"operation", "forget_character"}, {"account", account}, {"character", character}};
}

}  // namespace command

}  // namespace

CompanionResourceRepository::CompanionResourceRepository(engine_bridge::ContentLibrary& library,
                                                         FileDownloader& downloader,
                                                         StagingFileSystem& files)
    : library_(library), downloader_(downloader), files_(files) {}

std::optional<std::string> CompanionResourceRepository::url(
    const std::optional<std::string>& text) {
  if (!text || !text->starts_with("https:")) return std::nullopt;
  const QUrl parsed(QString::fromStdString(*text), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.host().isEmpty()) return std::nullopt;
  return text;
}

QCoro::Task<std::shared_ptr<engine_bridge::LibraryToken>>
CompanionResourceRepository::libraryToken() {
  co_return co_await library_.open();
}

QCoro::Task<void> CompanionResourceRepository::close() {
  downloader_.close();
  co_await library_.close();
}

QCoro::Task<std::optional<CompanionResourceProvider::Cached>> CompanionResourceRepository::cached(
    int64_t account, int64_t character, std::string environment) {
  const Dictionary reply =
      co_await library_.call(command::cached(account, character, std::move(environment)));
  const std::optional<std::string> catalog = stringAt(reply, "catalog");
  if (!catalog) co_return std::nullopt;
  // From here the library holds the catalog for us: an answer that cannot
  // be handed out gives the hold back.
  const auto grant = reply.find("grant");
  if (grant == reply.end()) {
    co_await unpin(*catalog);
    co_return std::nullopt;
  }
  std::exception_ptr failure;
  try {
    co_return Cached{platform::json::decode<RemoteGrant>(grant->second, "grant"), *catalog,
                     stringsAt(reply, "videos")};
  } catch (...) {
    failure = std::current_exception();
  }
  co_await unpin(*catalog);
  std::rethrow_exception(failure);
}

QCoro::Task<CompanionResourceProvider::Installation> CompanionResourceRepository::begin(
    int64_t account, RemoteCompanionCatalog catalog) {
  const RemoteCompanionState& state = catalog.state;
  const Dictionary granted = co_await library_.call(command::grant(account, catalog));
  const std::optional<std::string> scope = stringAt(granted, "scope");
  if (!scope) invalidResponse();

  const std::string stage = resource_repository::newStageId();
  const Dictionary reserved =
      co_await library_.call(command::reserve(stage, Installation::kInitialReservation),
                             Installation::kInitialReservation);
  const std::optional<std::string> path = stringAt(reserved, "path");
  if (!path) {
    // The library reserved the stage all the same.
    co_await releaseStage(stage);
    invalidResponse();
  }

  Dictionary restored;
  std::exception_ptr failure;
  try {
    restored =
        co_await library_.call(command::restoreStage(stage, *scope, account, state.revision));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await releaseStage(stage);
    std::rethrow_exception(failure);
  }

  const std::optional<std::string> base = stringAt(restored, "base");
  std::vector<InstalledClip> clips;
  try {
    const auto carried = restored.find("clips");
    if (carried != restored.end()) {
      clips = platform::json::decode<std::vector<InstalledClip>>(carried->second, "clips");
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (base) co_await unpin(*base);
    co_await releaseStage(stage);
    std::rethrow_exception(failure);
  }
  co_return Installation{stage,
                         std::filesystem::path(*path),
                         *scope,
                         account,
                         std::move(catalog),
                         base,
                         std::move(clips),
                         Installation::kInitialReservation};
}

QCoro::Task<CompanionResourceProvider::Installation> CompanionResourceRepository::receive(
    RemoteCompanionResource resource, Installation installation, CancellationToken token) {
  if (unusableStages_.contains(installation.stage)) invalidResponse();
  const RemoteCompanionClip& source = catalogClip(installation.catalog, resource.video_id);
  if (resource.status != "ready") invalidResponse();
  if (!isPresent(resource.variant_id) || !isPresent(resource.source_revision)) invalidResponse();
  const std::optional<std::string> manifestURL = url(resource.manifest_url);
  if (!manifestURL) invalidResponse();
  const std::optional<std::string> videoURL = url(resource.video_url);
  if (!videoURL) invalidResponse();
  const std::optional<std::string> posterURL = url(resource.poster_url);
  if (!posterURL) invalidResponse();

  const std::string variant = cutoutVariant(*resource.variant_id, *resource.source_revision);
  for (const InstalledClip& staged : installation.clips) {
    if (staged.videoId != resource.video_id) continue;
    if (staged.cutoutVariantId == variant) co_return installation;
    invalidResponse();
  }

  const ClipManifest fetched = co_await fetchManifest(*manifestURL, *videoURL, *posterURL, token);
  const std::string& manifest = fetched.text;
  const CompanionResourceManifest& parsed = fetched.parsed;
  const std::vector<CompanionResourceManifest::Download>& downloads = fetched.downloads;

  const std::string folder =
      clipFolderName(resource.video_id, *resource.variant_id, *resource.source_revision);
  std::vector<FileRecord> records;
  std::vector<std::string> urls;
  for (const auto& download : downloads) {
    records.push_back({folder + "/" + download.name, download.file.bytes, download.file.sha256});
    urls.push_back(download.url);
  }
  const InstalledClip clip{resource.video_id,
                           variant,
                           source.start_pose,
                           source.end_pose,
                           source.kind,
                           source.base_weight,
                           source.max_consecutive_plays,
                           source.sound,
                           folder + "/" + parsed.localManifestName(),
                           sha256Hex(manifest),
                           std::move(records)};
  if (!QByteArrayView(manifest).isValidUtf8()) invalidResponse();
  co_await library_.call(command::validateClip(clip, manifest));

  const int64_t reservation = grownReservation(installation.reserved, manifest.size(), clip.files);
  // A refusal asks for room for the whole stage: what it holds goes with it
  // when the flow ends, and the next flow fetches it again.
  const auto wanted = static_cast<uint64_t>(reservation);
  co_await library_.call(command::reserve(installation.stage, reservation), wanted);

  std::exception_ptr failure;
  try {
    co_await place(installation, clip, manifest, urls, token);
  } catch (...) {
    failure = withStorageReason(std::current_exception(), library_.root(), wanted);
  }
  if (failure) {
    co_await cleanUp(installation, folder);
    std::rethrow_exception(failure);
  }
  installation.clips.push_back(clip);
  installation.reserved = reservation;
  co_return installation;
}

QCoro::Task<CompanionResourceRepository::ClipManifest> CompanionResourceRepository::fetchManifest(
    std::string manifestURL, std::string videoURL, std::string posterURL, CancellationToken token) {
  ClipManifest manifest;
  manifest.text = co_await downloader_.manifest(manifestURL, token);
  if (manifest.text.size() > kMaxManifestBytes) throw APIError(APIError::Kind::responseTooLarge);
  manifest.parsed = platform::json::decodeText<CompanionResourceManifest>(manifest.text);
  manifest.downloads = manifest.parsed.downloads(manifestURL, videoURL, posterURL);
  co_return manifest;
}

QCoro::Task<uint64_t> CompanionResourceRepository::neededBytes(
    std::vector<RemoteCompanionResource> resources, CancellationToken token) {
  std::vector<uint64_t> files;
  for (const RemoteCompanionResource& resource : resources) {
    token.throwIfCancelled();
    const std::optional<std::string> manifestURL = url(resource.manifest_url);
    const std::optional<std::string> videoURL = url(resource.video_url);
    const std::optional<std::string> posterURL = url(resource.poster_url);
    if (resource.status != "ready" || !manifestURL || !videoURL || !posterURL) continue;
    std::optional<ClipManifest> fetched;
    try {
      fetched = co_await fetchManifest(*manifestURL, *videoURL, *posterURL, token);
    } catch (const platform::async::CancellationError&) {
      throw;
    } catch (...) {
      continue;
    }
    appendFootprint(fetched->text.size(), fetched->downloads, files);
  }
  co_return engine_bridge::volumeFootprint(library_.root(), files);
}

QCoro::Task<void> CompanionResourceRepository::place(const Installation& installation,
                                                     const InstalledClip& clip,
                                                     const std::string& manifest,
                                                     const std::vector<std::string>& urls,
                                                     const CancellationToken& token) {
  // Paths are made outside the awaited expressions: GCC frees temporaries
  // of a co_await's operands twice.
  const std::filesystem::path manifestFile = installation.path / clip.manifest;
  auto write = [&files = files_, &manifestFile, &manifest] {
    files.makeFolders(manifestFile.parent_path());
    files.writeAtomically(manifestFile, manifest);
  };
  co_await runOn(utilityPool(), std::move(write));
  for (size_t i = 0; i < clip.files.size(); ++i) {
    const FileRecord& record = clip.files[i];
    token.throwIfCancelled();
    const Dictionary reused = co_await library_.call(command::reuse(record, installation.stage));
    const auto answer = reused.find("reused");
    if (answer != reused.end() && answer->second.is_boolean() && answer->second.get<bool>()) {
      continue;
    }
    std::filesystem::path destination = installation.path / record.path;
    co_await downloader_.fetch(urls[i], std::move(destination), record.bytes, record.sha256, token);
  }
  token.throwIfCancelled();
}

QCoro::Task<void> CompanionResourceRepository::cleanUp(const Installation& installation,
                                                       const std::string& clipFolder) {
  const std::filesystem::path folder = installation.path / clipFolder;
  auto remove = [&files = files_, &folder] { files.removeFolder(folder); };
  try {
    co_await runOn(utilityPool(), std::move(remove));
  } catch (...) {
    // The stage holds part of a clip that nothing describes.
    unusableStages_.insert(installation.stage);
    co_return;
  }
  co_await sendIgnoringFailure(command::reserve(installation.stage, installation.reserved));
}

QCoro::Task<std::string> CompanionResourceRepository::install(Installation installation,
                                                              std::string initialVideo) {
  if (unusableStages_.contains(installation.stage)) invalidResponse();
  const InstalledClip* initial = nullptr;
  for (const InstalledClip& clip : installation.clips) {
    if (clip.videoId == initialVideo && clip.kind == "loop") {
      initial = &clip;
      break;
    }
  }
  if (initial == nullptr) invalidResponse();
  // The library counts the staged files as needing room again.
  const Dictionary reply =
      co_await library_.call(command::install(installation, initial->startPose),
                             static_cast<uint64_t>(installation.reserved));
  const std::optional<std::string> catalog = stringAt(reply, "catalog");
  if (!catalog) invalidResponse();
  co_return *catalog;
}

QCoro::Task<void> CompanionResourceRepository::finish(Installation installation) {
  co_await releaseStage(installation.stage);
  unusableStages_.erase(installation.stage);
  if (installation.baseCatalog) co_await unpin(*installation.baseCatalog);
}

QCoro::Task<void> CompanionResourceRepository::unpin(std::string catalog) {
  co_await sendIgnoringFailure(command::unpin(std::move(catalog)));
}

QCoro::Task<void> CompanionResourceRepository::forgetCharacter(int64_t character, int64_t account) {
  co_await sendIgnoringFailure(command::forgetCharacter(character, account));
}

QCoro::Task<void> CompanionResourceRepository::forget(int64_t account) {
  co_await sendIgnoringFailure(command::forget(account));
}

QCoro::Task<void> CompanionResourceRepository::releaseStage(std::string stage) {
  co_await sendIgnoringFailure(command::releaseStage(std::move(stage)));
}

QCoro::Task<void> CompanionResourceRepository::sendIgnoringFailure(Dictionary command) {
  try {
    co_await library_.call(std::move(command));
  } catch (...) {
    // Nothing waits on the answer; the library stays as it was.
  }
}

}  // namespace content
