/*
 * Drives a pet window on a live X server and checks what the server, Qt and the view's callbacks
 * report. The fixture builds the view on a virtual clock, counts its callbacks and shows the panel
 * before each test. Input goes in by one of two ways: through xdotool, whose events arrive later
 * and are awaited with runUntil, or as events sent straight to the view, which are handled before
 * the call returns. Resize timeouts pass only when a test advances the clock and then lets queued
 * calls run. The expected positions assume a 1280 x 720 screen.
 */
#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScreen>
#include <QWheelEvent>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "design/ui_environment.h"
#include "platform/async-core/clock.h"
#include "presentation/pet_window.h"
#include "presentation/window_position.h"
#include "presentation/window_test_support.h"

namespace presentation {
namespace {

using namespace std::chrono_literals;
using testing::OtherWindow;
using testing::xdotool;
using testing_support::runUntil;

// Holds every animation where it stands until the test moves it on: a
// loaded machine may let a click's whole feedback pass before the test
// looks.
class HeldAnimations : public QAnimationDriver {
 public:
  // Once installed as Qt's animation driver, this object's elapsed() is the time that animations
  // go by.
  HeldAnimations() { install(); }
  qint64 elapsed() const override { return elapsed_; }
  void moveOn(std::chrono::milliseconds span) {
    // The new time must be in place before advance(), which makes the running animations catch up
    // with it.
    elapsed_ += span.count();
    advance();
  }

 private:
  qint64 elapsed_ = 0;
};

// Each test gets its own window, clock and counters, so it may drag, resize or close the pet
// without upsetting the next one.
class PetWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view = std::make_unique<PetView>(clock);
    view->onClick = [this] { ++clicks; };
    view->onDrag = [this] { ++drags; };
    view->onSizeBegin = [this] { ++begins; };
    view->onSizePreview = [this](double size) { previews.push_back(size); };
    view->onSizeEnd = [this] { ++ends; };
    panel.emplace(PetWindow::make(*view));
    panel->orderFrontRegardless();
    ASSERT_TRUE(testing::waitShown(*view));
  }

  QPoint centre() const { return view->geometry().center(); }
  void pointerTo(QPoint point) {
    xdotool({"mousemove", QString::number(point.x()), QString::number(point.y())});
  }

  // The order of these three matters: members are destroyed last to first, so the panel goes
  // before the view it refers to, and the view before the clock it borrows.
  platform::async::VirtualClock clock;
  std::unique_ptr<PetView> view;
  std::optional<PetPanel> panel;
  int clicks = 0, drags = 0, begins = 0, ends = 0;
  std::vector<double> previews;
};

TEST_F(PetWindowTest, IsAFloatingArgbWindowOnEveryDesktopThatTakesNoFocus) {
  const QString id = testing::windowId(*view);
  const QString info = testing::runTool("xwininfo", {"-id", id});
  // A depth of 32 leaves 8 bits for alpha beside the colours, which the transparent surroundings
  // of the pet need.
  EXPECT_TRUE(info.contains(QRegularExpression("Depth: 32\\n"))) << info.toStdString();
  EXPECT_TRUE(info.contains("Map State: IsViewable"));
  // 300 x 300, 40 from the right and bottom of the 1280 x 720 screen.
  EXPECT_TRUE(info.contains(QRegularExpression("Absolute upper-left X: +940\\n")));
  EXPECT_TRUE(info.contains(QRegularExpression("Absolute upper-left Y: +380\\n")));
  EXPECT_TRUE(info.contains(QRegularExpression("Width: 300\\n")));

  EXPECT_EQ(testing::missingPetStates(*view), "");
  const QString properties = testing::runTool("xprop", {"-id", id});
  // 4294967295 is 0xFFFFFFFF, the value by which a window asks to be on all desktops.
  EXPECT_TRUE(properties.contains("_NET_WM_DESKTOP(CARDINAL) = 4294967295"));
  EXPECT_TRUE(properties.contains("Client accepts input or input focus: False"));
  EXPECT_TRUE(properties.contains("WM_NAME(STRING) = \"KELBO\"") ||
              properties.contains("_NET_WM_NAME(UTF8_STRING) = \"KELBO\""));
}

