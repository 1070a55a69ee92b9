/*
 * Checks the permit pool with scripted, hand-built and random sequences of calls. The coroutine
 * helper acquire() records in a Caller how its call ended, and the tests compare those records
 * with the pool's own active() and waiting() counts. A waiter resumes on a later turn of the event
 * loop, so a test calls settle() before it reads a state that depends on a resumption. The
 * coroutines write through raw Caller pointers, so a Caller has to stay at its address until its
 * coroutine has ended.
 */
#include "platform/async/async_permit_pool.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/async-core/serial_queue.h"
#include "testing/event_loop.h"

namespace platform::async {
namespace {

using platform::async::CancellationError;
using platform::async::CancellationToken;
using testing_support::finish;
using testing_support::settle;

enum class State { Waiting, Holding, Released, Cancelled, Failed };

// One caller of acquire(): its own token, and what became of it.
struct Caller {
  CancellationToken token;
  State state = State::Waiting;
  int grants = 0;
};

// The tests drop the returned task: a QCoro task starts running at the call and goes on without
// its Task object. `pool` is taken by value so that the coroutine frame shares ownership of it
// across the suspension.
QCoro::Task<void> acquire(std::shared_ptr<AsyncPermitPool> pool, Caller* caller) {
  try {
    co_await pool->acquire(caller->token);
    caller->state = State::Holding;
    // Counted rather than flagged, so that a second grant to the same caller would show.
    ++caller->grants;
  } catch (const CancellationError&) {
    caller->state = State::Cancelled;
  } catch (...) {
    caller->state = State::Failed;
  }
}

// A script step is a list of actions taken in one turn of the event loop,
// then the loop settles: "+A" A calls acquire(), "-A" A releases, "xA" A's
// token is cancelled, "!A" A's token is cancelled before it calls acquire().
struct Step {
  const char* actions;
  // The expectations describe the whole state after the step, not the change it made: a caller
  // cancelled in one step is listed in `cancelled` in the later steps too.
  int active;
  size_t waiting;
  const char* holders;    // callers holding a permit, in name order
  const char* cancelled;  // callers whose acquire() threw CancellationError
};

struct PoolCase {
  const char* name;
  int limit;
  std::vector<Step> steps;
};

// Names the case in test listings instead of its bytes.
void PrintTo(const PoolCase& c, std::ostream* os) { *os << c.name; }

class PermitPoolScript : public ::testing::TestWithParam<PoolCase> {
 protected:
  // The map iterates in key order, so the result is alphabetical whatever order the callers were
  // served in.
  std::string namesIn(State state) const {
    std::string names;
    for (const auto& [name, caller] : callers_) {
      if (caller.state == state) names += name;
    }
    return names;
  }

