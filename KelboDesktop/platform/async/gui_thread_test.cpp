/*
 * Checks that work posted from a worker thread runs on the GUI thread, in posting order.
 */
#include "platform/async/gui_thread.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "testing/event_loop.h"

namespace platform::async {
namespace {

TEST(PostToGuiThread, RunsPostedWorkOnTheGuiThreadInPostingOrder) {
  EXPECT_TRUE(isGuiThread());
  std::vector<int> ran;
  bool allOnGui = true;
  bool workerIsGui = true;
  std::thread worker([&] {
    workerIsGui = isGuiThread();
    for (int i = 0; i < 100; ++i) {
      postToGuiThread([&, i] {
        allOnGui = allOnGui && isGuiThread();
        ran.push_back(i);
      });
    }
  });
  worker.join();
  // The worker has posted everything, but this thread has not turned its event loop since, so
  // nothing has run yet.
  EXPECT_TRUE(ran.empty());
  ASSERT_TRUE(testing_support::runUntil([&] { return ran.size() == 100; }));
  EXPECT_FALSE(workerIsGui);
  EXPECT_TRUE(allOnGui);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[i], i);
}

}  // namespace
}  // namespace platform::async
