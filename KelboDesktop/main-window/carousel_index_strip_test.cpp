/*
 * Checks the strip's geometry functions on plain numbers, then the strip as the carousel builds
 * and drives it. The fixture tests create a carousel with `make`, change its phases or selected
 * pet, or send mouse events, and read tiles and scroll position straight afterwards. That works
 * because the fixture turns on reduced motion, so a scroll lands at once. Thumbnails are looked up
 * by pet id, which here is one more than the index.
 */
#include "main-window/carousel_index_strip.h"

#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include "main-window/home_test_support.h"
#include "main-window/pet_portrait.h"

namespace main_window {
namespace {

using companions::CompanionPhase;
using design::AccessibilitySettings;
using design::testing::ScopedAccessibility;
using namespace main_window::testing;

class StripTest : public CarouselFixture {
 protected:
  ScopedAccessibility reduce{AccessibilitySettings{.reduceMotion = true}};
};

TEST(StripGeometry, DotsRangesAndCentring) {
  const Phases phases{
      {1, CompanionPhase::playing}, {2, CompanionPhase::paused}, {3, CompanionPhase::failed}};
  EXPECT_EQ(statusDot(phases, 1), StatusDot::green);
  EXPECT_EQ(statusDot(phases, 2), StatusDot::secondary);
  EXPECT_EQ(statusDot(phases, 3), StatusDot::secondary);
  EXPECT_EQ(statusDot(phases, 4), StatusDot::none);

  EXPECT_EQ(strip::naturalWidth(5), 350);
  EXPECT_EQ(strip::tileLeft(2), 144);
  EXPECT_EQ(strip::centringScroll(0, 300, 1000), 0);
  EXPECT_EQ(strip::centringScroll(10, 300, 1000), 4 + 700 + 31 - 150);
  // Index 999 would need a scroll of 69815, so the maximum of 1000 wins.
  EXPECT_EQ(strip::centringScroll(999, 300, 1000), 1000);
  const auto [first, last] = strip::builtRange(1000, 35000, 600);
  // The bounds are one tile looser than needed on each side: the range is 496 to 512, and these
  // allow 495 to 513.
  EXPECT_GE(first, (35000 - 280) / 70 - 1);
  EXPECT_LE(last, (35000 + 600 + 280) / 70 + 1);
  EXPECT_EQ(strip::builtRange(0, 0, 600), (std::pair<int, int>{0, -1}));
}

TEST_F(StripTest, DotsAndLabelsFollowThePhases) {
  make(4, 1, 800);
  carousel->setPhases({{2, CompanionPhase::playing}, {3, CompanionPhase::resting}});
  CarouselIndexStrip* strip = carousel->strip();
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(strip->tile(1)->dot(), StatusDot::none);
  EXPECT_EQ(strip->tile(2)->dot(), StatusDot::green);
  EXPECT_EQ(strip->tile(3)->dot(), StatusDot::secondary);
  EXPECT_EQ(strip->tile(2)->accessibleText(), "Pet 2, " + strings->text(design::CopyKey::playing));
  EXPECT_EQ(strip->tile(1)->accessibleText(), "Pet 1");
  EXPECT_EQ(strip->tile(2)->objectName(), "pets.index.2");
  EXPECT_TRUE(strip->tile(1)->centred());

  // The green dot is drawn at the portrait's bottom-trailing corner.
  const QImage image = design::testing::render(*strip->tile(2), Qt::white);
  const QRect portrait = strip->tile(2)->portrait()->geometry();
  // Four pixels in from the corner lies within the inner disc, past the ring of 2 that would show
  // the canvas colour.
  const QColor dot = design::testing::at(image, portrait.right() - 4, portrait.bottom() - 4);
  EXPECT_GT(dot.green(), dot.red() + 60);
}

TEST_F(StripTest, TapsOnTheCentredTile) {
  make(3, std::nullopt, 800);
  QTest::mouseClick(carousel->strip()->tile(1), Qt::LeftButton);
  EXPECT_EQ(selections, std::vector<int64_t>{1});
  // The strip passes each click to its choose callback, so it is the carousel that drops this
  // repeat on the pet already selected.
  QTest::mouseClick(carousel->strip()->tile(1), Qt::LeftButton);
  EXPECT_EQ(selections, std::vector<int64_t>{1});
  QTest::mouseClick(carousel->strip()->tile(3), Qt::LeftButton);
  EXPECT_EQ(selections, (std::vector<int64_t>{1, 3}));
}

TEST_F(StripTest, CentredAtItsNaturalWidthWhenWideScrollingWhenNarrow) {
  make(5, 1, 800);
  CarouselIndexStrip* strip = carousel->strip();
  EXPECT_EQ(strip->width(), 350);
  // A strip of 350 in a width of 800 leaves 225 on each side.
  EXPECT_EQ(strip->x(), (800 - 350) / 2);
  EXPECT_EQ(strip->horizontalScrollBar()->maximum(), 0);

  make(30, 1, 600);
  strip = carousel->strip();
  EXPECT_EQ(strip->width(), 600);
  EXPECT_EQ(strip->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_GT(strip->horizontalScrollBar()->maximum(), 0);
  EXPECT_EQ(strip->horizontalScrollBar()->value(), 0);

  // A plain mouse wheel scrolls the strip sideways.
  QWheelEvent wheel(QPointF(10, 10), strip->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  // Sent to the viewport, as a real wheel event would be; the scroll area passes it on to
  // wheelEvent.
  QApplication::sendEvent(strip->viewport(), &wheel);
  EXPECT_GT(strip->horizontalScrollBar()->value(), 0);

  carousel->setSelectedId(20);
  // Pet 20 has index 19 and its centre at 4 + 1330 + 31 = 1365. Less half of 600 that is 1065,
  // below the maximum of 2100 - 600 = 1500.
  const int expected = strip::centringScroll(19, strip->viewport()->width(),
                                             strip->horizontalScrollBar()->maximum());
  EXPECT_EQ(strip->scrollTarget(), expected);
  EXPECT_EQ(strip->horizontalScrollBar()->value(), expected);
  EXPECT_NE(strip->tile(20), nullptr);
}

TEST_F(StripTest, NoStripBelowTwoPets) {
  make(1, 1, 800);
  EXPECT_EQ(carousel->strip(), nullptr);
  make(2, 1, 800);
  EXPECT_NE(carousel->strip(), nullptr);
}

TEST_F(StripTest, AThousandPetsBuildOnlyTheTilesNearTheViewport) {
  make(1000, 1, 700);
  CarouselIndexStrip* strip = carousel->strip();
  // Tiles are kept up to two build margins away on each side, hence four in all: (700 + 1120) / 70
  // = 26, plus 2 for tiles cut by the edges.
  const size_t bound = static_cast<size_t>((700 + 4 * strip::kBuildMargin) / strip::kPitch) + 2;
  EXPECT_LE(strip->tiles().size(), bound);
  EXPECT_LE(static_cast<size_t>(strip->findChildren<IndexTile*>().size()), bound);
  carousel->setSelectedId(600);
  // Dropped tiles remain children until their deferred deletion runs, and findChildren would still
  // count them.
  dropDeleted();
  EXPECT_LE(static_cast<size_t>(strip->findChildren<IndexTile*>().size()), bound);
  EXPECT_NE(strip->tile(600), nullptr);
  EXPECT_EQ(strip->tile(1), nullptr);
}

}  // namespace
}  // namespace main_window
