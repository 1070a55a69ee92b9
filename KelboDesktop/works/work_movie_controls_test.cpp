#include "works/work_movie_controls.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSlider>

#include <limits>

namespace works {
namespace {

TEST(WorkMovieControlsTest, ShowsTimesAndAsksForSeeksAndVolume) {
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

  WorkMovieControls controls;
  std::vector<double> seeks;
  std::vector<float> volumes;
  QObject::connect(&controls, &WorkMovieControls::seekRequested,
                   [&](double seconds) { seeks.push_back(seconds); });
  QObject::connect(&controls, &WorkMovieControls::volumeRequested,
                   [&](float volume) { volumes.push_back(volume); });
  // Showing the state asks for nothing.
  controls.setTimes(12.5, 75);
  controls.setVolume(0.3f);
  EXPECT_EQ(controls.findChild<QLabel*>(QStringLiteral("works.movie.time"))->text(),
            QStringLiteral("0:12 / 1:15"));
  EXPECT_TRUE(seeks.empty());
  EXPECT_TRUE(volumes.empty());

  controls.findChild<QSlider*>(QStringLiteral("works.movie.scrub"))->setValue(30000);
  controls.findChild<QSlider*>(QStringLiteral("works.movie.volume"))->setValue(0);
  EXPECT_EQ(seeks, std::vector<double>{30.0});
  EXPECT_EQ(volumes, std::vector<float>{0.0f});
}

}  // namespace
}  // namespace works
