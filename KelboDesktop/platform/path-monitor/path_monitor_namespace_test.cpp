// Runs inside a network namespace of its own (run-in-network-namespace.sh),
// where links and routes can be changed freely.
#include <gtest/gtest.h>

#include "platform/network/namespace_test_support.h"
#include "platform/path-monitor/path_monitor.h"

namespace platform::network {
namespace {

using Reports = test_support::ReachabilityReports;
using test_support::addLinkWithDefaultRoute;
using test_support::run;

TEST(PathMonitorNamespace, ReportsTheDefaultRouteThroughAUsableLink) {
  test_support::deleteLinks();  // what a round before left
  Reports reports;
  PathMonitor monitor("kelbo.collector.connectivity", [&](bool usable) { reports.add(usable); });
  ASSERT_TRUE(reports.waitFor(false)) << "only a loopback link at start";

  addLinkWithDefaultRoute();
  ASSERT_TRUE(reports.waitFor(true));

  run("ip route del default");
  ASSERT_TRUE(reports.waitFor(false));

  run("ip route add default via 10.77.0.2 dev veth0");
  ASSERT_TRUE(reports.waitFor(true));
  reports.clearPending();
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
  reports.clearPending();
  run("ip link set veth0 down");
  // Nothing may come after close(); the change above has long been seen
  // by the kernel once a fresh dump shows it.
  EXPECT_FALSE(PathMonitor::currentlyUsable());
  EXPECT_EQ(reports.pending(), 0u);
}

}  // namespace
}  // namespace platform::network
