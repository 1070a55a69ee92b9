/*
 * Checks the pet controls against a plain instance whose fields the tests set by hand. Each test
 * builds the controls with make() and reads the result back through their accessors; a change made
 * after that is followed by announce(), which makes the controls read the instance again. Tables
 * drive the phase and status cases, with a fresh instance and fresh controls for each row.
 * Visibility is read with isHidden(), which tells what was asked of a widget itself, whatever the
 * state of its parents.
 */
#include "main-window/companion_controls.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QToolButton>

#include "build_paths.h"
#include "design/controls/action_label.h"
#include "design/controls/busy_indicator.h"
#include "design/controls/limited_text.h"
#include "design/controls/shown_text_test_support.h"
#include "main-window/companion_status.h"
#include "main-window/home_test_support.h"
#include "testing/event_loop.h"

namespace main_window {
namespace {

using companions::CompanionPhase;
using design::CopyKey;
using namespace main_window::testing;

// Callbacks given to the controls are noted in `calls`, while requests made to the instance land
// in the instance's own list, so a test can tell which way a click went.
class ControlsTest : public HomeWindowTest {
 protected:
  ControlsTest() : HomeWindowTest(QSize(600, 200)) {}
  // The controls are children of the window and are also held by the returned pointer. Deleting
  // them through it takes them out of the window first, so they are not deleted twice. The tests
  // declare the instance before the controls, which therefore go first.
  std::unique_ptr<CompanionPetControls> make(PlainInstance& instance) {
    auto controls = std::make_unique<CompanionPetControls>(
        instance, "Pip", [this] { calls.push_back("locate"); }, [this] { calls.push_back("stop"); },
        [this] { calls.push_back("retry"); }, &window);
    // Grants the very height the controls ask for at this width, as a layout would.
    controls->resize(560, controls->heightForWidth(560));
    window.show();
    // From the second row of a table on, the window is already visible, and a child added to a
    // visible parent stays hidden until it is shown.
    controls->show();
    return controls;
  }
  std::vector<std::string> calls;
};

// In each row exactly one column is true: retry, cancel, or the pair of locate and pause.
TEST_F(ControlsTest, PrimaryControlFollowsThePhase) {
  const struct {
    CompanionPhase phase;
    bool retry, cancel, running;
  } cases[] = {
      {CompanionPhase::failed, true, false, false},
      {CompanionPhase::preparing, false, true, false},
      // Waiting for room to store it: on its way, as one preparing.
      {CompanionPhase::idle, false, true, false},
      {CompanionPhase::recovering, false, false, true},
      {CompanionPhase::playing, false, false, true},
      {CompanionPhase::paused, false, false, true},
      {CompanionPhase::hidden, false, false, true},
      {CompanionPhase::resting, false, false, true},
  };
  for (const auto& c : cases) {
    PlainInstance instance;
    instance.currentPhase = c.phase;
    auto controls = make(instance);
    // The phase is printed as a number, so that a failure names its row.
    EXPECT_EQ(!controls->retryButton()->isHidden(), c.retry) << int(c.phase);
    EXPECT_EQ(!controls->cancelButton()->isHidden(), c.cancel) << int(c.phase);
    EXPECT_EQ(!controls->locateButton()->isHidden(), c.running) << int(c.phase);
    EXPECT_EQ(!controls->pauseButton()->isHidden(), c.running) << int(c.phase);
    // The actions menu does not depend on the phase; it stays even for a failed pet.
    EXPECT_FALSE(controls->menuButton()->isHidden());
    EXPECT_EQ(controls->badge()->phase(), c.phase);
  }
}

// Tests the rule in statusText() first and then the widget that uses it, so an error in one can be
// told from an error in the other. The last three rows are the exceptions: recovering shows
// offline but not failed, and a failed pet gets the help text without a retry in the line.
TEST_F(ControlsTest, StatusLineByPhaseAndRemotePhase) {
  using R = HomeRemotePhase;
  const struct {
    CompanionPhase phase;
    R remote;
    std::optional<CopyKey> text;
    bool progress, retry;
  } cases[] = {
      {CompanionPhase::playing, R::updating, CopyKey::companionUpdating, true, false},
      {CompanionPhase::playing, R::failed, CopyKey::companionHelp, false, true},
      {CompanionPhase::playing, R::offline, CopyKey::companionOffline, false, true},
      {CompanionPhase::playing, R::unavailable, CopyKey::desktopUnavailable, false, false},
      {CompanionPhase::playing, R::active, std::nullopt, false, false},
      {CompanionPhase::playing, R::idle, std::nullopt, false, false},
      {CompanionPhase::preparing, R::preparing, std::nullopt, false, false},
      {CompanionPhase::recovering, R::offline, CopyKey::companionOffline, false, true},
      {CompanionPhase::recovering, R::failed, std::nullopt, false, false},
      {CompanionPhase::failed, R::failed, CopyKey::companionHelp, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(statusText(c.phase, c.remote), c.text) << int(c.phase) << int(c.remote);
    PlainInstance instance;
    instance.currentPhase = c.phase;
    instance.remote = c.remote;
    auto controls = make(instance);
    EXPECT_EQ(!controls->statusLine()->isHidden(), c.text.has_value());
    // derive() does not update the parts of a hidden line, so there is nothing to compare.
    if (!c.text) continue;
    EXPECT_EQ(controls->statusLabel()->text(), text(*c.text));
    EXPECT_EQ(!controls->statusProgress()->isHidden(), c.progress);
    EXPECT_EQ(!controls->statusRetryButton()->isHidden(), c.retry);
  }
}

// Lack of storage is told in the status line whatever the phases show: a
// failed pet, one waiting for room, one recovering, one playing its
// installed content; never with a retry, as the pet comes back by itself
// once the volume takes it. The amount to free is never shown short of
// what is asked (16 KB above 5 MB here).
TEST_F(ControlsTest, StatusLineTellsWhyThePetCannotBeStored) {
  using R = HomeRemotePhase;
  // 5 MB is 5 * 1048576 = 5242880 bytes, and 16384 more make 5259264, or about 5.016 MB. Rounding
  // to the nearest tenth would give 5.0; the expected 5.1 holds only if the amount is rounded up.
  const StorageProblem full{false, "/data/kelbo", 5259264};
  const StorageProblem readOnly{true, "/data/kelbo", 0};
  const struct {
    CompanionPhase phase;
    R remote;
    StorageProblem problem;
    const char* text;
    bool retry;
  } cases[] = {
      {CompanionPhase::failed, R::failed, full,
       "There isn't enough free space to prepare this pet. Free up 5.1 MB on the disk that holds "
       "/data/kelbo.",
       false},
      {CompanionPhase::idle, R::failed, full,
       "There isn't enough free space to prepare this pet. Free up 5.1 MB on the disk that holds "
       "/data/kelbo.",
       false},
      {CompanionPhase::recovering, R::failed, readOnly,
       "This pet can't be prepared because the folder /data/kelbo is read-only.", false},
      {CompanionPhase::playing, R::active, readOnly,
       "This pet can't be prepared because the folder /data/kelbo is read-only.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    PlainInstance instance;
    instance.currentPhase = c.phase;
    instance.remote = c.remote;
    instance.problem = c.problem;
    auto controls = make(instance);
    EXPECT_FALSE(controls->statusLine()->isHidden());
    EXPECT_EQ(controls->statusLabel()->text(), QString::fromUtf8(c.text));
    EXPECT_TRUE(controls->statusProgress()->isHidden());
    EXPECT_EQ(!controls->statusRetryButton()->isHidden(), c.retry);
    // With the problem gone, the phases alone decide again: the first two rows keep a line, now
    // with the help text, and the last two lose it.
    instance.problem.reset();
    instance.announce();
    EXPECT_EQ(controls->statusLine()->isHidden(), !statusText(c.phase, c.remote).has_value());
  }
}

TEST_F(ControlsTest, LabelsFollowThePreferencesAndTheGroupPause) {
  PlainInstance instance;
  auto controls = make(instance);
  EXPECT_EQ(controls->locateButton()->label()->title(), text(CopyKey::showDesktop));
  EXPECT_EQ(controls->locateButton()->label()->symbol(), QString("macwindow"));
  EXPECT_EQ(controls->pauseButton()->label()->title(), text(CopyKey::pause));
  EXPECT_EQ(controls->pauseButton()->label()->symbol(), QString("pause.fill"));
  // Menu items are found by position: hide or show was added first, stop second.
  EXPECT_EQ(controls->menu()->actions().at(0)->text(), text(CopyKey::hide));
  // Taken while the title is pause and compared at the end, when it is resume: the width must not
  // change.
  const int pauseWidth = controls->pauseButton()->sizeHint().width();

  instance.preferences.presentation = app_base::PresentationTarget::dock;
  instance.preferences.userPaused = true;
  instance.preferences.hidden = true;
  // The group's pause only disables the button; its title and symbol still come from the pet's own
  // userPaused.
  instance.group = true;
  instance.announce();
  EXPECT_EQ(controls->locateButton()->label()->title(), text(CopyKey::showDock));
  EXPECT_EQ(controls->locateButton()->label()->symbol(), QString("dock.rectangle"));
  EXPECT_EQ(controls->pauseButton()->label()->title(), text(CopyKey::resume));
  EXPECT_EQ(controls->pauseButton()->label()->symbol(), QString("sparkle"));
  EXPECT_FALSE(controls->pauseButton()->isEnabled());
  EXPECT_EQ(controls->menu()->actions().at(0)->text(), text(CopyKey::show));
  EXPECT_EQ(controls->pauseButton()->sizeHint().width(), pauseWidth);
}

TEST_F(ControlsTest, ActionsReachTheirTargets) {
  PlainInstance instance;
  auto controls = make(instance);
  controls->locateButton()->click();
  controls->pauseButton()->click();
  controls->menu()->actions().at(0)->trigger();
  controls->menu()->actions().at(1)->trigger();
  // Locate and stop leave through the callbacks, pause and hide go to the instance, so the four
  // clicks are split over two lists.
  EXPECT_EQ(calls, (std::vector<std::string>{"locate", "stop"}));
  EXPECT_EQ(instance.calls, (std::vector<std::string>{"togglePause", "toggleHidden"}));

  instance.currentPhase = CompanionPhase::failed;
  instance.announce();
  controls->retryButton()->click();
  instance.currentPhase = CompanionPhase::preparing;
  instance.announce();
  // Cancel shares the callback of stop, which is why the list below ends with a second stop.
  controls->cancelButton()->click();
  EXPECT_EQ(calls, (std::vector<std::string>{"locate", "stop", "retry", "stop"}));
}

TEST_F(ControlsTest, StacksWhenTheRowDoesNotFit) {
  PlainInstance instance;
  auto controls = make(instance);
  controls->resize(560, controls->heightForWidth(560));
  EXPECT_TRUE(controls->wide());
  // The actions end at the right edge: in a width of 560 the last column is 559.
  EXPECT_EQ(controls->actions()->geometry().right(), 559);
  controls->resize(240, controls->heightForWidth(240));
  EXPECT_FALSE(controls->wide());
  // Stacked, the actions start below the heading and at the left edge.
  EXPECT_GT(controls->actions()->y(), controls->headingGeometry().bottom());
  EXPECT_EQ(controls->actions()->x(), 0);
}

// The name never loses a line to its row: after the badge's phases have
// cross-faded, after the window was hidden and shown again, at any width,
// it has the height of the lines it shows, and the last one is elided when
// the name goes on.
TEST_F(ControlsTest, TheNameKeepsItsLinesThroughPhasesReopeningAndResizes) {
  // Language and phase can both change the width of the badge, and with it the room left for the
  // name.
  for (const char* language : {"en", "es"}) {
    SCOPED_TRACE(language);
    strings = design::testing::shippedStrings(language);
    window.setStrings(strings.get());
    // A short name, one of several words, and 120 letters without a space to break at.
    for (const QString& name : {QStringLiteral("Mochi"), QStringLiteral("Mochi Zo\u00eb Wunderbar"),
                                QString(120, QLatin1Char('M'))}) {
      PlainInstance instance;
      instance.currentPhase = CompanionPhase::preparing;
      auto controls = make(instance);
      controls->setName(name);
      // Gives the controls exactly the height they ask for, lets pending events run, then checks
      // that the name has its full height, ends before the badge and has no line cut.
      const auto expectWhole = [&](int width) {
        SCOPED_TRACE(width);
        controls->resize(width, controls->heightForWidth(width));
        testing_support::settle();
        design::LimitedText* text = controls->nameText();
        EXPECT_GE(text->height(), text->heightForWidth(text->width()));
        EXPECT_LE(text->geometry().right(), controls->badge()->geometry().left());
        // An ASSERT inside a lambda ends only that call; the loops around it go on.
        ASSERT_FALSE(text->shownLines().isEmpty());
        design::testing::expectNoLineCut(*text, controls.get());
      };
      for (CompanionPhase phase :
           {CompanionPhase::recovering, CompanionPhase::playing, CompanionPhase::preparing}) {
        instance.currentPhase = phase;
        instance.announce();
        // The badge still reports an opacity for the old phase while it fades out, so the checks
        // wait until there is none.
        ASSERT_TRUE(testing_support::runUntil(
            [&] { return !controls->badge()->leavingOpacity().has_value(); }));
        testing_support::settle();
        expectWhole(300);
      }
      // The phase changes while nothing is visible, when layout requests from the children do not
      // reach the controls; showing them again has to place the heading anew.
      window.hide();
      instance.currentPhase = CompanionPhase::playing;
      instance.announce();
      window.show();
      testing_support::settle();
      // From 560 down to 240 in steps of 8 makes 41 widths.
      for (int width = 560; width >= 240; width -= 8) expectWhole(width);
      // The length of the name keeps the pictures apart: Mochi gives 5, the long one 120.
      window.grab().save(QString(KELBO_SCREENSHOTS) + "/home-controls-reopened-" + language + "-" +
                         QString::number(name.size()) + ".png");
    }
  }
}

}  // namespace
}  // namespace main_window
