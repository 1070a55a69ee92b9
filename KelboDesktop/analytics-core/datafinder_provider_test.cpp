#include "analytics-core/datafinder_provider_cases.h"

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
  // Replies from a thread of their own and virtual time from another while
  // records keep coming; then close while both go on. Run under
  // ThreadSanitizer.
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
  // Records keep coming until replies have raced them: a request after the
  // first goes out only once a reply was taken in. However the threads are
  // scheduled, the ticker runs eventually; the deadline only ends a hang.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  int batches = 0;
  while ((batches < 200 || transport_->sent() < 3) && std::chrono::steady_clock::now() < deadline) {
    provider->consume(records(3, batches * 3));
    ++batches;
  }
  provider->close();
  const size_t sentAtClose = transport_->sent();
  for (int i = 0; i < 20; ++i) provider->consume(records(1));
  stop = true;
  replier.join();
  ticker.join();
  EXPECT_TRUE(transport_->closed());
  EXPECT_GE(sentAtClose, 3u) << "replies raced the records";
  EXPECT_EQ(transport_->sent(), sentAtClose) << "nothing goes out after close()";
}

}  // namespace
}  // namespace analytics::testing
