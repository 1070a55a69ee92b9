#include "preparation/preparation_flow.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "content/companion_content_api.h"
#include "engine-bridge-core/api_error.h"
#include "platform/async/sleep.h"
#include "platform/json/encoding.h"

namespace preparation {

using content::RemoteCompanionCatalog;
using content::RemoteCompanionResource;
using engine_bridge::APIError;
using platform::async::CancellationError;
using platform::async::CancellationToken;
using platform::json::Json;
using Cached = content::CompanionResourceProvider::Cached;
using Installation = content::CompanionResourceProvider::Installation;
using Phase = RemoteCompanionSession::Phase;

namespace {

// The planner refuses larger pages.
constexpr size_t kPageClips = 256;
// A processing resource that names no poll interval is asked again after
// this many milliseconds at the earliest.
constexpr int64_t kDefaultPollAfterMS = 3000;

// The planner's replies and state are read leniently: anything but an
// array of strings is none.
std::vector<std::string> videosAt(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  if (found == object.end() || !found->is_array()) return {};
  std::vector<std::string> videos;
  for (const Json& video : *found) {
    if (!video.is_string()) return {};
    videos.push_back(video.get<std::string>());
  }
  return videos;
}

std::vector<std::string> prepareOrder(const Json& reply) { return videosAt(reply, "prepare"); }

std::optional<std::string> safeStart(const Json& reply) {
  const auto found = reply.find("safe_start");
  if (found == reply.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

bool isCancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::optional<engine_bridge::StorageRefusal> storageRefusalOf(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const engine_bridge::StorageRefusal& refusal) {
    return refusal;
  } catch (...) {
    return std::nullopt;
  }
}

[[noreturn]] void refuse() { throw APIError(APIError::Kind::invalidResponse); }

// One run of the flow; it lives in the frame of the task that runs it.
class Flow {
 public:
  Flow(PreparationServices services, QPointer<RemoteCompanionSession> session,
       RemoteCompanionSession::Launch launch, CancellationToken token)
      : services_(std::move(services)),
        session_(std::move(session)),
        launch_(std::move(launch)),
        token_(std::move(token)),
        character_(launch_.state.character_id) {}

  QCoro::Task<void> run() {
    if (!session_) co_return;
    presentedCatalog_ = session_->activeCatalog;
    std::exception_ptr error;
    try {
      if (!co_await presentCached()) {
        co_await feedCatalog();
        co_await openStage();
        co_await presentBase();
        co_await preparePasses();
      }
    } catch (...) {
      error = std::current_exception();
    }
    std::optional<engine_bridge::StorageRefusal> refusal = storageRefusalOf(error);
    if (refusal && refusal->kind() == engine_bridge::StorageRefusal::Kind::space && isCurrent()) {
      refusal = co_await wholePetRefusal(std::move(*refusal));
    }
    if (isCurrent() && (!error || !isCancellation(error))) session_->setStorageRefusal(refusal);
    if (error) handleFailure(error);
    co_await close();
  }

 private:
  // Cached content: looks it up, presents it when it describes the state,
  // and decides whether the catalog must be fed to the planner. True when
  // the flow ends here.
  QCoro::Task<bool> presentCached() {
    const auto resources = services_.resources;
    const std::string environment = session().environment;
    cached_ = co_await resources->cached(session().account, character_, environment);
    if (!cached_) co_return false;
    pinnedCatalog_ = cached_->catalog;
    if (!grantMatches(cached_->grant)) {
      co_await unpinCached();
      co_return false;
    }
    installedVideos_.insert(cached_->videos.begin(), cached_->videos.end());
    if (session().activeCatalog != cached_->catalog) co_await activate(cached_->catalog);
    requireCurrent();
    RemoteCompanionSession& owner = *session_;
    owner.activeCatalog = cached_->catalog;
    owner.activeTarget = RemoteCompanionSession::targetKey(launch_.state);
    const bool metadataCurrent = cached_->grant.hasCurrentMetadata(launch_.state);
    if (metadataCurrent) flowCatalog_ = RemoteCompanionCatalog{launch_.state, cached_->grant.clips};
    refreshing_ = !metadataCurrent;
    markPresented(owner);
    if (owner.suspended || owner.systemSuspended || !owner.online) {
      co_await unpinCached();
      co_return true;
    }
    const std::string clips = platform::json::encode(cached_->grant.clips).dump();
    const bool complete = co_await services_.engine->cacheComplete(clips, cached_->videos);
    requireCurrent();
    const bool upToDate = complete && metadataCurrent;
    if (!upToDate) presentedCatalog_ = cached_->catalog;
    co_await unpinCached();
    co_return upToDate;
  }

  bool grantMatches(const content::resource_repository::RemoteGrant& grant) {
    const auto& state = launch_.state;
    return grant.account_id == session().account && grant.character_id == character_ &&
           grant.figure_id == state.figure_id &&
           grant.content_environment == state.content_environment &&
           grant.revision == state.revision && grant.scene_key == state.scene_key;
  }

  QCoro::Task<void> unpinCached() {
    const auto resources = services_.resources;
    co_await resources->unpin(cached_->catalog);
    pinnedCatalog_.reset();
  }

  // The target and the whole catalog, page by page, to a planner state
  // that starts empty.
  QCoro::Task<void> feedCatalog() {
    if (!flowCatalog_) {
      const auto api = services_.api;
      flowCatalog_ = co_await api->catalog(character_, launch_.state.revision, token_);
    }
    requireCurrent();
    const auto& state = launch_.state;
    identity_ = {
        {"account_id", session_->account}, {"character_id", character_},
        {"figure_id", state.figure_id},    {"content_environment", state.content_environment},
        {"scene_key", state.scene_key},    {"revision", state.revision}};
    session_->engineData.reset();
    co_await reduce(event("target"));
    const auto& clips = flowCatalog_->clips;
    for (size_t offset = 0; offset < std::max<size_t>(clips.size(), 1); offset += kPageClips) {
      const size_t end = std::min(offset + kPageClips, clips.size());
      Json page = event("page");
      page["offset"] = offset;
      page["next_offset"] = end;
      page["has_more"] = end < clips.size();
      page["clips"] = Json::array();
      for (size_t index = offset; index < end; ++index) {
        page["clips"].push_back(platform::json::encode(clips[index]));
      }
      co_await reduce(std::move(page));
    }
  }

  // Opens the stage and tells the planner which clips it already holds.
  QCoro::Task<void> openStage() {
    const auto resources = services_.resources;
    installation_ = co_await resources->begin(session().account, *flowCatalog_);
    for (const auto& clip : installation_->clips) installedVideos_.insert(clip.videoId);
    Json resume = event("resume");
    resume["ready"] = Json::array();
    for (const auto& clip : installation_->clips) resume["ready"].push_back(clip.videoId);
    lastReply_ = co_await reduce(std::move(resume));
  }

  // A reopened stage's base catalog is shown before anything is prepared.
  QCoro::Task<void> presentBase() {
    if (!installation_->baseCatalog || presentedCatalog_ == installation_->baseCatalog) co_return;
    const std::string base = *installation_->baseCatalog;
    co_await activate(base);
    requireCurrent();
    session_->activeCatalog = base;
    session_->activeTarget = RemoteCompanionSession::targetKey(launch_.state);
    lastReply_ = co_await reduce(event("presented"));
    markPresented(session());
    presentedCatalog_ = base;
  }

  // Passes until the planner asks for nothing more: prepare request, each
  // resource in turn, install and present, wait while the server works.
  QCoro::Task<void> preparePasses() {
    auto& clock = *services_.clock;
    const platform::async::Duration flowStart = clock.now();
    size_t installedCount = installation_->clips.size();
    int64_t attempt = 0;
    for (auto order = prepareOrder(lastReply_); !order.empty(); order = prepareOrder(lastReply_)) {
      token_.throwIfCancelled();
      const RemoteCompanionSession& owner = session();
      if (!isCurrent() || !owner.online || owner.suspended || owner.systemSuspended) {
        throw CancellationError();
      }
      const auto api = services_.api;
      const auto resources =
          co_await api->prepare(character_, launch_.state.revision, std::move(order), token_);
      int64_t minimumDelay = 0;
      bool processing = false;
      for (const RemoteCompanionResource& resource : resources) {
        token_.throwIfCancelled();
        requireCurrent();
        if (resource.status == "ready") {
          ready_[resource.video_id] = resource;
          co_await receiveClip(resource);
        } else if (resource.status == "failed") {
          lastReply_ = co_await reduce(clipEvent("failed", resource.video_id));
        } else if (resource.status == "processing") {
          minimumDelay =
              std::max(minimumDelay, resource.poll_after_ms.value_or(kDefaultPollAfterMS));
          processing = true;
        } else {
          refuse();
        }
      }
      const auto next = prepareOrder(lastReply_);
      const auto start = safeStart(lastReply_);
      if (start && installation_->clips.size() > installedCount &&
          (installedCount == 0 || next.empty())) {
        installedCount = co_await installAndPresent(*start);
      }
      if (processing && !next.empty()) {
        co_await wait(flowStart, attempt, minimumDelay);
        ++attempt;
      } else {
        attempt = 0;
      }
    }
    // The planner wants nothing and the flow has nothing to show.
    if (installedCount == 0) refuse();
  }

  // A ready clip is staged and announced; when either fails for any reason
  // but cancellation or storage, the planner is told the clip failed instead
  // and the pass goes on. The clip is not at fault when the volume has no
  // room for it: the flow ends with the reason, and a later one fetches it.
  QCoro::Task<void> receiveClip(const RemoteCompanionResource& resource) {
    const auto resources = services_.resources;
    bool failed = false;
    try {
      installation_ = co_await resources->receive(resource, *installation_, token_);
      lastReply_ = co_await reduce(clipEvent("ready", resource.video_id));
    } catch (const CancellationError&) {
      throw;
    } catch (const engine_bridge::StorageRefusal&) {
      throw;
    } catch (...) {
      failed = true;
    }
    if (failed) lastReply_ = co_await reduce(clipEvent("failed", resource.video_id));
  }

  // Returns how many clips the presented catalog holds.
  QCoro::Task<size_t> installAndPresent(std::string start) {
    const auto resources = services_.resources;
    const Installation handed = *installation_;
    const std::string catalog = co_await resources->install(handed, std::move(start));
    for (const auto& clip : handed.clips) installedVideos_.insert(clip.videoId);
    // The previous install goes before the new one is shown.
    if (pinnedCatalog_) co_await resources->unpin(*pinnedCatalog_);
    pinnedCatalog_ = catalog;
    requireCurrent();
    if (presentedCatalog_ != catalog) {
      co_await activate(catalog);
      RemoteCompanionSession& owner = session();
      owner.activeCatalog = catalog;
      owner.activeTarget = RemoteCompanionSession::targetKey(launch_.state);
      presentedCatalog_ = catalog;
    }
    requireCurrent();
    lastReply_ = co_await reduce(event("presented"));
    markPresented(session());
    co_return handed.clips.size();
  }

  QCoro::Task<void> wait(platform::async::Duration flowStart, int64_t attempt,
                         int64_t minimumDelay) {
    using std::chrono::milliseconds;
    auto& clock = *services_.clock;
    const auto elapsed = std::max(platform::async::Duration::zero(), clock.now() - flowStart);
    const auto elapsedMS =
        static_cast<uint64_t>(std::chrono::duration_cast<milliseconds>(elapsed).count());
    const auto engine = services_.engine;
    const auto delays = co_await engine->delays(elapsedMS, attempt, minimumDelay);
    co_await platform::async::sleep(clock, milliseconds(delays.preparation), token_);
  }

  // Decides what an error that ended the flow means for the session, with
  // the session's values as they are now.
  void handleFailure(const std::exception_ptr& error) {
    if (!isCurrent() || isCancellation(error)) return;
    RemoteCompanionSession& owner = *session_;
    if (RemoteCompanionSession::denied(error)) {
      owner.revoke();
      return;
    }
    if (refreshing_ && owner.activeCharacter == character_ &&
        owner.activeTarget == RemoteCompanionSession::targetKey(launch_.state)) {
      owner.setPhase(Phase::active);
      return;
    }
    owner.setPhase(Phase::failed);
    owner.answerCompletion(false);
  }

  // The volume's refusal of everything the pet still needs, so that room
  // made once is enough: the planned clips that are not installed, those in
  // the stage included (the stage goes with this flow and the next one
  // fetches them again), never less than a stage's first reservation, and
  // the growth of the library's index while they install, which pets
  // waiting together share. Asked of the volume once the stage is gone; the
  // refusal as it came when the need cannot be learned.
  QCoro::Task<engine_bridge::StorageRefusal> wholePetRefusal(
      engine_bridge::StorageRefusal refusal) {
    uint64_t clips = 0;
    try {
      clips = co_await remainingBytes();
    } catch (...) {
      co_return refusal;
    }
    co_await releaseStage();
    const uint64_t shared = clips > 0 ? engine_bridge::kLibraryIndexGrowth : 0;
    const uint64_t needed =
        std::max(clips, static_cast<uint64_t>(Installation::kInitialReservation)) + shared;
    auto whole = engine_bridge::volumeRefusal(refusal.folder(), needed, shared);
    if (whole && whole->kind() == engine_bridge::StorageRefusal::Kind::space) co_return *whole;
    co_return refusal;
  }

  // What the clips the planner means to prepare take, less those installed
  // and those that failed: the resources this flow was given ready, the
  // others asked of the server (a clip the server still prepares counts
  // nothing yet).
  QCoro::Task<uint64_t> remainingBytes() {
    if (!session_ || !session_->engineData) refuse();
    const Json plan = Json::parse(*session_->engineData, nullptr, false);
    const std::vector<std::string> planned = videosAt(plan, "planned");
    const std::vector<std::string> failed = videosAt(plan, "failed");
    std::vector<RemoteCompanionResource> resources;
    std::vector<std::string> unknown;
    for (const std::string& video : std::set<std::string>(planned.begin(), planned.end())) {
      if (installedVideos_.contains(video) || std::ranges::count(failed, video) > 0) continue;
      const auto found = ready_.find(video);
      if (found != ready_.end()) {
        resources.push_back(found->second);
      } else {
        unknown.push_back(video);
      }
    }
    const auto api = services_.api;
    constexpr size_t kBatch = content::CompanionContentAPI::kMaxPreparedVideos;
    for (size_t offset = 0; offset < unknown.size(); offset += kBatch) {
      const auto first = unknown.begin() + static_cast<ptrdiff_t>(offset);
      std::vector<std::string> batch(
          first, first + static_cast<ptrdiff_t>(std::min(kBatch, unknown.size() - offset)));
      std::vector<RemoteCompanionResource> answered =
          co_await api->prepare(character_, launch_.state.revision, std::move(batch), token_);
      std::move(answered.begin(), answered.end(), std::back_inserter(resources));
    }
    const auto repository = services_.resources;
    co_return co_await repository->neededBytes(std::move(resources), token_);
  }

  QCoro::Task<void> releaseStage() {
    if (!installation_) co_return;
    const auto resources = services_.resources;
    Installation stage = *std::exchange(installation_, std::nullopt);
    co_await resources->finish(std::move(stage));
  }

  // Releases the stage, then the pin, whatever happened, and frees the
  // session's handle only while it still belongs to this flow.
  QCoro::Task<void> close() {
    const auto resources = services_.resources;
    co_await releaseStage();
    if (pinnedCatalog_) co_await resources->unpin(*pinnedCatalog_);
    if (isCurrent()) session_->endPreparation(launch_.slot);
  }

  bool isCurrent() const {
    return session_ && session_->valid(launch_.generation, character_) &&
           session_->targetVersion == launch_.version && !token_.isCancelled();
  }

  void requireCurrent() const {
    if (!isCurrent()) throw CancellationError();
  }

  RemoteCompanionSession& session() const {
    if (!session_) throw CancellationError();
    return *session_;
  }

  QCoro::Task<void> activate(std::string catalog) {
    const bool shown =
        co_await session().activate(std::move(catalog), launch_.generation, character_, token_);
    if (!shown) refuse();
  }

  QCoro::Task<Json> reduce(Json message) {
    co_return co_await session().reduce(std::move(message), launch_.generation, token_);
  }

  void markPresented(RemoteCompanionSession& owner) const {
    owner.activeCharacter = character_;
    owner.setPhase(Phase::active);
    owner.answerCompletion(true);
  }

  Json event(const char* kind) const { return {{"kind", kind}, {"identity", identity_}}; }

  Json clipEvent(const char* kind, const std::string& video) const {
    Json message = event(kind);
    message["video_id"] = video;
    return message;
  }

  const PreparationServices services_;
  const QPointer<RemoteCompanionSession> session_;
  const RemoteCompanionSession::Launch launch_;
  const CancellationToken token_;
  const int64_t character_;

  std::optional<Cached> cached_;
  // The videos the library holds installed for the state, and the ready
  // resources the server gave: what the pet's need is counted from.
  std::set<std::string> installedVideos_;
  std::map<std::string, RemoteCompanionResource> ready_;
  std::optional<RemoteCompanionCatalog> flowCatalog_;
  std::optional<Installation> installation_;
  std::optional<std::string> pinnedCatalog_;
  std::optional<std::string> presentedCatalog_;
  bool refreshing_ = false;
  Json identity_;
  Json lastReply_ = Json::object();
};

QCoro::Task<void> runFlow(PreparationServices services, QPointer<RemoteCompanionSession> session,
                          RemoteCompanionSession::Launch launch, CancellationToken token) {
  Flow flow(std::move(services), std::move(session), std::move(launch), std::move(token));
  co_await flow.run();
}

}  // namespace

RemoteCompanionSession::Flow preparationFlow(PreparationServices services) {
  return [services = std::move(services)](QPointer<RemoteCompanionSession> session,
                                          RemoteCompanionSession::Launch launch,
                                          CancellationToken token) {
    return runFlow(services, std::move(session), std::move(launch), std::move(token));
  };
}

}  // namespace preparation
