/*
 * Checks that an actor runs its calls singly, in order and on its own thread, and that callers
 * resume on theirs. Twenty coroutines share one actor; the calls record what they see in a
 * journal, and each caller notes its result after resuming.
 */
#include "platform/async/actor.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QThread>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "testing/event_loop.h"

namespace platform::async {
namespace {

using testing_support::runUntil;

struct Journal {
  std::vector<int> calls;  // touched only inside the actor's calls
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> offActor{false};
};

QCoro::Task<void> caller(Actor& actor, Journal& journal, int id, std::vector<int>& resumed) {
  const int seen = co_await actor.run([&actor, &journal, id] {
    if (journal.inside.fetch_add(1) != 0) journal.overlapped = true;
    if (!actor.isCurrent()) journal.offActor = true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    journal.calls.push_back(id);
    journal.inside.fetch_sub(1);
    return id;
  });
  // A caller resumed on another thread adds nothing, so the count stays below 20 and the wait in
  // the test fails; it also keeps the vector to one thread.
  if (QThread::currentThread() == QCoreApplication::instance()->thread()) resumed.push_back(seen);
}

TEST(Actor, RunsCallsOneAtATimeInCallOrderAndResumesCallersOnTheirThread) {
  Actor actor("test.actor");
  Journal journal;
  std::vector<int> resumed;
  // QCoro tasks start running at once, so each call is queued before the next caller begins, and a
  // task carries on after its returned object is dropped.
  for (int id = 0; id < 20; ++id) caller(actor, journal, id, resumed);
  ASSERT_TRUE(runUntil([&] { return resumed.size() == 20; }));

  EXPECT_FALSE(journal.overlapped);
  EXPECT_FALSE(journal.offActor);
  EXPECT_FALSE(actor.isCurrent());
  std::vector<int> inOrder(20);
  for (int id = 0; id < 20; ++id) inOrder[id] = id;
  EXPECT_EQ(journal.calls, inOrder);
  EXPECT_EQ(resumed, inOrder);
}

}  // namespace
}  // namespace platform::async
