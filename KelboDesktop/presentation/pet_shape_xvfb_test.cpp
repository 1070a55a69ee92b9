// Pets and the dock tile on a desktop whose window manager (openbox)
// composites nothing: each window is cut to its visible pixels, so the
// desktop shows around them instead of black; a compositing manager that
// starts takes the shape off, and one that stops puts it back; clicks beside
// a pet's pixels reach the window below. A pet whose size changes shows
// neither black nor its picture cut by its window, under openbox and under
// i3 with no compositing manager, and under openbox with picom.
// Screenshots are left in the build folder.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QScreen>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "presentation/desktop_coordinates.h"
#include "presentation/dock_frame_renderer.h"
#include "presentation/dock_tile.h"
#include "presentation/playing_pet_test_support.h"
#include "presentation/render_test_support.h"
#include "presentation/window_resize_anchor.h"
#include "presentation/window_silhouette.h"
#include "testing/black_box_grabs.h"
#include "testing/machine_pace.h"
#include "testing/window_manager.h"

namespace presentation {
namespace {

namespace wm = testing_support::x11;
using namespace std::chrono_literals;
using testing_support::atThisPace;
using testing_support::runUntil;
using testing_support::settle;

const QColor kDesktop{0x3b, 0x6e, 0x8f};

uint32_t idOf(const QWindow& window) { return static_cast<uint32_t>(window.winId()); }

QRegion regionOf(const std::vector<QRect>& rectangles) {
  QRegion region;
  for (const QRect& r : rectangles) region += r;
  return region;
}

// The window's bounding region as the server holds it.
QRegion shapeOf(const QWindow& window) { return regionOf(wm::boundingRectangles(idOf(window))); }

int64_t area(const QRegion& region) {
  int64_t total = 0;
  for (const QRect& r : region) total += int64_t{r.width()} * r.height();
  return total;
}

// `region` grown (by > 0) or shrunk (by < 0) by `by` pixels every way.
QRegion grown(const QRegion& region, int by) {
  QRegion result = region;
  const int step = by > 0 ? 1 : -1;
  for (int i = 0; i != by; i += step) {
    QRegion next = result;
    for (const QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
      next = step > 0 ? next.united(result.translated(d)) : next.intersected(result.translated(d));
    }
    result = next;
  }
  return result;
}

bool similar(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
             std::abs(a.blue() - b.blue()) <
         12;
}
bool isDesktop(QColor c) { return similar(c, kDesktop); }
bool isBlack(QColor c) { return c.value() < 24; }

// Shaped to a part of itself: the server holds a region smaller than the
// window and not empty.
::testing::AssertionResult cutToAPart(const QWindow& window) {
  if (!wm::boundingShaped(idOf(window))) return ::testing::AssertionFailure() << "not shaped";
  const int64_t shaped = area(shapeOf(window));
  const int64_t whole = int64_t{window.width()} * window.height();
  if (shaped > 0 && shaped < whole) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "shaped to " << shaped << " of " << whole << " pixels";
}

// On `screen`: around the window's bounding region (more than a pixel
// from it) the desktop shows, and inside it (more than a pixel from its
// edge) the window's own pixels, black in at most `blackShare` of them.
void expectDesktopAroundTheShape(const QImage& screen, const QWindow& window,
                                 double blackShare = 0.02) {
  const QRegion shape = shapeOf(window);
  const QRegion nearShape = grown(shape, 1);
  const QRegion inner = grown(shape, -1);
  int outside = 0, notDesktop = 0, inside = 0, black = 0;
  for (int y = 0; y < window.height(); ++y) {
    for (int x = 0; x < window.width(); ++x) {
      const QColor c = screen.pixelColor(window.position() + QPoint(x, y));
      if (!nearShape.contains(QPoint(x, y))) {
        ++outside;
        notDesktop += isDesktop(c) ? 0 : 1;
      } else if (inner.contains(QPoint(x, y))) {
        ++inside;
        black += isBlack(c) ? 1 : 0;
      }
    }
  }
  EXPECT_GT(outside, 0);
  EXPECT_EQ(notDesktop, 0) << "of " << outside << " pixels around the shape of "
                           << window.title().toStdString();
  ASSERT_GT(inside, 0);
  EXPECT_LE(static_cast<double>(black) / inside, blackShare) << black << " black of " << inside;
}

// The screen as the server holds it, left in the build folder as `name`.
QImage screenshot(const char* name) {
  settle();
  const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
      QImage::Format_RGB32);
  screen.save(QString(KELBO_SCREENSHOT_DIR) + "/" + name);
  return screen;
}

// Three pets playing side by side under openbox on a coloured desktop.
class ShapedPets : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!openbox_.running()) GTEST_SKIP() << openbox_.failure();
    for (size_t i = 0; i < pets.size(); ++i) {
      pets[i].window.setOrigin({40 + 400.0 * static_cast<double>(i), 260});
      ASSERT_TRUE(pets[i].play()) << "pet " << i;
    }
  }

  bool allShaped(bool shaped) {
    for (const auto& pet : pets) {
      if (wm::boundingShaped(idOf(pet.view)) != shaped) return false;
    }
    return true;
  }
  void pauseAll() {
    for (auto& pet : pets) pet.playback->setPaused(true);
    settle();
  }

  testing_support::WindowManager openbox_;
  wm::DesktopColour desktop_{kDesktop.name()};
  std::array<testing::PlayingPet, 3> pets;
};

