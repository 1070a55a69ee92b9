/*
 * Plays a short, wholly red movie on a surface lying over a blue widget in a real window, so the
 * colour at the window's centre tells whether a frame is on screen. Most checks wait with
 * runUntil, which keeps the event loop turning while decoding, timers and the window system do
 * their work; checks made without a wait cover changes that happen within the call itself. The
 * first fixture plays local files, the second fetches from a local HTTPS service and counts its
 * requests.
 */
#include "works/preview_video_surface.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <memory>

#include "platform/media/player_item_notifications.h"
#include "platform/network/tls_configuration.h"
#include "testing/event_loop.h"
#include "testing/local_service_test.h"
#include "works/movie_window_test_support.h"
#include "works/preview_video_view.h"
#include "works/red_movie_test_support.h"

namespace works {
namespace {

using testing::activate;
using testing::emitSystemSleep;
using testing::isRed;
using testing::redMovie;
using testing_support::runUntil;

// Pure blue (0, 0, 255) passes, while red (255, 0, 0) and an even mix of the two (127, 0, 127)
// fail, so a half-covered picture does not count as blue.
bool isBlue(QColor color) { return color.blue() > 200 && color.red() < 60; }

// A window painted blue with a clickable widget below the surface.
class PreviewVideoSurfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    movie_ = QUrl::fromLocalFile(redMovie(folder_, QStringLiteral("red.mp4")));
    window_ = std::make_unique<QWidget>();
    window_->resize(200, 100);
    below_ = new QWidget(window_.get());
    below_->setGeometry(window_->rect());
    below_->setAutoFillBackground(true);
    QPalette palette = below_->palette();
    palette.setColor(QPalette::Window, Qt::blue);
    below_->setPalette(palette);
    // Made after below_, so it is stacked above it: red hides the blue, and clicks have to pass
    // through the surface to reach the widget.
    surface_ = new PreviewVideoSurface(window_.get());
    surface_->setGeometry(window_->rect());
    window_->show();
    activate(*window_);
    // The surface plays only in an exposed window. Waiting here lets a test expect isPlaying()
    // right after configure().
    ASSERT_TRUE(runUntil([&] { return window_->windowHandle()->isExposed(); }));
  }
  void TearDown() override {
    // Deletes the surface along with the window while the folder holding its movie still exists,
    // then lets the events left over run out.
    window_.reset();
    testing_support::settle();
  }
  // Grabbing the window runs the surface's paintEvent, so calling this can itself paint the first
  // frame and make the surface ready. The point is the middle of the 200 × 100 window at a device
  // pixel ratio of 1.
  QColor centre() const { return window_->grab().toImage().pixelColor(100, 50); }

  QTemporaryDir folder_;
  QUrl movie_;
  std::unique_ptr<QWidget> window_;
  QWidget* below_ = nullptr;
  PreviewVideoSurface* surface_ = nullptr;
};

TEST_F(PreviewVideoSurfaceTest, TransparentUntilTheFirstFrameAndClicksPassThrough) {
  EXPECT_TRUE(isBlue(centre()));
  // childAt() passes over widgets that are transparent for the mouse, so it finds the widget a
  // click would reach.
  EXPECT_EQ(window_->childAt(100, 50), below_);
  surface_->configure(movie_, true);
  EXPECT_TRUE(surface_->isPlaying());
  // Still blue although a player exists: frames are pulled by a timer, and the event loop has not
  // run since configure().
  EXPECT_TRUE(isBlue(centre()));
  ASSERT_TRUE(runUntil([&] { return surface_->isReadyForDisplay() || isRed(centre()); }));
  EXPECT_TRUE(isRed(centre()));
  EXPECT_EQ(window_->childAt(100, 50), below_);
}

TEST_F(PreviewVideoSurfaceTest, ActiveOffReleasesAndOnRestarts) {
  surface_->configure(movie_, true);
  ASSERT_TRUE(runUntil([&] { return surface_->isReadyForDisplay(); }));
  // The same request again keeps the movie going.
  surface_->configure(movie_, true);
  EXPECT_TRUE(surface_->isReadyForDisplay());

  // Switching off releases the player and its picture within the call, so the blue below shows at
  // once. Switching on again builds a new player, which is not ready until its own first frame is
  // painted.
  surface_->configure(movie_, false);
  EXPECT_FALSE(surface_->isPlaying());
  EXPECT_TRUE(isBlue(centre()));
  surface_->configure(movie_, true);
  EXPECT_TRUE(surface_->isPlaying());
  EXPECT_FALSE(surface_->isReadyForDisplay());
  EXPECT_TRUE(runUntil([&] { return surface_->isReadyForDisplay(); }));
}

TEST_F(PreviewVideoSurfaceTest, LoopsPastTheMovieEnd) {
  surface_->configure(movie_, true);
  ASSERT_TRUE(runUntil([&] { return surface_->isReadyForDisplay(); }));
  // 0.4 s of movie: a second later it still plays and shows red.
  QElapsedTimer elapsed;
  elapsed.start();
  // Used as a timed wait that keeps events running. 1.2 s is three lengths of the movie, so the
  // queue must have been refilled for the surface still to be playing.
  runUntil([&] { return elapsed.elapsed() > 1200; }, std::chrono::seconds(3));
  EXPECT_TRUE(surface_->isPlaying());
  EXPECT_TRUE(isRed(centre()));
}

