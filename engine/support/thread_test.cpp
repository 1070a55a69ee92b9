/*
 * Runs real threads to check naming, swallowed exceptions, a body that lets go of its own thread,
 * and move assignment. Results come back through captured variables, which are read only after a
 * join or a future has made the write visible.
 */
#include "support/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace support {
namespace {

std::string current_thread_name() {
  // Fifteen bytes of name and the terminating zero.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(NamedThread, RunsItsBodyUnderItsNameCutToFifteenBytes) {
  struct Case {
    std::string given;
    std::string shown;
  };
  const Case cases[] = {
      {"kelbo-storage", "kelbo-storage"},
      {"a-name-longer-than-fifteen", "a-name-longer-t"},
  };
  for (const auto& c : cases) {
    std::string seen;
    NamedThread thread(c.given, [&] { seen = current_thread_name(); });
    // The join must come before the read of seen, a plain string written by the other thread.
    thread.join();
    EXPECT_EQ(seen, c.shown);
    EXPECT_FALSE(thread.joinable());
  }
}

TEST(NamedThread, ExceptionEscapingTheBodyDoesNotEndTheProcess) {
  std::atomic<int> finished = 0;
  {
    NamedThread standard("throws", [&] {
      ++finished;
      throw std::runtime_error("fault");
    });
    NamedThread other("throws-int", [&] {
      ++finished;
      throw 7;
    });
  }
  // The end of the inner scope has joined both threads, so both increments are done.
  EXPECT_EQ(finished, 2);
}

TEST(NamedThread, BodyThatDropsItsOwnThreadDetachesInsteadOfDeadlocking) {
  // The body destroys the object that holds its own thread, as a worker whose
  // last owner lets go on the worker itself does.
  for (bool by_join : {false, true}) {
    auto holder = std::make_shared<std::optional<NamedThread>>();
    auto gate = std::make_shared<std::promise<void>>();
    auto done = std::make_shared<std::promise<bool>>();
    std::shared_future<void> opened = gate->get_future().share();
    std::future<bool> result = done->get_future();
    holder->emplace("self-drop", [holder, opened, done, by_join] {
      // Waits until emplace has returned; before that the optional may not hold the thread yet.
      opened.wait();
      bool was_current = (*holder)->is_current();
      if (by_join) {
        (*holder)->join();
      } else {
        // This destroys the NamedThread, which detaches. The captures live in the running thread,
        // so done can still be used below.
        holder->reset();
      }
      done->set_value(was_current);
    });
    gate->set_value();
    // The time limit turns a deadlock into a test failure.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(result.get());
    if (by_join) {
      EXPECT_FALSE((*holder)->joinable());
    }
  }
}

TEST(NamedThread, MoveAssignmentJoinsTheThreadItReplaces) {
  std::atomic<bool> first_done = false;
  NamedThread thread("first", [&] {
    // The sleep makes it likely that the assignment below meets a thread that is still running.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    first_done = true;
  });
  EXPECT_FALSE(thread.is_current());
  thread = NamedThread("second", [] {});
  EXPECT_TRUE(first_done);
  thread.join();
  thread.join();  // nothing left to join
  NamedThread empty;
  EXPECT_FALSE(empty.joinable());
  empty.join();
}

}  // namespace
}  // namespace support
