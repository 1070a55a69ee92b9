// How the preparation session and the workspace use the resource
// repository: look up a pet's cached content, open a stage, receive ready
// clips into it, install the catalog, release the stage, unpin catalogs,
// hand the library token on, forget pets and accounts, and close.
//
// Every catalog id handed out (cached, install) carries a library hold that
// its receiver releases with unpin once. Operations run on the GUI thread.
#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "content/companion_resource_records.h"
#include "content/remote_companion_catalog.h"
#include "content/remote_companion_resource.h"
#include "engine-bridge/library_token.h"
#include "platform/async-core/cancellation.h"

namespace content {

class CompanionResourceProvider {
 public:
  using Installation = resource_repository::Installation;
  using Cached = resource_repository::Cached;

  virtual ~CompanionResourceProvider() = default;

  virtual QCoro::Task<std::shared_ptr<engine_bridge::LibraryToken>> libraryToken() = 0;
  virtual QCoro::Task<std::optional<Cached>> cached(int64_t account, int64_t character,
                                                    std::string environment) = 0;
  virtual QCoro::Task<Installation> begin(int64_t account, RemoteCompanionCatalog catalog) = 0;
  virtual QCoro::Task<Installation> receive(RemoteCompanionResource resource,
                                            Installation installation,
                                            platform::async::CancellationToken token) = 0;
  virtual QCoro::Task<std::string> install(Installation installation, std::string initialVideo) = 0;
  // The free bytes, above the library's floor, that staging and installing
  // the clips of `resources` takes on the library's volume; the growth of
  // the library's index aside, which is the volume's, not the clips'.
  virtual QCoro::Task<uint64_t> neededBytes(std::vector<RemoteCompanionResource> resources,
                                            platform::async::CancellationToken token) = 0;
  // These never throw.
  virtual QCoro::Task<void> finish(Installation installation) = 0;
  virtual QCoro::Task<void> unpin(std::string catalog) = 0;
  virtual QCoro::Task<void> forget(int64_t account) = 0;
  virtual QCoro::Task<void> forgetCharacter(int64_t character, int64_t account) = 0;
  virtual QCoro::Task<void> close() = 0;
};

}  // namespace content