TEST_F(PetWindowTest, AClickActsAtOnceAndFocusStaysOnTheOtherWindow) {
  OtherWindow other({20, 20, 200, 120});
  other.show();
  other.activateWindow();
  // The other window must hold the focus first, or the later checks that it kept it would prove
  // nothing.
  ASSERT_TRUE(runUntil([&] { return QGuiApplication::focusWindow() == other.windowHandle(); }));

  HeldAnimations animations;
  pointerTo(centre());
  xdotool({"click", "1"});
  ASSERT_TRUE(runUntil([&] { return clicks == 1; }));
  EXPECT_TRUE(view->isPlayingFeedback());
  // Gives a late focus change time to arrive; without the wait the next checks could pass too
  // early.
  testing::settleInput();
  EXPECT_EQ(QGuiApplication::focusWindow(), other.windowHandle());
  EXPECT_EQ(xdotool({"getwindowfocus"}).trimmed(), testing::windowId(*other.windowHandle()));

  // Under reduce motion the click plays no feedback.
  const design::AccessibilitySettings before = design::Accessibility::shared().settings();
  design::Accessibility::shared().setSettings({.reduceMotion = true});
  // One second is past the 250 ms feedback, so the first click's animation is over and cannot be
  // mistaken for one started by the second.
  animations.moveOn(1s);
  EXPECT_FALSE(view->isPlayingFeedback());
  xdotool({"click", "1"});
  ASSERT_TRUE(runUntil([&] { return clicks == 2; }));
  EXPECT_FALSE(view->isPlayingFeedback());
  // The settings are shared by the whole process, so later tests would otherwise run under reduce
  // motion.
  design::Accessibility::shared().setSettings(before);
}

TEST_F(PetWindowTest, APressMovedMoreThanFourPointsIsADrag) {
  struct Case {
    int dx;
    int dy;
    bool drag;
  };
  // The threshold is a straight-line distance that must be exceeded: (4, 0) and (0, -4) are
  // exactly 4 and stay clicks, while (3, 3) is about 4.24 and drags.
  for (const Case& c : {Case{4, 0, false}, Case{0, -4, false}, Case{3, 3, true},
                        Case{-60, -45, true}, Case{30, 20, true}}) {
    // Read anew for each case, since the drags before it have moved the window.
    const QPoint start = centre();
    const QPoint before = view->position();
    const int clicksBefore = clicks, dragsBefore = drags;
    pointerTo(start);
    xdotool({"mousedown", "1"});
    // Stops halfway, so that a long drag reaches the view as more than one move and the position
    // must still come out exact.
    pointerTo(start + QPoint(c.dx / 2, c.dy / 2));
    pointerTo(start + QPoint(c.dx, c.dy));
    xdotool({"mouseup", "1"});
    // Waits for either callback, so a wrong outcome fails in the checks below with its case named,
    // not by a timeout.
    ASSERT_TRUE(runUntil([&] { return clicks + drags > clicksBefore + dragsBefore; }));
    EXPECT_EQ(drags - dragsBefore, c.drag ? 1 : 0) << c.dx << "," << c.dy;
    EXPECT_EQ(clicks - clicksBefore, c.drag ? 0 : 1) << c.dx << "," << c.dy;
    // The window follows the whole distance from the press, the first 4 points included: a drag by
    // (3, 3) moves it by (3, 3).
    const QPoint expected = c.drag ? before + QPoint(c.dx, c.dy) : before;
    EXPECT_TRUE(runUntil([&] { return view->position() == expected; }))
        << c.dx << "," << c.dy << ": " << view->position().x() << "," << view->position().y();
  }
}

TEST_F(PetWindowTest, ARightPressPopsTheContextMenu) {
  QMenu menu;
  menu.addAction("Hide");
  // The view holds the menu in a QPointer, which turns null when this local menu is destroyed.
  view->contextMenu = &menu;
  pointerTo(centre());
  // Button 3 is the right button in X.
  xdotool({"click", "3"});
  ASSERT_TRUE(runUntil([&] { return menu.isVisible(); }));
  EXPECT_EQ(clicks, 0);
  menu.close();
}

TEST_F(PetWindowTest, ClickThroughPassesClicksBelowWithoutUnmapping) {
  OtherWindow below(view->geometry().adjusted(-20, -20, 20, 20));
  below.show();
  ASSERT_TRUE(testing::waitShown(*below.windowHandle()));
  // The window below was shown last and may cover the pet, so the pet is raised again before it is
  // clicked.
  panel->orderFrontRegardless();
  // Kept to show that switching click-through on and off does not recreate the native window,
  // which would give it another id.
  const WId id = view->winId();

  panel->setIgnoresMouseEvents(true);
  EXPECT_TRUE(panel->ignoresMouseEvents());
  pointerTo(centre());
  xdotool({"click", "1"});
  ASSERT_TRUE(runUntil([&] { return below.presses == 1; }));
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(view->winId(), id);
  EXPECT_TRUE(view->isVisible());
  EXPECT_TRUE(testing::runTool("xwininfo", {"-id", testing::windowId(*view)})
                  .contains("Map State: IsViewable"));

  panel->setIgnoresMouseEvents(false);
  xdotool({"click", "1"});
  ASSERT_TRUE(runUntil([&] { return clicks == 1; }));
  // Still 1: with click-through off again, the second click reached the pet and not the window
  // below.
  EXPECT_EQ(below.presses, 1);
  EXPECT_EQ(view->winId(), id);
}

