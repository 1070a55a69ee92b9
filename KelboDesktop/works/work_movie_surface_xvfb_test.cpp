// Work movies in real windows under Xvfb, read over HTTPS from the local
// service, with sound into a private PulseAudio null sink and the system's
// sleep signals sent by mock services on private buses (see the test's
// registration). Parts that need a missing tool skip themselves.
#include "works/work_movie_surface.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QFile>
#include <QProcess>
#include <QSlider>
#include <QStandardPaths>
#include <QToolButton>
#include <QWindow>

#include <cmath>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/media/player_item.h"
#include "platform/media/queue_player.h"
#include "platform/network/tls_configuration.h"
#include "platform/system-events/system_events.h"
#include "testing/event_loop.h"
#include "testing/local_service_test.h"
#include "works/movie_window_test_support.h"
#include "works/work_movie_test_support.h"
#include "works/work_movie_view.h"

extern "C" {
#include <libavutil/log.h>
}

namespace works {
namespace {

using testing::activate;
using testing::emitBoolean;
using testing::emitSystemSleep;
using testing::isRed;
using testing_support::runUntil;
using testing_support::settle;
using Phase = WorkMoviePhase;
using Style = WorkMoviePresentation;

// Each channel may go up to 29, so a black that is slightly off still counts: (29, 29, 29) passes
// and (30, 0, 0) does not.
bool isBlack(QColor color) { return color.red() < 30 && color.green() < 30 && color.blue() < 30; }

// The movies and the sleep notifications are made once for the suite; the window and its surface
// are new for each test. The surface's callbacks append to phases_ and sounds_, and since its
// reports are queued, a test has to run the event loop (runUntil, settle) before it looks at them.
class WorkMovieSurfaceTest : public testing_support::LocalServiceTest<> {
 protected:
  static void SetUpTestSuite() {
    LocalServiceTest::SetUpTestSuite();
    // A released player's interrupted reads are reported by the demuxer.
    av_log_set_level(AV_LOG_FATAL);
    // Needs the running service, so it comes after the base class's setup. Making the movies runs
    // ffmpeg twice, which is why the tests share them.
    movies_ = new testing::ServedMovies(*service_);
    events_ = new platform::system_events::SystemEvents;
  }
  static void TearDownTestSuite() {
    // Undone in the reverse order of the setup. Each test's surfaces are gone by now, so none
    // still holds the events pointer, and the movie files go before the service is taken down.
    delete events_;
    delete movies_;
    LocalServiceTest::TearDownTestSuite();
  }

  void SetUp() override {
    LocalServiceTest::SetUp();
    // Set before the surface exists, so a screen reader on the machine cannot reveal the controls;
    // tests that want one replace the probe themselves.
    WorkMovieSurface::setScreenReaderProbeForTesting([] { return false; });
    window_ = std::make_unique<QWidget>();
    window_->setGeometry(40, 40, 320, 320);
    WorkMovieEnvironment environment;
    environment.events = events_;
    // Built from the service's own CA file, without which the surface refuses the service's
    // certificate (the untrusted case below).
    environment.tls = platform::network::tlsConfiguration(service_->caPath());
    // The window is the parent and deletes the surface with itself; surface_ only points to it.
    surface_ = new WorkMovieSurface(window_.get(), environment);
    surface_->setGeometry(window_->rect());
    window_->show();
    activate(*window_);
    // A player needs a window that can be seen, so the test body must not start earlier. A fatal
    // failure here makes googletest skip the body.
    ASSERT_TRUE(runUntil([&] { return window_->windowHandle()->isExposed(); }));
  }
  void TearDown() override {
    WorkMovieSurface::setScreenReaderProbeForTesting(nullptr);
    // Deletes the surface too. The settle after it lets work that is still queued run while
    // phases_ and sounds_, which the callbacks write to, still exist.
    window_.reset();
    settle();
  }

