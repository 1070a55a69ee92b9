/*
 * Checks that posted work runs in order on the network thread, with the closing work last, and
 * that a closed thread refuses both new work and a second close.
 */
#include "platform/network/network_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace platform::network {
namespace {

TEST(NetworkThread, RunsWorkInOrderOnItsThreadThenTheLastWorkThenEnds) {
  NetworkThread network(QStringLiteral("test.network"));
  std::vector<int> order;  // Written on the network thread, read after wait().
  std::atomic<bool> onOwnThread{true};
  QThread* const caller = QThread::currentThread();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(network.post([&, i] {
      if (QThread::currentThread() == caller) onOwnThread = false;
      order.push_back(i);
    }));
  }
  EXPECT_TRUE(network.close([&] { order.push_back(99); }));
  // The queued lambdas refer to locals declared after network, which are destroyed before its
  // destructor could wait, so the thread must have ended before the test returns.
  network.wait();
  EXPECT_TRUE(onOwnThread);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 99}));
}

TEST(NetworkThread, RefusesWorkAndASecondCloseOnceClosed) {
  NetworkThread network(QStringLiteral("test.network"));
  EXPECT_FALSE(network.isClosed());
  EXPECT_TRUE(network.close(nullptr));
  bool ran = false;
  EXPECT_FALSE(network.post([&] { ran = true; }));
  EXPECT_FALSE(network.close([&] { ran = true; }));
  network.wait();
  EXPECT_TRUE(network.isClosed());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace platform::network
