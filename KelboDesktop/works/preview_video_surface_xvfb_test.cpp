#include "works/preview_video_surface.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include <memory>

#include "testing/event_loop.h"
#include "works/red_movie_test_support.h"

namespace works {
namespace {

using testing::redMovie;
using testing_support::runUntil;

bool isRed(QColor color) { return color.red() > 200 && color.green() < 60 && color.blue() < 60; }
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
    surface_ = new PreviewVideoSurface(window_.get());
    surface_->setGeometry(window_->rect());
    window_->show();
    activate(*window_);
    ASSERT_TRUE(runUntil([&] { return window_->windowHandle()->isExposed(); }));
  }
  void TearDown() override {
    window_.reset();
    testing_support::settle();
  }
  static void activate(QWidget& window) {
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    runUntil([&] { return window.isActiveWindow(); });
  }
  QColor centre() const { return window_->grab().toImage().pixelColor(100, 50); }

  QTemporaryDir folder_;
  QUrl movie_;
  std::unique_ptr<QWidget> window_;
  QWidget* below_ = nullptr;
  PreviewVideoSurface* surface_ = nullptr;
};

TEST_F(PreviewVideoSurfaceTest, TransparentUntilTheFirstFrameAndClicksPassThrough) {
  EXPECT_TRUE(isBlue(centre()));
  EXPECT_EQ(window_->childAt(100, 50), below_);
  surface_->configure(movie_, true);
  EXPECT_TRUE(surface_->isPlaying());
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
  runUntil([&] { return elapsed.elapsed() > 1200; }, std::chrono::seconds(3));
  EXPECT_TRUE(surface_->isPlaying());
  EXPECT_TRUE(isRed(centre()));
}

TEST_F(PreviewVideoSurfaceTest, OnlyPlaysWhileItCanBeSeen) {
  surface_->configure(movie_, true);
  ASSERT_TRUE(surface_->isPlaying());
  surface_->setDisplaysSleeping(true);
  EXPECT_FALSE(surface_->isPlaying());
  surface_->setDisplaysSleeping(false);
  EXPECT_TRUE(surface_->isPlaying());
  surface_->setSystemSleeping(true);
  EXPECT_FALSE(surface_->isPlaying());
  surface_->setSystemSleeping(false);

  QWidget other;
  other.show();
  activate(other);
  EXPECT_TRUE(runUntil([&] { return !surface_->isPlaying(); }));
  activate(*window_);
  EXPECT_TRUE(runUntil([&] { return surface_->isPlaying(); }));
  window_->hide();
  EXPECT_FALSE(surface_->isPlaying());
}

}  // namespace
}  // namespace works