  void configure(const std::string& path, Style style) {
    configureAddress(QString::fromStdString(service_->origin() + path), style);
  }
  void configureAddress(const QString& address, Style style) {
    // Goes through WorkMovieView instead of calling the surface directly, so the tests cover that
    // path as well.
    WorkMovieView view{address, style, [this](bool audible) { sounds_.push_back(audible); },
                       [this](Phase phase) { phases_.push_back(phase); }};
    view.update(*surface_);
  }
  // Looks only at the last phase heard, so one left over from an earlier configure() satisfies it
  // at once. To wait for a new ready, wait for preparing first or count the phases.
  bool reached(Phase phase) {
    return runUntil([&] { return !phases_.empty() && phases_.back() == phase; });
  }
  // Paints the whole window into an image through its paint events, so the result does not depend
  // on what covers the window on the screen.
  QColor at(int x, int y) const { return window_->grab().toImage().pixelColor(x, y); }
  // Where the item at the front of the queue was told to begin, not where it plays now. Call it
  // only while there is a player with an item queued.
  double firstItemStart() const { return surface_->player()->items().front()->options().start; }

  static inline testing::ServedMovies* movies_ = nullptr;
  static inline platform::system_events::SystemEvents* events_ = nullptr;
  std::unique_ptr<QWidget> window_;
  WorkMovieSurface* surface_ = nullptr;
  std::vector<Phase> phases_;
  std::vector<bool> sounds_;
};

TEST_F(WorkMovieSurfaceTest, PreparesThenShowsTheMovieLetterboxed) {
  configure(testing::ServedMovies::kLong, Style::post);
  // Holds straight after configure(), before the event loop runs again, because the window is
  // already exposed and active.
  EXPECT_TRUE(surface_->hasPlayer());
  ASSERT_TRUE(reached(Phase::ready));
  EXPECT_EQ(phases_, (std::vector<Phase>{Phase::preparing, Phase::ready}));
  // A 16:9 movie in a square: red across the middle, black above and below.
  EXPECT_TRUE(isRed(at(160, 160)));
  // At 320 wide the picture is 180 high, which leaves (320 - 180) / 2 = 70 rows on each side: y 0
  // to 69 and 250 to 319. Rows 10 and 310 lie well inside the bars.
  EXPECT_TRUE(isBlack(at(160, 10)));
  EXPECT_TRUE(isBlack(at(160, 310)));
  // The movie is read in ranges, and the requests carry no credentials of the program.
  for (const auto& request : service_->requests()) {
    EXPECT_TRUE(request.header("range").has_value());
    EXPECT_FALSE(request.header("authorization").has_value());
    EXPECT_FALSE(request.header("cookie").has_value());
  }
}

TEST_F(WorkMovieSurfaceTest, ArtworkLoopsAndAPostStopsAtItsEndInSilence) {
  configure(testing::ServedMovies::kShort, Style::artwork);
  ASSERT_TRUE(reached(Phase::ready));
  QElapsedTimer elapsed;
  elapsed.start();
  // Twice the movie's length later it still plays.
  runUntil([&] { return elapsed.elapsed() > 2200; }, std::chrono::seconds(4));
  // At 2.2 s the 1 s movie has passed its end twice, so a player that stopped at an end would show
  // here. The 4 s above is only the limit of the wait.
  EXPECT_TRUE(surface_->player()->isPlaying());
  EXPECT_TRUE(isRed(at(160, 160)));

  configure(testing::ServedMovies::kShort, Style::post);
  ASSERT_TRUE(reached(Phase::ready));
  ASSERT_TRUE(runUntil([&] { return !surface_->player()->isPlaying(); }));
  settle();
  // The sound report is queued, hence the settle before this check.
  EXPECT_EQ(sounds_.back(), false);
  // Reaching the end stops a post but keeps its player, and the last picture stays painted.
  EXPECT_TRUE(surface_->hasPlayer());
  EXPECT_TRUE(isRed(at(160, 160)));
}

TEST_F(WorkMovieSurfaceTest, RefusedAddressesFailWithoutARequest) {
  const auto origin = QString::fromStdString(service_->origin());
  const size_t requestsBefore = service_->requests().size();
  // Each address breaks the rule: scheme in capitals or mixed case, another scheme, no host, a
  // user, a user with a password, nothing at all. The first names a movie the service does serve,
  // so only the spelling of its scheme can refuse it.
  const QString addresses[] = {
      origin.toUpper() + QString::fromLatin1(testing::ServedMovies::kLong),
      QStringLiteral("Https://127.0.0.1/red.mp4"),
      QStringLiteral("http://127.0.0.1/red.mp4"),
      QStringLiteral("https:///red.mp4"),
      QStringLiteral("https://user@127.0.0.1/red.mp4"),
      QStringLiteral("https://u:p@127.0.0.1/red.mp4"),
      QStringLiteral("file:///tmp/red.mp4"),
      QString(),
  };
  for (const QString& address : addresses) {
    SCOPED_TRACE(address.toStdString());
    // Declared before the surface so that it outlives it, since the callback writes here.
    std::vector<Phase> phases;
    // On the stack although it has a parent: it is destroyed at the end of each round, before the
    // window, and leaves the window's list of children then, so it is not deleted twice.
    WorkMovieSurface surface(window_.get(), {events_, std::nullopt, nullptr});
    surface.show();
    surface.configure(address, Style::post, {}, [&](Phase phase) { phases.push_back(phase); });
    settle();
    EXPECT_FALSE(surface.hasPlayer());
    // A refused address fails straight away, without preparing first; compare the broken movies
    // below.
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::failed}));
  }
  EXPECT_EQ(service_->requests().size(), requestsBefore);
}

