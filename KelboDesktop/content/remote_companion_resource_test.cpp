/*
 * Checks how a server answer for one video decodes: complete, reduced to its two required keys,
 * and refused. Statuses and addresses pass as plain text, so only key presence and JSON type
 * decide between a value and a DecodingError.
 */
#include "content/remote_companion_resource.h"

#include <gtest/gtest.h>

namespace content {
namespace {

using platform::json::decode;
using platform::json::DecodingError;
using platform::json::Json;

TEST(RemoteCompanionResource, DecodesEveryMemberOfAReadyResource) {
  const Json json = {{"video_id", "v1"},
                     {"variant_id", "main"},
                     {"source_revision", "r9"},
                     {"status", "ready"},
                     {"manifest_url", "https://h/m/manifest.json"},
                     {"video_url", "https://h/v.mp4"},
                     {"poster_url", "https://h/p.png"},
                     {"poll_after_ms", 1500},
                     {"error_code", "E1"},
                     {"extra", true}};
  const auto resource = decode<RemoteCompanionResource>(json);
  EXPECT_EQ(resource.video_id, "v1");
  EXPECT_EQ(resource.variant_id, "main");
  EXPECT_EQ(resource.source_revision, "r9");
  EXPECT_EQ(resource.status, "ready");
  EXPECT_EQ(resource.manifest_url, "https://h/m/manifest.json");
  EXPECT_EQ(resource.video_url, "https://h/v.mp4");
  EXPECT_EQ(resource.poster_url, "https://h/p.png");
  EXPECT_EQ(resource.poll_after_ms, 1500);
  EXPECT_EQ(resource.error_code, "E1");
}

TEST(RemoteCompanionResource, NeedsOnlyItsVideoIdAndStatus) {
  // A null optional key counts as absent, and an unfamiliar status is kept as it is.
  const auto bare = decode<RemoteCompanionResource>(
      Json{{"video_id", "v1"}, {"status", "whatever"}, {"poll_after_ms", nullptr}});
  EXPECT_EQ(bare.status, "whatever");
  EXPECT_FALSE(bare.variant_id || bare.source_revision || bare.manifest_url || bare.video_url ||
               bare.poster_url || bare.poll_after_ms || bare.error_code);

  // The first four break a required key: absent, null or a number instead of text. The last three
  // have a valid id and status but a mistyped optional key; 3000.0 fails because a float is not
  // taken for an integer even when it is whole.
  const Json refused[] = {
      {{"video_id", "v1"}},
      {{"status", "ready"}},
      {{"video_id", "v1"}, {"status", nullptr}},
      {{"video_id", 1}, {"status", "ready"}},
      {{"video_id", "v1"}, {"status", "ready"}, {"poll_after_ms", "3000"}},
      {{"video_id", "v1"}, {"status", "ready"}, {"poll_after_ms", 3000.0}},
      {{"video_id", "v1"}, {"status", "ready"}, {"manifest_url", 5}},
  };
  for (const Json& json : refused) {
    EXPECT_THROW(decode<RemoteCompanionResource>(json), DecodingError) << json;
  }
}

}  // namespace
}  // namespace content
