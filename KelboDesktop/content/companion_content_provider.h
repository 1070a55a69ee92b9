// How a pet's preparation reaches the companion endpoints of the service:
// the pet's state, its whole catalog revision (checked page by page), and
// the preparation of clip resources. Errors are described by
// CompanionContentAPI.
#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <string>
#include <vector>

#include "content/remote_companion_catalog.h"
#include "content/remote_companion_resource.h"
#include "content/remote_companion_state.h"
#include "platform/async-core/cancellation.h"

namespace content {

class CompanionContentProvider {
 public:
  virtual ~CompanionContentProvider() = default;

  virtual QCoro::Task<RemoteCompanionState> state(int64_t character,
                                                  platform::async::CancellationToken token) = 0;
  virtual QCoro::Task<RemoteCompanionCatalog> catalog(int64_t character,
                                                      std::string expectedRevision,
                                                      platform::async::CancellationToken token) = 0;
  virtual QCoro::Task<std::vector<RemoteCompanionResource>> prepare(
      int64_t character, std::string revision, std::vector<std::string> videos,
      platform::async::CancellationToken token) = 0;
};

}  // namespace content
