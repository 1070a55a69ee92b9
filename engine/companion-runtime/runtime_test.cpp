// The runtime's thread, channel and mailbox with a real session on a real
// library: a host that counts wake calls, and a hold on the storage thread to
// catch the runtime thread in the middle of a storage call.
#include "companion-runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "companion-runtime/mailbox.h"
#include "companion-runtime/session_test_support.h"
#include "local-content/library.h"
#include "support/json.h"

namespace companion_runtime {
namespace {

using namespace std::chrono_literals;
using local_content::Library;
using local_content::worker::Worker;
using session::testing::kGeneration;
using session::testing::TempDir;

constexpr auto kPatience = 10s;

// Polls `condition` until it holds or the patience runs out.
bool eventually(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::string type_of(const std::string& message) {
  auto value = support::json::parse(message);
  return value.ok() && value->find("type") ? std::string(value->find("type")->text()) : "?";
}

protocol::Event event(const std::string& kind) { return {kGeneration, "", kind}; }

// The host side of a runtime: counts wake calls and can run a hook in them,
// on the runtime thread.
class Host {
 public:
  static void wake(void* self) { static_cast<Host*>(self)->woken(); }

  // Set before the runtime starts.
  std::function<void(Host&)> on_wake;

  size_t wakes() {
    std::lock_guard lock(mutex_);
    return wakes_;
  }
  bool wait_for_wakes(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return wakes_ >= count; });
  }

  // Starts the runtime that wakes this host; hooks reach it through
  // `runtime()`, which waits until the start has returned.
  void start(const protocol::Options& options, std::shared_ptr<Worker> store) {
    auto started = Runtime::start_with_store(options, std::move(store), &Host::wake, this);
    ASSERT_TRUE(started.ok()) << started.error();
    owned_ = std::make_unique<Runtime>(std::move(started).value());
    runtime_.store(owned_.get());
  }
  Runtime& runtime() {
    while (runtime_.load() == nullptr) std::this_thread::yield();
    return *runtime_.load();
  }
  // Hands the runtime over, for a test that destroys it itself.
  Runtime* release() { return owned_.release(); }
  void destroy() { owned_.reset(); }

  // Every Message queued so far.
  std::vector<std::string> drain() {
    std::vector<std::string> messages;
    while (std::optional<std::string> message = runtime().next()) messages.push_back(*message);
    return messages;
  }