TEST_F(PreviewVideoSurfaceTest, OnlyPlaysWhileItCanBeSeen) {
  surface_->configure(movie_, true);
  ASSERT_TRUE(surface_->isPlaying());
  surface_->setDisplaysSleeping(true);
  // No wait is needed for the two sleep switches: the change reaches the surface within the call,
  // which releases or builds the player straight away.
  EXPECT_FALSE(surface_->isPlaying());
  surface_->setDisplaysSleeping(false);
  EXPECT_TRUE(surface_->isPlaying());
  surface_->setSystemSleeping(true);
  EXPECT_FALSE(surface_->isPlaying());
  // Awake again, so from here on the window's own state decides.
  surface_->setSystemSleeping(false);

  QWidget other;
  other.setGeometry(400, 40, 100, 100);
  other.show();
  activate(other);
  EXPECT_TRUE(runUntil([&] { return !surface_->isPlaying(); }));
  activate(*window_);
  EXPECT_TRUE(runUntil([&] {
    // Asked again at each check, because the window system grants activation in its own time and a
    // single request may not take hold.
    activate(*window_);
    return surface_->isPlaying();
  }));
  window_->showMinimized();
  EXPECT_TRUE(runUntil([&] { return !surface_->isPlaying(); }));
  window_->showNormal();
  EXPECT_TRUE(runUntil([&] {
    activate(*window_);
    return surface_->isPlaying();
  }));
  window_->hide();
  // Hiding takes effect within the call, unlike losing activation or being minimised, which the
  // window system reports later.
  EXPECT_FALSE(surface_->isPlaying());
}

// Covered by a window that takes no focus, so that the surface's window
// stays the active one: only a cover of the whole window stops the movie.
TEST_F(PreviewVideoSurfaceTest, StopsWhileItsWindowIsWhollyCovered) {
  surface_->configure(movie_, true);
  ASSERT_TRUE(runUntil([&] { return surface_->isReadyForDisplay(); }));
  QWidget cover;
  cover.setAttribute(Qt::WA_ShowWithoutActivating);
  cover.setWindowFlag(Qt::WindowDoesNotAcceptFocus);
  const QRect whole = window_->frameGeometry();
  // Moves the left edge to the middle, so the right half is covered: of a frame 200 wide, the last
  // 100. Taking the frame's geometry counts the window's decoration too.
  cover.setGeometry(whole.adjusted(whole.width() / 2, 0, 0, 0));
  cover.show();
  ASSERT_TRUE(runUntil([&] { return cover.windowHandle()->isExposed(); }));
  // Gives the surface time to react to the partial cover; without it the next check could pass
  // before any reaction arrived.
  testing_support::settle();
  EXPECT_TRUE(surface_->isPlaying());

  cover.setGeometry(whole.adjusted(-10, -10, 10, 10));
  EXPECT_TRUE(runUntil([&] { return !surface_->isPlaying(); }));
  // Rules out lost activation as the reason the movie stopped.
  EXPECT_TRUE(window_->isActiveWindow());
  cover.hide();
  EXPECT_TRUE(runUntil([&] { return surface_->isReadyForDisplay(); }));
}

