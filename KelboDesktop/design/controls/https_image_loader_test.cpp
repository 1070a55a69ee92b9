/*
 * Runs the loader against a local service whose replies the tests script or hold at a gate.
 * Completions arrive through the event loop, so a test starts its loads, spins the loop until the
 * expected number of results is in, and then checks pictures and request counts. Counts that
 * change inside load or on dropping a ticket are checked at once, without the loop.
 */
#include "design/controls/https_image_loader.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QTemporaryDir>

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

  // In order of completion. An entry without an image is a load that failed; a cancelled load
  // leaves no entry at all.
  std::vector<std::optional<QImage>> results;
  HttpsImageLoader::Completion collect() {
    return [this](std::optional<QImage> image) { results.push_back(std::move(image)); };
  }
};

TEST_F(ImageLoader, DecodesAtTheDisplaySizeAndServesRepeatsFromTheCache) {
  HttpsImageLoader loader(trust());
  ImageRequestOptions options;
  options.displaySize = QSize(16, 16);
  // The ticket is kept although nothing reads it: dropping it would cancel the load.
  auto ticket = loader.load(url(kAvatar), options, collect());
  ASSERT_TRUE(testing_support::runUntil([&] { return results.size() == 1; }));
  ASSERT_TRUE(results[0].has_value());
  // The picture is scaled to cover 16 x 16, so its shorter side comes to 16; one pixel less is
  // allowed for rounding.
  EXPECT_LE(std::min(results[0]->width(), results[0]->height()), 16);
  EXPECT_GE(std::min(results[0]->width(), results[0]->height()), 15);
  auto again = loader.load(url(kAvatar), options, collect());
  EXPECT_EQ(results.size(), 2u);  // at once, from the cache
  EXPECT_EQ(loader.requestCount(), 1);
  // Another size is another image.
  options.displaySize = QSize(8, 8);
  auto smaller = loader.load(url(kAvatar), options, collect());
  // The key for 8 x 8 is not in the cache, and a slot is free, so the request is counted before
  // load returns.
  EXPECT_EQ(loader.requestCount(), 2);
}

// Two views of one picture at once, at two sizes, make one request; the
// request goes on while one of its views is left.
TEST_F(ImageLoader, ViewsOfOnePictureAtOnceShareOneRequest) {
  HttpsImageLoader loader(trust());
  // With the reply held, the three loads below all arrive while the first one's request is still
  // running.
  const auto gate = hold("/files/demo-avatar.png");
  // The service is shared by the fixture and may have answered this path before, so only the
  // difference counts.
  const size_t before = requestsTo("/files/demo-avatar.png");
  ImageRequestOptions small;
  small.displaySize = QSize(8, 8);
  ImageRequestOptions large;
  large.displaySize = QSize(32, 32);
  std::optional<QImage> smaller;
  std::optional<QImage> larger;
  int done = 0;
  const auto into = [&done](std::optional<QImage>& slot) {
    return [&done, &slot](std::optional<QImage> image) {
      slot = std::move(image);
      ++done;
    };
  };
  auto left = loader.load(url(kAvatar), small, collect());
  auto first = loader.load(url(kAvatar), small, into(smaller));
  auto second = loader.load(url(kAvatar), large, into(larger));
  EXPECT_EQ(loader.runningCount(), 1);
  // Two loads remain on the request, so cancel takes this one out without aborting the reply.
  left.reset();
  gate->release();
  ASSERT_TRUE(testing_support::runUntil([&] { return done == 2; }));
  EXPECT_TRUE(results.empty()) << "the view that was left hears nothing";
  ASSERT_TRUE(smaller && larger);
  // Each load is decoded for itself from the shared bytes. The source has to be larger than the
  // small size, as decoding never scales up.
  EXPECT_LT(smaller->width(), larger->width());
  EXPECT_EQ(loader.requestCount(), 1);
  EXPECT_EQ(requestsTo("/files/demo-avatar.png") - before, 1u);
}