TEST_F(ShapedPets, AreCutToTheirSilhouettesAndTheDesktopShowsAroundThem) {
  for (const auto& pet : pets) EXPECT_TRUE(cutToAPart(pet.view));
  // Still, so that the shapes read are those on screen.
  pauseAll();
  const QImage screen = screenshot("pets-without-compositing.png");
  for (const auto& pet : pets) {
    SCOPED_TRACE(pet.view.geometry().x());
    expectDesktopAroundTheShape(screen, pet.view);
  }
}

TEST_F(ShapedPets, FollowACompositingManagerAsItStartsAndStops) {
  // One pet is paused: with no new frame it must be shaped again all the
  // same.
  pets[2].playback->setPaused(true);
  const auto aSecond = atThisPace(1s);
  std::optional<testing_support::CompositingManager> xcompmgr(std::in_place);
  if (!xcompmgr->running()) GTEST_SKIP() << xcompmgr->failure();
  EXPECT_TRUE(runUntil([&] { return allShaped(false); }, aSecond)) << "shapes taken off";
  pauseAll();
  // Blended, once the compositing manager has repainted: the desktop (as it
  // paints it) shows through the pets' transparent pixels, and nothing of
  // their windows is black but the pets' own outlines.
  const auto blended = [&] {
    const QImage screen = screenshot("pets-with-compositing.png");
    const QColor ground = screen.pixelColor(2, screen.height() - 2);
    for (const auto& pet : pets) {
      const QRect g = pet.view.geometry();
      int black = 0;
      for (int y = g.top(); y <= g.bottom(); ++y) {
        for (int x = g.left(); x <= g.right(); ++x) black += isBlack(screen.pixelColor(x, y));
      }
      for (const QPoint corner : {g.topLeft(), g.topRight(), g.bottomLeft(), g.bottomRight()}) {
        if (!similar(screen.pixelColor(corner), ground)) return false;
      }
      if (black >= g.width() * g.height() / 50) return false;
    }
    return true;
  };
  EXPECT_TRUE(runUntil(blended));

  for (size_t i = 0; i < 2; ++i) pets[i].playback->setPaused(false);
  xcompmgr.reset();
  EXPECT_TRUE(runUntil([&] { return allShaped(true); }, aSecond)) << "shaped again";
  for (const auto& pet : pets) EXPECT_TRUE(cutToAPart(pet.view));
  pauseAll();
  const QImage shaped = screenshot("pets-after-compositing.png");
  for (const auto& pet : pets) expectDesktopAroundTheShape(shaped, pet.view);
}

