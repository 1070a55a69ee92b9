// Support for the tests that run inside a network namespace of their own
// (run-in-network-namespace.sh) and change its links and routes: a recorder
// of reachability reports, which arrive on the observer's own thread, and
// the shell commands that look at and change the namespace.
#pragma once

#include <gtest/gtest.h>
#include <net/if.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace platform::network::test_support {

// The reports of an observer, in order, and the threads they came on.
// Safe to call from any thread.
class ReachabilityReports {
 public:
  void add(bool reachable) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard lock(mutex_);
    pending_.push_back(reachable);
    threads_.push_back(name);
    ++total_;
    changed_.notify_all();
  }
  // Waits for a report equal to `expected`, dropping others before it; the
  // limit only keeps a broken build from hanging.
  bool waitFor(bool expected) {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      while (!pending_.empty()) {
        const bool next = pending_.front();
        pending_.pop_front();
        if (next == expected) return true;
      }
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && pending_.empty()) {
        return false;
      }
    }
  }
  // The reports not yet consumed by `waitFor`.
  size_t pending() {
    std::lock_guard lock(mutex_);
    return pending_.size();
  }
  void clearPending() {
    std::lock_guard lock(mutex_);
    pending_.clear();
  }
  // Every report so far.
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
  std::deque<bool> pending_;
  std::deque<std::string> threads_;
  size_t total_ = 0;
};

inline void run(const std::string& command) {
  ASSERT_EQ(std::system((command + " 2>&1").c_str()), 0) << command;
}

// The names of the links of the calling thread's network namespace.
inline std::vector<std::string> linkNames() {
  std::vector<std::string> names;
  if (struct if_nameindex* links = if_nameindex()) {
    for (const struct if_nameindex* link = links; link->if_index != 0; ++link) {
      names.emplace_back(link->if_name);
    }
    if_freenameindex(links);
  }
  return names;
}

// Deletes every link of the calling thread's network namespace but the
// loopback, with their routes and addresses. A veth's peer goes with it at
// once, in whichever namespace it is (so a link of the same name can be
// made again), and one already gone that way is passed over.
inline void deleteLinks() {
  for (const std::string& name : linkNames()) {
    if (name != "lo") std::system(("ip link del " + name + " >/dev/null 2>&1").c_str());
  }
}

// A veth pair, both ends up, with the default route through veth0.
inline void addLinkWithDefaultRoute() {
  run("ip link add veth0 type veth peer name veth1");
  run("ip link set veth0 up && ip link set veth1 up");
  run("ip addr add 10.77.0.1/24 dev veth0");
  run("ip route add default via 10.77.0.2 dev veth0");
}

}  // namespace platform::network::test_support