// The streams playing into the private sound server, one a line.
QString soundStreams() {
  // pactl prints one line for each stream, so after trimming, an empty string means that none is
  // playing.
  QProcess pactl;
  pactl.start(QStringLiteral("pactl"),
              {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
  pactl.waitForFinished();
  return QString::fromUtf8(pactl.readAllStandardOutput()).trimmed();
}

TEST_F(PreviewVideoSurfaceTest, PlaysWithoutOpeningASoundStream) {
  if (qEnvironmentVariableIsEmpty("KELBO_TEST_MONITOR")) GTEST_SKIP() << "no sound server";
  surface_->configure(movie_, true);
  ASSERT_TRUE(runUntil([&] { return surface_->isReadyForDisplay(); }));
  // Leaves time for a stream opened slightly after the first frame to appear in the list.
  testing_support::settle();
  EXPECT_EQ(soundStreams().toStdString(), "");
}

TEST_F(PreviewVideoSurfaceTest, PlaysABundledMovieAndNothingForAMissingOne) {
  // SetUp wrote red.mp4 into this folder, so the name "red" finds a movie and "missing" finds
  // none.
  const auto resourceFolder =
      platform::resources::ResourceFolder::withResources(folder_.path().toStdString());
  PreviewVideoView::bundledMovie(resourceFolder, "missing", true).apply(*surface_);
  EXPECT_FALSE(surface_->isPlaying());
  PreviewVideoView::bundledMovie(resourceFolder, "red", true).apply(*surface_);
  EXPECT_TRUE(runUntil([&] { return surface_->isReadyForDisplay(); }));
}

// Over HTTPS from the local service, and released by the system's sleep
// signal sent on the private bus.
class PreviewOverNetworkTest : public testing_support::LocalServiceTest<> {
 protected:
  // A shown, active window with a surface trusting the service.
  PreviewVideoSurface* showSurface(QWidget& window) {
    window.resize(200, 100);
    // With no event source given, the surface listens to the process's shared one, which the sleep
    // test depends on. The service's own certificate authority is passed in so that its HTTPS
    // connection is accepted.
    auto* surface =
        new PreviewVideoSurface(&window, platform::media::MonotonicHostClock::shared(), nullptr,
                                platform::network::tlsConfiguration(service_->caPath()));
    surface->setGeometry(window.rect());
    window.show();
    activate(window);
    runUntil([&] { return window.windowHandle()->isExposed(); });
    return surface;
  }
  void play(PreviewVideoSurface& surface, const std::string& path) {
    PreviewVideoView::fromAddress(QString::fromStdString(service_->origin() + path), true)
        .apply(surface);
  }
  size_t requestsOf(const std::string& path) const {
    const auto requests = service_->requests();
    return static_cast<size_t>(std::count_if(requests.begin(), requests.end(),
                                             [&](const auto& r) { return r.path == path; }));
  }
};

// The movie is opened again at every loop, and its next copy is opened
// while the first plays: its bytes still cross the network once.
TEST_F(PreviewOverNetworkTest, LoopsFromTheBytesFetchedOnce) {
  QTemporaryDir folder;
  service_->serveFile("/previews/loop.mp4",
                      redMovie(folder, QStringLiteral("loop.mp4")).toStdString());
  QWidget window;
  PreviewVideoSurface* surface = showSurface(window);
  int loops = 0;
  // Counts the ends of items anywhere in the program; no other movie plays in this test.
  QObject::connect(&platform::media::PlayerItemNotifications::shared(),
                   &platform::media::PlayerItemNotifications::playedToEnd, surface,
                   [&] { ++loops; });
  play(*surface, "/previews/loop.mp4");
  // 0.4 s of movie: four loops take under two seconds of play.
  ASSERT_TRUE(runUntil([&] { return loops >= 4; }, std::chrono::seconds(60)));
  EXPECT_TRUE(surface->isReadyForDisplay());
  // Two copies are queued at the start and one more at each end, about six by the fourth loop, yet
  // they share one cache of the movie's bytes and so cause a single request.
  EXPECT_EQ(requestsOf("/previews/loop.mp4"), 1U);

  // A player made again (the window was hidden) reads the movie afresh.
  window.hide();
  // Releasing the player also drops that cache, which is why the count rises to two below.
  ASSERT_FALSE(surface->isPlaying());
  window.show();
  activate(window);
  ASSERT_TRUE(runUntil([&] {
    activate(window);
    return surface->isReadyForDisplay();
  }));
  EXPECT_EQ(requestsOf("/previews/loop.mp4"), 2U);
}

// A movie whose address does not answer yet plays once it does, without
// being asked again.
TEST_F(PreviewOverNetworkTest, AFailedMovieIsTriedAgain) {
  QWidget window;
  PreviewVideoSurface* surface = showSurface(window);
  play(*surface, "/previews/late.mp4");
  ASSERT_TRUE(runUntil([&] { return requestsOf("/previews/late.mp4") >= 1; }));
  // The player is released once the failure is handled, and the retry timer then starts. The movie
  // is put on the service after that, so a later try is the one that finds it.
  ASSERT_TRUE(runUntil([&] { return !surface->isPlaying(); }));
  QTemporaryDir folder;
  service_->serveFile("/previews/late.mp4",
                      redMovie(folder, QStringLiteral("late.mp4")).toStdString());
  // The waits are 1, 2, 4 and 8 seconds, so with quick failures four tries start within about 15
  // seconds, well inside the limit.
  EXPECT_TRUE(runUntil([&] { return surface->isReadyForDisplay(); }, std::chrono::seconds(30)));
}

TEST_F(PreviewOverNetworkTest, PlaysAnAddressAndSleepsWithTheSystem) {
  if (qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS")) GTEST_SKIP() << "no mock buses";
  QTemporaryDir folder;
  service_->serveFile("/previews/red.mp4",
                      redMovie(folder, QStringLiteral("red.mp4")).toStdString());
  QWidget window;
  PreviewVideoSurface* surface = showSurface(window);
  play(*surface, "/previews/red.mp4");
  ASSERT_TRUE(runUntil([&] { return surface->isReadyForDisplay(); }));
  emitSystemSleep(true);
  // The signal travels over the bus, so both changes are waited for. The movie is not asked for
  // again: the earlier request still stands and starts a new player on waking.
  EXPECT_TRUE(runUntil([&] { return !surface->isPlaying(); }));
  emitSystemSleep(false);
  EXPECT_TRUE(runUntil([&] { return surface->isReadyForDisplay(); }));
}

}  // namespace
}  // namespace works