TEST_F(ShapedPets, FollowTheirWindowsThroughAResize) {
  // The first pet paused, the second playing.
  pets[0].playback->setPaused(true);
  for (size_t i : {0, 1}) {
    testing::PlayingPet& pet = pets[i];
    const QSize window = pet.view.size();
    const QRect before = shapeOf(pet.view).boundingRect();
    pet.window.setContentSize(pet.view.resize(200));
    const auto scaled = [&] {
      const QRect after = shapeOf(pet.view).boundingRect();
      return pet.view.size() != window && std::abs(after.width() - before.width() * 2 / 3) <= 3 &&
             std::abs(after.height() - before.height() * 2 / 3) <= 3;
    };
    EXPECT_TRUE(runUntil(scaled)) << "pet " << i;
    EXPECT_TRUE(cutToAPart(pet.view));
  }
}

TEST_F(ShapedPets, AreShapedAgainWhenShownAsNewWindows) {
  // A closed window comes back as a new native window, with no shape of its
  // own; a paused pet draws no new frame to give it one.
  for (auto& pet : pets) pet.playback->setPaused(pet.view.x() < 400);
  for (auto& pet : pets) {
    const QRegion before = shapeOf(pet.view);
    const uint32_t closed = idOf(pet.view);
    pet.window.close();
    pet.window.orderFrontRegardless();
    ASSERT_TRUE(testing::waitShown(pet.view));
    ASSERT_NE(idOf(pet.view), closed);
    // Cut to nothing as it is mapped, then to the picture it draws.
    EXPECT_TRUE(runUntil([&] { return static_cast<bool>(cutToAPart(pet.view)); }));
    if (pet.playback->isPaused()) EXPECT_EQ(shapeOf(pet.view), before);
  }
}

TEST_F(ShapedPets, TakeClicksOnTheirPixelsAndLetThoseBesideThemThrough) {
  testing::PlayingPet& pet = pets[1];
  int petClicks = 0;
  pet.view.onClick = [&] { ++petClicks; };
  testing::OtherWindow below({400, 100, 420, 420});
  below.show();
  ASSERT_TRUE(runUntil([&] { return wm::viewable(idOf(*below.windowHandle())); }));
  // The pet over the middle of the other window.
  pet.view.setPosition(below.geometry().center() -
                       QPoint(pet.view.width() / 2, pet.view.height() / 2));
  pet.window.orderFrontRegardless();
  ASSERT_TRUE(runUntil([&] { return below.geometry().contains(pet.view.geometry()); }));
  pauseAll();

  const QRegion shape = shapeOf(pet.view);
  // On the pet: the middle of its widest band, well inside it.
  QRect widest;
  for (const QRect& r : grown(shape, -4)) {
    if (r.width() * r.height() > widest.width() * widest.height()) widest = r;
  }
  ASSERT_FALSE(widest.isEmpty());
  const QPoint on = pet.view.position() + widest.center();
  // Beside it: a corner of the window, well away from its pixels.
  const QPoint besideLocal(3, 3);
  ASSERT_FALSE(grown(shape, 3).contains(besideLocal));
  const QPoint beside = pet.view.position() + besideLocal;

  struct Case {
    bool clickThrough;
    QPoint at;
    bool reachesPet;
  };
  for (const Case& c : {Case{false, on, true}, Case{false, beside, false}, Case{true, on, false},
                        Case{true, beside, false}}) {
    pet.window.setIgnoresMouseEvents(c.clickThrough);
    testing::settleInput();
    const int petBefore = petClicks, belowBefore = below.presses;
    testing::xdotool(
        {"mousemove", QString::number(c.at.x()), QString::number(c.at.y()), "click", "1"});
    const bool arrived = runUntil(
        [&] { return c.reachesPet ? petClicks > petBefore : below.presses > belowBefore; });
    EXPECT_TRUE(arrived) << "click-through " << c.clickThrough << " at " << c.at.x() << ", "
                         << c.at.y();
    testing::settleInput();
    EXPECT_EQ(petClicks - petBefore, c.reachesPet ? 1 : 0);
    EXPECT_EQ(below.presses - belowBefore, c.reachesPet ? 0 : 1);
  }
  pet.window.setIgnoresMouseEvents(false);
}

