/*
 * Exercises the bounded channel on one thread and across several: delivery order, a full queue,
 * waiting calls and disconnection from either end. A send returns an empty optional on success, so
 * EXPECT_FALSE on one means the value was queued. Tests of blocked calls let kSettle pass, check
 * that the call is still waiting, then release it with a receive or a reset. Handle copies matter
 * throughout, because the counts of senders and receivers decide when the channel disconnects.
 */
#include "support/channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace support::channel {
namespace {

using namespace std::chrono_literals;

// Long enough for a thread that should be blocked to have got past its call
// if it were not; short enough to keep the suite fast.
constexpr auto kSettle = 20ms;

TEST(Channel, DeliversInSendingOrder) {
  auto [tx, rx] = bounded<int>(8);
  EXPECT_FALSE(tx.try_send(1));
  EXPECT_FALSE(tx.send(2));
  EXPECT_FALSE(tx.force_send(3));
  EXPECT_EQ(rx.size(), 3u);
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.try_recv(), 2);
  EXPECT_EQ(rx.recv_timeout(1s).first, 3);
  EXPECT_EQ(rx.try_recv(), std::nullopt);
}

TEST(Channel, TrySendToAFullChannelHandsTheValueBack) {
  auto [tx, rx] = bounded<std::unique_ptr<int>>(1);
  EXPECT_FALSE(tx.try_send(std::make_unique<int>(1)));
  auto rejected = tx.try_send(std::make_unique<int>(2));
  ASSERT_TRUE(rejected);
  EXPECT_EQ(rejected->reason, SendError::Full);
  ASSERT_TRUE(rejected->value);
  EXPECT_EQ(*rejected->value, 2);
  EXPECT_EQ(*rx.recv().value(), 1);
  // The receive above freed the only slot, so the move-only value that was handed back can be sent
  // again.
  EXPECT_FALSE(tx.try_send(std::move(rejected->value)));
  EXPECT_EQ(*rx.recv().value(), 2);
}

TEST(Channel, ForceSendGoesPastCapacityAndStillCountsAsFull) {
  auto [tx, rx] = bounded<int>(1);
  EXPECT_FALSE(tx.try_send(1));
  EXPECT_FALSE(tx.force_send(2));
  EXPECT_FALSE(tx.force_send(3));
  EXPECT_EQ(rx.size(), 3u);
  EXPECT_EQ(tx.try_send(4)->reason, SendError::Full);
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(tx.try_send(4)->reason, SendError::Full);  // still 2 queued for 1 slot
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv(), 3);
  EXPECT_FALSE(tx.try_send(4));
  EXPECT_EQ(rx.recv(), 4);
}

TEST(Channel, WaitingSendProceedsOnceAReceiverTakesAValue) {
  auto [tx, rx] = bounded<int>(1);
  EXPECT_FALSE(tx.send(1));
  std::atomic<bool> sent = false;
  // The init-capture gives the thread its own Sender, raising the sender count to 2.
  std::thread sender([&, tx = tx]() mutable {
    EXPECT_FALSE(tx.send(2));
    sent = true;
  });
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(sent);
  EXPECT_EQ(rx.recv(), 1);
  // Blocks until the thread has queued 2, so no sleep is needed; `sent` is set only after send
  // returns, hence the join before it is checked.
  EXPECT_EQ(rx.recv(), 2);
  sender.join();
  EXPECT_TRUE(sent);
}

TEST(Channel, ReceiversGoneFailsEverySendAndWakesAWaitingSender) {
  auto [tx, rx] = bounded<std::shared_ptr<int>>(1);
  auto queued = std::make_shared<int>(1);
  EXPECT_FALSE(tx.send(queued));
  auto blocked = std::async(std::launch::async,
                            [tx = tx]() mutable { return tx.send(std::make_shared<int>(2)); });
  EXPECT_EQ(blocked.wait_for(kSettle), std::future_status::timeout);

  Receiver<std::shared_ptr<int>> copy = rx;
  // Receivers go from 2 to 1, so the queue is kept and the blocked sender is not notified.
  rx.reset();
  EXPECT_EQ(blocked.wait_for(kSettle), std::future_status::timeout);  // a copy still receives
  copy.reset();

  auto woken = blocked.get();
  ASSERT_TRUE(woken);
  EXPECT_EQ(woken->reason, SendError::Disconnected);
  EXPECT_EQ(*woken->value, 2);
  // The last reset swaps the queue into a local and destroys it before returning, although tx
  // still keeps the shared state alive.
  EXPECT_EQ(queued.use_count(),
            1);  // the queued value was dropped with the channel's last receiver
  EXPECT_EQ(tx.try_send(nullptr)->reason, SendError::Disconnected);
  EXPECT_EQ(tx.send(nullptr)->reason, SendError::Disconnected);
  EXPECT_EQ(tx.force_send(nullptr)->reason, SendError::Disconnected);
}

