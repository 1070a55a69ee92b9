// Runs inside a network namespace of its own (run-in-network-namespace.sh),
// where links and routes can be changed freely.
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "companions/network_connectivity.h"

namespace companions {
namespace {

using namespace std::chrono_literals;

// The reports of an observer and the threads they came on.
class Reports {
 public:
  void add(bool reachable) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard lock(mutex_);
    reports_.push_back(reachable);
    threads_.push_back(name);
    ++total_;
    changed_.notify_all();
  }
  // Waits for a report equal to `expected`, dropping others before it; the
  // limit only keeps a broken build from hanging.
  bool waitFor(bool expected) {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      while (!reports_.empty()) {
        const bool next = reports_.front();
        reports_.pop_front();
        if (next == expected) return true;
      }
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && reports_.empty()) {
        return false;
      }
    }
  }
  size_t total() {
    std::lock_guard lock(mutex_);
    return total_;
  }
  std::deque<std::string> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<bool> reports_;
  std::deque<std::string> threads_;
  size_t total_ = 0;
};

void run(const std::string& command) {
  ASSERT_EQ(std::system((command + " 2>&1").c_str()), 0) << command;
}

// Each test starts with the loopback link only (deleting a veth link
// deletes its peer).
class NetworkConnectivityNamespace : public ::testing::Test {
 protected:
  void SetUp() override { std::system("ip link del veth0 >/dev/null 2>&1"); }
};

TEST_F(NetworkConnectivityNamespace, ReportsReachabilityOnItsOwnThread) {
  Reports reports;
  NetworkConnectivity connectivity;
  connectivity.changed = [&](bool reachable) { reports.add(reachable); };
  connectivity.start();
  connectivity.start();  // does nothing
  ASSERT_TRUE(reports.waitFor(false)) << "only a loopback link at start";

  run("ip link add veth0 type veth peer name veth1");
  run("ip link set veth0 up && ip link set veth1 up");
  run("ip addr add 10.77.0.1/24 dev veth0");
  run("ip route add default via 10.77.0.2 dev veth0");
  ASSERT_TRUE(reports.waitFor(true));

  run("ip link set veth0 down");
  ASSERT_TRUE(reports.waitFor(false));
  run("ip link set veth0 up && ip route add default via 10.77.0.2 dev veth0");
  ASSERT_TRUE(reports.waitFor(true));

  for (const std::string& thread : reports.threads()) {
    EXPECT_EQ(thread, "kelbo.connectiv");
  }
}

TEST_F(NetworkConnectivityNamespace, TheCallbackMayBeSetAfterStart) {
  Reports reports;
  NetworkConnectivity connectivity;
  connectivity.start();
  connectivity.changed = [&](bool reachable) { reports.add(reachable); };
  run("ip link add veth0 type veth peer name veth1");
  ASSERT_TRUE(reports.waitFor(false));
}

TEST_F(NetworkConnectivityNamespace, NothingIsReportedAfterStopOrDestruction) {
  Reports stopped;
  Reports destroyed;
  Reports witness;
  NetworkConnectivity stopping;
  stopping.changed = [&](bool reachable) { stopped.add(reachable); };
  stopping.start();
  ASSERT_TRUE(stopped.waitFor(false));
  {
    NetworkConnectivity destroying;
    destroying.changed = [&](bool reachable) { destroyed.add(reachable); };
    destroying.start();
    ASSERT_TRUE(destroyed.waitFor(false));
  }
  stopping.stop();
  stopping.start();  // a stopped observer stays stopped
  const size_t stoppedCount = stopped.total();
  const size_t destroyedCount = destroyed.total();

  NetworkConnectivity watching;
  watching.changed = [&](bool reachable) { witness.add(reachable); };
  watching.start();
  ASSERT_TRUE(witness.waitFor(false));
  run("ip link add veth0 type veth peer name veth1 && ip link set veth0 up");
  // The witness saw the change, so a live observer would have too.
  ASSERT_TRUE(witness.waitFor(false));
  EXPECT_EQ(stopped.total(), stoppedCount);
  EXPECT_EQ(destroyed.total(), destroyedCount);
}

}  // namespace
}  // namespace companions