// One pet whose size changes as its controller changes it, under openbox
// and under i3 (floating, as the program makes its windows: tiled, it
// would never be made the sizes asked for) with no compositing manager,
// and under openbox with picom. A size asked for is applied after the next
// frame the pet draws (at once while it is paused), and the window keeps
// the point the pet stands on where it is.
using WindowManagerKind = testing_support::WindowManager::Kind;
using testing_support::Desktop;

class ResizingPet : public ::testing::TestWithParam<Desktop> {
 protected:
  void SetUp() override {
    if (!programs_.start()) GTEST_SKIP() << programs_.failure();
    if (GetParam().composited) ASSERT_TRUE(runUntil([] { return !WindowSilhouette::shaping(); }));
    pet_.window.setOrigin({420, 120});
    ASSERT_TRUE(pet_.play());
    pet_.renderer->setDidUpdate([this] { applySize(); });
    const Rect frame = pet_.window.frame();
    const Point anchor = pet_.view.canvasAnchor();
    anchor_ = WindowResizeAnchor{{frame.x + anchor.x, frame.y + anchor.y}, {0, 0, 1280, 720}};
  }

  void setPaused(bool paused) {
    pet_.playback->setPaused(paused);
    settle();
  }

  // Asks for `size` and waits until the window manager has made the window
  // that size and the pet has shown a frame of it.
  void setSize(double size) {
    const uint64_t applied = applied_;
    pending_ = size;
    if (pet_.playback->isPaused()) applySize();
    const auto madeThatSize = [&] {
      return applied_ > applied && pet_.view.isExposed() && !pet_.view.sizePending();
    };
    ASSERT_TRUE(runUntil(madeThatSize)) << size;
    const uint64_t frames = pet_.renderer->presentedFrameCount();
    if (pet_.playback->isPaused()) {
      settle();
    } else {
      ASSERT_TRUE(runUntil([&] { return pet_.renderer->presentedFrameCount() > frames; }));
    }
  }

  // Asks for each of `sizes` in turn as a slider dragged fast does, 8 ms
  // apart as a pointer's moves come, sooner than a window manager makes a
  // window a size, and waits until the window has the last.
  void slide(const std::vector<double>& sizes) {
    for (const double size : sizes) {
      pending_ = size;
      if (pet_.playback->isPaused()) applySize();
      const QDeadlineTimer next(8ms);
      while (!next.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                        static_cast<int>(next.remainingTime()));
      }
    }
    setSize(sizes.back());
  }

  // The screen around every size's window.
  QRect watchedArea() {
    const double size = pet_.view.logicalSize();
    setSize(480);
    const QRect area = pet_.view.geometry().adjusted(-16, -16, 16, 16);
    setSize(size);
    return area;
  }

  void applySize() {
    if (!pending_) return;
    const Size content = pet_.view.resize(*std::exchange(pending_, std::nullopt));
    pet_.window.setFrame(anchor_.frame(content, pet_.view.canvasAnchor()));
    ++applied_;
  }

  testing_support::DesktopPrograms programs_{GetParam()};
  wm::DesktopColour desktop_{kDesktop.name()};
  testing::PlayingPet pet_;
  WindowResizeAnchor anchor_;
  std::optional<double> pending_;
  uint64_t applied_ = 0;
};

