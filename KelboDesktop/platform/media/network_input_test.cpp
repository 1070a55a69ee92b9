// Movies read over real HTTPS from the local service: by byte ranges with
// the program's request policy, the index at the file's end, a start part
// way through, the movie's own sound, and the ways a load fails.
#include "platform/media/network_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/media/media_test_support.h"
#include "platform/media/movie_range_cache.h"
#include "platform/network/tls_configuration.h"
#include "testing/local_service_test.h"

extern "C" {
#include <libavutil/error.h>
}

namespace platform::media {
namespace {

using testing::frameIndex;
using testing::MediaScratch;
using testing::settleItem;

// The scratch folder and the served files are made once for the whole suite, so tests that need a
// path of their own serve one under another name.
class NetworkInputTest : public testing_support::LocalServiceTest<> {
 protected:
  static void SetUpTestSuite() {
    LocalServiceTest::SetUpTestSuite();
    scratch_ = new MediaScratch;
    // 1 s of red with a 440 Hz tone; ffmpeg writes the index after the
    // media data unless told otherwise.
    const std::string movie = scratch_->path("tone.mp4").string();
    const std::string command =
        "ffmpeg -loglevel error -y -f lavfi -i color=c=red:s=160x90:r=25:d=1 -f lavfi -i "
        "sine=frequency=440:duration=1 -pix_fmt yuv420p -c:v mpeg4 -c:a aac -shortest '" +
        movie + "'";
    // Needs the ffmpeg program. If it fails, set-up returns here and none of the files below are
    // served.
    ASSERT_EQ(std::system(command.c_str()), 0);
    service_->serveFile("/media/tone.mp4", movie);
    service_->serveFile("/media/clip.mp4", scratch_->clip("clip.mp4", 30));
    service_->serveFile("/media/garbage.mp4",
                        scratch_->text("garbage.mp4", std::string(9000, 'x')));
  }
  static void TearDownTestSuite() {
    // The folder goes before the base class takes the service down, the reverse of the order in
    // set-up.
    delete scratch_;
    scratch_ = nullptr;
    LocalServiceTest::TearDownTestSuite();
  }

  static NetworkSource source(const std::string& path) {
    // The other fields keep their defaults, so there is no cache unless a test sets one.
    return {QUrl(QString::fromStdString(service_->origin() + path)),
            network::tlsConfiguration(service_->caPath())};
  }
  static std::shared_ptr<PlayerItem> item(NetworkSource network, double start = 0,
                                          bool ownSound = false) {
    PlayerItem::Options options;
    options.network = std::move(network);
    options.start = start;
    options.ownSound = ownSound;
    // The composition stays empty: what the item plays comes from options.network.
    return std::make_shared<PlayerItem>(MediaComposition{}, options);
  }

