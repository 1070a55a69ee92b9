/*
 * Checks that an exception under the lock shuts out later holders, and that holders on different
 * threads never overlap.
 */
#include "support/poison_mutex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace support {
namespace {

TEST(PoisonMutex, HolderThatThrowsPoisonsItForEveryLaterHolder) {
  PoisonMutex mutex;
  int runs = 0;
  EXPECT_TRUE(mutex.with_lock([&] { ++runs; }));
  EXPECT_FALSE(mutex.poisoned());

  EXPECT_THROW(mutex.with_lock([&] {
    ++runs;
    throw std::runtime_error("failed half-way");
  }),
               std::runtime_error);
  EXPECT_TRUE(mutex.poisoned());
  EXPECT_FALSE(mutex.with_lock([&] { ++runs; }));
  // Only the first two calls ran; the third was refused without calling its function.
  EXPECT_EQ(runs, 2);
}

TEST(PoisonMutex, ExcludesConcurrentHolders) {
  PoisonMutex mutex;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) ASSERT_TRUE(mutex.with_lock([&] { ++counter; }));
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads times 10000 increments; overlapping holders could lose some.
  EXPECT_EQ(counter, 40000);
}

}  // namespace
}  // namespace support