TEST_P(ResizingPet, ShowsNeitherBlackNorACutPictureWhileItsSizeChanges) {
  std::vector<double> sweep;
  for (double size = 300; size < 480; size += 6) sweep.push_back(size);
  for (double size = 480; size > 180; size -= 6) sweep.push_back(size);
  for (double size = 180; size <= 300; size += 6) sweep.push_back(size);
  const std::vector<double> still(30, 300);
  std::vector<double> resets;
  for (int i = 0; i < 4; ++i) resets.insert(resets.end(), {480, 480, 480, 300, 300, 300});
  // Each size in one step, as Reset Size or a slider moved at once makes
  // it: 160 % to 100 %, 100 % to the smallest, the largest to the
  // smallest, and back up.
  const std::vector<double> steps{480, 300, 180, 480, 180, 300, 480, 300};
  std::vector<double> slid;
  for (double size = 480; size >= 180; size -= 12) slid.push_back(size);
  for (double size = 180; size <= 480; size += 12) slid.push_back(size);
  struct Case {
    const char* name;
    bool paused;
    const std::vector<double>& sizes;
    // Asked for faster than the window manager makes them.
    bool fast;
    // What a compositing manager shows differently, a picture cut by its
    // window's new size or a band of what the window has not drawn, comes
    // of steps and sweeps alone.
    bool composited;
  };
  for (const Case& c :
       {Case{"paused-still", true, still, false, false}, Case{"steps", false, steps, false, true},
        Case{"sweep", false, sweep, false, false}, Case{"still", false, still, false, false},
        Case{"reset", false, resets, false, false}, Case{"paused-steps", true, steps, false, false},
        Case{"paused-sweep", true, sweep, false, true},
        Case{"paused-reset", true, resets, false, false},
        Case{"paused-slide", true, slid, true, true}}) {
    if (GetParam().composited && !c.composited) continue;
    SCOPED_TRACE(c.name);
    setPaused(c.paused);
    testing_support::ScreenWatch watch(watchedArea(), idOf(pet_.view), !GetParam().composited);
    if (c.fast) {
      slide(c.sizes);
    } else {
      for (const double size : c.sizes) setSize(size);
    }
    const testing_support::ScreenWatch::Tally tally = watch.stop();
    std::cout << c.name << ": " << tally.black << " of " << tally.grabs << " grabs black, "
              << tally.cut << " cut\n";
    EXPECT_GT(tally.grabs, 0);
    EXPECT_EQ(tally.black, 0) << "of " << tally.grabs << " grabs";
    EXPECT_EQ(tally.cut, 0) << "of " << tally.grabs << " grabs";
    for (size_t i = 0; i < tally.badGrabs.size(); ++i) {
      tally.badGrabs[i].save(QString(KELBO_SCREENSHOT_DIR) + "/size-" +
                             QString::fromStdString(nameOf(GetParam())) + "-" + c.name + "-bad-" +
                             QString::number(i) + ".png");
    }
  }
}

TEST_P(ResizingPet, KeepsItsWindowsTopLeftAsItShrinksAndItsRoomTakesNoClicks) {
  setPaused(true);
  testing::OtherWindow below(pet_.view.geometry().adjusted(-200, -200, 200, 200));
  below.show();
  ASSERT_TRUE(runUntil([&] { return wm::viewable(idOf(*below.windowHandle())); }));
  pet_.window.orderFrontRegardless();
  setSize(480);
  const QRect large = pet_.view.geometry();
  setSize(180);

  // The pet stands where it stood, its frame its content's; its window
  // reaches up and left to where it reached at 480.
  const Rect frame = pet_.window.frame();
  const Rect anchored = anchor_.frame(frame.size(), pet_.view.canvasAnchor());
  EXPECT_NEAR(frame.x, anchored.x, 1);
  EXPECT_NEAR(frame.y, anchored.y, 1);
  const QRect window = pet_.view.geometry();
  EXPECT_EQ(window.topLeft(), large.topLeft());
  EXPECT_EQ(window.bottomRight(), pet_.view.contentGeometry().bottomRight());
  const QRect room(QPoint(0, 0), pet_.view.contentGeometry().topLeft() - window.topLeft());
  ASSERT_GT(room.width(), 40);
  ASSERT_GT(room.height(), 40);
  // The server cuts the window to the pet's pixels, or to its content.
  if (GetParam().composited) {
    EXPECT_EQ(shapeOf(pet_.view), QRegion(QRect(room.bottomRight(), window.size())) &
                                      QRegion(QRect(QPoint(0, 0), window.size())));
  } else {
    EXPECT_FALSE(shapeOf(pet_.view).intersects(room));
  }
  // A click on the room above the pet reaches the window below.
  const int presses = below.presses;
  const QPoint inRoom = window.topLeft() + QPoint(8, 8);
  testing::xdotool(
      {"mousemove", QString::number(inRoom.x()), QString::number(inRoom.y()), "click", "1"});
  EXPECT_TRUE(runUntil([&] { return below.presses > presses; }));
}