  static inline MediaScratch* scratch_ = nullptr;
};

// Plays the whole movie on a manual clock, then checks the captured sound and the headers of the
// requests it took.
TEST_F(NetworkInputTest, PlaysByRangesWithTheIndexAtTheEndAndItsOwnSound) {
  const std::string bytes = MediaScratch::read(scratch_->path("tone.mp4").string());
  // Checks the fixture itself: with the index before the media data, the test would not exercise
  // reading from the end.
  ASSERT_GT(bytes.find("moov"), bytes.find("mdat"));

  auto output = std::make_shared<CaptureAudioOutput>();
  ManualHostClock clock;
  QueuePlayer player(output, clock);
  const auto movie = item(source("/media/tone.mp4"), 0, true);
  player.insert(movie);
  ASSERT_TRUE(settleItem(*movie));
  ASSERT_EQ(movie->status(), PlayerItem::Status::readyToPlay) << movie->error();
  EXPECT_NEAR(movie->duration(), 1.0, 0.1);
  // The player has no current item once the movie has played out, which is the end awaited here.
  ASSERT_TRUE(testing::playUntil(player, clock, 0.02, [&] { return !player.currentItem(); }));

  // About a second of the tone, at the output's format.
  const std::vector<int16_t> sound = output->captured();
  // The samples interleave two channels at 48,000 a second, so 96,000 values make one second.
  EXPECT_NEAR(static_cast<double>(sound.size()) / 2 / 48000, 1.0, 0.1);
  // Length alone would also fit silence. Counting samples above 2000 shows that the tone was
  // decoded.
  const auto loud = std::count_if(sound.begin(), sound.end(), [](int16_t s) { return s > 2000; });
  EXPECT_GT(loud, 1000);

  const auto requests = service_->requests();
  ASSERT_GE(requests.size(), 1U);
  for (const auto& request : requests) {
    EXPECT_EQ(request.path, "/media/tone.mp4");
    EXPECT_TRUE(request.header("range").has_value());
    EXPECT_FALSE(request.header("authorization").has_value());
    EXPECT_FALSE(request.header("cookie").has_value());
  }
}

// Past the end, the last frame is shown.
TEST_F(NetworkInputTest, StartsPartWay) {
  const struct {
    double start;
    uint32_t firstIndex;
  } cases[] = {{0, 0}, {0.5, 12}, {60, 29}};
  // At the fixtures' 24 frames a second, 0.5 s is frame 12. The clip of 30 frames lasts 1.25 s, so
  // a start at 60 s falls back to its last frame, index 29.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.start);
    const auto movie = item(source("/media/clip.mp4"), test.start);
    QueuePlayer player(std::make_shared<CaptureAudioOutput>());
    auto output = std::make_shared<PlayerItemVideoOutput>();
    movie->addOutput(output);
    player.insert(movie);
    ASSERT_TRUE(settleItem(*movie));
    ASSERT_EQ(movie->status(), PlayerItem::Status::readyToPlay) << movie->error();
    // Time 0 is expected to give the frame at the chosen start, not the clip's first.
    const VideoFramePtr first = output->copyFrame(0);
    ASSERT_TRUE(first);
    // One index of tolerance allows for the neighbouring frame at a boundary.
    EXPECT_NEAR(frameIndex(*first), test.firstIndex, 1);
  }
}

// Each item must settle as failed instead of staying unknown, with text that tells the cause. The
// untrusted case uses a default TLS configuration, which lacks the service's own CA.
TEST_F(NetworkInputTest, FailsWithTheReason) {
  const QSslConfiguration trusted = network::tlsConfiguration(service_->caPath());
  const struct {
    const char* name;
    NetworkSource source;
    const char* reason;
  } cases[] = {
      {"garbage", source("/media/garbage.mp4"), "Invalid data"},
      {"missing", source("/media/none.mp4"), "HTTP status 404"},
      {"untrusted",
       {QUrl(QString::fromStdString(service_->origin() + "/media/clip.mp4")), {}},
       "certificate"},
      {"unreachable", {QUrl("https://127.0.0.1:1/clip.mp4"), trusted}, "refused"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto movie = item(test.source);
    QueuePlayer player(std::make_shared<CaptureAudioOutput>());
    player.insert(movie);
    ASSERT_TRUE(settleItem(*movie));
    EXPECT_EQ(movie->status(), PlayerItem::Status::failed);
    // Only a part of the message is matched, so the wording around the reason may change.
    EXPECT_NE(movie->error().find(test.reason), std::string::npos) << movie->error();
  }
}

// Readers of one cache: those asking at once share each request, later ones
// read from memory; a range that does not fit the cap is fetched again,
// and a failed fetch is not kept.
TEST_F(NetworkInputTest, ACacheFetchesEachRangeOnce) {
  // Counts by path over the service's log. The log spans several plays, so the tests compare
  // counts and give each case its own path.
  const auto requestsOf = [](const std::string& path) {
    const auto requests = service_->requests();
    return std::count_if(requests.begin(), requests.end(),
                         [&](const auto& r) { return r.path == path; });
  };
  // Opens the given number of copies side by side and tells whether all became ready. The clock is
  // never advanced: opening the movie already causes the requests being counted. The player and
  // items go on return, so a later call starts with new readers.
  const auto play = [](const NetworkSource& network, size_t copies) {
    QueuePlayer player(std::make_shared<CaptureAudioOutput>());
    std::vector<std::shared_ptr<PlayerItem>> items;
    for (size_t i = 0; i < copies; ++i) player.insert(items.emplace_back(item(network)));
    for (const auto& copy : items) {
      if (!settleItem(*copy)) return false;
      if (copy->status() != PlayerItem::Status::readyToPlay) return false;
    }
    return true;
  };
  const struct {
    const char* path;
    int64_t cap;
  } cases[] = {
      {"/media/cached-tone.mp4", MovieRangeCache::kDefaultCapBytes},
      {"/media/uncached-tone.mp4", 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.path);
    service_->serveFile(test.path, scratch_->path("tone.mp4"));
    NetworkSource network = source(test.path);
    // With a cap of 0, any body of at least one byte exceeds it, so settle() drops every range
    // that arrives and later readers must fetch again.
    network.cache = std::make_shared<MovieRangeCache>(test.cap);
    // Two copies at once, so that readers can meet on a range still under way.
    ASSERT_TRUE(play(network, 2));
    // The number is recorded, not prescribed, because how many ranges opening takes depends on the
    // demuxer. Only its growth in the next play matters.
    const long once = requestsOf(test.path);
    ASSERT_TRUE(play(network, 1));
    if (test.cap > 0) {
      // The index sits at the end: a few ranges, each asked for once.
      EXPECT_EQ(requestsOf(test.path), once);
      EXPECT_GT(network.cache->keptBytes(), 0);
    } else {
      // Nothing may be counted as kept, and the second play must have caused new requests.
      EXPECT_EQ(network.cache->keptBytes(), 0);
      EXPECT_GT(requestsOf(test.path), once);
    }
  }

  // A failure is not kept: the same range is asked for again.
  service_->script("/media/flaky.mp4", local_service::Step::reply(503, ""));
  // The scripted 503 is expected to answer the first request, and this file the ones after it.
  service_->serveFile("/media/flaky.mp4", scratch_->path("tone.mp4"));
  NetworkSource flaky = source("/media/flaky.mp4");
  flaky.cache = std::make_shared<MovieRangeCache>();
  // A 503 is neither 200 nor 206, so settle() removes the entry. The second play, on the same
  // cache, can therefore ask again and succeed.
  EXPECT_FALSE(play(flaky, 1));
  EXPECT_TRUE(play(flaky, 1));
}

// The gate holds back the reply, so the read can end only through its interrupt check and not
// because bytes arrived.
TEST_F(NetworkInputTest, AWaitingReadEndsWhenInterrupted) {
  auto gate = std::make_shared<local_service::Gate>();
  local_service::Step held = local_service::Step::pass();
  held.gate = gate;
  service_->script("/media/clip.mp4", held);
  // Atomic because the stopper thread sets it while the reading thread polls it.
  std::atomic<bool> stop = false;
  NetworkReader reader(source("/media/clip.mp4"), [&] { return stop.load(); });
  std::thread stopper([&] {
    // Waiting for the held request makes sure that the interruption comes while the read is
    // waiting, not before it has asked for anything.
    gate->waitUntilHeld(std::chrono::seconds(10));
    stop = true;
  });
  uint8_t buffer[16];
  // The flag stays true, so read() sees it again after the failed fetch and answers AVERROR_EXIT
  // instead of an I/O error.
  EXPECT_EQ(reader.read(buffer, sizeof buffer), AVERROR_EXIT);
  // Joined before the flag it writes goes out of scope; a std::thread destroyed while joinable
  // would end the program.
  stopper.join();
  // Lets the service go on with the reply it still holds.
  gate->release();
}

}  // namespace
}  // namespace platform::media
