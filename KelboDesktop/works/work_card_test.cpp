/*
 * Sends made-up pointer and update events to a card and waits until its rim and opacity reach
 * their targets. The pass with reduced motion expects the hover and press values at once, the
 * other lets them animate. A separate test checks that a thumbnail is square and that its image
 * fills instead of fitting.
 */
#include "works/work_card.h"

#include <QEnterEvent>
#include <QGraphicsOpacityEffect>

#include "works/work_image_view.h"
#include "works/work_thumbnail.h"
#include "works/works_view_test_support.h"

namespace works::testing {
namespace {

class WorkCardTest : public WorksPageTest {};

TEST_F(WorkCardTest, RimFollowsThePointerAndPressDims) {
  for (const bool reduce : {true, false}) {
    SCOPED_TRACE(reduce);
    design::testing::ScopedAccessibility settings({reduce, false, false});
    WorkCardButton card(&window);
    card.resize(200, 260);
    window.show();
    card.show();
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(&card, &enter);
    EXPECT_TRUE(card.style().hovering());
    // Without animation the value must be there as soon as the event returns.
    if (reduce) {
      EXPECT_EQ(card.style().rimOpacity(), WorkCardStyle::kRimOpacity);
    }
    ASSERT_TRUE(testing_support::runUntil(
        [&] { return card.style().rimOpacity() == WorkCardStyle::kRimOpacity; }));

    card.setDown(true);
    // The style reads the pressed flag only when an event arrives, so one is sent by hand after
    // each setDown().
    QEvent update(QEvent::UpdateRequest);
    QApplication::sendEvent(&card, &update);
    if (reduce) {
      EXPECT_EQ(card.style().opacity(), WorkCardStyle::kPressedOpacity);
      ASSERT_NE(card.graphicsEffect(), nullptr);
    }
    ASSERT_TRUE(testing_support::runUntil(
        [&] { return card.style().opacity() == WorkCardStyle::kPressedOpacity; }));
    card.setDown(false);
    QApplication::sendEvent(&card, &update);
    ASSERT_TRUE(testing_support::runUntil([&] { return card.style().opacity() == 1; }));
    // Fully opaque again: no effect left to slow painting down.
    EXPECT_EQ(card.graphicsEffect(), nullptr);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&card, &leave);
    EXPECT_FALSE(card.style().hovering());
    ASSERT_TRUE(testing_support::runUntil([&] { return card.style().rimOpacity() == 0; }));
  }
}

TEST_F(WorkCardTest, ThumbnailIsASquareThatFillsAndCrops) {
  WorkThumbnail thumbnail(context.imageLoader(), &window);
  EXPECT_TRUE(thumbnail.hasHeightForWidth());
  EXPECT_EQ(thumbnail.heightForWidth(173), 173);
  // Only the fit setting is looked at, so the picture need not load.
  thumbnail.setSource(QStringLiteral("http://127.0.0.1:9/wide.png"));
  EXPECT_FALSE(thumbnail.image()->fit());
}

}  // namespace
}  // namespace works::testing