TEST_F(WorkMovieSurfaceTest, SameRequestKeepsPlayingAndAStyleSwitchRestartsAtZero) {
  WorkMovieSurface::setScreenReaderProbeForTesting([] { return true; });
  configure(testing::ServedMovies::kLong, Style::post);
  EXPECT_TRUE(surface_->controlsRevealed());
  ASSERT_TRUE(reached(Phase::ready));
  ASSERT_TRUE(runUntil([&] { return surface_->currentTime() > 0.3; }));
  const auto* player = surface_->player();
  configure(testing::ServedMovies::kLong, Style::post);
  settle();
  // The same pointer shows that the second configure() kept the player, and two phases show that
  // nothing was reported again.
  EXPECT_EQ(surface_->player(), player);
  EXPECT_EQ(phases_.size(), 2U);

  // Must come before the switch; with the probe still true, the controls would be revealed for
  // another reason than the one tested here.
  WorkMovieSurface::setScreenReaderProbeForTesting([] { return false; });
  configure(testing::ServedMovies::kLong, Style::artwork);
  EXPECT_FALSE(surface_->controlsRevealed());
  // The movie had played past 0.3 s, so a start of 0 shows that the stored position was dropped.
  EXPECT_EQ(firstItemStart(), 0);
  // Counts the phases instead of using reached(), because the ready of the first style may still
  // be the last one heard.
  ASSERT_TRUE(runUntil([&] { return phases_.size() == 4; }));
  EXPECT_EQ(phases_,
            (std::vector<Phase>{Phase::preparing, Phase::ready, Phase::preparing, Phase::ready}));
  // An artwork movie takes no focus and shows no controls on hover.
  EXPECT_EQ(surface_->focusPolicy(), Qt::NoFocus);
  // Sent by hand and handled before sendEvent returns, so the check can follow at once. The global
  // point is the window's corner (40, 40) plus (5, 5).
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(45, 45));
  QApplication::sendEvent(surface_, &enter);
  EXPECT_FALSE(surface_->controlsRevealed());

  configure(testing::ServedMovies::kLong, Style::post);
  EXPECT_FALSE(surface_->controlsRevealed());
  // A widget that already has the focus gets no focus event from setFocus, so it is taken away
  // first.
  surface_->clearFocus();
  surface_->setFocus();
  EXPECT_TRUE(runUntil([&] { return surface_->controlsRevealed(); }));
}

