/*
 * Checks the pet home page against a plain desktop session and a plain workspace whose fields the
 * tests set by hand. The page reads them when it is built and again on each announce(), so a test
 * changes a field, announces and then looks at the widgets. Actions come back as text in the calls
 * of the session or the workspace, such as "play 4", which shows both what was asked and of whom.
 * The tests on scrolling, the wheel and the badges also show the window and let it settle before
 * they measure.
 */
#include "main-window/companion_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <functional>

#include "design/controls/action_button.h"
#include "design/controls/action_label.h"
#include "design/controls/busy_indicator.h"
#include "design/controls/glass_surface.h"
#include "design/controls/limited_text.h"
#include "design/controls/page_scaffold.h"
#include "main-window/carousel_index_strip.h"
#include "main-window/companion_controls.h"
#include "main-window/companion_status.h"
#include "main-window/home_test_support.h"
#include "main-window/pet_carousel.h"
#include "main-window/pet_details.h"
#include "testing/event_loop.h"

namespace main_window {
namespace {

using companions::CompanionPhase;
using design::CopyKey;
using namespace main_window::testing;

class HomeTest : public HomeWindowTest {
 protected:
  HomeTest() : HomeWindowTest(QSize(820, 580)) {}
  // Builds the page at the first call, so a test can prepare the session and the workspace before
  // it; later calls return the same page until view is reset.
  CompanionHomeView& page() {
    if (!view) {
      view = std::make_unique<CompanionHomeView>(workspace, desktop, &window);
      view->resize(window.size());
    }
    return *view;
  }
  PlainDesktop desktop;
  PlainWorkspace workspace;
  std::unique_ptr<CompanionHomeView> view;
};

// The progress shows only while there is nothing else to show: a load with 2 pets already known,
// or a failed one, keeps the pets on the page. A snapshot with 0 pets counts like no snapshot at
// all.
TEST_F(HomeTest, StateFollowsLoadingAndWhetherPetsCanBeShown) {
  const struct {
    bool loading;
    std::optional<int> pets;  // none: no snapshot
    bool failed;
    HomeState state;
  } cases[] = {
      {true, std::nullopt, false, HomeState::loading},
      {true, 0, false, HomeState::loading},
      {true, 2, false, HomeState::pets},
      {false, std::nullopt, false, HomeState::empty},
      {false, 0, true, HomeState::empty},
      {false, 2, true, HomeState::pets},
  };
  for (const auto& c : cases) {
    desktop.isLoading = c.loading;
    desktop.isFailed = c.failed;
    desktop.state = c.pets ? std::optional(makeSnapshot(makePets(*c.pets))) : std::nullopt;
    // In the first round no page exists yet, and page() below builds it from these fields. From
    // the second round on, the announcement is what moves the page to the next state.
    desktop.announce();
    EXPECT_EQ(page().state(), c.state) << c.loading << " " << c.pets.value_or(-1);
    // The progress and the carousel are shown or hidden through the container around them.
    // isHidden() tells whether that widget itself was hidden, whatever its parents or the window
    // do, which isVisible() would not.
    EXPECT_EQ(!page().progress()->parentWidget()->isHidden(), c.state == HomeState::loading);
    EXPECT_EQ(!page().emptyState()->isHidden(), c.state == HomeState::empty);
    EXPECT_EQ(!page().carousel()->parentWidget()->isHidden(), c.state == HomeState::pets);
  }
  EXPECT_EQ(page().page()->heading()->titleText()->text(), text(CopyKey::home));
}

TEST_F(HomeTest, EmptyStateTextsAndRetry) {
  page();
  desktop.announce();
  EXPECT_EQ(page().emptyState()->title()->text(), text(CopyKey::noPets));
  EXPECT_TRUE(page().emptyState()->description()->isHidden());
  EXPECT_EQ(page().emptyState()->button()->text(), text(CopyKey::retry));

  desktop.isFailed = true;
  desktop.announce();
  EXPECT_EQ(page().emptyState()->title()->text(), text(CopyKey::petsLoadFailed));
  EXPECT_EQ(page().emptyState()->description()->text(), text(CopyKey::petsRetryHelp));
  page().emptyState()->button()->click();
  EXPECT_EQ(desktop.calls, std::vector<std::string>{"refresh"});
}

TEST_F(HomeTest, StartAvailability) {
  using Slot = engine_bridge::DesktopSnapshot::CompanionSlot;
  // Two checks decide in turn: when the session can't play the pet, the button goes and the notice
  // says so, however full the roster is; otherwise three other companions leave the button in
  // place but disabled.
  const struct {
    bool canPlay;
    int roster;
    // The selected pet's own roster entry, without an instance: one still
    // stopping refuses a start, a failed one is started again.
    std::optional<Slot::Phase> own;
    bool shown, enabled;
    std::optional<CopyKey> notice;
  } cases[] = {
      {true, 0, std::nullopt, true, true, std::nullopt},
      {true, 3, std::nullopt, true, false, CopyKey::companionLimit},
      {false, 0, std::nullopt, false, false, CopyKey::desktopUnavailable},
      {false, 3, std::nullopt, false, false, CopyKey::desktopUnavailable},
      {true, 1, Slot::Phase::stopping, true, false, std::nullopt},
      {true, 1, Slot::Phase::failed, true, true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto snapshot = makeSnapshot(makePets(4), 4);
    snapshot.can_play_selected = c.canPlay;
    for (int slot = 1; slot <= c.roster; ++slot) snapshot.companions.push_back({slot, {}});
    if (c.own) snapshot.companions.push_back({4, *c.own});
    desktop.state = snapshot;
    desktop.announce();
    auto& home = page();
    // A roster entry alone gives no controls: the workspace runs nothing here, so the start row
    // shows even for a pet that is stopping or failed.
    EXPECT_TRUE(home.controls() == nullptr);
    EXPECT_FALSE(home.startRow()->isHidden());
    EXPECT_EQ(home.startName()->text(), "Pet 4");
    EXPECT_EQ(!home.startButton()->isHidden(), c.shown);
    if (c.shown) {
      EXPECT_EQ(home.startButton()->isEnabled(), c.enabled);
    }
    EXPECT_EQ(home.startButton()->objectName(), "companion.startPause");
    EXPECT_EQ(home.startButton()->label()->title(), text(CopyKey::start));
    EXPECT_EQ(!home.startNotice()->isHidden(), c.notice.has_value());
    if (c.notice) {
      EXPECT_EQ(home.startNotice()->text(), text(*c.notice));
    }
  }
  page().startButton()->setEnabled(true);
  desktop.state->can_play_selected = true;
  // Room in the roster and permission to play keep the button enabled; a click on a disabled
  // button does nothing. The rounds above clicked nothing, so this play is the only call.
  desktop.state->companions.clear();
  desktop.announce();
  page().startButton()->click();
  EXPECT_EQ(desktop.calls, std::vector<std::string>{"play 4"});
}

// The session denies playing and lists three companions, either of which would prevent a start,
// yet pet 2 has an instance in the workspace and that alone brings its controls.
TEST_F(HomeTest, RunningInstanceShowsItsControlsWhateverTheRosterSays) {
  auto snapshot = makeSnapshot(makePets(3), 2);
  snapshot.can_play_selected = false;
  snapshot.companions = {{1, {}}, {2, {}}, {3, {}}};
  desktop.state = snapshot;
  workspace.run(2, CompanionPhase::playing);
  page();
  ASSERT_NE(page().controls(), nullptr);
  EXPECT_TRUE(page().startRow()->isHidden());
  EXPECT_TRUE(page().startNotice()->isHidden());
  page().controls()->locateButton()->click();
  // The stop entry is found by its place, the second in the menu, so a new entry above it breaks
  // this test and the scroll test below.
  page().controls()->menu()->actions().at(1)->trigger();
  EXPECT_EQ(workspace.calls, std::vector<std::string>{"locate 2"});
  EXPECT_EQ(desktop.calls, std::vector<std::string>{"stop 2"});

  // The instance goes: the start row comes back.
  workspace.instances.clear();
  workspace.phaseOf.clear();
  workspace.announce();
  dropDeleted();
  EXPECT_EQ(page().controls(), nullptr);
  EXPECT_FALSE(page().startRow()->isHidden());
}

TEST_F(HomeTest, StaleNoticeAndGroupResumeRow) {
  desktop.state = makeSnapshot(makePets(2), 1);
  desktop.isStale = true;
  page();
  EXPECT_FALSE(page().staleNotice()->isHidden());
  EXPECT_EQ(page().staleText()->text(), text(CopyKey::petsNotUpdated));
  EXPECT_TRUE(page().resumeRow()->isHidden());

  // With both flags set the hidden text wins, and one click must show the pets and then resume
  // them, in that order. With one flag set only its own toggle may be sent, since the other toggle
  // would pause or hide the group.
  const struct {
    bool paused, hidden;
    std::optional<CopyKey> text;
    std::vector<std::string> calls;
  } cases[] = {
      {false, false, std::nullopt, {}},
      {true, false, CopyKey::companionAllPaused, {"toggleAllPaused"}},
      {false, true, CopyKey::companionAllHidden, {"toggleAllHidden"}},
      {true, true, CopyKey::companionAllHidden, {"toggleAllHidden", "toggleAllPaused"}},
  };
  for (const auto& c : cases) {
    workspace.calls.clear();
    workspace.paused = c.paused;
    workspace.hidden = c.hidden;
    workspace.announce();
    EXPECT_EQ(!page().resumeRow()->isHidden(), c.text.has_value());
    if (!c.text) continue;
    EXPECT_EQ(page().resumeText()->text(), text(*c.text));
    page().resumeButton()->click();
    EXPECT_EQ(workspace.calls, c.calls);
    EXPECT_FALSE(workspace.paused || workspace.hidden);
    EXPECT_TRUE(page().resumeRow()->isHidden());
  }
}

TEST_F(HomeTest, NoSelectedCardWithoutASelectedPet) {
  // makePets(2) gives ids 1 and 2, so 9 is a selection whose pet is not in the list; the page
  // treats it like no selection.
  for (const std::optional<int64_t> selected :
       {std::optional<int64_t>(), std::optional<int64_t>(9)}) {
    desktop.state = makeSnapshot(makePets(2), selected);
    desktop.announce();
    EXPECT_TRUE(page().selectedCard()->isHidden());
    EXPECT_FALSE(page().carousel()->isHidden());
  }
  desktop.state->selected_id = 1;
  desktop.announce();
  EXPECT_FALSE(page().selectedCard()->isHidden());
  EXPECT_EQ(page().details()->familyName(), "Home");
}

TEST_F(HomeTest, CarouselChoiceSelectsThroughTheDesktopSession) {
  desktop.state = makeSnapshot(makePets(3), 1);
  page();
  // The choice goes to the session, and the carousel and the start row both have to follow the
  // session's new selection.
  page().carousel()->choose(2);
  EXPECT_EQ(desktop.calls, std::vector<std::string>{"select 2"});
  EXPECT_EQ(page().carousel()->selectedId(), std::optional<int64_t>(2));
  EXPECT_EQ(page().startName()->text(), "Pet 2");
}

// At a height that scrolls, the page stays where the user left it as the
// selected pet starts, pauses, resumes and stops: the card with the
// controls just used stays in view.
TEST_F(HomeTest, KeepsItsScrollPositionAsThePetStartsPausesResumesAndStops) {
  desktop.state = makeSnapshot(makePets(3), 2);
  page().show();
  window.show();
  window.activateWindow();
  // The buttons pressed keep the keyboard focus, as a click gives it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  auto* area = page().page()->findChild<QScrollArea*>();
  ASSERT_NE(area, nullptr);
  QScrollBar* bar = area->verticalScrollBar();
  ASSERT_TRUE(testing_support::runUntil([&] { return bar->maximum() > 0; }))
      << "the page scrolls at " << window.width() << "x" << window.height();
  // Where the card's main button stands in the visible part of the page.
  const auto buttonInView = [&] {
    // The pause button exists only while the pet runs; at other times the start button takes its
    // place. The cast gives both arms of the choice one type.
    QWidget* button = page().controls() ? static_cast<QWidget*>(page().controls()->pauseButton())
                                        : page().startButton();
    const QRect shown(button->mapTo(area->viewport(), QPoint()), button->size());
    return area->viewport()->rect().contains(shown);
  };

  const auto start = [&] {
    page().startButton()->setFocus();
    page().startButton()->click();
    // The click only asks the desktop session to play, so the test itself brings up the instance
    // that a start leads to.
    workspace.run(2, CompanionPhase::playing);
    workspace.announce();
  };
  const auto pauseOrResume = [&] {
    page().controls()->pauseButton()->setFocus();
    page().controls()->pauseButton()->click();
  };
  const auto stop = [&] {
    // Triggering the menu's action does not move the focus, so it is put on the menu button first;
    // the controls then go away with the focus inside them.
    page().controls()->menuButton()->setFocus();
    page().controls()->menu()->actions().at(1)->trigger();
    workspace.instances.clear();
    workspace.phaseOf.clear();
    workspace.announce();
  };
  // The order matters: each step starts from what the one before left, so pause and resume are the
  // same click, and the last start runs on a card that has been through a stop.
  const struct {
    const char* step;
    std::function<void()> act;
  } steps[] = {{"start", start},
               {"pause", pauseOrResume},
               {"resume", pauseOrResume},
               {"stop", stop},
               {"start again", start}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    bar->setValue(bar->maximum());
    const int scrolled = bar->value();
    ASSERT_TRUE(buttonInView());
    step.act();
    dropDeleted();
    testing_support::settle();
    // The content may grow shorter in a step. If the page stood at 120 and the new maximum is 90,
    // then 90 is the nearest it can stay; if the maximum grows to 150, it must still stand at 120.
    EXPECT_EQ(bar->value(), std::min(scrolled, bar->maximum()));
    EXPECT_TRUE(buttonInView());
    if (const QByteArray folder = qgetenv("KELBO_SCREENSHOT_DIR"); !folder.isEmpty()) {
      window.grab().save(
          QDir(QString::fromLocal8Bit(folder))
              .filePath(
                  QString("home-scrolled-after-%1.png").arg(QString(step.step).replace(' ', '-'))));
    }
    const QWidget* focused = QApplication::focusWidget();
    // isAncestorOf() also accepts the card itself, so that is excluded separately. With no focused
    // widget at all it returns false and the check fails.
    EXPECT_TRUE(focused != page().selectedCard() && page().selectedCard()->isAncestorOf(focused))
        << "the focus is on a control of the card";
  }
}

// How many pixels of `area` (in points) differ between two pictures of
// the same window by more than a rounding.
int pixelsUnlike(const QImage& a, const QImage& b, const QRect& area) {
  const qreal scale = a.devicePixelRatio();
  // The area is turned into pixels, 10 × 6 points at (5, 5) becoming 20 × 12 at (10, 10) at a
  // ratio of 2, and cut to both pictures so that pixelColor() stays within them. An area outside
  // them gives 0.
  const QRect pixels = QRect(area.topLeft() * scale, area.size() * scale) & a.rect() & b.rect();
  int count = 0;
  for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
    for (int x = pixels.left(); x <= pixels.right(); ++x) {
      count += design::testing::near(a.pixelColor(x, y), b.pixelColor(x, y), 8) ? 0 : 1;
    }
  }
  return count;
}

// The index strip takes a plain wheel to scroll its pets sideways only
// while it has pets out of view; showing every pet, it leaves the wheel to
// the page.
TEST_F(HomeTest, TheWheelOverTheStripScrollsThePageUnlessTheStripHasPetsOutOfView) {
  const struct {
    int pets;
    bool stripScrolls;
  } cases[] = {{3, false}, {30, true}};
  for (const auto& c : cases) {
    view.reset();
    desktop.state = makeSnapshot(makePets(c.pets), 1);
    page().show();
    window.show();
    testing_support::settle();
    auto* area = page().page()->findChild<design::KelboPageContent*>();
    CarouselIndexStrip* strip = page().carousel()->strip();
    ASSERT_NE(strip, nullptr);
    QScrollBar* pageBar = area->verticalScrollBar();
    ASSERT_GT(pageBar->maximum(), 0);
    area->ensureWidgetVisible(strip, 0, 0);
    const int pageAt = pageBar->value();
    // If the page already stood at its end, the wheel could not move it, and the check below would
    // not tell who got the wheel.
    ASSERT_LT(pageAt, pageBar->maximum());
    design::testing::wheel(*strip->viewport(), strip->viewport()->rect().center(), 1);
    EXPECT_EQ(strip->horizontalScrollBar()->value() > 0, c.stripScrolls) << c.pets;
    EXPECT_EQ(pageBar->value() > pageAt, !c.stripScrolls) << c.pets;
  }
}

// The side cards' badges through the starts that showed them stale: an
// offline start, whose pets prepare and then play from the library, and a
// start with the service unreachable, whose pets recover before they play.
// At each phase the window shows each side card's badge, where the tilted
// card stands, as the card draws it for the phase now.
TEST_F(HomeTest, SideCardsShowTheirPetsPhaseThroughTheStarts) {
  using enum CompanionPhase;
  const struct {
    const char* start;
    std::vector<CompanionPhase> phases;
  } cases[] = {
      {"offline", {preparing, playing}},
      {"service unreachable", {preparing, recovering, playing}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    view.reset();
    desktop.state = makeSnapshot(makePets(3), 2);
    for (int64_t pet : {1, 2, 3}) workspace.run(pet, c.phases.front());
    page().show();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const CompanionPhase phase : c.phases) {
      for (int64_t pet : {1, 2, 3}) workspace.run(pet, phase);
      workspace.announce();
      const auto shownAsPhase = [&] {
        const auto cards = page().carousel()->deck()->cards();
        return std::all_of(cards.begin(), cards.end(), [&](PetCarouselCard* card) {
          // A badge in its cross-fade still draws the phase it is leaving, so the pictures are
          // compared only once that is gone.
          return card->badge() && card->badge()->phase() == phase &&
                 !card->badge()->leavingOpacity();
        });
      };
      ASSERT_TRUE(testing_support::runUntil(shownAsPhase)) << "the badges' cross-fades end";
      // The repaints asked meanwhile are made, as at the next frame.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
      // The screen's picture holds what the window has painted so far, while render() draws the
      // widgets anew. A badge that changed without a repaint where the tilted card stands shows up
      // as a difference between the two.
      const QImage shown = window.screen()->grabWindow(window.winId()).toImage();
      const QImage drawn = design::testing::render(window);
      if (const QByteArray folder = qgetenv("KELBO_SCREENSHOT_DIR"); !folder.isEmpty()) {
        shown.save(QDir(QString::fromLocal8Bit(folder))
                       .filePath(QString("home-side-badges-%1-%2.png")
                                     .arg(QString(c.start).replace(' ', '-'))
                                     .arg(static_cast<int>(phase))));
      }
      for (int64_t pet : {1, 3}) {
        PetCarouselCard* card = page().carousel()->deck()->card(pet);
        ASSERT_NE(card, nullptr);
        // The badge's box is mapped through the card's tilt, rounded outward to whole points and
        // moved from the card's to the window's coordinates, since both pictures are of the
        // window.
        const QRect badge = card->drawTransform()
                                .mapRect(QRectF(card->badge()->parentWidget()->geometry()))
                                .toAlignedRect()
                                .translated(card->mapTo(&window, QPoint()));
        EXPECT_EQ(pixelsUnlike(shown, drawn, badge), 0)
            << "pet " << pet << " " << card->badge()->title();
      }
    }
  }
}

}  // namespace
}  // namespace main_window
