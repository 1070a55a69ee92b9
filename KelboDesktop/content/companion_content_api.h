// The client of the three companion endpoints: it builds each request,
// sends it through the program's one REST client, and refuses any reply
// that does not answer the request made (another pet's state, a catalog
// whose revision or identity changes while it is paged, pages that overlap,
// do not advance or never end within 4,096 clips, a prepared set that is
// not the requested one), so the preparation only ever sees consistent
// data.
//
// Errors: APIError invalidRequest (unusable arguments; nothing was sent),
// invalidResponse (a reply that breaks a rule), responseTooLarge (the
// catalog goes on past 4,096 clips), all three without status or business
// code; the REST client's errors unchanged; CancellationError when the
// caller's token is cancelled at the permit wait, before a request or
// between pages.
//
// Threads: the GUI thread, like the REST client it keeps a reference to
// (which must outlive it). At most two of its requests are in flight at
// once (a permit pool of its own); each catalog page takes a permit anew.
#pragma once

#include <memory>

#include "account/api_client.h"
#include "content/companion_content_provider.h"
#include "platform/async/async_permit_pool.h"

namespace content {

class CompanionContentAPI final : public CompanionContentProvider {
 public:
  static constexpr int64_t kPageLimit = 128;
  static constexpr int64_t kMaxClips = 4096;
  static constexpr size_t kMaxPreparedVideos = 16;

  explicit CompanionContentAPI(account::APIClient& api);

  QCoro::Task<RemoteCompanionState> state(int64_t character,
                                          platform::async::CancellationToken token) override;
  QCoro::Task<RemoteCompanionCatalog> catalog(int64_t character, std::string expectedRevision,
                                              platform::async::CancellationToken token) override;
  QCoro::Task<std::vector<RemoteCompanionResource>> prepare(
      int64_t character, std::string revision, std::vector<std::string> videos,
      platform::async::CancellationToken token) override;

 private:
  account::APIClient& api_;
  std::shared_ptr<platform::async::AsyncPermitPool> requests_;
};

}  // namespace content