  // A std::map never moves its elements when it grows, which the acquire() coroutines rely on:
  // they keep pointers to these callers.
  std::map<char, Caller> callers_;
};

TEST_P(PermitPoolScript, FollowsTheScript) {
  const auto pool = AsyncPermitPool::create(GetParam().limit);
  for (const Step& step : GetParam().steps) {
    std::istringstream actions(step.actions);
    std::string action;
    while (actions >> action) {
      // The first mention of a name creates its caller, in state Waiting and with a fresh token.
      Caller& caller = callers_[action[1]];
      switch (action[0]) {
        case '!':
          caller.token.cancel();
          [[fallthrough]];
        case '+':
          acquire(pool, &caller);
          break;
        case '-':
          pool->release();
          // release() does not say whose permit came back, so the script records it; otherwise the
          // name would stay among the holders.
          caller.state = State::Released;
          break;
        case 'x':
          caller.token.cancel();
          break;
      }
    }
    // The loop does not turn between the actions of one step. In "-H xA" the permit is handed to A
    // before its token is cancelled and before A can resume, so A still ends up holding it and
    // active() is 1.
    settle();
    SCOPED_TRACE(std::string("after \"") + step.actions + "\"");
    EXPECT_EQ(pool->active(), step.active);
    EXPECT_EQ(pool->waiting(), step.waiting);
    EXPECT_EQ(namesIn(State::Holding), step.holders);
    EXPECT_EQ(namesIn(State::Cancelled), step.cancelled);
  }
  for (const auto& [name, caller] : callers_) EXPECT_LE(caller.grants, 1) << name;
}

// In the first case the limit is 2, so A and B hold permits and C waits. "-A" passes the permit to
// C: active stays at 2 while waiting drops from 1 to 0. Only "-B", with nobody waiting, lowers
// active to 1. The case names become test names, so they must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, PermitPoolScript,
    ::testing::Values(
        PoolCase{"TwoOfThreeProceedTheThirdWaitsThenTakesTheFreedPermit",
                 2,
                 {{"+A +B +C", 2, 1, "AB", ""},
                  {"-A", 2, 0, "BC", ""},
                  {"-B", 1, 0, "C", ""},
                  {"-C", 0, 0, "", ""}}},
        PoolCase{"CancelledWaiterLeavesAndTheOthersAreServedInOrder",
                 1,
                 {{"+H +A +B +C", 1, 3, "H", ""},
                  {"xB", 1, 2, "H", "B"},
                  {"-H", 1, 1, "A", "B"},
                  {"-A", 1, 0, "C", "B"},
                  {"-C", 0, 0, "", "B"}}},
        PoolCase{"CancelledBeforeAcquiringFailsEvenWithPermitsFree",
                 2,
                 {{"!A", 0, 0, "", "A"}, {"+B", 1, 0, "B", "A"}}},
        PoolCase{"ReleaseReachingTheWaiterBeforeItsCancellationGivesThePermit",
                 1,
                 {{"+H +A +B", 1, 2, "H", ""}, {"-H xA", 1, 1, "A", ""}, {"-A", 1, 0, "B", ""}}},
        PoolCase{"CancellationReachingThePoolFirstPassesThePermitOn",
                 1,
                 {{"+H +A +B", 1, 2, "H", ""}, {"xA", 1, 1, "H", "A"}, {"-H", 1, 0, "B", "A"}}},
        PoolCase{"ReleaseWithoutWaitersFreesThePermit",
                 3,
                 {{"+A +B", 2, 0, "AB", ""}, {"-B", 1, 0, "A", ""}, {"+C", 2, 0, "AC", ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AsyncPermitPool, CallerCancelledJustBeforeBeingQueuedIsNeverQueued) {
  Caller late;
  auto cancelWhileQueueing = [&late] {
    late.token.cancel();  // between the free-permit check and the queueing
    return QUuid::createUuid();
  };
  const auto pool = AsyncPermitPool::create(1, cancelWhileQueueing);
  Caller holder;
  acquire(pool, &holder);
  acquire(pool, &late);
  // Read before the loop turns, so a zero here means that the call left no entry behind, not that
  // the posted removal took one out.
  EXPECT_EQ(pool->waiting(), 0u);
  settle();  // the posted removal finds nothing
  EXPECT_EQ(late.state, State::Cancelled);
  EXPECT_EQ(pool->waiting(), 0u);
  EXPECT_EQ(pool->active(), 1);
  pool->release();
  EXPECT_EQ(pool->active(), 0);
}

// The count rises as soon as the function is called, so a count of 0 shows that the operation was
// never started.
QCoro::Task<int> countedWork(int* runs) {
  ++*runs;
  co_return 7;
}

// The co_return is never reached but makes this a coroutine: the exception is stored in the task
// and thrown at the co_await, instead of leaving the call itself.
QCoro::Task<int> failingWork() {
  throw std::invalid_argument("manifest refused");
  co_return 0;
}

TEST(AsyncPermitPool, WithPermitReturnsTheResultAndRethrowsTheErrorUnchanged) {
  const auto pool = AsyncPermitPool::create(1);
  int runs = 0;
  EXPECT_EQ(finish(pool->withPermit(CancellationToken(), [&] { return countedWork(&runs); })), 7);
  EXPECT_EQ(pool->active(), 0);
  try {
    // With a limit of 1, this call gets a permit only if the first one gave its permit back.
    finish(pool->withPermit(CancellationToken(), [] { return failingWork(); }));
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "manifest refused");
  }
  EXPECT_EQ(pool->active(), 0) << "the permit must come back after an error";
  EXPECT_EQ(runs, 1);
}

TEST(AsyncPermitPool, WithPermitHandedAPermitAfterItsCancellationDoesNotRun) {
  const auto pool = AsyncPermitPool::create(1);
  Caller holder;
  Caller next;
  acquire(pool, &holder);
  CancellationToken token;
  int runs = 0;
  bool cancelled = false;
  const auto body = [&]() -> QCoro::Task<void> {
    try {
      co_await pool->withPermit(token, [&] { return countedWork(&runs); });
    } catch (const CancellationError&) {
      cancelled = true;
    }
  };
  // Queued ahead of `next`, so the release below serves withPermit() first.
  body();
  acquire(pool, &next);
  settle();
  ASSERT_EQ(pool->waiting(), 2u);

  pool->release();  // hands the permit to the waiting withPermit
  token.cancel();   // whose removal then finds nothing
  settle();
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(next.state, State::Holding) << "the permit goes on to the next waiter";
  // This one permit is now held by `next`; withPermit() gave back the one it was handed.
  EXPECT_EQ(pool->active(), 1);
  EXPECT_EQ(pool->waiting(), 0u);
}

// EXPECT_DEATH runs the statement in a child process and matches the text against its error
// output, so this process lives on. GoogleTest runs suites whose names end in DeathTest before the
// others.
TEST(AsyncPermitPoolDeathTest, LimitBelowOneEndsTheProgram) {
  EXPECT_DEATH(AsyncPermitPool::create(0), "limit 0 is below 1");
}

TEST(AsyncPermitPoolDeathTest, ReleaseWithoutAPermitEndsTheProgram) {
  EXPECT_DEATH(AsyncPermitPool::create(2)->release(), "without a permit held");
}

// Many callers acquire, are cancelled (on the pool's thread or another) and
// release in random order. After every step, once the loop settled, the
// pool's count equals the callers holding a permit, waiters exist only
// with every permit taken, each caller got at most one outcome, and queued
// callers were served in the order they queued.
TEST(AsyncPermitPool, RandomAcquiresCancellationsAndReleasesLoseNoPermit) {
  platform::async::SerialQueue otherThread("test.canceller");
  // A fixed seed repeats the same sequence of choices in each run, so a failing round and step can
  // be reproduced.
  std::mt19937 random(20240613);
  for (int round = 0; round < 20; ++round) {
    const int limit = 1 + static_cast<int>(random() % 3);
    const auto pool = AsyncPermitPool::create(limit);
    // Held by pointer because the vector reallocates as it grows, while the coroutines keep the
    // address of their Caller.
    std::vector<std::unique_ptr<Caller>> callers;
    std::map<const Caller*, int> queuedAt;  // arrival order of those that had to wait
    int lastServed = -1;
    bool servedInOrder = true;

    // Returns null when no caller is in that state; the step then changes nothing, but the checks
    // after it still run.
    const auto pick = [&](State state) -> Caller* {
      std::vector<Caller*> found;
      for (const auto& c : callers) {
        if (c->state == state) found.push_back(c.get());
      }
      return found.empty() ? nullptr : found[random() % found.size()];
    };

    for (int step = 0; step < 150; ++step) {
      // Needed to recognise a caller that went from Waiting to Holding in this step. A caller
      // created in this step is missing here, so one that got a free permit at once is not taken
      // for a served waiter.
      const std::map<const Caller*, State> before = [&] {
        std::map<const Caller*, State> states;
        for (const auto& c : callers) states[c.get()] = c->state;
        return states;
      }();
      // Two of the four values acquire, so acquiring is twice as likely as releasing or cancelling
      // and queues can build up.
      switch (random() % 4) {
        case 0:
        case 1: {
          callers.push_back(std::make_unique<Caller>());
          const int arrival = static_cast<int>(callers.size());
          // Must be read before acquire(), which may itself take the last permit and make a caller
          // that never waited look queued.
          if (pool->active() == limit) queuedAt[callers.back().get()] = arrival;
          acquire(pool, callers.back().get());
          break;
        }
        case 2:
          if (Caller* c = pick(State::Holding)) {
            pool->release();
            c->state = State::Released;
          }
          break;
        case 3:
          if (Caller* c = pick(State::Waiting)) {
            if (random() % 2 == 0) {
              c->token.cancel();
            } else {
              otherThread.sync([c] { c->token.cancel(); });
            }
          }
          break;
      }
      settle();

      int holding = 0;
      size_t waiting = 0;
      for (const auto& c : callers) {
        holding += c->state == State::Holding;
        waiting += c->state == State::Waiting;
        ASSERT_LE(c->grants, 1);
        ASSERT_NE(c->state, State::Failed);
        const auto was = before.find(c.get());
        if (c->state == State::Holding && was != before.end() && was->second == State::Waiting) {
          const int order = queuedAt.at(c.get());
          // A step releases at most one permit, so at most one waiter is served in it and the
          // order of this loop does not matter. If arrival 5 were served before arrival 4, the
          // later comparison 4 > 5 would clear the flag.
          servedInOrder = servedInOrder && order > lastServed;
          lastServed = order;
        }
      }
      ASSERT_EQ(pool->active(), holding) << "round " << round << " step " << step;
      ASSERT_EQ(pool->waiting(), waiting) << "round " << round << " step " << step;
      ASSERT_LE(pool->active(), limit);
      if (waiting > 0) {
        ASSERT_EQ(pool->active(), limit);
      }
    }
    EXPECT_TRUE(servedInOrder) << "round " << round;

    // Let everyone finish so no coroutine is left waiting.
    for (const auto& c : callers) {
      // Waiters leave before the permits are released. Otherwise a release would hand its permit
      // to a waiter, and one pass over the holders would not bring active() down to 0.
      if (c->state == State::Waiting) c->token.cancel();
    }
    settle();
    for (const auto& c : callers) {
      if (c->state == State::Holding) pool->release();
    }
    EXPECT_EQ(pool->active(), 0);
    EXPECT_EQ(pool->waiting(), 0u);
  }
}

}  // namespace
}  // namespace platform::async