TEST_F(WorkMovieSurfaceTest, AnotherActiveWindowReleasesAndReactivationResumes) {
  configure(testing::ServedMovies::kLong, Style::post);
  ASSERT_TRUE(reached(Phase::ready));
  // Far enough from zero that a resume can be told from a restart.
  ASSERT_TRUE(runUntil([&] { return surface_->currentTime() > 0.4; }));
  QWidget other;
  other.setGeometry(400, 40, 100, 100);
  other.show();
  activate(other);
  ASSERT_TRUE(runUntil([&] { return !surface_->hasPlayer(); }));
  EXPECT_TRUE(reached(Phase::preparing));
  // Without a player, currentTime() gives the position kept at the release.
  const double stored = surface_->currentTime();
  EXPECT_GT(stored, 0.4);
  activate(*window_);
  ASSERT_TRUE(runUntil([&] { return surface_->hasPlayer(); }));
  // Exact equality is right here: the stored number is handed on as the new item's start, not
  // measured again.
  EXPECT_DOUBLE_EQ(firstItemStart(), stored);
  EXPECT_TRUE(reached(Phase::ready));
}

TEST_F(WorkMovieSurfaceTest, SleepSignalsOnTheBusReleaseAndRebuild) {
  if (qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS")) GTEST_SKIP() << "no mock buses";
  // The screen saver's signal on the session bus: true when it becomes active, false when it ends.
  const auto screens = [](bool asleep) {
    emitBoolean(QDBusConnection::sessionBus(), QStringLiteral("org.freedesktop.ScreenSaver"),
                QStringLiteral("/org/freedesktop/ScreenSaver"),
                QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"),
                asleep);
  };
  configure(testing::ServedMovies::kLong, Style::post);
  ASSERT_TRUE(reached(Phase::ready));
  // Both sources go through the same surface in turn, so the second round also shows that a
  // rebuilt player can be released again.
  for (const auto& signal :
       {std::function<void(bool)>(emitSystemSleep), std::function<void(bool)>(screens)}) {
    ASSERT_TRUE(runUntil([&] { return surface_->currentTime() > 0.2; }));
    signal(true);
    ASSERT_TRUE(runUntil([&] { return !surface_->hasPlayer(); }));
    const double stored = surface_->currentTime();
    signal(false);
    ASSERT_TRUE(runUntil([&] { return surface_->hasPlayer(); }));
    EXPECT_DOUBLE_EQ(firstItemStart(), stored);
  }
}

// The samples the sink's monitor recorded so far that are not silence.
qint64 loudSamples() {
  // The recording is read from its beginning at each call. A file that cannot be opened counts as
  // no sound.
  QFile monitor(qEnvironmentVariable("KELBO_TEST_MONITOR"));
  if (!monitor.open(QIODevice::ReadOnly)) return 0;
  const QByteArray bytes = monitor.readAll();
  // Raw 16-bit samples in the machine's byte order. The division by 2 below drops a half-written
  // last sample: 5 bytes give 2 samples.
  const auto* samples = reinterpret_cast<const int16_t*>(bytes.constData());
  qint64 loud = 0;
  // A sample counts above 1000 in either direction, about 3% of full scale, which leaves faint
  // noise out.
  for (qsizetype i = 0; i < bytes.size() / 2; ++i) loud += std::abs(samples[i]) > 1000 ? 1 : 0;
  return loud;
}

// Blocks until xdotool has exited, but the click reaches the widgets only when the event loop
// runs, so callers wait for its effect afterwards.
void clickAt(QPoint global) {
  QProcess::execute(QStringLiteral("xdotool"),
                    {QStringLiteral("mousemove"), QString::number(global.x()),
                     QString::number(global.y()), QStringLiteral("click"), QStringLiteral("1")});
}

TEST_F(WorkMovieSurfaceTest, UnmutingInTheControlsIsHeardAndPausingSilences) {
  if (qEnvironmentVariableIsEmpty("KELBO_TEST_MONITOR")) GTEST_SKIP() << "no sound server";
  if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
    GTEST_SKIP() << "no xdotool";
  configure(testing::ServedMovies::kLong, Style::post);
  ASSERT_TRUE(reached(Phase::ready));
  const QPoint middle = surface_->mapToGlobal(QPoint(160, 100));
  QProcess::execute(
      QStringLiteral("xdotool"),
      {QStringLiteral("mousemove"), QString::number(middle.x()), QString::number(middle.y())});
  ASSERT_TRUE(runUntil([&] { return surface_->controlsRevealed(); }));
  auto* mute = surface_->findChild<QToolButton*>(QStringLiteral("works.movie.mute"));
  ASSERT_TRUE(mute);
  // Taken before the unmute, so that only sound recorded from here on counts.
  const qint64 before = loudSamples();
  clickAt(mute->mapToGlobal(mute->rect().center()));
  ASSERT_TRUE(runUntil([&] { return !sounds_.empty() && sounds_.back(); }));
  // The surface's own report is not enough: the recording must also gain more than 4800 loud
  // samples, which a stray click would not give.
  EXPECT_TRUE(runUntil([&] { return loudSamples() > before + 4800; }, std::chrono::seconds(5)));

  auto* volume = surface_->findChild<QSlider*>(QStringLiteral("works.movie.volume"));
  // Volume zero counts as inaudible although the movie plays on; raising it again makes it audible
  // without a press on the mute button.
  volume->setValue(0);
  EXPECT_TRUE(runUntil([&] { return !sounds_.back(); }));
  volume->setValue(100);
  EXPECT_TRUE(runUntil([&] { return sounds_.back(); }));
  auto* playPause = surface_->findChild<QToolButton*>(QStringLiteral("works.movie.playPause"));
  clickAt(playPause->mapToGlobal(playPause->rect().center()));
  EXPECT_TRUE(runUntil([&] { return !sounds_.back(); }));
  EXPECT_FALSE(surface_->player()->isPlaying());
}

// The pointer on the X server, as a user moves it: xdotool's `action`
// (mousedown, mousemove, mouseup) at `fraction` of `bar`'s width.
void pointerOn(QWidget& bar, double fraction, const char* action) {
  // The point is rounded to whole pixels at half the bar's height: for a bar 200 wide, 0.6 gives x
  // = 120.
  const QPoint at = bar.mapToGlobal(
      QPoint(static_cast<int>(std::lround(bar.width() * fraction)), bar.height() / 2));
  QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"),
                                                QString::number(at.x()), QString::number(at.y())});
  // The pointer has been moved already, so "mousemove" is complete here and other actions happen
  // at the new place. The string_view compares the text, not the pointers.
  if (std::string_view(action) != "mousemove") {
    QProcess::execute(QStringLiteral("xdotool"),
                      {QString::fromLatin1(action), QStringLiteral("1")});
  }
}