TEST_P(ResizingPet, DrawsOnAfterItsSizeChangedWhileItsWindowWasClosed) {
  // A closed window has no native window: it is made anew at its new size,
  // and no window manager has a resize of it to make.
  pet_.window.close();
  settle();
  pending_ = 400;
  applySize();
  pet_.window.orderFrontRegardless();
  ASSERT_TRUE(testing::waitShown(pet_.view));
  const uint64_t frames = pet_.renderer->presentedFrameCount();
  EXPECT_TRUE(runUntil([&] { return pet_.renderer->presentedFrameCount() > frames + 2; }));
  // Shaped where the server shapes it.
  if (GetParam().composited) {
    EXPECT_FALSE(wm::boundingShaped(idOf(pet_.view)));
  } else {
    EXPECT_TRUE(cutToAPart(pet_.view));
  }
}

INSTANTIATE_TEST_SUITE_P(OnEachDesktop, ResizingPet,
                         ::testing::Values(Desktop{WindowManagerKind::openbox, false},
                                           Desktop{WindowManagerKind::i3, false},
                                           Desktop{WindowManagerKind::openbox, true}),
                         [](const auto& info) { return nameOf(info.param); });

// A disc on a transparent square, as an application icon may be drawn.
QIcon discIcon() {
  QPixmap pixmap(128, 128);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(240, 200, 0));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(QRectF(14, 14, 100, 100));
  return QIcon(pixmap);
}