 private:
  // The hook runs first, so that a test that saw a wake also sees what the
  // hook did.
  void woken() {
    if (on_wake) on_wake(*this);
    {
      std::lock_guard lock(mutex_);
      ++wakes_;
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  size_t wakes_ = 0;
  std::unique_ptr<Runtime> owned_;
  std::atomic<Runtime*> runtime_{nullptr};
};

// Keeps the storage thread busy in one job until released.
class StorageHold {
 public:
  explicit StorageHold(Worker& worker) {
    auto started = std::make_shared<std::promise<void>>();
    started_ = started->get_future();
    auto gate = released_.get_future().share();
    auto queued = worker.submit([started, gate](Library&) {
      started->set_value();
      gate.wait();
    });
    EXPECT_TRUE(queued.ok());
  }
  ~StorageHold() { release(); }
  bool wait_started() { return started_.wait_for(kPatience) == std::future_status::ready; }
  void release() {
    if (!released) released_.set_value();
    released = true;
  }

 private:
  std::future<void> started_;
  std::promise<void> released_;
  bool released = false;
};

class RuntimeTest : public ::testing::Test {
 protected:
  RuntimeTest() {
    catalog_ = session::testing::write_fixture(scratch_.path() / "fixture",
                                               session::testing::two_loop_catalog(), "sit");
  }

  protocol::Options options() const {
    protocol::Options options;
    options.root = (scratch_.path() / "root").string();
    options.catalog = catalog_.string();
    options.assets = (scratch_.path() / "fixture" / "assets").string();
    options.generation = kGeneration;
    return options;
  }

  std::shared_ptr<Worker> start_library() const {
    auto started = Worker::start(options().root, options().catalog, options().assets);
    EXPECT_TRUE(started.ok()) << started.error().message();
    return started.ok() ? std::move(started).value() : nullptr;
  }

  static size_t leases(Worker& worker) {
    auto count = worker.call([](Library& library) -> local_content::Result<size_t> {
      return library.claims().leases.size();
    });
    return count.ok() ? *count : SIZE_MAX;
  }

  TempDir scratch_;
  std::filesystem::path catalog_;
};

TEST(Mailbox, OverflowAfter128UndrainedMessagesLeavesOnlyTheFailure) {
  Host host;
  Mailbox mailbox(5, &Host::wake, &host);
  const protocol::Message pause{5, "catalog", protocol::Pause{true}};
  for (size_t i = 0; i < Mailbox::kCapacity; ++i) mailbox.emit(pause);
  EXPECT_EQ(host.wakes(), 128u);
  EXPECT_FALSE(mailbox.closed());

  mailbox.emit(pause);
  EXPECT_EQ(host.wakes(), 129u);
  EXPECT_TRUE(mailbox.closed());
  mailbox.emit(pause);
  EXPECT_EQ(host.wakes(), 129u);

  EXPECT_EQ(mailbox.next(),
            R"({"generation":5,"catalog":"","type":"failure",)"
            R"("message":"Native command consumer stopped draining","code":"mailbox_full"})");
  EXPECT_EQ(mailbox.next(), std::nullopt);
}

TEST(Mailbox, DropsWithoutWakeWhatIsClosedOrCannotBeWritten) {
  Host host;
  Mailbox mailbox(5, &Host::wake, &host);
  local_content::model::Resolved resource;
  resource.video_path = std::string("clip\xff.mp4");
  mailbox.emit({5, "catalog", protocol::Prepare{1, resource}});
  EXPECT_EQ(host.wakes(), 0u);
  EXPECT_EQ(mailbox.next(), std::nullopt);

  mailbox.close();
  mailbox.emit({5, "catalog", protocol::Stop{}});
  EXPECT_EQ(host.wakes(), 0u);
  EXPECT_EQ(mailbox.next(), std::nullopt);
}

TEST(Mailbox, QueuesInOrderWithoutAWakeCallback) {
  Mailbox mailbox(5, nullptr, nullptr);
  mailbox.emit({5, "a", protocol::Pause{true}});
  mailbox.emit({5, "a", protocol::Stop{}});
  EXPECT_EQ(mailbox.next(), R"({"generation":5,"catalog":"a","type":"pause","paused":true})");
  EXPECT_EQ(mailbox.next(), R"({"generation":5,"catalog":"a","type":"stop"})");
  EXPECT_EQ(mailbox.next(), std::nullopt);
}

TEST_F(RuntimeTest, RefusesGenerationZero) {
  protocol::Options options = this->options();
  options.generation = 0;
  auto started = Runtime::start_with_store(options, nullptr, nullptr, nullptr);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "Generation must be nonzero");
}

TEST_F(RuntimeTest, FailedOpenQueuesOneFailureAndRefusesInput) {
  std::shared_ptr<Worker> worker = start_library();
  protocol::Options options = this->options();
  options.route = "stand-up";
  Host host;
  std::string woken_with;
  // The callback runs outside the outbox lock: it can take the message.
  host.on_wake = [&](Host& self) { woken_with = self.runtime().next().value_or(""); };
  host.start(options, worker);
  ASSERT_TRUE(host.wait_for_wakes(1));

  EXPECT_EQ(woken_with, R"({"generation":7,"catalog":"","type":"failure",)"
                        R"("message":"Unsupported playback option","code":"runtime_open"})");
  auto refused = host.runtime().send(event("stats"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Runtime mailbox unavailable: input channel is disconnected");
  EXPECT_FALSE(host.runtime().switch_catalog("", 1).ok());
  // The runtime let go of the shared worker when its open failed.
  EXPECT_EQ(worker.use_count(), 1);
  host.destroy();
  EXPECT_EQ(host.wakes(), 1u);
}

TEST_F(RuntimeTest, Refuses65thEventInFlightUntilTheThreadTakesOne) {
  std::shared_ptr<Worker> worker = start_library();
  StorageHold hold(*worker);
  ASSERT_TRUE(hold.wait_started());
  Host host;
  // The runtime thread waits for its snapshot behind the hold.
  host.start(options(), worker);
  Runtime& runtime = host.runtime();

  for (int i = 0; i < 64; ++i) ASSERT_TRUE(runtime.send(event("noop")).ok()) << i;
  auto refused = runtime.send(event("noop"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Native event capacity exceeded; stop and retry");
  // Switch requests do not count as events in flight.
  EXPECT_TRUE(runtime.switch_catalog("", 1).ok());

  hold.release();
  EXPECT_TRUE(eventually([&] { return runtime.send(event("noop")).ok(); }));
}

TEST_F(RuntimeTest, OverflowsAfter128UndrainedMessagesAndClosesToInput) {
  std::shared_ptr<Worker> worker = start_library();
  Host host;
  host.start(options(), worker);
  Runtime& runtime = host.runtime();
  ASSERT_TRUE(host.wait_for_wakes(1));
  // Each "stats" writes one "storage" message; the host never drains.
  while (host.wakes() <= Mailbox::kCapacity) {
    const size_t before = host.wakes();
    if (!runtime.send(event("stats")).ok()) break;
    ASSERT_TRUE(host.wait_for_wakes(before + 1));
  }

  EXPECT_EQ(host.wakes(), 129u);
  EXPECT_EQ(runtime.next(),
            R"({"generation":7,"catalog":"","type":"failure",)"
            R"("message":"Native command consumer stopped draining","code":"mailbox_full"})");
  EXPECT_EQ(runtime.next(), std::nullopt);
  auto refused = runtime.send(event("stats"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Runtime is closed");
  auto switch_refused = runtime.switch_catalog("", 1);
  ASSERT_FALSE(switch_refused.ok());
  EXPECT_EQ(switch_refused.error(), "Runtime is closed");

  // Shutting down writes "stop", which is dropped without a wake.
  host.destroy();
  EXPECT_EQ(host.wakes(), 129u);
  EXPECT_EQ(leases(*worker), 0u);
}

// Leaks the runtime and worker of two deadlocked threads: destroying either
// would hang the test.
void abandon(Host* host, std::shared_ptr<Worker> worker) {
  (void)host->release();
  new std::shared_ptr<Worker>(std::move(worker));
}

// The storage thread delivers lease outcomes into a channel that host input
// has filled while the runtime thread waits for a storage call: neither may
// wait for the other.
TEST_F(RuntimeTest, StorageResultsNeverBlockOnAFullChannel) {
  std::shared_ptr<Worker> worker = start_library();
  auto* hold = new std::unique_ptr<StorageHold>();
  auto* host = new Host;
  // "loaded" is written before the first batch's leases are queued: hold the
  // storage thread so that they wait behind it.
  host->on_wake = [&, once = std::make_shared<std::once_flag>()](Host&) {
    std::call_once(*once, [&] { *hold = std::make_unique<StorageHold>(*worker); });
  };
  host->start(options(), worker);
  Runtime& runtime = host->runtime();
  ASSERT_TRUE(host->wait_for_wakes(1));
  ASSERT_TRUE((*hold)->wait_started());

  // The runtime thread takes "stats" and waits for its storage call; then 64
  // events and as many switch requests as fit fill the channel.
  ASSERT_TRUE(runtime.send(event("stats")).ok());
  int events = 0;
  ASSERT_TRUE(eventually([&] {
    while (events < 64 && runtime.send(event("noop")).ok()) ++events;
    return events == 64;
  }));
  uint64_t epoch = 0;
  std::optional<std::string> refusal;
  while (!refusal) {
    auto queued = runtime.switch_catalog("", ++epoch);
    if (!queued.ok()) refusal = queued.error();
  }
  EXPECT_EQ(*refusal, "input channel is full");
  EXPECT_EQ(epoch, 65u);

  (*hold)->release();
  bool answered = eventually([&] {
    for (const std::string& message : host->drain()) {
      if (type_of(message) == "storage") return true;
    }
    return false;
  });
  if (!answered) {
    ADD_FAILURE() << "the runtime and storage threads wait for each other";
    abandon(host, std::move(worker));
    return;
  }
  auto closed = std::async(std::launch::async, [&] { host->destroy(); });
  ASSERT_EQ(closed.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(leases(*worker), 0u);
  delete host;
  delete hold;
}

TEST_F(RuntimeTest, CloseHandsBackLeasesThatArriveDuringShutdown) {
  std::shared_ptr<Worker> worker = start_library();
  std::unique_ptr<StorageHold> hold;
  Host host;
  host.on_wake = [&, once = std::make_shared<std::once_flag>()](Host&) {
    std::call_once(*once, [&] { hold = std::make_unique<StorageHold>(*worker); });
  };
  host.start(options(), worker);
  ASSERT_TRUE(host.wait_for_wakes(1));
  ASSERT_TRUE(hold->wait_started());

  // The first batch's leases are still queued when the host closes.
  auto closed = std::async(std::launch::async, [&] { host.destroy(); });
  EXPECT_EQ(closed.wait_for(50ms), std::future_status::timeout);
  hold->release();
  ASSERT_EQ(closed.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(leases(*worker), 0u);
  EXPECT_EQ(worker.use_count(), 1);
}

TEST_F(RuntimeTest, CloseEndsAtOnceWhenTheStorageThreadIsGone) {
  std::shared_ptr<Worker> worker = start_library();
  Host host;
  host.start(options(), worker);
  ASSERT_TRUE(host.wait_for_wakes(1));
  // A fault in a job ends the storage thread.
  ASSERT_TRUE(worker->submit([](Library&) { throw std::runtime_error("fault"); }).ok());
  ASSERT_TRUE(eventually([&] { return !worker->submit([](Library&) {}).ok(); }));

  auto closed = std::async(std::launch::async, [&] { host.destroy(); });
  EXPECT_EQ(closed.wait_for(kPatience), std::future_status::ready);
}

// A host that breaks the rule and closes the runtime from its wake callback:
// the call returns at once and the thread shuts down and frees itself.
TEST_F(RuntimeTest, CloseFromTheWakeCallbackNeitherHangsNorAborts) {
  Host host;
  std::atomic<bool> destroying = false;
  std::atomic<bool> destroyed = false;
  host.on_wake = [&](Host& self) {
    if (destroying.exchange(true)) return;
    Runtime* runtime = &self.runtime();
    (void)self.release();
    runtime->close();
    delete runtime;
    destroyed = true;
  };
  host.start(options(), nullptr);
  ASSERT_TRUE(eventually([&] { return destroyed.load(); }));

  // The thread has ended once its own library has closed and let go of the
  // root's lock.
  EXPECT_TRUE(eventually([&] { return Worker::start(options().root, "", "").ok(); }));
  EXPECT_EQ(host.wakes(), 1u);
}

}  // namespace
}  // namespace companion_runtime
