/*
 * Checks what the controls show and what they ask for. The fixture writes each seek and volume
 * request into a list, so a test can see that setting the state leaves both lists empty, while
 * moving a bar by value or by mouse adds one entry.
 */
#include "works/work_movie_controls.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSlider>
#include <QTest>

#include <limits>

namespace works {
namespace {

// The controls with what they asked for written down.
class WorkMovieControlsTest : public ::testing::Test {
 protected:
  WorkMovieControlsTest() {
    QObject::connect(&controls_, &WorkMovieControls::seekRequested,
                     [this](double seconds) { seeks_.push_back(seconds); });
    QObject::connect(&controls_, &WorkMovieControls::volumeRequested,
                     [this](float volume) { volumes_.push_back(volume); });
  }

  // The name must be that of a slider the controls have made, as the found pointer is dereferenced
  // here.
  QSlider& bar(const char* name) const {
    return *controls_.findChild<QSlider*>(QString::fromLatin1(name));
  }

  WorkMovieControls controls_;
  std::vector<double> seeks_;
  std::vector<float> volumes_;
};

TEST_F(WorkMovieControlsTest, ShowsTimesAndAsksForSeeksAndVolume) {
  const struct {
    double seconds;
    const char* text;
  } times[] = {{0, "0:00"},
               {9.99, "0:09"},
               {61, "1:01"},
               {3599, "59:59"},
               {3600, "1:00:00"},
               {-4, "0:00"},
               {std::numeric_limits<double>::infinity(), "0:00"}};
  for (const auto& time : times) {
    EXPECT_EQ(WorkMovieControls::formatTime(time.seconds), QString::fromLatin1(time.text))
        << time.seconds;
  }

  // Showing the state asks for nothing.
  controls_.setTimes(12.5, 75);
  controls_.setVolume(0.3f);
  EXPECT_EQ(controls_.findChild<QLabel*>(QStringLiteral("works.movie.time"))->text(),
            QStringLiteral("0:12 / 1:15"));
  EXPECT_TRUE(seeks_.empty());
  EXPECT_TRUE(volumes_.empty());

  // No handle is held, so this counts as a key press would: 30000 milliseconds, within the 75000
  // set above, go out as one seek to 30 seconds.
  bar("works.movie.scrub").setValue(30000);
  bar("works.movie.volume").setValue(0);
  EXPECT_EQ(seeks_, std::vector<double>{30.0});
  EXPECT_EQ(volumes_, std::vector<float>{0.0f});
}

// A click off a bar's handle sets the bar where it lands: the time bar
// seeks there once, as a drag does where it ends.
TEST_F(WorkMovieControlsTest, AClickOnEitherBarSetsItWhereItLands) {
  // The bars need a laid-out width before a click at a fraction of it means anything.
  controls_.resize(640, WorkMovieControls::kHeight);
  controls_.show();
  controls_.setTimes(10, 100);
  const auto click = [](QSlider& bar, double fraction) {
    QTest::mouseClick(&bar, Qt::LeftButton, {},
                      QPoint(static_cast<int>(bar.width() * fraction), bar.height() / 2));
  };
  click(bar("works.movie.scrub"), 0.75);
  ASSERT_EQ(seeks_.size(), 1U);
  // The 5 seconds allow for the width of the handle and for rounding to whole pixels.
  EXPECT_NEAR(seeks_.front(), 75, 5);
  // The bar starts at 100, so a click at its left edge is a change and is signalled.
  click(bar("works.movie.volume"), 0);
  EXPECT_EQ(volumes_, std::vector<float>{0.0f});
}

}  // namespace
}  // namespace works
