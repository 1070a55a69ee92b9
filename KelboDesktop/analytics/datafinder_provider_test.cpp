#include "analytics/datafinder_provider_cases.h"

#include <thread>

namespace analytics::testing {
namespace {

using namespace std::chrono_literals;

INSTANTIATE_TEST_SUITE_P(Scripted, DataFinderProviderTest,
                         ::testing::Values(TransportMaker{
                             "scripted", [] { return std::make_shared<ScriptedTransport>(); }}),
                         [](const auto&) { return std::string("scripted"); });

// What only a scripted transport can show: a completion called twice, and
// replies racing records and close().
class DataFinderProviderScriptedTest : public DataFinderProviderTest {};

INSTANTIATE_TEST_SUITE_P(Scripted, DataFinderProviderScriptedTest,
                         ::testing::Values(TransportMaker{
                             "scripted", [] { return std::make_shared<ScriptedTransport>(); }}),
                         [](const auto&) { return std::string("scripted"); });

TEST_P(DataFinderProviderScriptedTest, AReplyForAnotherRequestIsIgnored) {
  // A transport that answers each request twice: the second answer comes
  // when the next request is in flight.
  struct Echo : ScriptedTransport {
    std::vector<Completion> kept;
    void send(std::string body, Completion completion) override {
      kept.push_back(completion);
      ScriptedTransport::send(std::move(body), std::move(completion));
    }
  };
  auto echo = std::make_shared<Echo>();
  transport_ = echo;
  auto provider = start();
  provider->setOnline(true);
  provider->consume(records(20, 0));
  provider->consume(records(20, 20));
  provider->state();
  echo->accept();
  advance(1s, *provider);
  ASSERT_EQ(echo->sent(), 2u);
  echo->kept[0]({500, "", std::nullopt});
  auto state = provider->state();
  EXPECT_TRUE(state.inFlight);
  EXPECT_EQ(state.failures, 0);
  EXPECT_EQ(state.storedEvents, 20);
}

TEST_P(DataFinderProviderScriptedTest, ConsumeRacesRepliesAndClose) {
  // Replies from a thread of their own while records keep coming; then
  // close while both go on. Run under ThreadSanitizer.
  auto provider = start();
  provider->setOnline(true);
  std::atomic<bool> stop{false};
  std::thread replier([&] {
    while (!stop) {
      if (!transport_->accept()) std::this_thread::yield();
    }
  });
  std::thread ticker([&] {
    while (!stop) {
      clock_.advance(1s);
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 200; ++i) provider->consume(records(3, i * 3));
  provider->close();
  for (int i = 0; i < 20; ++i) provider->consume(records(1));
  stop = true;
  replier.join();
  ticker.join();
  EXPECT_TRUE(transport_->closed());
  EXPECT_GT(transport_->sent(), 0u);
}

}  // namespace
}  // namespace analytics::testing
