// Runs inside a network namespace of its own (run-in-network-namespace.sh),
// where links and routes can be changed freely.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/network/path_monitor.h"

namespace platform::network {
namespace {

using namespace std::chrono_literals;

// The reports of a monitor, in order.
class Reports {
 public:
  void add(bool usable) {
    std::lock_guard lock(mutex_);
    reports_.push_back(usable);
    changed_.notify_all();
  }
  // Waits for a report equal to `expected`, dropping others before it.
  bool waitFor(bool expected, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      while (!reports_.empty()) {
        bool next = reports_.front();
        reports_.pop_front();
        if (next == expected) return true;
      }
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && reports_.empty()) {
        return false;
      }
    }
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return reports_.size();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    reports_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<bool> reports_;
};

void run(const std::string& command) {
  ASSERT_EQ(std::system((command + " 2>&1").c_str()), 0) << command;
}

TEST(PathMonitorNamespace, ReportsTheDefaultRouteThroughAUsableLink) {
  Reports reports;
  PathMonitor monitor("kelbo.collector.connectivity", [&](bool usable) { reports.add(usable); });
  ASSERT_TRUE(reports.waitFor(false)) << "only a loopback link at start";

  run("ip link add veth0 type veth peer name veth1");
  run("ip link set veth0 up && ip link set veth1 up");
  run("ip addr add 10.77.0.1/24 dev veth0");
  run("ip route add default via 10.77.0.2 dev veth0");
  ASSERT_TRUE(reports.waitFor(true));

  run("ip route del default");
  ASSERT_TRUE(reports.waitFor(false));

  run("ip route add default via 10.77.0.2 dev veth0");
  ASSERT_TRUE(reports.waitFor(true));
  reports.clear();
  // A change that leaves the path usable still reports.
  run("ip addr add 10.78.0.1/24 dev veth1");
  ASSERT_TRUE(reports.waitFor(true));

  run("ip link set veth1 down");  // the peer down: veth0 no longer runs
  ASSERT_TRUE(reports.waitFor(false));
  run("ip link set veth1 up");
  run("ip route replace default via 10.77.0.2 dev veth0");
  ASSERT_TRUE(reports.waitFor(true));

  run("ip -6 addr add fd00:77::1/64 dev veth0 nodad");
  run("ip route del default");
  ASSERT_TRUE(reports.waitFor(false));
  run("ip -6 route add default via fd00:77::2 dev veth0");
  ASSERT_TRUE(reports.waitFor(true)) << "an IPv6 default route counts";

  monitor.close();
  reports.clear();
  run("ip link set veth0 down");
  // Nothing may come after close(); the change above has long been seen
  // by the kernel once a fresh dump shows it.
  EXPECT_FALSE(PathMonitor::currentlyUsable());
  EXPECT_EQ(reports.count(), 0u);
}

}  // namespace
}  // namespace platform::network
