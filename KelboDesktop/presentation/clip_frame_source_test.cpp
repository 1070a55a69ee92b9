/*
 * Checks that a frame source turns pixel regions into fractions of the encoded size and holds its
 * resource lease until it is destroyed.
 */
#include "presentation/clip_frame_source.h"

#include <gtest/gtest.h>

#include <cstring>

namespace presentation {
namespace {

TEST(ClipFrameSource, NormalisesTheRegions) {
  engine_bridge::PackedManifest manifest;
  manifest.encoded.width = 1024;
  manifest.encoded.height = 512;
  manifest.regions.rgb = {0, 0, 512, 512};
  manifest.regions.alpha = {512, 0, 512, 512};
  int released = 0;
  auto lease = std::make_shared<engine_bridge::ResourceLease>([&] { ++released; });
  {
    ClipFrameSource source(std::make_shared<platform::media::PlayerItemVideoOutput>(), manifest, 9,
                           lease);
    const ClipFrameSource::Regions& r = source.regions();
    // x and width are divided by 1024, y and height by 512, so a 512 becomes 0.5 across but 1
    // down.
    const float expected[8] = {0, 0, 0.5f, 1, 0.5f, 0, 0.5f, 1};
    EXPECT_EQ(std::memcmp(&r, expected, sizeof expected), 0);
    EXPECT_EQ(source.sequence(), 9u);
    // The source's own share keeps the lease alive.
    lease.reset();
    EXPECT_EQ(released, 0);
  }
  EXPECT_EQ(released, 1);
}

}  // namespace
}  // namespace presentation
