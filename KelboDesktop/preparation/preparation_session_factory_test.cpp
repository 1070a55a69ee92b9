/*
 * Makes a session for each channel and checks the content environment the factory gave it.
 */
#include "preparation/preparation_session_factory.h"

#include <gtest/gtest.h>

#include "preparation/preparation_test_support.h"

namespace preparation {
namespace {

using Channel = app_base::AppConfiguration::Channel;

TEST(PreparationSessionFactoryTest, OnlyTheProductionChannelPreparesProductionContent) {
  const std::pair<Channel, const char*> cases[] = {
      {Channel::production, "production"},
      {Channel::test, "test"},
      {Channel::development, "test"},
  };
  // Outlives the sessions, which keep its address.
  test_support::WatchedClock clock;
  for (const auto& [channel, environment] : cases) {
    // Null services suffice as the session is never started, and its constructor skips a null
    // activity observer.
    const PreparationSessionFactory factory({nullptr, nullptr, &clock, channel});
    const auto session =
        factory.make(std::make_unique<test_support::ScriptedConnectivity>(), nullptr);
    EXPECT_EQ(session->environment, environment);
  }
}

}  // namespace
}  // namespace preparation
