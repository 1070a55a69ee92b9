/*
 * Each public method checks its arguments, builds a POST endpoint, sends it under a permit and
 * compares the decoded reply with what was asked. The reply structs only decode the envelope; the
 * rules about its contents are kept by the methods and by checkPage. catalog repeats this for
 * every page and carries the offset, the ids seen and the first page's state from one to the next.
 */
#include "content/companion_content_api.h"

#include <set>
#include <utility>

#include "engine-bridge-core/api_error.h"
#include "platform/json/encoding.h"

namespace content {

namespace {

using account::APIEndpoint;
using account::Method;
using engine_bridge::APIError;
using platform::async::CancellationToken;
using platform::json::Decoder;
using platform::json::Json;

constexpr const char* kStatePath = "/api/v1/desktop/companion/state/get";
constexpr const char* kCatalogPath = "/api/v1/desktop/companion/catalog/get";
constexpr const char* kPreparePath = "/api/v1/desktop/companion/resources/prepare";

struct StateResponse {
  RemoteCompanionState state;

  static StateResponse decode(const Decoder& in) {
    return {in.required<RemoteCompanionState>("state")};
  }
};

struct CatalogResponse {
  RemoteCompanionState state;
  std::vector<RemoteCompanionClip> clips;
  int64_t next_offset = 0;
  bool has_more = false;

  static CatalogResponse decode(const Decoder& in) {
    return {in.required<RemoteCompanionState>("state"),
            in.required<std::vector<RemoteCompanionClip>>("clips"),
            in.required<int64_t>("next_offset"), in.required<bool>("has_more")};
  }
};

struct PrepareResponse {
  std::string revision;
  std::vector<RemoteCompanionResource> resources;

