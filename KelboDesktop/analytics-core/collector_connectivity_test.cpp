#include "analytics-core/collector_connectivity.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

namespace analytics {
namespace {

using namespace std::chrono_literals;

bool threadNamed(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

// Link and route changes are shown in a network namespace of the path
// monitor's own test; here the first report and the thread.
TEST(CollectorConnectivityTest, ReportsTheCurrentPathAtOnceOnItsNamedThread) {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<bool> first;
  bool named = false;
  CollectorConnectivity connectivity([&](bool usable) {
    std::lock_guard lock(mutex);
    if (!first) {
      first = usable;
      named = threadNamed("kelbo.collector");
    }
    changed.notify_all();
  });
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return first.has_value(); }));
  EXPECT_EQ(*first, platform::network::PathMonitor::currentlyUsable());
  EXPECT_TRUE(named) << "the thread name is cut to 15 bytes";
  lock.unlock();
  connectivity.close();
}

}  // namespace
}  // namespace analytics