TEST_F(ShapedPets, AndTheDockTileShowNoBlackBoxWhileACompositingManagerStarts) {
  using Program = testing_support::CompositingManager::Program;
  DockTile tile(discIcon());
  tile.show();
  ASSERT_TRUE(testing::waitShown(*tile.windowHandle()));
  pauseAll();
  std::vector<const QWindow*> windows{tile.windowHandle()};
  for (const auto& pet : pets) windows.push_back(&pet.view);
  const auto allCut = [&](bool cut) {
    return std::ranges::all_of(windows, [&](const QWindow* w) { return cutToAPart(*w) == cut; });
  };
  // xcompmgr redirects the windows just after it takes its selection;
  // picom a tenth to half a second after, and draws nothing till then.
  for (const Program program : {Program::xcompmgr, Program::picom}) {
    SCOPED_TRACE(testing_support::nameOf(program));
    ASSERT_TRUE(runUntil([&] { return allCut(true); }));
    std::optional<testing_support::CompositingManager> compositor;
    {
      const testing_support::BlackBoxGrabs grabs(windows);
      using Clock = std::chrono::steady_clock;
      const auto started = Clock::now();
      compositor.emplace(program);
      if (!compositor->running()) GTEST_SKIP() << compositor->failure();
      // When it first paints the desktop grey (it has no picture of its own
      // for a plain colour), and when the shapes came off. How soon it
      // paints is its own affair, slower on a loaded machine; the shapes
      // come off within a second of it.
      std::optional<Clock::time_point> drew, unshaped;
      EXPECT_TRUE(runUntil([&] {
        const auto now = Clock::now();
        if (!drew && !isDesktop(QGuiApplication::primaryScreen()
                                    ->grabWindow(0, 2, 2, 1, 1)
                                    .toImage()
                                    .pixelColor(0, 0))) {
          drew = now;
        }
        if (!unshaped && allCut(false)) unshaped = now;
        return drew && unshaped;
      })) << "drew "
          << drew.has_value() << ", shapes taken off " << unshaped.has_value();
      if (!drew || !unshaped) continue;
      const auto ms = [](Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d);
      };
      EXPECT_LE(ms(*unshaped - *drew), atThisPace(1s));
      std::cout << testing_support::nameOf(program) << " starting: drew after "
                << ms(*drew - started).count() << " ms, shapes off after "
                << ms(*unshaped - started).count() << " ms, " << grabs.blackGrabs() << " of "
                << grabs.grabs() << " grabs black\n";
      EXPECT_EQ(grabs.blackGrabs(), 0) << "of " << grabs.grabs() << " grabs";
      if (!grabs.firstBlack().isNull()) {
        grabs.firstBlack().save(QString(KELBO_SCREENSHOT_DIR) + "/compositing-start-black-" +
                                testing_support::nameOf(program) + ".png");
      }
    }
    const auto aSecond = atThisPace(1s);
    compositor.reset();
    EXPECT_TRUE(runUntil([&] { return allCut(true); }, aSecond)) << "shaped again";
  }
}

TEST(ShapedDockTile, IsCutToItsIconThenToThePetItShows) {
  testing_support::WindowManager openbox;
  if (!openbox.running()) GTEST_SKIP() << openbox.failure();
  const wm::DesktopColour desktop(kDesktop.name());
  DockTile tile(discIcon());
  tile.show();
  QWindow& window = *tile.windowHandle();
  ASSERT_TRUE(testing::waitShown(window));

  // The disc: pi r^2 of the square's pixels.
  EXPECT_TRUE(cutToAPart(window));
  EXPECT_NEAR(static_cast<double>(area(shapeOf(window))), std::numbers::pi * 50 * 50,
              0.03 * std::numbers::pi * 50 * 50);
  expectDesktopAroundTheShape(screenshot("dock-tile-icon-without-compositing.png"), window);

  // A pet in the dock: opaque down to three quarters, transparent below.
  RunMetrics metrics;
  auto tap = std::make_shared<testing::QueuedTap>();
  DockFrameRenderer renderer(tile, metrics, std::make_shared<LastFrameCache>(), false,
                             testing::resources(), tap, testing::kDriven);
  const std::shared_ptr<ClipFrameSource> source = testing::petSource(1);
  renderer.setSource([&] { return source; });
  renderer.start(testing::kDrivenRate);
  tap->frames.push_back(testing::petFrame({}));
  renderer.tick();
  ASSERT_TRUE(runUntil([&] {
    renderer.fences().poll();
    return renderer.presentedFrameCount() == 1;
  }));
  EXPECT_EQ(shapeOf(window), QRegion(0, 0, 128, 96));
  expectDesktopAroundTheShape(screenshot("dock-tile-pet-without-compositing.png"), window);

  const auto aSecond = atThisPace(1s);
  std::optional<testing_support::CompositingManager> xcompmgr(std::in_place);
  if (!xcompmgr->running()) GTEST_SKIP() << xcompmgr->failure();
  EXPECT_TRUE(runUntil([&] { return !wm::boundingShaped(idOf(window)); }, aSecond));
  xcompmgr.reset();
  EXPECT_TRUE(runUntil([&] { return wm::boundingShaped(idOf(window)); }, aSecond));
  EXPECT_EQ(shapeOf(window), QRegion(0, 0, 128, 96));
  renderer.stop();
}

}  // namespace
}  // namespace presentation