TEST(Channel, SendersGoneDrainsTheQueueThenReportsDisconnected) {
  auto [tx, rx] = bounded<int>(4);
  Sender<int> copy = tx;
  EXPECT_FALSE(tx.send(1));
  tx.reset();
  EXPECT_FALSE(copy.send(2));
  // The first two receives take 1 and 2; the third has to wait because `copy` still counts as a
  // sender.
  auto waiting = std::async(std::launch::async, [&rx = rx] {
    rx.recv();
    rx.recv();
    return rx.recv();
  });
  EXPECT_EQ(waiting.wait_for(kSettle), std::future_status::timeout);
  copy.reset();
  EXPECT_EQ(waiting.get(), std::nullopt);
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  // With no sender left the wait condition already holds, so this returns at once instead of after
  // an hour.
  auto [value, why] = rx.recv_timeout(1h);
  EXPECT_EQ(value, std::nullopt);
  EXPECT_EQ(why, RecvError::Disconnected);
}

TEST(Channel, RecvTimeoutWaitsAtMostItsDuration) {
  auto [tx, rx] = bounded<int>(1);
  const auto start = std::chrono::steady_clock::now();
  // tx is still alive here, which makes the outcome Timeout and not Disconnected.
  auto [value, why] = rx.recv_timeout(10ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 10ms);
  EXPECT_EQ(value, std::nullopt);
  EXPECT_EQ(why, RecvError::Timeout);

  std::thread late([&tx = tx] {
    std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(tx.send(7));
  });
  EXPECT_EQ(rx.recv_timeout(10s).first, 7);
  late.join();
}

TEST(Channel, ManyProducersAndConsumersDeliverEachValueOnceInPerProducerOrder) {
  constexpr int kProducers = 4;
  constexpr int kConsumers = 4;
  constexpr int kPerProducer = 5000;
  auto [tx, rx] = bounded<std::pair<int, int>>(8);

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, tx = tx]() mutable {
      for (int i = 0; i < kPerProducer; ++i) {
        // Mix the three ways of sending.
        std::pair<int, int> item{p, i};
        // For example, i = 0 retries try_send until there is room, i = 1 waits in send, and i = 2
        // goes past the capacity of 8.
        if (i % 3 == 0) {
          while (auto r = tx.try_send(item)) ASSERT_EQ(r->reason, SendError::Full);
        } else if (i % 3 == 1) {
          ASSERT_FALSE(tx.send(item));
        } else {
          ASSERT_FALSE(tx.force_send(item));
        }
      }
    });
  }
  // Each producer holds its own copy; keeping this one would leave the sender count above zero and
  // the consumers would never finish.
  tx.reset();

  // Indexed by consumer, then producer. A consumer writes only to its own seen[c], so no lock is
  // needed, and the results are read after the joins.
  std::vector<std::vector<std::vector<int>>> seen(kConsumers,
                                                  std::vector<std::vector<int>>(kProducers));
  std::vector<std::thread> consumers;
  for (int c = 0; c < kConsumers; ++c) {
    consumers.emplace_back([c, &seen, rx = rx]() mutable {
      while (true) {
        std::optional<std::pair<int, int>> item;
        if (c % 2 == 0) {
          item = rx.recv();
        } else {
          auto [value, why] = rx.recv_timeout(1ms);
          // A timeout only means the queue was empty for 1ms while senders remained, so the
          // consumer tries again.
          if (!value && why == RecvError::Timeout) continue;
          item = std::move(value);
        }
        if (!item) return;  // every producer is done and the queue is empty
        seen[c][item->first].push_back(item->second);
      }
    });
  }
  rx.reset();
  for (auto& t : producers) t.join();
  for (auto& t : consumers) t.join();

  for (int p = 0; p < kProducers; ++p) {
    std::vector<int> all;
    for (int c = 0; c < kConsumers; ++c) {
      // One consumer takes one producer's values in the order they were sent.
      EXPECT_TRUE(std::is_sorted(seen[c][p].begin(), seen[c][p].end()));
      all.insert(all.end(), seen[c][p].begin(), seen[c][p].end());
    }
    std::sort(all.begin(), all.end());
    // Exactly 5000 values that sort to 0 through 4999 prove that none was lost or delivered twice.
    ASSERT_EQ(all.size(), size_t{kPerProducer});
    for (int i = 0; i < kPerProducer; ++i) EXPECT_EQ(all[i], i);
  }
}

}  // namespace
}  // namespace support::channel