// One step of a scroll case: a wheel event sent to the view, or time.
struct ScrollStep {
  QPoint pixel{};
  QPoint angle{};
  bool alt = true;
  Qt::ScrollPhase phase = Qt::NoScrollPhase;
  bool inverted = false;
  std::chrono::milliseconds advance{0};
  bool press = false;
};

ScrollStep wheel(QPoint angle, bool alt = true) { return {{}, angle, alt}; }
// The angle is three times the pixels, so a view that read the angle of a trackpad event instead
// of its pixels would give other previews.
ScrollStep trackpad(int dy, Qt::ScrollPhase phase, bool inverted = false) {
  return {{0, dy}, {0, dy * 3}, true, phase, inverted};
}
ScrollStep wait(std::chrono::milliseconds ms) { return {.advance = ms}; }
ScrollStep pressButton() { return {.press = true}; }

// The fixture sets no currentSize and only records previews, so each gesture starts from the
// logical size of 300. That is why a wheel tick after a press previews 312 again and not 325.
TEST_F(PetWindowTest, AltScrollResizesAndEndsOncePerGesture) {
  struct Case {
    const char* name;
    std::vector<ScrollStep> steps;
    std::vector<double> previews;
    int begins;
    int ends;
  };
  // In the case of two ticks the second restarts the 250 ms: 449 ms after the first tick and 249
  // ms after the second, the gesture is still open and `ends` is 0.
  const Case cases[] = {
      {"trackpad with phases, then momentum",
       {trackpad(10, Qt::ScrollBegin), trackpad(10, Qt::ScrollUpdate), trackpad(0, Qt::ScrollEnd),
        trackpad(10, Qt::ScrollMomentum), trackpad(10, Qt::ScrollMomentum)},
       {312, 325},
       1,
       1},
      {"inverted trackpad", {trackpad(10, Qt::ScrollBegin, true)}, {288}, 1, 0},
      {"wheel ends 0.25 s after its last tick",
       {wheel({0, 120}), wait(200ms), wheel({0, 120}), wait(249ms)},
       {312, 325},
       1,
       0},
      {"wheel end fires", {wheel({0, -120}), wait(250ms)}, {288}, 1, 1},
      {"horizontal under Alt counts as vertical", {wheel({120, 0}), wait(250ms)}, {312}, 1, 1},
      {"only the vertical delta with both",
       {trackpad(0, Qt::ScrollBegin), {{40, 10}, {}, true, Qt::ScrollUpdate}},
       {312},
       1,
       0},
      {"without Alt the gesture ends",
       {wheel({0, 120}), wheel({0, 120}, false), wait(1s)},
       {312},
       1,
       1},
      {"a press ends it, the next wheel starts anew",
       {wheel({0, 120}), pressButton(), wheel({0, 120}), wait(1s)},
       {312, 312},
       2,
       2},
      {"no delta, no gesture", {wheel({0, 0}), wait(1s)}, {}, 0, 0},
  };
  for (const Case& c : cases) {
    previews.clear();
    begins = ends = 0;
    for (const ScrollStep& step : c.steps) {
      // Advancing the clock only fires the alarm, which queues the end of the gesture; settling
      // then runs the queued call.
      if (step.advance > 0ms) {
        clock.advance(step.advance);
        testing_support::settle();
      } else if (step.press) {
        // Press and release where the pet does not move.
        QMouseEvent down(QEvent::MouseButtonPress, {10, 10}, view->mapToGlobal(QPointF(10, 10)),
                         Qt::LeftButton, Qt::LeftButton, {});
        QMouseEvent up(QEvent::MouseButtonRelease, {10, 10}, view->mapToGlobal(QPointF(10, 10)),
                       Qt::LeftButton, {}, {});
        QCoreApplication::sendEvent(view.get(), &down);
        QCoreApplication::sendEvent(view.get(), &up);
      } else {
        QWheelEvent event({10, 10}, view->mapToGlobal(QPointF(10, 10)), step.pixel, step.angle, {},
                          step.alt ? Qt::AltModifier : Qt::NoModifier, step.phase, step.inverted);
        QCoreApplication::sendEvent(view.get(), &event);
      }
    }
    EXPECT_EQ(previews, c.previews) << c.name;
    EXPECT_EQ(begins, c.begins) << c.name;
    EXPECT_EQ(ends, c.ends) << c.name;
    // Some cases leave a gesture open on purpose. Ending it after the checks keeps it out of the
    // next case, which resets the counters.
    view->finishScaling();
  }
}