// The bars as a movie player's: a click on the time bar, off its handle,
// seeks there; the volume bar, dragged up from the muted start, unmutes
// and the icon follows, and dragged to nothing mutes again.
TEST_F(WorkMovieSurfaceTest, AClickOnTheTimeBarSeeksThereAndTheVolumeBarCarriesTheMute) {
  if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
    GTEST_SKIP() << "no xdotool";
  WorkMovieSurface::setScreenReaderProbeForTesting([] { return true; });
  window_->resize(640, 320);
  // No layout ties the surface to the window, so it has to be resized by hand.
  surface_->setGeometry(window_->rect());
  configure(testing::ServedMovies::kLong, Style::post);
  ASSERT_TRUE(reached(Phase::ready));
  auto* scrub = surface_->findChild<QSlider*>(QStringLiteral("works.movie.scrub"));
  auto* volume = surface_->findChild<QSlider*>(QStringLiteral("works.movie.volume"));
  auto* mute = surface_->findChild<QToolButton*>(QStringLiteral("works.movie.mute"));
  ASSERT_TRUE(scrub && volume && mute);
  // The bar knows the movie's length once the first item has it.
  ASSERT_TRUE(runUntil([&] { return scrub->maximum() > 2900; }));

  pointerOn(*scrub, 0.75, "click");
  // A seek shows as a new start of the front item, which was 0 until now; 0.75 of 3 s is 2.25 s.
  ASSERT_TRUE(runUntil([&] { return firstItemStart() > 0; }));
  EXPECT_NEAR(firstItemStart(), 2.25, 0.1) << "of the movie's 3 s";

  EXPECT_TRUE(surface_->player()->isMuted());
  EXPECT_EQ(mute->accessibleName(), QStringLiteral("Unmute"));
  pointerOn(*volume, 0, "mousedown");
  // Waits until the press has arrived, so that the move after it counts as a drag.
  ASSERT_TRUE(runUntil([&] { return volume->isSliderDown(); }));
  pointerOn(*volume, 0.6, "mousemove");
  ASSERT_TRUE(runUntil([&] { return volume->value() > 40; }));
  pointerOn(*volume, 0.6, "mouseup");
  ASSERT_TRUE(runUntil([&] { return !volume->isSliderDown(); }));
  EXPECT_FALSE(surface_->player()->isMuted());
  // The tolerance is wide because the handle takes up part of the bar, so a pointer at 0.6 of its
  // width need not give exactly 0.6.
  EXPECT_NEAR(surface_->player()->volume(), 0.6, 0.15);
  EXPECT_EQ(mute->accessibleName(), QStringLiteral("Mute"));

  pointerOn(*volume, 0.6, "mousedown");
  pointerOn(*volume, 0, "mousemove");
  pointerOn(*volume, 0, "mouseup");
  ASSERT_TRUE(runUntil([&] { return !volume->isSliderDown() && volume->value() == 0; }));
  EXPECT_TRUE(surface_->player()->isMuted());
  EXPECT_EQ(mute->accessibleName(), QStringLiteral("Unmute"));

  // Sound back from nothing comes at full volume, never as silence that
  // shows as sound.
  clickAt(mute->mapToGlobal(mute->rect().center()));
  ASSERT_TRUE(runUntil([&] { return !surface_->player()->isMuted(); }));
  EXPECT_EQ(surface_->player()->volume(), 1.0f);
  EXPECT_EQ(volume->value(), 100);
}

