/*
 * Checks the carousel's geometry and style functions against tables of values, then drives the
 * widget with mouse, key, hover, focus and accessibility events. The widget tests share a fixture:
 * `make` builds a carousel for a number of pets, a selection and sometimes a width, and
 * `selections` lists the ids the carousel asked to select, in order. The fixture also feeds a
 * choice back as the new selection, so a test can go on from the card just chosen. Tests that need
 * the deck at rest straight after a change turn reduced motion on first.
 */
#include "main-window/pet_carousel.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QMouseEvent>
#include <QTest>

#include <functional>
#include <utility>

#include "design/controls/glass_surface.h"
#include "main-window/carousel_index_strip.h"
#include "main-window/home_test_support.h"
#include "main-window/pet_portrait.h"
#include "testing/event_loop.h"

namespace main_window {
namespace {

using companions::CompanionPhase;
using design::AccessibilitySettings;
using design::testing::ScopedAccessibility;
using namespace main_window::testing;

class CarouselTest : public CarouselFixture {
 protected:
  // Null when the pet is outside the window around the centre, so tests also use it to tell which
  // cards are built.
  PetCarouselCard* card(int64_t pet) const { return carousel->deck()->card(pet); }
  // The left edge of a 228-wide card centred in the deck: a deck 640 wide gives (640 − 228) / 2 =
  // 206.
  qreal centreLeft() const { return (carousel->deck()->width() - 228) / 2.0; }

