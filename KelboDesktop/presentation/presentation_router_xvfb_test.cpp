/*
 * Runs the router against real renderers in real windows and checks what each switch, pause, hide
 * and stop leaves behind. Frames come from a queued tap, and a test calls displayTick itself where
 * it needs a frame drawn. The factory counts its calls and can be told to fail, while callbacks
 * that get through the router are collected in firstFrames.
 */
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app-base/desktop_error.h"
#include "platform/gl/render_window.h"
#include "presentation/dock_frame_renderer.h"
#include "presentation/dock_tile.h"
#include "presentation/gl_pet_renderer.h"
#include "presentation/presentation_router.h"
#include "presentation/render_test_support.h"

namespace presentation {
namespace {

using app_base::PresentationTarget;
using testing_support::runUntil;
using testing_support::settle;
using namespace presentation::testing;

// The router between a real desktop renderer in a window and a real dock
// tile renderer, both on one frame cache.
class Router : public ::testing::Test {
 public:
  void SetUp() override {
    window.setGeometry(100, 100, 64, 64);
    window.show();
    tile.show();
    // Both windows must be exposed before the renderers that draw into them are made.
    ASSERT_TRUE(runUntil([&] { return window.isExposed() && tile.windowHandle()->isExposed(); }));
    desktop = std::make_shared<GlPetRenderer>(window, metrics, cache,
                                              app_base::MediaExperiment::transparent, false,
                                              resources(), tap, kDriven);
    router = std::make_unique<PresentationRouter>(desktop, [this] {
      // Counted before the throw, so failed attempts show up too.
      ++factoryCalls;
      if (factoryFails)
        throw app_base::DesktopError::invalid("Dock OpenGL context or shader unavailable");
      dock = std::make_shared<DockFrameRenderer>(tile, metrics, cache, false, resources(), tap,
                                                 kDriven);
      return dock;
    });
    router->setSource([this] { return source; });
    router->setFirstFrame([this](uint64_t sequence, const std::string& reason) {
      firstFrames.emplace_back(sequence, reason);
    });
  }
  // The router goes first because it shares ownership of both renderers; the later resets then
  // drop the fixture's own references.
  void TearDown() override {
    router.reset();
    dock.reset();
    desktop.reset();
  }