// A picture fetched once shows after a restart (a new loader over the same
// cache folder) with its service gone: from the disk cache while its
// headers keep it fresh, and as the last copy seen when they ask for a
// check that cannot be made.
TEST_F(ImageLoader, APictureSeenOnceShowsAfterARestartWithTheServiceGone) {
  // One colour in a lossless format, so a single pixel can be compared exactly later on.
  QImage picture(24, 24, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  QBuffer png;
  png.open(QIODevice::WriteOnly);
  picture.save(&png, "PNG");
  struct Case {
    const char* name;
    // None leaves the service's own answer in place.
    std::optional<Step> answer;
  };
  // With max-age=0 the stored copy is stale at once: the second loader has to ask the service,
  // fails, and falls back to the copy through the cache-only round.
  const Case cases[] = {
      {"fresh by the service's own headers", std::nullopt},
      {"to be checked again",
       Step::reply(
           200, png.data().toStdString(),
           {{"Content-Type", "image/png"}, {"Cache-Control", "max-age=0"}, {"ETag", "\"seen\""}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir folder;
    local_service::Options options;
    options.world = KELBO_LOCAL_SERVICE_WORLD;
    options.state = folder.filePath("service").toStdString();
    options.logLine = [](const std::string&) {};
    // Each case has a service of its own, since it is stopped halfway and the fixture's is still
    // needed afterwards.
    auto gone = local_service::Service::start(std::move(options));
    const QSslConfiguration tls = platform::network::tlsConfiguration(gone->caPath());
    const QUrl address(QString::fromStdString(gone->origin() + kAvatar));
    if (c.answer) gone->script(kAvatar, *c.answer);
    ImageLoaderLimits limits;
    limits.diskCacheFolder = folder.filePath("cache").toStdString();
    results.clear();
    {
      // Destroyed at the end of the block together with its memory cache, so the second loader can
      // have the picture only from the disk folder.
      HttpsImageLoader first(tls, limits);
      auto ticket = first.load(address, {}, collect());
      ASSERT_TRUE(testing_support::runUntil([&] { return results.size() == 1; }));
      ASSERT_TRUE(results[0]);
    }
    gone->stop();
    HttpsImageLoader second(tls, limits);
    auto ticket = second.load(address, {}, collect());
    ASSERT_TRUE(testing_support::runUntil([&] { return results.size() == 2; }));
    ASSERT_TRUE(results[1]) << "the picture seen before is shown";
    EXPECT_EQ(results[1]->size(), results[0]->size());
    EXPECT_EQ(results[1]->pixelColor(4, 4), results[0]->pixelColor(4, 4));
  }
  // Nothing was seen at another address: it stays a failure.
  QTemporaryDir empty;
  ImageLoaderLimits limits;
  limits.diskCacheFolder = empty.filePath("cache").toStdString();
  HttpsImageLoader loader(trust(), limits);
  service_->script("/files/unseen.png", Step::drop());
  results.clear();
  // The folder holds nothing for this address, so the cache-only round fails too and the load
  // completes once, without an image.
  auto ticket = loader.load(url("/files/unseen.png"), {}, collect());
  ASSERT_TRUE(testing_support::runUntil([&] { return results.size() == 1; }));
  EXPECT_FALSE(results[0]);
}

TEST_F(ImageLoader, RunsAtMostItsLimitAtOnceAndDroppingATicketCancels) {
  ImageLoaderLimits limits;
  limits.concurrentRequests = 2;
  HttpsImageLoader loader(trust(), limits);
  std::vector<std::unique_ptr<HttpsImageLoader::Ticket>> tickets;
  for (int i = 0; i < 4; ++i) {
    // The query makes four different addresses; equal ones would share a single request and never
    // reach the limit.
    tickets.push_back(
        loader.load(url("/files/demo-avatar.png?copy=" + std::to_string(i)), {}, collect()));
  }
  // Loads 0 and 1 run while 2 and 3 wait in the queue.
  EXPECT_EQ(loader.runningCount(), 2);
  EXPECT_EQ(loader.requestCount(), 2);
  tickets[0].reset();  // the first's view went: the next one starts
  // The cancel frees a slot and pump starts load 2 before reset returns, so two still run and
  // three have been requested.
  EXPECT_EQ(loader.runningCount(), 2);
  EXPECT_EQ(loader.requestCount(), 3);
  tickets[3].reset();  // a waiting one never starts
  // Only loads 1 and 2 are left to report.
  ASSERT_TRUE(testing_support::runUntil([&] { return results.size() == 2; }));
  // Gives a completion that should not come the time to show up before the final counts.
  testing_support::settle();
  EXPECT_EQ(results.size(), 2u);
  EXPECT_EQ(loader.requestCount(), 3);
  EXPECT_EQ(loader.runningCount(), 0);
}

TEST_F(ImageLoader, RedirectsOnlyToHttpsAndFailsWhatIsNoImage) {
  HttpsImageLoader loader(trust());
  // Three different ends: a redirect that leads to a picture, a 200 whose body cannot be decoded,
  // and a status that fails before any decoding.
  service_->script("/files/moved.png", Step::redirect(302, address(kAvatar)));
  service_->script("/files/text.png", Step::reply(200, "not an image"));
  service_->script("/files/missing.png", Step::reply(404, ""));
  auto moved = loader.load(url("/files/moved.png"), {}, collect());
  auto text = loader.load(url("/files/text.png"), {}, collect());
  auto missing = loader.load(url("/files/missing.png"), {}, collect());
  ASSERT_TRUE(testing_support::runUntil([&] { return results.size() == 3; }));
  int images = 0;
  // Counted rather than checked by index, as the three loads run side by side and may finish in
  // any order.
  for (const auto& result : results) images += result ? 1 : 0;
  EXPECT_EQ(images, 1);  // the https redirect was followed
}

TEST_F(ImageLoader, TimesOutAStalledReply) {
  HttpsImageLoader loader(trust());
  const auto gate = hold("/files/stalled.png");
  ImageRequestOptions options;
  // Short, so the test does not wait for the default of 15 seconds.
  options.timeout = std::chrono::milliseconds(200);
  auto ticket = loader.load(url("/files/stalled.png"), options, collect());
  ASSERT_TRUE(testing_support::runUntil([&] { return results.size() == 1; }));
  EXPECT_FALSE(results[0].has_value());
  // Released only after the failure was seen, so the load cannot have ended by a late answer.
  gate->release();
}

}  // namespace
}  // namespace design