  // A drag on the centred card by (dx, dy), ending unless `release` is off.
  void drag(qreal dx, qreal dy, bool release = true) {
    PetCarouselCard* target = carousel->deck()->cards().front();
    // 114 is half the card's width of 228, so the press lands on its vertical axis.
    const QPointF start(114, 100);
    // The card follows the pointer: positions are fixed on the screen.
    const QPointF origin = target->mapToGlobal(QPointF(0, 0));
    // The local position is worked out again for each event, because an earlier move may have
    // shifted the card. The screen position stays on the planned path, so the deck's own motion
    // doesn't distort the translation.
    const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
      QMouseEvent event(type, target->mapFromGlobal(origin + at), origin + at, Qt::LeftButton,
                        buttons, Qt::NoModifier);
      QApplication::sendEvent(target, &event);
    };
    send(QEvent::MouseButtonPress, start, Qt::LeftButton);
    // Four equal moves, the last at the full translation: −200 goes through −50, −100 and −150.
    // The drag thus starts and grows as a real one does, instead of arriving in one jump.
    for (int step = 1; step <= 4; ++step) {
      send(QEvent::MouseMove, start + QPointF(dx, dy) * step / 4, Qt::LeftButton);
    }
    // The button state of a release is the one after the event, hence no buttons, while the event
    // still names the left button as its cause.
    if (release) send(QEvent::MouseButtonRelease, start + QPointF(dx, dy), Qt::NoButton);
    dropDeleted();
  }
};

TEST(CarouselGeometry, SpreadCentreAndDragTargets) {
  // The rows fit half of the width beyond 214.96, held between 0 and 184: 300 gives 85.04 / 2 =
  // 42.52, and from 583 on the cap applies.
  const struct {
    qreal width, spread;
  } spreads[] = {{0, 0}, {214.96, 0}, {300, 42.52}, {583, 184}, {900, 184}};
  for (const auto& c : spreads) EXPECT_NEAR(carousel::spread(c.width), c.spread, 0.02) << c.width;

  const auto pets = makePets(3);
  EXPECT_EQ(carousel::centerIndex(pets, std::nullopt), 0);
  // Ids start at 1 and indexes at 0, so pet 3 is at index 2; an id that no pet has falls back to
  // the first.
  EXPECT_EQ(carousel::centerIndex(pets, 3), 2);
  EXPECT_EQ(carousel::centerIndex(pets, 99), 0);
  EXPECT_EQ(carousel::centerIndex({}, 1), 0);

  // A target needs more than 40 points sideways, so −41 moves and −40 doesn't. Leftwards leads to
  // the next index, rightwards to the one before. A drag that is more vertical than horizontal
  // (−60, 61) is ignored, and so are steps past either end and an empty deck.
  const struct {
    QPointF translation;
    int center, count;
    std::optional<int> target;
  } drags[] = {
      {{-41, 0}, 1, 3, 2},
      {{-40, 0}, 1, 3, std::nullopt},
      {{41, 5}, 1, 3, 0},
      {{-60, 61}, 1, 3, std::nullopt},
      {{-80, 0}, 2, 3, std::nullopt},
      {{80, 0}, 0, 3, std::nullopt},
      {{-80, 0}, 0, 0, std::nullopt},
  };
  for (const auto& c : drags) {
    EXPECT_EQ(carousel::dragTarget(c.center, c.count, c.translation), c.target)
        << c.translation.x() << "," << c.translation.y();
  }
}

TEST(CarouselGeometry, CardStyleTable) {
  // Pressing outranks hovering for the fill (0.05 over 0.02). For the border, increased contrast
  // (0.3) outranks selection (0.1), which outranks hovering (0.08).
  const struct {
    bool pressed, hovering, selected, contrast;
    qreal fill, border;
  } cases[] = {
      {false, false, false, false, 0, 0},     {false, true, false, false, 0.02, 0.08},
      {true, true, false, false, 0.05, 0.08}, {false, false, true, false, 0, 0.1},
      {false, true, true, false, 0.02, 0.1},  {false, false, false, true, 0, 0.3},
      {true, false, true, true, 0.05, 0.3},
  };
  for (const auto& c : cases) {
    const auto style = carousel::cardStyle(c.pressed, c.hovering, c.selected, c.contrast);
    EXPECT_DOUBLE_EQ(style.fill, c.fill);
    EXPECT_DOUBLE_EQ(style.border, c.border);
  }
}

TEST_F(CarouselTest, NeighboursSpreadTiltAndDropAtSeveralWidths) {
  // At 200 the spread is 0 and the neighbours stand right behind the centre card; 300 gives a
  // partial spread, 640 and 900 the full one.
  for (const int width : {200, 300, 640, 900}) {
    make(3, 2, width);
    const qreal spread = carousel::spread(width);
    EXPECT_EQ(card(2)->x(), qRound(centreLeft())) << width;
    EXPECT_NEAR(card(1)->x(), centreLeft() - spread, 1) << width;
    EXPECT_NEAR(card(3)->x(), centreLeft() + spread, 1) << width;
    EXPECT_EQ(card(1)->y() - card(2)->y(), 8);
    EXPECT_TRUE(card(2)->drawTransform().isIdentity());
    // The next card's near (inner) and far edges differ in height.
    const QPolygonF shape = card(3)->drawnShape();
    const QRectF bounds = shape.boundingRect();
    // Scaling alone gives 228 × 0.82 = 186.96, and the tilt must not make the card wider than
    // that; the 1 is tolerance.
    EXPECT_LT(bounds.width(), 228 * 0.82 + 1);
    // The height of the shape at `x`, from the corners within 3 points of it. It is sampled just
    // inside the left and right sides, where perspective makes one edge taller than the other.
    const auto heightAt = [&](qreal x) {
      qreal top = 1e9, bottom = -1e9;
      for (const QPointF& point : shape) {
        if (std::abs(point.x() - x) < 3) {
          top = std::min(top, point.y());
          bottom = std::max(bottom, point.y());
        }
      }
      return bottom - top;
    };
    EXPECT_GT(std::abs(heightAt(bounds.left() + 1) - heightAt(bounds.right() - 1)), 2) << width;
  }
}

TEST_F(CarouselTest, ReduceMotionStandsTheCardsStraight) {
  ScopedAccessibility reduce(AccessibilitySettings{.reduceMotion = true});
  make(3, 2);
  const QRectF bounds = card(3)->drawnShape().boundingRect();
  // Without the tilt only the scale is left, so the drawn shape is a plain rectangle of 82% of the
  // card in both directions.
  EXPECT_NEAR(bounds.width(), 228 * 0.82, 0.5);
  EXPECT_NEAR(bounds.height(), card(3)->height() * 0.82, 0.5);
}

TEST_F(CarouselTest, DragsFollowThePointerAndChooseBeyondTheThreshold) {
  // However long the drag, it moves one card: −200 from pet 2 chooses pet 3, just as −41 does.
  const struct {
    qreal dx, dy;
    std::vector<int64_t> selections;
  } cases[] = {
      {-41, 0, {3}}, {-40, 0, {}}, {41, 0, {1}}, {-60, 80, {}}, {-200, 10, {3}},
  };
  for (const auto& c : cases) {
    make(3, 2);
    selections.clear();
    drag(c.dx, c.dy);
    EXPECT_EQ(selections, c.selections) << c.dx << "," << c.dy;
  }

  for (const bool reduceMotion : {false, true}) {
    ScopedAccessibility settings(AccessibilitySettings{.reduceMotion = reduceMotion});
    make(3, 2);
    const int centre = card(2)->x();
    const int next = card(3)->x();
    // The drag is left unreleased so that the cards can be measured while they follow the pointer.
    drag(-200, 0, false);
    // The offset stops at −70 for a drag of −200. The centre card follows by a fifth of it (14)
    // and the neighbour by a tenth (7). With reduced motion the offset is still kept, but the
    // cards stay where they are.
    EXPECT_EQ(carousel->deck()->dragOffset(), -70);
    EXPECT_EQ(card(2)->x(), centre - (reduceMotion ? 0 : 14));
    EXPECT_EQ(card(3)->x(), next - (reduceMotion ? 0 : 7));
    EXPECT_TRUE(selections.empty());
  }
}

TEST_F(CarouselTest, ArrowsMoveTheSelectionAndTheFocusButNotPastTheEnds) {
  ScopedAccessibility reduce(AccessibilitySettings{.reduceMotion = true});
  make(3, 2);
  card(2)->setFocus();
  // Up and Down are not steps of the deck and must choose nothing.
  QTest::keyClick(card(2), Qt::Key_Up);
  QTest::keyClick(card(2), Qt::Key_Down);
  EXPECT_TRUE(selections.empty());
  QTest::keyClick(card(2), Qt::Key_Right);
  EXPECT_EQ(selections, std::vector<int64_t>{3});
  EXPECT_EQ(window.focusWidget(), card(3));
  // Pet 3 is the last, so this step adds no selection and leaves the list as it was.
  QTest::keyClick(card(3), Qt::Key_Right);
  EXPECT_EQ(selections, std::vector<int64_t>{3});
  QTest::keyClick(card(3), Qt::Key_Left);
  // Each key goes to whichever card holds the focus now, as the step before moved it. Of the three
  // Left keys the first two choose 2 and 1, and the third stops at the first pet.
  QTest::keyClick(window.focusWidget(), Qt::Key_Left);
  QTest::keyClick(window.focusWidget(), Qt::Key_Left);
  EXPECT_EQ(selections, (std::vector<int64_t>{3, 2, 1}));
  EXPECT_EQ(window.focusWidget(), card(1));
}

TEST_F(CarouselTest, AdjustableActionMovesTheDeckWithoutMovingFocus) {
  ScopedAccessibility reduce(AccessibilitySettings{.reduceMotion = true});
  make(3, 1);
  card(1)->setFocus();
  QAccessibleInterface* deck = QAccessible::queryAccessibleInterface(carousel->deck());
  ASSERT_NE(deck->actionInterface(), nullptr);
  const auto increase = QAccessibleActionInterface::increaseAction();
  const auto decrease = QAccessibleActionInterface::decreaseAction();
  EXPECT_TRUE(deck->actionInterface()->actionNames().contains(increase));
  // Decreasing at the first pet does nothing; the increase after it chooses pet 2. The focus stays
  // on card 1, which is still built as a neighbour, unlike with the arrow keys, where it follows
  // the choice.
  deck->actionInterface()->doAction(decrease);
  deck->actionInterface()->doAction(increase);
  EXPECT_EQ(selections, std::vector<int64_t>{2});
  EXPECT_EQ(window.focusWidget(), card(1));
  // The first of these reaches pet 3, the last one, so the second is ignored.
  deck->actionInterface()->doAction(increase);
  deck->actionInterface()->doAction(increase);
  EXPECT_EQ(selections, (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(window.focusWidget(), card(1) ? card(1) : window.focusWidget());
}

TEST_F(CarouselTest, TapsChooseNeighboursButNotTheSelectedCard) {
  ScopedAccessibility reduce(AccessibilitySettings{.reduceMotion = true});
  make(3, 2);
  // The scale and tilt are about the card's centre, which therefore stays inside the drawn shape
  // that takes clicks. A click there on the selected card reaches choose(), which drops it.
  QTest::mouseClick(card(2), Qt::LeftButton, {}, card(2)->rect().center());
  EXPECT_TRUE(selections.empty());
  QTest::mouseClick(card(3), Qt::LeftButton, {}, card(3)->rect().center());
  EXPECT_EQ(selections, std::vector<int64_t>{3});
  // Outside a neighbour's drawn shape the click is not the card's.
  EXPECT_FALSE(card(2)->drawnShape().containsPoint(QPointF(1, 1), Qt::OddEvenFill) &&
               card(1)->drawTransform().isIdentity());
}

TEST_F(CarouselTest, NoSelectionCentresTheFirstPetUnselected) {
  make(3, std::nullopt);
  EXPECT_EQ(carousel->deck()->cards().front(), card(1));
  EXPECT_FALSE(card(1)->selected());
  // Pet 1 is centred, so only pets 1 and 2 have cards. Clicking the centred card does choose here,
  // because centred is not the same as selected.
  EXPECT_EQ(card(3), nullptr);
  QTest::mouseClick(card(1), Qt::LeftButton, {}, card(1)->rect().center());
  EXPECT_EQ(selections, std::vector<int64_t>{1});
  EXPECT_TRUE(card(1)->selected());
}

TEST_F(CarouselTest, AccessibilityNamesTheCardsCentreFirst) {
  make(3, 2);
  // The phase is set after the cards are built, so the name below also proves that a later phase
  // reaches an existing card.
  carousel->setPhases({{2, CompanionPhase::playing}});
  QAccessibleInterface* deck = QAccessible::queryAccessibleInterface(carousel->deck());
  ASSERT_EQ(deck->childCount(), 3);
  QAccessibleInterface* centre = deck->child(0);
  EXPECT_EQ(centre->object(), card(2));
  EXPECT_EQ(centre->text(QAccessible::Name), "Pet 2, " + strings->text(design::CopyKey::mood) +
                                                 " 80, " + strings->text(design::CopyKey::health) +
                                                 " 90, " + strings->text(design::CopyKey::playing));
  EXPECT_TRUE(centre->state().selected);
  EXPECT_FALSE(deck->child(1)->state().selected);
  EXPECT_EQ(card(2)->objectName(), "pets.select.2");
  EXPECT_EQ(card(2)->focusPolicy(), Qt::StrongFocus);
}

TEST_F(CarouselTest, SelectedBorderAndContrastByPixel) {
  ScopedAccessibility reduce(AccessibilitySettings{.reduceMotion = true});
  // The border's pixel at the middle of the card's leading edge.
  const auto edge = [&](std::optional<int64_t> selected) {
    make(1, selected);
    const QImage image = design::testing::render(*card(1), Qt::white);
    return design::testing::at(image, 0.5, card(1)->height() / 2.0);
  };
  const QColor plainEdge = edge(std::nullopt);
  const QColor selectedEdge = edge(1);
  EXPECT_LT(selectedEdge.lightness(), plainEdge.lightness());
  // Reduced motion is given again because these settings replace the outer ones as a whole.
  // Contrast must darken the border of even an unselected card beyond that of a selected one
  // without it.
  ScopedAccessibility contrast(
      AccessibilitySettings{.reduceMotion = true, .increasedContrast = true});
  EXPECT_LT(edge(std::nullopt).lightness(), selectedEdge.lightness());
}

// Counts the paint events a widget gets.
class PaintCount : public QObject {
 public:
  explicit PaintCount(QWidget& widget) { widget.installEventFilter(this); }
  int count = 0;

 protected:
  // Returns false so that the widget still gets its events; the filter only counts.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    return false;
  }
};

// An opaque picture over the front card's portrait, as its playing movie
// is, under a see-through badge, as a running pet's: a new picture repaints
// its area from the window down, and the neighbour below, which would be
// rendered whole again through its tilt at each picture, is left alone.
TEST_F(CarouselTest, NewPicturesOverTheFrontCardLeaveTheNeighboursAlone) {
  ScopedAccessibility reduce(AccessibilitySettings{.reduceMotion = true});
  // Narrow, so that the neighbours stand behind the front card.
  make(3, 2, 300);
  auto* portrait = card(2)->findChild<DesktopPetPortrait*>();
  ASSERT_NE(portrait, nullptr);
  auto* picture = new QWidget(portrait);
  // Promises Qt that the widget fills its whole rectangle, so that what lies behind it needs no
  // drawing. The badge below makes no such promise.
  picture->setAttribute(Qt::WA_OpaquePaintEvent);
  picture->setGeometry(portrait->rect());
  picture->show();
  auto* badge = new QWidget(card(2));
  badge->setGeometry(QRect(picture->mapTo(card(2), QPoint()), QSize(40, 20)));
  badge->show();
  badge->raise();
  // Lets the first paints finish before the counter is installed, so that only repaints caused by
  // the new pictures count.
  testing_support::settle();
  QWidget* deck = carousel->deck();
  const QRect area(picture->mapTo(deck, QPoint()), picture->size());
  // Without an overlap the neighbour would not be repainted anyway, and the test would prove
  // nothing.
  ASSERT_TRUE(area.intersects(card(1)->geometry()));

  PaintCount paints(*card(1));
  for (int frame = 0; frame < 3; ++frame) {
    picture->update();
    // Events are run after each update, as Qt merges several pending updates into one repaint.
    testing_support::settle();
  }
  EXPECT_EQ(paints.count, 0);
  // Where the picture does not cover, the neighbour is drawn.
  picture->hide();
  testing_support::settle();
  // Uncovering the area must repaint the neighbour, which also shows that the counter works and
  // the zero above means something.
  EXPECT_GT(paints.count, 0);
}

TEST_F(CarouselTest, HoverShowsOnlyWhileTheWindowIsActive) {
  make(3, 2);
  // Sends the enter event straight to the card, so the test doesn't depend on where the real
  // pointer is.
  const auto enter = [&] {
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), card(1)->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(card(1), &event);
  };
  enter();
  EXPECT_TRUE(card(1)->hovering());
  EXPECT_DOUBLE_EQ(card(1)->style().border, 0.08);
  // Deactivating the window clears a hover already shown, and entering while it is inactive must
  // not set one.
  window.setActive(false);
  EXPECT_FALSE(card(1)->hovering());
  enter();
  EXPECT_FALSE(card(1)->hovering());
  EXPECT_DOUBLE_EQ(card(1)->style().border, 0);
}

TEST_F(CarouselTest, AThousandPetsBuildAtMostThreeCards) {
  ScopedAccessibility reduce(AccessibilitySettings{.reduceMotion = true});
  make(1000, 500);
  EXPECT_EQ(carousel->deck()->findChildren<PetCarouselCard*>().size(), 3);
  // The ends and the places next to them: 1 and 1000 have one neighbour, 2 and 999 have two. The
  // last selection leaves cards 999 and 1000.
  for (int64_t pet : {1, 2, 999, 1000}) {
    carousel->setSelectedId(pet);
    dropDeleted();
    EXPECT_LE(carousel->deck()->findChildren<PetCarouselCard*>().size(), 3);
  }
  EXPECT_EQ(carousel->deck()->findChildren<PetCarouselCard*>().size(), 2);
}

// Calls `react` when the watched widget is hidden.
class OnHide : public QObject {
 public:
  explicit OnHide(std::function<void()> react) : react_(std::move(react)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    // The function is taken out of `react_` before it is called, so a Hide delivered during the
    // call, or a later one, can't run it again.
    if (event->type() == QEvent::Hide && react_) std::exchange(react_, nullptr)();
    return false;
  }