  // The window, tile and metrics are declared before the renderers that are built on them, so they
  // are destroyed after them.
  platform::gl::RenderWindow window;
  DockTile tile;
  RunMetrics metrics;
  std::shared_ptr<LastFrameCache> cache = std::make_shared<LastFrameCache>();
  std::shared_ptr<QueuedTap> tap = std::make_shared<QueuedTap>();
  std::shared_ptr<ClipFrameSource> source = petSource(1);
  std::shared_ptr<GlPetRenderer> desktop;
  std::shared_ptr<DockFrameRenderer> dock;
  std::unique_ptr<PresentationRouter> router;
  int factoryCalls = 0;
  bool factoryFails = false;
  std::vector<std::pair<uint64_t, std::string>> firstFrames;
};

// While paused the router hands out no source, so the dock can get its picture only from the frame
// cache it shares with the desktop renderer.
TEST_F(Router, ASwitchToTheDockWhilePausedShowsTheDesktopsLastFrameAsAStill) {
  const PetPicture picture;
  tap->frames.push_back(petFrame(picture));
  router->start(kDrivenRate);
  desktop->displayTick();
  settle();
  EXPECT_EQ(router->presentedFrameCount(), 1u);
  EXPECT_EQ(firstFrames, (std::vector<std::pair<uint64_t, std::string>>{{1, "presented"}}));
  router->pause();

  router->select(PresentationTarget::dock);
  ASSERT_TRUE(dock);
  // The still is drawn asynchronously, so the image is read only once nothing is in flight.
  ASSERT_TRUE(runUntil([&] { return !dock->inFlight(); }));
  expectPetPicture(dock->image(), picture);
  EXPECT_FALSE(dock->timerInterval()) << "the dock is not started";
  // The count is now the dock's own. It drops from the desktop's 1 to 0 because a redrawn still is
  // not counted as a presented frame.
  EXPECT_EQ(router->presentedFrameCount(), 0u);
  EXPECT_EQ(tile.contentView() != nullptr, true);
  EXPECT_TRUE(desktop->frameTimer()->paused());
}

// Each case gets the fixture itself and starts with a fresh router that is visible, not started
// and on the desktop.
TEST_F(Router, EdgeCases) {
  struct Case {
    const char* name;
    std::function<void(Router&)> check;
  };
  const std::vector<Case> cases = {
      {"selecting the current target does nothing",
       [](Router& t) {
         t.router->select(PresentationTarget::desktop);
         EXPECT_EQ(t.factoryCalls, 0);
         // No timer exists because nothing has started or redrawn the desktop renderer yet.
         EXPECT_EQ(t.desktop->frameTimer(), nullptr);
       }},
      {"the dock renderer is made once and reused",
       [](Router& t) {
         t.router->select(PresentationTarget::dock);
         t.router->select(PresentationTarget::desktop);
         t.router->select(PresentationTarget::dock);
         EXPECT_EQ(t.factoryCalls, 1);
         EXPECT_EQ(t.router->target(), PresentationTarget::dock);
       }},
      {"a failing factory changes nothing and is tried again",
       [](Router& t) {
         // Started first, so the test can tell that the failed switch did not pause the desktop.
         t.router->start(kDrivenRate);
         t.factoryFails = true;
         EXPECT_THROW(t.router->select(PresentationTarget::dock), app_base::DesktopError);
         EXPECT_EQ(t.router->target(), PresentationTarget::desktop);
         EXPECT_FALSE(t.desktop->frameTimer()->paused());
         t.factoryFails = false;
         t.router->select(PresentationTarget::dock);
         // One failed call and one successful one.
         EXPECT_EQ(t.factoryCalls, 2);
         EXPECT_EQ(t.dock->timerInterval(), 1000) << "running, so the dock starts";
       }},
      {"the renderer switched away from gets no source and passes nothing on",
       [](Router& t) {
         t.router->start(kDrivenRate);
         // Copies of the callbacks bound before the switch, called later as a renderer that is no
         // longer active might do.
         const auto oldSource = t.desktop->source();
         const auto oldFirstFrame = t.desktop->firstFrame();
         ASSERT_TRUE(oldSource());
         t.router->select(PresentationTarget::dock);
         EXPECT_FALSE(oldSource());
         // Dropped by the epoch check, so firstFrames stays empty even though the router is
         // running and visible.
         oldFirstFrame(7, "presented");
         EXPECT_TRUE(t.firstFrames.empty());
         EXPECT_TRUE(t.dock->source()());
       }},
      {"a start while hidden only records; showing starts at that rate",
       [](Router& t) {
         t.router->setVisible(false);
         t.router->start(30);
         EXPECT_EQ(t.desktop->frameTimer(), nullptr);
         t.router->setVisible(true);
         ASSERT_NE(t.desktop->frameTimer(), nullptr);
         // The rate of 30 given while hidden was kept and is doubled by the renderer to 60.
         EXPECT_EQ(t.desktop->frameTimer()->fps(), 60) << "two ticks a frame";
         EXPECT_TRUE(t.desktop->running());
       }},
      {"showing while paused redraws the still",
       [](Router& t) {
         // Gives the redraw a cached frame to show, since this case never plays one.
         t.cache->frame = LastFrameCache::Frame{petFrame({}), t.source->regions(), 1, {}};
         t.router->setVisible(false);
         t.router->setVisible(true);
         ASSERT_NE(t.desktop->frameTimer(), nullptr);
         // The timer runs to draw the still although the renderer itself is not started.
         EXPECT_FALSE(t.desktop->frameTimer()->paused()) << "a still is pending";
         EXPECT_FALSE(t.desktop->running());
       }},
      {"after stop everything does nothing",
       [](Router& t) {
         // Stopping on the dock is the harder case: the dock renderer is released while the target
         // stays dock, so each later call must return before it looks for the active renderer.
         t.router->select(PresentationTarget::dock);
         t.router->stop();
         EXPECT_EQ(t.router->presentedFrameCount(), 0u);
         EXPECT_FALSE(t.router->source());
         t.router->select(PresentationTarget::desktop);
         t.router->start(kDrivenRate);
         t.router->setVisible(false);
         t.router->pause();
         EXPECT_EQ(t.router->target(), PresentationTarget::dock);
         // Neither the select nor the start reached the desktop renderer, so it never made a
         // timer.
         EXPECT_EQ(t.desktop->frameTimer(), nullptr);
         EXPECT_EQ(t.tile.contentView(), nullptr) << "the dock gave the tile back";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(*this);
    // Rebuilds the renderers and router between cases by hand. The cache, tap, counters and
    // recorded frames belong to the fixture and survive TearDown, so they are cleared separately.
    // The last SetUp leaves a complete fixture for the TearDown that the test framework runs at
    // the end.
    TearDown();
    cache->frame.reset();
    tap->frames.clear();
    firstFrames.clear();
    factoryCalls = 0;
    factoryFails = false;
    SetUp();
  }
}

}  // namespace
}  // namespace presentation