TEST_F(PetWindowTest, ClosingTheWindowEndsAGestureOnce) {
  QWheelEvent tick({10, 10}, view->mapToGlobal(QPointF(10, 10)), {}, {0, 120}, {}, Qt::AltModifier,
                   Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(view.get(), &tick);
  ASSERT_EQ(begins, 1);
  // The close event ends the gesture before close() returns, so no wait is needed.
  view->close();
  EXPECT_EQ(ends, 1);
  // Well past the 250 ms of the tick above: an alarm left armed by the close would show as a
  // second end.
  clock.advance(1s);
  testing_support::settle();
  EXPECT_EQ(ends, 1);
}

TEST_F(PetWindowTest, AssistiveTechnologiesSeeAButtonThatClicks) {
  // Goes through the factory that the view's constructor installed.
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view.get());
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::Button);
  EXPECT_EQ(accessible->text(QAccessible::Name), "KELBO");
  ASSERT_NE(accessible->actionInterface(), nullptr);
  // Calls the view directly and not through the event loop, so the click is counted and the
  // feedback running by the next line.
  accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(view->isPlayingFeedback());
}

TEST_F(PetWindowTest, AltWheelFromTheServerResizes) {
  pointerTo(centre());
  // Button 4 is one wheel notch up in X. Unlike the events sent by hand, this one passes through
  // the xcb input and its swapping of axes under Alt.
  xdotool({"keydown", "alt", "click", "4", "keyup", "alt"});
  ASSERT_TRUE(runUntil([&] { return !previews.empty(); }));
  EXPECT_EQ(previews, std::vector<double>{312});
  EXPECT_EQ(begins, 1);
  // The virtual clock stood still while the events were awaited, so exactly 249 ms have passed
  // since the tick, and the last 1 ms completes the 250.
  clock.advance(249ms);
  testing_support::settle();
  EXPECT_EQ(ends, 0);
  clock.advance(1ms);
  EXPECT_TRUE(runUntil([&] { return ends == 1; }));
}

TEST_F(PetWindowTest, ConfigureCropsTheCanvasToThePet) {
  engine_bridge::ClipDescriptor clip;
  clip.manifest.canvas = {960, 960};
  clip.manifest.contentBounds = {100, 200, 300, 400};
  clip.manifest.anchor = {0.5, 1};
  // 300 points for 960 canvas pixels is a scale of 0.3125. The crop is the content bounds with
  // 19.2 canvas pixels added on each side: 338.4 x 438.4 pixels, or 105.75 x 137 points.
  const Size content = view->configure({clip}, 300);
  EXPECT_DOUBLE_EQ(content.width, 105.75);
  EXPECT_DOUBLE_EQ(content.height, 137);
  panel->setContentSize(content);
  // The whole canvas is a 300-point square reaching past the window, whose
  // bottom-left lies at (-25.25, -106.5) from the window's bottom-left.
  ASSERT_TRUE(runUntil([&] { return view->size() == QSize(106, 137); }));
  // The crop starts 100 - 19.2 = 80.8 pixels from the left and 960 - 600 - 19.2 = 340.8 from the
  // bottom; times 0.3125 these give 25.25 and 106.5.
  EXPECT_EQ(view->canvasFrame(), QRectF(-25.25, -106.5, 300, 300));
  EXPECT_EQ(view->canvasPixels(), QSize(300, 300) * view->devicePixelRatio());
  // The anchor is at half the canvas width, 480, and at its bottom edge, here counted from the
  // crop's bottom-left. It lies below the window, so its y is negative.
  EXPECT_EQ(view->canvasAnchor(), (Point{0.3125 * (480 - 80.8), 0.3125 * -340.8}));

  view->resize(480.0);
  EXPECT_EQ(view->canvasPixels(), QSize(480, 480) * view->devicePixelRatio());
  // Without clips the given size comes straight back, and the logical size of 480 set just before
  // stays.
  EXPECT_EQ(view->configure({}, 200), (Size{200, 200}));
  EXPECT_EQ(view->logicalSize(), 480);
}