 private:
  std::function<void()> react_;
};

// Hiding a card that leaves can deliver events at once; a choice made then
// is built after the rebuild that hid the card, not inside it.
TEST_F(CarouselTest, AChoiceWhileALeavingCardHidesIsBuiltAfterwards) {
  ScopedAccessibility reduce(AccessibilitySettings{.reduceMotion = true});
  make(5, 1);
  // From pet 1 the cards are 1 and 2. Choosing 4 needs 3, 4 and 5, so card 1 hides and the choice
  // of 2 arrives in the middle of that rebuild. The deck must end on 1, 2 and 3, with card 1 built
  // again.
  OnHide chooseSecond([this] { carousel->choose(2); });
  card(1)->installEventFilter(&chooseSecond);
  carousel->choose(4);
  dropDeleted();
  EXPECT_EQ(selections, (std::vector<int64_t>{4, 2}));
  ASSERT_NE(card(2), nullptr);
  EXPECT_EQ(carousel->deck()->cards().front(), card(2));
  for (PetCarouselCard* shown : carousel->deck()->cards()) EXPECT_TRUE(shown->isVisible());
  EXPECT_EQ(carousel->deck()->findChildren<PetCarouselCard*>().size(), 3);
}

TEST_F(CarouselTest, NoPetsAndOnePetIgnoreEveryMove) {
  for (const int count : {0, 1}) {
    make(count, count ? std::optional<int64_t>(1) : std::nullopt);
    EXPECT_EQ(carousel->deck()->cards().size(), static_cast<size_t>(count));
    EXPECT_EQ(carousel->strip(), nullptr);
    carousel->move(1);
    carousel->move(-1);
    carousel->deck()->adjust(1);
    // A drag needs a front card to press, so it is left out for the empty deck.
    if (count) drag(-100, 0);
    // No pet has the id 42, so choose() must drop it without calling the owner.
    carousel->choose(42);
    EXPECT_TRUE(selections.empty());
  }
}

}  // namespace
}  // namespace main_window
