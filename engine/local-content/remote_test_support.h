// Shared pieces of the remote cache and library command tests: a grant for
// the seed fixture's pet, the seed's catalog manifest turned into a remote
// catalog of that grant, and a library command run as the C interface would
// write its reply.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "local-content/catalog.h"
#include "local-content/install_test_fixture.h"
#include "local-content/library.h"
#include "local-content/remote.h"
#include "support/json.h"

namespace local_content::testing {

// The grant of the seed fixture's pet: three clips of the seed, the idle loop
// with another weight than the seed gives it.
inline remote::RemoteCatalog seed_grant() {
  remote::RemoteCatalog grant;
  grant.account_id = 1;
  grant.character_id = 2;
  grant.content_environment = "production";
  grant.figure_id = 42;
  grant.scene_key = "home";
  grant.revision = "7";
  grant.clips = {{"sit-idle", "sit", "sit", "loop", 80, 0, {}},
                 {"sit-bark", "sit", "sit", "loop", 20, 1, {true, "barking", {{0.25, 1.5}}}},
                 {"sit-stand", "sit", "stand", "transition", 60, 0, {}}};
  return grant;
}

// The seed catalog, as a catalog of `grant` (the seed's assets fit it).
inline model::Catalog seed_remote_catalog(const remote::RemoteCatalog& grant) {
  Result<model::Catalog> catalog = model::parse_catalog(seed_bytes());
  EXPECT_TRUE(catalog.ok());
  catalog->catalog_id = grant.source();
  catalog->figure_id = static_cast<uint64_t>(grant.figure_id);
  catalog->revision = grant.revision;
  return *catalog;
}

inline std::string seed_remote_manifest(const remote::RemoteCatalog& grant) {
  return model::write_catalog(seed_remote_catalog(grant));
}

// Stores the grant and installs the seed's clips under it; the new id.
inline std::string install_seed_remotely(Library& library, const remote::RemoteCatalog& grant) {
  EXPECT_TRUE(library.save_remote_catalog(grant).ok());
  Result<std::string> id =
      library.install_remote_working_set(grant.scope(), grant.account_id, grant.revision,
                                         seed_remote_manifest(grant), seed_assets_path());
  EXPECT_TRUE(id.ok()) << id.error().message();
  return id.ok() ? *id : std::string();
}

// Runs one library command given as JSON text: the result written compactly
// with sorted keys, or "error: " and the error's text.
inline std::string command(Library& library, std::string_view request) {
  support::json::Result<support::json::Value> parsed = support::json::parse(request);
  EXPECT_TRUE(parsed.ok()) << request;
  if (!parsed.ok()) return "unparsable request";
  Result<support::json::Value> result = library.remote_command(*parsed);
  if (!result.ok()) return "error: " + result.error().message();
  return support::json::write(*result, support::json::Order::Sorted);
}

}  // namespace local_content::testing
