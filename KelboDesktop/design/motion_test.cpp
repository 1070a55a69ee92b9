/*
 * Checks that reduced motion gives no animation and that the three animations otherwise keep their
 * durations and the shape of their curves. The curves are sampled with valueForProgress, so no
 * animation has to run and no event loop is needed.
 */
#include "design/motion.h"

#include <gtest/gtest.h>

#include <QVariantAnimation>

#include <cmath>

namespace design {
namespace {

TEST(Motion, ReduceMotionMeansNoAnimationAtAll) {
  EXPECT_FALSE(KelboMotion::carousel(true));
  EXPECT_FALSE(KelboMotion::response(true));
  EXPECT_FALSE(KelboMotion::navigation(true));
}

TEST(Motion, DurationsAndEasingCurves) {
  const KelboAnimation response = *KelboMotion::response(false);
  const KelboAnimation navigation = *KelboMotion::navigation(false);
  const KelboAnimation carousel = *KelboMotion::carousel(false);
  EXPECT_EQ(response.duration, KelboMotion::responseDuration);
  EXPECT_EQ(response.duration, 0.18);
  EXPECT_EQ(navigation.duration, 0.14);
  EXPECT_NEAR(carousel.duration, 0.47, 0.01);

  for (const KelboAnimation& animation : {response, navigation, carousel}) {
    // A curve that missed 0 or 1 at its ends would make the animated value jump.
    EXPECT_NEAR(animation.easing.valueForProgress(0), 0, 1e-9);
    EXPECT_NEAR(animation.easing.valueForProgress(1), 1, 1e-9);
    for (double t = 0.05; t < 1; t += 0.05) {
      // No sample may lie below the one before it, which rules out a spring that overshoots and
      // swings back; 1e-9 allows for rounding.
      EXPECT_LE(animation.easing.valueForProgress(t - 0.05),
                animation.easing.valueForProgress(t) + 1e-9);
    }
  }
  // Ease-in-out is symmetric about its middle; ease-out starts fast.
  EXPECT_NEAR(response.easing.valueForProgress(0.5), 0.5, 1e-3);
  EXPECT_NEAR(response.easing.valueForProgress(0.25) + response.easing.valueForProgress(0.75), 1,
              1e-3);
  // A linear curve would give exactly 0.25 here.
  EXPECT_GT(navigation.easing.valueForProgress(0.25), 0.25);
  // The spring: 1 - (1 + wt) e^-wt at a quarter of its response.
  const double omegaT = 2 * M_PI / 0.32 * 0.08;
  // 0.08 s is a progress of about 0.17. There wt is pi / 2, the bare spring stands at about 0.466,
  // and the division by 0.999 repeats the scaling in springEasing.
  EXPECT_NEAR(carousel.easing.valueForProgress(0.08 / carousel.duration),
              (1 - (1 + omegaT) * std::exp(-omegaT)) / 0.999, 1e-3);

  QVariantAnimation animation;
  response.applyTo(animation);
  EXPECT_EQ(animation.duration(), 180);
  EXPECT_EQ(animation.easingCurve(), response.easing);
}

}  // namespace
}  // namespace design
