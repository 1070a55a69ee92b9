#include "design/controls/action_label.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>

#include "design/controls/controls_test_support.h"
#include "design/typography.h"

namespace design {
namespace {

using testing::ScopedAccessibility;
using testing::SteppedAnimationDriver;
using testing::TestWindow;

qreal advance(const QString& text) {
  return QFontMetricsF(KelboTypography::label()).horizontalAdvance(text);
}

TEST(ActionLabel, WidthIsTheWidestOfTitleAndAlternatives) {
  const struct {
    const char* name;
    QString title;
    QStringList alternatives;
    qreal block;
  } cases[] = {
      {"flip short", "Pause", {"Pause", "Resume playing"}, advance("Resume playing")},
      {"flip long", "Resume playing", {"Pause", "Resume playing"}, advance("Resume playing")},
      {"duplicates", "Pause", {"Resume", "Resume", "Pause"}, advance("Resume")},
      {"empty list", "Sign out", {}, advance("Sign out")},
      {"longer title",
       "Signing out of every device",
       {"Sign out"},
       advance("Signing out of every device")},
  };
  for (const auto& c : cases) {
    KelboActionLabel label(c.title, QString("pause.fill"), c.alternatives);
    EXPECT_DOUBLE_EQ(label.titleBlockWidth(), c.block) << c.name;
    EXPECT_EQ(label.sizeHint().width(), static_cast<int>(std::ceil(4 + 14 + 8 + c.block + 4)))
        << c.name;
    EXPECT_GE(label.sizeHint().height(), 20);
  }
  EXPECT_EQ(distinctAlternatives({"b", "a", "b"}), QStringList({"a", "b"}));

  KelboActionLabel flipping("Pause", std::nullopt, {"Pause", "Resume playing"});
  const QSize before = flipping.sizeHint();
  flipping.setTitle("Resume playing");
  EXPECT_EQ(flipping.sizeHint(), before);
  flipping.setTitle("Pause");
  EXPECT_EQ(flipping.sizeHint(), before);
}

TEST(ActionLabel, RemovedSymbolLetsTheTitleStartAfterThePadding) {
  const ScopedAccessibility immediate({.reduceMotion = true});
  KelboActionLabel label("Start", QString("play.fill"), {});
  label.resize(label.sizeHint());
  EXPECT_DOUBLE_EQ(label.titleRect().left(), 4 + 14 + 8);
  label.setSymbol(std::nullopt);
  label.resize(label.sizeHint());
  EXPECT_DOUBLE_EQ(label.titleRect().left(), 4);
  EXPECT_EQ(label.sizeHint().width(), static_cast<int>(std::ceil(4 + advance("Start") + 4)));
}

TEST(ActionLabel, TitleAndSymbolChangesCrossFadeUnlessMotionIsReduced) {
  {
    SteppedAnimationDriver driver;
    TestWindow window;
    KelboActionLabel label("Pause", QString("pause.fill"), {"Pause", "Resume"}, &window);
    EXPECT_DOUBLE_EQ(label.titleFade(), 1);  // nothing on appearance
    label.setTitle("Resume");
    label.setSymbol(QString("play.fill"));
    EXPECT_DOUBLE_EQ(label.titleFade(), 0);
    EXPECT_DOUBLE_EQ(label.symbolFade(), 0);
    driver.step(70);
    EXPECT_GT(label.titleFade(), 0.3);
    EXPECT_LT(label.titleFade(), 1);
    driver.step(80);
    EXPECT_DOUBLE_EQ(label.titleFade(), 1);
    EXPECT_DOUBLE_EQ(label.symbolFade(), 1);
  }
  const ScopedAccessibility reduce({.reduceMotion = true});
  TestWindow window;
  KelboActionLabel label("Pause", QString("pause.fill"), {"Pause", "Resume"}, &window);
  label.setTitle("Resume");
  label.setSymbol(std::nullopt);
  EXPECT_DOUBLE_EQ(label.titleFade(), 1);
  EXPECT_DOUBLE_EQ(label.symbolFade(), 1);
}

TEST(ActionLabel, AccessibilityReadsTheTitleAlone) {
  KelboActionLabel label("Sign out", QString("arrow.down"), {"Sign out", "Signing out"});
  QAccessibleInterface* accessible = testing::accessible(label);
  EXPECT_EQ(accessible->text(QAccessible::Name), "Sign out");
  EXPECT_EQ(accessible->childCount(), 0);
}

}  // namespace
}  // namespace design
