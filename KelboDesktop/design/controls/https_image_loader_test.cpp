#include "design/controls/https_image_loader.h"

#include <gtest/gtest.h>

#include "design/controls/local_service_fixture.h"
#include "testing/event_loop.h"

namespace design {
namespace {

using local_service::Gate;
using local_service::Step;

constexpr const char* kAvatar = "/files/demo-avatar.png";

class ImageLoader : public testing::LocalServiceTest {
 protected:
  // Holds the next reply of `path` at a gate.
  static std::shared_ptr<Gate> hold(const std::string& path) {
    auto gate = std::make_shared<Gate>();
    Step step = Step::pass();
    step.gate = gate;
    service_->script(path, step);
    return gate;
  }

  std::vector<std::optional<QImage>> results;
  HttpsImageLoader::Completion collect() {
    return [this](std::optional<QImage> image) { results.push_back(std::move(image)); };
  }
};

TEST_F(ImageLoader, DecodesAtTheDisplaySizeAndServesRepeatsFromTheCache) {
  HttpsImageLoader loader(trust());
  ImageRequestOptions options;
  options.displaySize = QSize(16, 16);
  auto ticket = loader.load(url(kAvatar), options, collect());
  ASSERT_TRUE(testing_support::runUntil([&] { return results.size() == 1; }));
  ASSERT_TRUE(results[0].has_value());
  EXPECT_LE(std::min(results[0]->width(), results[0]->height()), 16);
  EXPECT_GE(std::min(results[0]->width(), results[0]->height()), 15);
  auto again = loader.load(url(kAvatar), options, collect());
  EXPECT_EQ(results.size(), 2u);  // at once, from the cache
  EXPECT_EQ(loader.requestCount(), 1);
  // Another size is another image.
  options.displaySize = QSize(8, 8);
  auto smaller = loader.load(url(kAvatar), options, collect());
  EXPECT_EQ(loader.requestCount(), 2);
}

TEST_F(ImageLoader, RunsAtMostItsLimitAtOnceAndDroppingATicketCancels) {
  ImageLoaderLimits limits;
  limits.concurrentRequests = 2;
  HttpsImageLoader loader(trust(), limits);
  std::vector<std::unique_ptr<HttpsImageLoader::Ticket>> tickets;
  for (int i = 0; i < 4; ++i) {
    tickets.push_back(
        loader.load(url("/files/demo-avatar.png?copy=" + std::to_string(i)), {}, collect()));
  }
  EXPECT_EQ(loader.runningCount(), 2);
  EXPECT_EQ(loader.requestCount(), 2);
  tickets[0].reset();  // the first's view went: the next one starts
  EXPECT_EQ(loader.runningCount(), 2);
  EXPECT_EQ(loader.requestCount(), 3);
  tickets[3].reset();  // a waiting one never starts
  ASSERT_TRUE(testing_support::runUntil([&] { return results.size() == 2; }));
  testing_support::settle();
  EXPECT_EQ(results.size(), 2u);
  EXPECT_EQ(loader.requestCount(), 3);
  EXPECT_EQ(loader.runningCount(), 0);
}

TEST_F(ImageLoader, RedirectsOnlyToHttpsAndFailsWhatIsNoImage) {
  HttpsImageLoader loader(trust());
  service_->script("/files/moved.png", Step::redirect(302, address(kAvatar)));
  service_->script("/files/text.png", Step::reply(200, "not an image"));
  service_->script("/files/missing.png", Step::reply(404, ""));
  auto moved = loader.load(url("/files/moved.png"), {}, collect());
  auto text = loader.load(url("/files/text.png"), {}, collect());
  auto missing = loader.load(url("/files/missing.png"), {}, collect());
  ASSERT_TRUE(testing_support::runUntil([&] { return results.size() == 3; }));
  int images = 0;
  for (const auto& result : results) images += result ? 1 : 0;
  EXPECT_EQ(images, 1);  // the https redirect was followed
}

TEST_F(ImageLoader, TimesOutAStalledReply) {
  HttpsImageLoader loader(trust());
  const auto gate = hold("/files/stalled.png");
  ImageRequestOptions options;
  options.timeout = std::chrono::milliseconds(200);
  auto ticket = loader.load(url("/files/stalled.png"), options, collect());
  ASSERT_TRUE(testing_support::runUntil([&] { return results.size() == 1; }));
  EXPECT_FALSE(results[0].has_value());
  gate->release();
}

}  // namespace
}  // namespace design
