/*
 * Checks that a shared lease runs its release action once, when the last reference goes, and on
 * the thread that dropped it.
 */
#include "engine-bridge/resource_lease.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace engine_bridge {
namespace {

TEST(ResourceLease, ReleasesOnceAfterTheLastOfItsHoldersLetsGo) {
  int released = 0;
  auto source = std::make_shared<ResourceLease>([&] { ++released; });
  std::shared_ptr<ResourceLease> cachedFrame = source;
  std::shared_ptr<ResourceLease> gpuFrame = source;

  source.reset();
  cachedFrame.reset();
  EXPECT_EQ(released, 0);
  gpuFrame.reset();
  EXPECT_EQ(released, 1);
}

TEST(ResourceLease, ReleasesOnTheThreadThatDropsItLast) {
  std::atomic<std::thread::id> releasedOn;
  auto lease = std::make_shared<ResourceLease>([&] { releasedOn = std::this_thread::get_id(); });
  std::thread::id dropper;
  // The lease moves into the thread's closure, so no reference stays behind and the reset inside
  // is the one that releases it.
  std::thread thread([lease = std::move(lease), &dropper]() mutable {
    dropper = std::this_thread::get_id();
    lease.reset();
  });
  thread.join();
  EXPECT_EQ(releasedOn.load(), dropper);
}

}  // namespace
}  // namespace engine_bridge