  static PrepareResponse decode(const Decoder& in) {
    return {in.required<std::string>("revision"),
            in.required<std::vector<RemoteCompanionResource>>("resources")};
  }
};

[[noreturn]] void fail(APIError::Kind kind) { throw APIError(kind); }

template <typename Reply>
APIEndpoint<Reply> endpoint(const char* path, const Json& body) {
  return APIEndpoint<Reply>(Method::post, path, path, body.dump(), true, true);
}

// One request under a permit of `pool`.
template <typename Reply>
QCoro::Task<Reply> send(account::APIClient& api, platform::async::AsyncPermitPool& pool,
                        APIEndpoint<Reply> request, CancellationToken token) {
  // The send starts only when the pool runs the operation, which may be after a wait, so it holds
  // the request and the token itself; `api` is held by reference and must outlive the wait.
  auto operation = [&api, request = std::move(request), token]() {
    return api.send<Reply>(request, token);
  };
  co_return co_await pool.withPermit(token, std::move(operation));
}

// The identity of the content a catalog's pages must share.
bool sameContent(const RemoteCompanionState& a, const RemoteCompanionState& b) {
  // Mood, health and availability are left out because they may change while the pages are
  // fetched; the revision is checked apart, against the one asked for.
  return a.figure_id == b.figure_id && a.scene_key == b.scene_key &&
         a.content_environment == b.content_environment && a.audio_policy == b.audio_policy;
}

// The page checks, in order; the clips' ids join `seen`.
void checkPage(const CatalogResponse& page, int64_t character, const std::string& revision,
               int64_t offset, size_t collected,
               const std::optional<RemoteCompanionState>& reference, std::set<std::string>& seen) {
  // fail throws, so the first broken rule ends the check and the order decides nothing but which
  // rule that is.
  const auto invalid = [] { fail(APIError::Kind::invalidResponse); };
  const auto limit = CompanionContentAPI::kPageLimit;
  const auto most = CompanionContentAPI::kMaxClips;
  if (page.state.character_id != character) invalid();
  if (page.state.revision != revision) invalid();
  if (page.clips.size() > static_cast<size_t>(limit)) invalid();
  // `collected` counts the earlier pages only: 3,968 and 128 more pass, 4,096 and 1 more do not.
  if (collected + page.clips.size() > static_cast<size_t>(most)) invalid();
  if (page.next_offset < offset) invalid();
  if (page.next_offset > most) invalid();
  if (page.next_offset > offset + limit) invalid();
  // A last page may stay at its offset, but one that promises more must advance, or the same page
  // would be asked for without end.
  if (page.has_more && page.next_offset <= offset) invalid();
  if (reference && !sameContent(*reference, page.state)) invalid();
  for (const auto& clip : page.clips) {
    // insert reports false for an id already there, which catches a repeat within the page as well
    // as one from an earlier page.
    if (!seen.insert(clip.video_id).second) invalid();
  }
}

}  // namespace

CompanionContentAPI::CompanionContentAPI(account::APIClient& api)
    : api_(api), requests_(platform::async::AsyncPermitPool::create(2)) {}

QCoro::Task<RemoteCompanionState> CompanionContentAPI::state(int64_t character,
                                                             CancellationToken token) {
  // This runs inside the coroutine, so the caller meets the error when it awaits the task, not at
  // the call.
  if (character < 1) fail(APIError::Kind::invalidRequest);
  auto request = endpoint<StateResponse>(kStatePath, {{"character_id", character}});
  StateResponse reply = co_await send(api_, *requests_, std::move(request), token);
  if (reply.state.character_id != character) fail(APIError::Kind::invalidResponse);
  co_return std::move(reply.state);
}

QCoro::Task<RemoteCompanionCatalog> CompanionContentAPI::catalog(int64_t character,
                                                                 std::string expectedRevision,
                                                                 CancellationToken token) {
  if (character < 1 || expectedRevision.empty()) fail(APIError::Kind::invalidRequest);
  std::vector<RemoteCompanionClip> clips;
  std::set<std::string> seen;
  std::optional<RemoteCompanionState> reference;
  int64_t offset = 0;
  token.throwIfCancelled();
  for (;;) {
    const Json body = {{"character_id", character},
                       {"revision", expectedRevision},
                       {"offset", offset},
                       {"limit", kPageLimit}};
    auto request = endpoint<CatalogResponse>(kCatalogPath, body);
    CatalogResponse page = co_await send(api_, *requests_, std::move(request), token);
    // Must come before the insert below, since clips.size() stands for the clips of the earlier
    // pages.
    checkPage(page, character, expectedRevision, offset, clips.size(), reference, seen);
    // Later pages are compared with the first one's state, though the catalog returned carries the
    // last one's.
    if (!reference) reference = page.state;
    clips.insert(clips.end(), std::make_move_iterator(page.clips.begin()),
                 std::make_move_iterator(page.clips.end()));
    // Tested before the limit, so a catalog that ends at exactly 4,096 is returned and only one
    // that goes on is too large.
    if (!page.has_more) co_return RemoteCompanionCatalog{std::move(page.state), std::move(clips)};
    // Equality is enough, as checkPage has refused anything above kMaxClips.
    if (page.next_offset == kMaxClips) fail(APIError::Kind::responseTooLarge);
    token.throwIfCancelled();
    offset = page.next_offset;
  }
}

QCoro::Task<std::vector<RemoteCompanionResource>> CompanionContentAPI::prepare(
    int64_t character, std::string revision, std::vector<std::string> videos,
    CancellationToken token) {
  // The set drops repeats, so a size below that of `videos` means an id was given twice.
  const std::set<std::string> requested(videos.begin(), videos.end());
  if (character < 1 || revision.empty() || videos.empty() || videos.size() > kMaxPreparedVideos ||
      requested.size() != videos.size()) {
    fail(APIError::Kind::invalidRequest);
  }
  const Json body = {{"character_id", character}, {"revision", revision}, {"video_ids", videos}};
  auto request = endpoint<PrepareResponse>(kPreparePath, body);
  PrepareResponse reply = co_await send(api_, *requests_, std::move(request), token);
  std::set<std::string> answered;
  for (const auto& resource : reply.resources) answered.insert(resource.video_id);
  // Equal counts and equal sets together mean each id was answered exactly once, in any order. For
  // a and b, the answer a, a has the right count but the wrong set, and a, a, b the right set but
  // the wrong count.
  if (reply.revision != revision || reply.resources.size() != videos.size() ||
      answered != requested) {
    fail(APIError::Kind::invalidResponse);
  }
  co_return std::move(reply.resources);
}

}  // namespace content
