/*
 * Tests the broker over the fixture's real driver, with recorded sessions and a virtual clock. Two
 * clients compete for the driver, and the tests check who is refused, whose cancel() gets through
 * and when the broker is free again.
 */
#include "account/browser_authorization_broker.h"

#include <gtest/gtest.h>

#include "account/browser_authorization_fixture.h"

namespace account {
namespace {

using testing::kCallback;
using testing::launch;
using Kind = engine_bridge::APIError::Kind;

// The base class makes the driver first, so it exists when these members are initialised in order.
struct BrowserBroker : testing::DriverFixture {
  std::shared_ptr<BrowserAuthorizationBroker> broker = BrowserAuthorizationBroker::make(driver);
  std::shared_ptr<BrowserAuthorizer> a = broker->client();
  std::shared_ptr<BrowserAuthorizer> b = broker->client();
};

TEST_F(BrowserBroker, OnlyTheHolderReachesTheDriver) {
  const auto first = launch(*a);
  const auto second = launch(*b);
  ASSERT_TRUE(second->done);
  EXPECT_EQ(second->apiError(), Kind::busy);

  // The refused client does not hold the broker, so its cancel() must leave the first call and its
  // session alone.
  b->cancel();
  testing_support::settle();
  EXPECT_FALSE(first->done);
  EXPECT_EQ(sessions[0]->cancels, 0);

  a->cancel();
  testing_support::settle();
  ASSERT_TRUE(first->done);
  EXPECT_TRUE(first->cancelled());

  const auto third = launch(*b);
  EXPECT_FALSE(third->done);
  // Index 1 is right because the second client's refused call never reached the driver and made no
  // session.
  complete(*sessions[1], kCallback);
  EXPECT_EQ(third->url, kCallback);
}

TEST_F(BrowserBroker, TheHolderItselfIsBusyToo) {
  const auto first = launch(*a);
  const auto again = launch(*a);
  EXPECT_EQ(again->apiError(), Kind::busy);
  EXPECT_FALSE(first->done);
  complete(*sessions[0], kCallback);
  EXPECT_EQ(first->url, kCallback);
}

TEST_F(BrowserBroker, FreeAgainHoweverTheCallEnds) {
  // The session refuses to start, so the call fails without any completion.
  startResult = false;
  const auto failed = launch(*a);
  EXPECT_EQ(failed->apiError(), Kind::network);

  startResult = true;
  const auto timedOut = launch(*b);
  // The fixture's driver times out after 600 seconds.
  advance(std::chrono::seconds(600));
  EXPECT_EQ(timedOut->apiError(), Kind::timeout);

  // A driver that is busy for its own reasons is passed on as it is.
  const auto direct = launch(*driver);
  // The direct call went round the broker, which is therefore free; busy comes from the driver
  // here, and the claim made for this call must still be released for the last launch to wait.
  const auto refused = launch(*a);
  EXPECT_EQ(refused->apiError(), Kind::busy);
  driver->cancel();
  testing_support::settle();
  EXPECT_TRUE(direct->cancelled());
  EXPECT_FALSE(launch(*a)->done);
}

TEST_F(BrowserBroker, ClientsOutliveWhatMadeThem) {
  const std::shared_ptr<BrowserAuthorizer> client = broker->client();
  // The test lets go of its own handles; the driver lives on through the broker that the client
  // holds.
  broker.reset();
  driver.reset();
  a.reset();
  const auto outcome = launch(*client);
  EXPECT_FALSE(outcome->done);
  complete(*sessions[0], kCallback);
  EXPECT_EQ(outcome->url, kCallback);
}

}  // namespace
}  // namespace account
