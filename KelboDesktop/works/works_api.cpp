/*
 * Each operation takes the same path: a small struct encodes the body, send() posts it through the
 * REST client, and a reply struct decodes what comes back. The reply structs accept missing
 * members; the operations then decide what a gap means. A missing list is an empty page, while a
 * promised page without a usable cursor, or a post other than the one asked for, is an error.
 */
#include "works/works_api.h"

#include <utility>
#include <vector>

#include "engine-bridge-core/api_error.h"
#include "platform/json/encoding.h"

namespace works {

using account::APIEndpoint;
using engine_bridge::APIError;
using platform::async::CancellationToken;
using platform::json::Decoder;
using platform::json::Encoder;

namespace {

// The body of both list requests; absent members are left out.
struct ListRequest {
  // Set for creations and empty for posts. The first page of a filter with raw value 1 is asked
  // for with type 1 and limit 20, and no cursor member.
  std::optional<int64_t> type;
  std::optional<std::string> cursor;
  int64_t limit = kPageLimit;

  platform::json::Json encode() const {
    return Encoder().set("type", type).set("cursor", cursor).set("limit", limit).take();
  }
};

struct PostRequest {
  std::string post_id;

  platform::json::Json encode() const { return Encoder().set("post_id", post_id).take(); }
};

struct CreationsReply {
  // Optional, so that a missing or null list can become an empty page instead of failing the
  // decoding.
  std::optional<std::vector<WorkCreation>> items;
  std::optional<bool> has_more;
  std::optional<std::string> next_cursor;

  static CreationsReply decode(const Decoder& decoder) {
    return {decoder.optional<std::vector<WorkCreation>>("items"),
            decoder.optional<bool>("has_more"), decoder.optional<std::string>("next_cursor")};
  }
};

struct Continuation {
  std::optional<bool> has_more;
  std::optional<std::string> next_cursor;

  static Continuation decode(const Decoder& decoder) {
    return {decoder.optional<bool>("has_more"), decoder.optional<std::string>("next_cursor")};
  }
};

struct PostsReply {
  std::optional<std::vector<WorkPost>> items;
  // Posts carry their paging in this nested object; has_more or next_cursor beside the items is
  // not read.
  std::optional<Continuation> continuation;

  static PostsReply decode(const Decoder& decoder) {
    return {decoder.optional<std::vector<WorkPost>>("items"),
            decoder.optional<Continuation>("continuation")};
  }
};

struct DetailReply {
  std::optional<WorkPost> post;

  static DetailReply decode(const Decoder& decoder) { return {decoder.optional<WorkPost>("post")}; }
};

// Every works endpoint is an authenticated POST whose route is its path,
// retried once after a refresh of the credentials.
template <typename Reply, typename Body>
QCoro::Task<Reply> send(account::APIClient& api, const char* path, const Body& body,
                        CancellationToken token) {
  // Encoded before anything is sent: a body that cannot be written makes
  // no request.
  std::string encoded = body.encode().dump();
  APIEndpoint<Reply> endpoint(account::Method::post, path, path, std::move(encoded), true, true);
  co_return co_await api.send(std::move(endpoint), std::move(token));
}

}  // namespace

std::optional<std::string> nextCursor(const std::optional<bool>& hasMore,
                                      const std::optional<std::string>& cursor) {
  // An empty optional is unequal to true, so an absent has_more ends the list just as false does,
  // and a cursor sent along with it is not looked at.
  if (hasMore != true) return std::nullopt;
  if (!cursor || cursor->empty() || cursor->size() > kMaxCursorBytes) {
    throw APIError(APIError::Kind::invalidResponse);
  }
  return cursor;
}

QCoro::Task<WorksPage<WorkCreation>> WorksAPI::creations(CreationFilter filter,
                                                         std::optional<std::string> cursor,
                                                         CancellationToken token) {
  const ListRequest body{rawValue(filter), std::move(cursor)};
  // send() takes the body by reference; it stays alive in this coroutine's frame while the call is
  // awaited.
  CreationsReply reply = co_await send<CreationsReply>(api_, kCreationsPath, body, token);
  std::optional<std::string> next = nextCursor(reply.has_more, reply.next_cursor);
  co_return WorksPage<WorkCreation>{std::move(reply.items).value_or(std::vector<WorkCreation>{}),
                                    std::move(next)};
}

QCoro::Task<WorksPage<WorkPost>> WorksAPI::posts(std::optional<std::string> cursor,
                                                 CancellationToken token) {
  const ListRequest body{std::nullopt, std::move(cursor)};
  PostsReply reply = co_await send<PostsReply>(api_, kPostsPath, body, token);
  // Stays empty when the reply has no continuation, which makes this the last page.
  std::optional<std::string> next;
  if (reply.continuation) {
    next = nextCursor(reply.continuation->has_more, reply.continuation->next_cursor);
  }
  co_return WorksPage<WorkPost>{std::move(reply.items).value_or(std::vector<WorkPost>{}),
                                std::move(next)};
}

QCoro::Task<WorkPost> WorksAPI::post(std::string id, CancellationToken token) {
  // The id is copied, not moved, because the reply is compared with it below.
  const PostRequest body{id};
  DetailReply reply = co_await send<DetailReply>(api_, kPostPath, body, token);
  // The comparison is exact, so an id differing only in case is refused.
  if (!reply.post || reply.post->id != id) throw APIError(APIError::Kind::invalidResponse);
  co_return std::move(*reply.post);
}

}  // namespace works