TEST_F(WorkMovieSurfaceTest, BrokenMoviesEndInFailed) {
  const auto origin = QString::fromStdString(service_->origin());
  struct Case {
    const char* name;
    QString address;
    bool trusted;
  };
  // Three different failures: bytes that are no movie, a connection that cannot be made, and a
  // certificate that is not trusted. The last uses the movie that plays in other tests, so only
  // the trust differs.
  const Case cases[] = {
      {"garbage", origin + QString::fromLatin1(testing::ServedMovies::kGarbage), true},
      {"unreachable", QStringLiteral("https://127.0.0.1:1/red.mp4"), true},
      {"untrusted", origin + QString::fromLatin1(testing::ServedMovies::kLong), false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    WorkMovieEnvironment environment;
    environment.events = events_;
    environment.tls = test.trusted ? platform::network::tlsConfiguration(service_->caPath())
                                   : QSslConfiguration::defaultConfiguration();
    std::vector<Phase> phases;
    std::vector<bool> sounds;
    WorkMovieSurface surface(window_.get(), environment);
    surface.setGeometry(window_->rect());
    surface.show();
    surface.configure(
        test.address, Style::post, [&](bool audible) { sounds.push_back(audible); },
        [&](Phase phase) { phases.push_back(phase); });
    ASSERT_TRUE(runUntil([&] { return !phases.empty() && phases.back() == Phase::failed; }));
    // These addresses pass the rule, so a player is tried and preparing comes before failed.
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::preparing, Phase::failed}));
    ASSERT_FALSE(sounds.empty());
    EXPECT_FALSE(sounds.back());
  }
}

TEST_F(WorkMovieSurfaceTest, AReportScheduledBeforeAReleaseNeverArrives) {
  // The ready report is queued when the first frame is painted; a release
  // in that same turn must drop it.
  QObject::connect(surface_, &WorkMovieSurface::readyForDisplayChanged, surface_, [&](bool ready) {
    // Runs inside the signal, while the ready report is still waiting in the queue with the
    // released player's ticket.
    if (ready) surface_->shutdown();
  });
  configure(testing::ServedMovies::kLong, Style::post);
  ASSERT_TRUE(runUntil([&] { return !surface_->hasPlayer(); }));
  // Gives a report that was wrongly kept the chance to arrive before the phases are compared.
  settle();
  EXPECT_EQ(phases_, (std::vector<Phase>{Phase::preparing}));
}

}  // namespace
}  // namespace works
