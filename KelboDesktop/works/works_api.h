// The works endpoints of the service: one page of the signed-in user's
// creations for a filter, one page of their posts, and one post by id.
// WorksProvider is what the works session reaches the service through;
// WorksAPI is its one implementation, over the program's REST client.
//
// WorksAPI keeps no state but the client it is given, which must outlive
// it. Its operations are called on the GUI thread and resume there. Errors
// of the REST client pass through unchanged (APIError); WorksAPI adds
// invalidResponse without status for a list reply that claims a further
// page without a usable cursor and for a post reply without the asked post.
// Cancelling the token cancels the request (canceled).
#pragma once

#include <QCoro/QCoroTask>

#include <cstddef>
#include <optional>
#include <string>

#include "account/api_client.h"
#include "platform/async-core/cancellation.h"
#include "works/works_records.h"

namespace works {

class WorksProvider {
 public:
  virtual ~WorksProvider() = default;

  // A missing cursor asks for the first page.
  virtual QCoro::Task<WorksPage<WorkCreation>> creations(
      CreationFilter filter, std::optional<std::string> cursor,
      platform::async::CancellationToken token) = 0;
  virtual QCoro::Task<WorksPage<WorkPost>> posts(std::optional<std::string> cursor,
                                                 platform::async::CancellationToken token) = 0;
  virtual QCoro::Task<WorkPost> post(std::string id, platform::async::CancellationToken token) = 0;
};

inline constexpr const char* kCreationsPath = "/api/v1/desktop/profile/creations/list";
inline constexpr const char* kPostsPath = "/api/v1/desktop/posts/mine/list";
inline constexpr const char* kPostPath = "/api/v1/desktop/posts/get";
// The page size of both lists.
inline constexpr int64_t kPageLimit = 20;
// The longest cursor a reply may name, in UTF-8 bytes.
inline constexpr size_t kMaxCursorBytes = 4096;

// The next page's cursor of a list reply: none when `hasMore` is not true;
// the cursor unchanged when it is non-empty and at most kMaxCursorBytes;
// otherwise throws APIError invalidResponse.
std::optional<std::string> nextCursor(const std::optional<bool>& hasMore,
                                      const std::optional<std::string>& cursor);

class WorksAPI final : public WorksProvider {
 public:
  explicit WorksAPI(account::APIClient& api) : api_(api) {}

  QCoro::Task<WorksPage<WorkCreation>> creations(
      CreationFilter filter, std::optional<std::string> cursor,
      platform::async::CancellationToken token = {}) override;
  QCoro::Task<WorksPage<WorkPost>> posts(std::optional<std::string> cursor,
                                         platform::async::CancellationToken token = {}) override;
  QCoro::Task<WorkPost> post(std::string id,
                             platform::async::CancellationToken token = {}) override;

 private:
  account::APIClient& api_;
};

}  // namespace works
