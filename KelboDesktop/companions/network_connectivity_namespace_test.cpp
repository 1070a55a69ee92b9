// Runs inside a network namespace of its own (run-in-network-namespace.sh),
// where links and routes can be changed freely.
#include <gtest/gtest.h>

#include <string>

#include "companions/network_connectivity.h"
#include "platform/network/namespace_test_support.h"

namespace companions {
namespace {

using Reports = platform::network::test_support::ReachabilityReports;
using platform::network::test_support::addLinkWithDefaultRoute;
using platform::network::test_support::run;

// Each test starts with the loopback link only.
class NetworkConnectivityNamespace : public ::testing::Test {
 protected:
  // Links outlast a test's objects, so one test's veth pair would otherwise still be there for the
  // next.
  void SetUp() override { platform::network::test_support::deleteLinks(); }
};

TEST_F(NetworkConnectivityNamespace, ReportsReachabilityOnItsOwnThread) {
  // Declared before the observer, and so destroyed after it: the callback holds a reference to it
  // until the observer's thread has been joined.
  Reports reports;
  NetworkConnectivity connectivity;
  connectivity.changed = [&](bool reachable) { reports.add(reachable); };
  connectivity.start();
  connectivity.start();  // does nothing
  ASSERT_TRUE(reports.waitFor(false)) << "only a loopback link at start";

  addLinkWithDefaultRoute();
  ASSERT_TRUE(reports.waitFor(true));

  run("ip link set veth0 down");
  ASSERT_TRUE(reports.waitFor(false));
  // Taking the link down made the kernel drop its routes, so bringing it up is not enough: the
  // default route has to be added again before the path counts as reachable.
  run("ip link set veth0 up && ip route add default via 10.77.0.2 dev veth0");
  ASSERT_TRUE(reports.waitFor(true));

  for (const std::string& thread : reports.threads()) {
    // Linux keeps 15 bytes of a thread name, so the 18 characters of kThreadName lose their last
    // three.
    EXPECT_EQ(thread, "kelbo.connectiv");
  }
}

TEST_F(NetworkConnectivityNamespace, TheCallbackMayBeSetAfterStart) {
  Reports reports;
  NetworkConnectivity connectivity;
  connectivity.start();
  connectivity.changed = [&](bool reachable) { reports.add(reachable); };
  // The first report may have come before the callback was set. Adding a link causes another path
  // update, and with no default route its value is still false.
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
    // The inner scope ends this observer through its destructor alone, while the other one is
    // ended by stop().
    NetworkConnectivity destroying;
    destroying.changed = [&](bool reachable) { destroyed.add(reachable); };
    destroying.start();
    ASSERT_TRUE(destroyed.waitFor(false));
  }
  stopping.stop();
  stopping.start();  // a stopped observer stays stopped
  // Counted only once both observers have ended, since reports may still arrive until stop() or
  // the destructor returns.
  const size_t stoppedCount = stopped.total();
  const size_t destroyedCount = destroyed.total();

  // Silence alone would prove little, as the update might just be late; a third, running observer
  // shows when it has been delivered.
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