TEST_F(PetWindowTest, PlacementOnTheScreenInQtCoordinates) {
  // 1280 x 720 without a panel or dock: the visible frame is the screen.
  pointerTo({100, 100});
  // The first place leaves 24 points to the right and bottom edges: 1280 - 300 - 24 = 956 and 720
  // - 300 - 24 = 396.
  WindowPosition::placeNew(*panel, {});
  EXPECT_TRUE(runUntil([&] { return view->geometry() == QRect(956, 396, 300, 300); }));
  // The rectangle counts y from the screen's bottom, so it is the very place just taken. The pet
  // goes 320 to the left instead: its own width and a gap of 20.
  WindowPosition::placeNew(*panel, {Rect{956, 24, 300, 300}});
  EXPECT_TRUE(runUntil([&] { return view->geometry() == QRect(636, 396, 300, 300); }));

  const Point anchor{150, 0};
  const auto placement = WindowPosition::capture(*panel, anchor);
  ASSERT_TRUE(placement);
  EXPECT_EQ(placement->display, WindowPosition::displayID(*view->screen()));
  // Moved away first, so that the restore has something to put back.
  view->setPosition(10, 10);
  WindowPosition::restore(placement, *panel, anchor);
  EXPECT_TRUE(runUntil([&] { return view->position() == QPoint(636, 396); }));

  struct Case {
    const char* name;
    std::optional<pet_settings::WindowPlacement> placement;
    QPoint expected;
  };
  // The fractions place the anchor, which is 150 from the window's left on its bottom edge. For
  // 0.5 and 0.5 the anchor is at x 640 and 360 above the foot, so the window's top-left is (490,
  // 60). Fractions past the edges stop at 1280 - 300 = 980 and 720 - 300 = 420.
  const Case cases[] = {
      {"display gone: same fractions on the main screen",
       pet_settings::WindowPlacement{"gone", 0.5, 0.5},
       {490, 60}},
      {"no placement: near the bottom right", std::nullopt, {938, 377}},
      {"not finite", pet_settings::WindowPlacement{placement->display, NAN, NAN}, {938, 377}},
      {"beyond the edges: kept on screen",
       pet_settings::WindowPlacement{placement->display, 1.7, -0.2},
       {980, 420}},
  };
  for (const Case& c : cases) {
    WindowPosition::restore(c.placement, *panel, anchor);
    EXPECT_TRUE(runUntil([&] { return view->position() == c.expected; }))
        << c.name << ": " << view->position().x() << "," << view->position().y();
  }

  // Past the left and bottom edges at once; each axis is brought back by itself, to 0 and to 420.
  view->setPosition(-50, 700);
  WindowPosition::clamp(*panel);
  EXPECT_TRUE(runUntil([&] { return view->position() == QPoint(0, 420); }));
}

}  // namespace
}  // namespace presentation

namespace presentation {
namespace {

TEST_F(PetWindowTest, APlacementFindsItsDisplayAgainOrFallsBackToTheMainOne) {
  // A monitor over the right half of the screen becomes a second QScreen.
  testing::runTool("xrandr", {"--setmonitor", "kelbo-right", "640/169x720/190+640+0", "none"});
  QScreen* right = nullptr;
  // Qt learns of the new monitor through a later event, so the list of screens is read again on
  // each try.
  ASSERT_TRUE(runUntil([&] {
    for (QScreen* screen : QGuiApplication::screens()) {
      if (screen->name() == "kelbo-right") right = screen;
    }
    return right != nullptr;
  }));
  const std::string display = WindowPosition::displayID(*right);
  EXPECT_NE(display, WindowPosition::displayID(*QGuiApplication::primaryScreen()));
  // The right half starts at x 640 and is 640 wide, so the anchor goes to 640 + 320 = 960 and the
  // window's left edge to 960 - 150 = 810.
  const pet_settings::WindowPlacement placement{display, 0.5, 0.5};
  const Point anchor{150, 0};
  WindowPosition::restore(placement, *panel, anchor);
  EXPECT_TRUE(runUntil([&] { return view->position() == QPoint(810, 60); }));

  testing::runTool("xrandr", {"--delmonitor", "kelbo-right"});
  // The restore must not run before Qt has dropped the screen, or it would still find the display.
  // From here `right` must not be used.
  ASSERT_TRUE(runUntil([] { return QGuiApplication::screens().size() == 1; }));
  WindowPosition::restore(placement, *panel, anchor);
  // The same fractions now count over the whole 1280 points: 640 - 150 = 490.
  EXPECT_TRUE(runUntil([&] { return view->position() == QPoint(490, 60); }));
}

}  // namespace
}  // namespace presentation
