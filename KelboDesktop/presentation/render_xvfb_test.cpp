/*
 * Draws pet frames with a real GlPetRenderer into windows on an X server and checks the pixels
 * read back, the counters and the callbacks. A test queues frames in the tap and ticks the
 * renderer by hand; the renderer takes a frame through the tap, draws it, keeps it in the shared
 * cache and reports it once the event loop has run. The fixture holds what the renderer refers to,
 * so tests steer it by changing `source`, `tap`, `cache` or `fences` between ticks. The window has
 * to be exposed before a frame can count as presented.
 */
#include <QTemporaryDir>

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app-base/desktop_error.h"
#include "platform/gl/render_window.h"
#include "presentation/gl_pet_renderer.h"
#include "presentation/render_test_support.h"

namespace presentation {
namespace {

using testing_support::runUntil;
using testing_support::settle;
using namespace presentation::testing;

class DesktopRenderer : public ::testing::Test {
 public:
  void SetUp() override {
    window.setGeometry(100, 100, 64, 64);
    window.show();
    ASSERT_TRUE(runUntil([&] { return window.isExposed(); }));
    make(window);
  }

  // Wires a new renderer to the fixture's state. The source callback reads the `source` member at
  // each call, so a test changes clip or sequence by assigning that member, without touching the
  // renderer.
  void make(platform::gl::RenderWindow& on) {
    renderer =
        std::make_unique<GlPetRenderer>(on, metrics, cache, app_base::MediaExperiment::transparent,
                                        false, resources(), tap, kDriven);
    // The poller belongs to the renderer, so each new renderer needs the held check attached
    // again.
    fences.attach(renderer->fences());
    renderer->setSource([this] { return source; });
    renderer->setFirstFrame([this](uint64_t sequence, const std::string& reason) {
      firstFrames.emplace_back(sequence, reason);
    });
    renderer->setDidUpdate([this] { ++updates; });
  }

  void queue(int count = 1, const PetPicture& picture = {}) {
    for (int i = 0; i < count; ++i) tap->frames.push_back(petFrame(picture));
  }
  // Drawing and reporting are two steps: displayTick() draws, and settle() runs the event loop so
  // that the report of the presented frame arrives. A test that needs to act between the two calls
  // displayTick() itself.
  void tick() {
    renderer->displayTick();
    settle();
  }
  QImage shown() { return windowPixels(window); }

  platform::gl::RenderWindow window;
  RunMetrics metrics;
  std::shared_ptr<LastFrameCache> cache = std::make_shared<LastFrameCache>();
  std::shared_ptr<QueuedTap> tap = std::make_shared<QueuedTap>();
  HeldFences fences;
  std::shared_ptr<ClipFrameSource> source = petSource(1);
  // Declared after the window, metrics, cache, tap, fences and source, so it is destroyed before
  // them; it holds references to the first two.
  std::unique_ptr<GlPetRenderer> renderer;
  std::vector<std::pair<uint64_t, std::string>> firstFrames;
  int updates = 0;
};

TEST_F(DesktopRenderer, DrawsThePetPremultipliedAndRightWayUp) {
  const PetPicture picture;
  queue(1, picture);
  renderer->start(kDrivenRate);
  tick();

  expectPetPicture(shown(), picture);
  EXPECT_EQ(renderer->presentedFrameCount(), 1u);
  EXPECT_EQ(firstFrames, (std::vector<std::pair<uint64_t, std::string>>{{1, "presented"}}));
  ASSERT_TRUE(cache->frame);
  EXPECT_EQ(cache->frame->sequence, 1u);
  EXPECT_EQ(cache->frame->regions, source->regions());
}

TEST_F(DesktopRenderer, ShowsOnlyTheCanvasCropWithinTheWindow) {
  // The canvas twice the window's size, its top-left quarter in view (the
  // frame runs from the window's bottom-left corner, y up): the window
  // shows the upper colour only.
  const PetPicture picture;
  // The canvas spans y -64 to 64 and the window 0 to 64, so the window shows canvas rows 0 to 63
  // from the top; `bottom` begins at row 64.
  window.setCanvasFrame(QRectF(0, -64, 128, 128));
  queue(1, picture);
  renderer->start(kDrivenRate);
  tick();
  const QImage image = shown();
  EXPECT_TRUE(colourNear(image.pixel(8, 8), picture.top));
  // Window row 56 is row 56 of 128 on the canvas, which is row 28 of the 64-row picture and still
  // `top`. Were the whole canvas squeezed into the window, this pixel would fall in the
  // transparent last quarter.
  EXPECT_TRUE(colourNear(image.pixel(56, 56), picture.top));
}

TEST_F(DesktopRenderer, TicksWithNothingNewSwapNothing) {
  const PetPicture picture;
  queue(1, picture);
  renderer->start(kDrivenRate);
  tick();
  const uint64_t swaps = window.swaps();
  tick();
  tick();
  EXPECT_EQ(window.swaps(), swaps);
  expectPetPicture(shown(), picture);
  EXPECT_EQ(renderer->presentedFrameCount(), 1u);
  // One for each tick: the update callback runs even when there was nothing new to draw.
  EXPECT_EQ(updates, 3);
}

// Each case gets a fresh renderer on the same window; the first uses the one from SetUp(). An
// ASSERT inside a case leaves only that case's lambda, so the cases after it still run.
TEST_F(DesktopRenderer, EdgeCases) {
  struct Case {
    const char* name;
    std::function<void(DesktopRenderer&)> check;
  };
  const std::vector<Case> cases = {
      {"the link ticks twice a frame, at the rate of the first start",
       [](DesktopRenderer& t) {
         // Twice 30 gives 60 ticks a second. The second start comes while running and changes
         // nothing, and the one after the pause keeps the timer's rate too; taken afresh, 60 would
         // give 120.
         t.renderer->start(30);
         t.renderer->start(60);
         EXPECT_EQ(t.renderer->frameTimer()->fps(), 60);
         t.renderer->pause();
         EXPECT_TRUE(t.renderer->frameTimer()->paused());
         t.renderer->start(60);
         EXPECT_EQ(t.renderer->frameTimer()->fps(), 60);
         // 1000 / 60 is 16.67 ms, which becomes 17.
         EXPECT_EQ(t.renderer->frameTimer()->intervalMs(), 17);
       }},
      {"a still on a renderer never started makes a 24 fps link, draws once, pauses",
       [](DesktopRenderer& t) {
         const PetPicture picture{64, QColor(10, 200, 30), QColor(250, 250, 250)};
         t.cache->frame = LastFrameCache::Frame{petFrame(picture), t.source->regions(), 1, {}};
         t.renderer->redrawStillFrame();
         ASSERT_NE(t.renderer->frameTimer(), nullptr);
         EXPECT_EQ(t.renderer->frameTimer()->fps(), 24);
         EXPECT_FALSE(t.renderer->frameTimer()->paused());
         t.tick();
         EXPECT_TRUE(t.renderer->frameTimer()->paused());
         expectPetPicture(t.shown(), picture);
         // A still is neither counted nor reported, and its tick does not reach the update
         // callback.
         EXPECT_EQ(t.renderer->presentedFrameCount(), 0u);
         EXPECT_TRUE(t.firstFrames.empty());
         EXPECT_EQ(t.updates, 0);
       }},
      {"a still while running, invisible or without a cached frame does nothing",
       [](DesktopRenderer& t) {
         // Three refusals in turn, each for its own reason: the cache is empty, the renderer is
         // invisible, the renderer is running. The first two must not even create a timer.
         t.renderer->redrawStillFrame();
         EXPECT_EQ(t.renderer->frameTimer(), nullptr);
         t.cache->frame = LastFrameCache::Frame{petFrame({}), t.source->regions(), 1, {}};
         t.renderer->setVisible(false);
         t.renderer->redrawStillFrame();
         EXPECT_EQ(t.renderer->frameTimer(), nullptr);
         t.renderer->setVisible(true);
         t.renderer->start(kDrivenRate);
         t.renderer->redrawStillFrame();
         t.tick();
         EXPECT_EQ(t.tap->copies, 0);
         EXPECT_EQ(t.renderer->freePermits(), 3);
       }},
      {"hidden while running: link paused, start ignored until pause",
       [](DesktopRenderer& t) {
         t.renderer->start(kDrivenRate);
         t.renderer->setVisible(false);
         // Hiding pauses the timer but leaves the renderer running, so the start() after it is
         // shown again counts as a repeated start and is ignored. Only pause() followed by start()
         // sets the timer going.
         EXPECT_TRUE(t.renderer->running());
         EXPECT_TRUE(t.renderer->frameTimer()->paused());
         t.renderer->setVisible(true);
         t.renderer->start(kDrivenRate);
         EXPECT_TRUE(t.renderer->frameTimer()->paused());
         t.renderer->pause();
         t.renderer->start(kDrivenRate);
         EXPECT_FALSE(t.renderer->frameTimer()->paused());
       }},
      {"a full-range frame shows nothing and loses no permit",
       [](DesktopRenderer& t) {
         PetPicture picture;
         picture.fullRange = true;
         t.queue(1, picture);
         t.renderer->start(kDrivenRate);
         t.tick();
         // The frame was taken from the tap and then refused: it must not enter the cache, and the
         // permit taken for it must come back, or three such frames would stop all drawing.
         EXPECT_EQ(t.tap->copies, 1);
         EXPECT_FALSE(t.cache->frame);
         EXPECT_EQ(t.renderer->freePermits(), 3);
         EXPECT_EQ(t.renderer->presentedFrameCount(), 0u);
       }},
      {"frames of an older sequence count but are not reported",
       [](DesktopRenderer& t) {
         t.renderer->start(kDrivenRate);
         t.source = petSource(6);
         t.queue();
         t.tick();
         // Going from 6 back to 5 draws and counts the frame, but the report is kept for sequences
         // newer than the last one reported.
         t.source = petSource(5);
         t.queue();
         t.tick();
         EXPECT_EQ(t.renderer->presentedFrameCount(), 2u);
         EXPECT_EQ(t.firstFrames,
                   (std::vector<std::pair<uint64_t, std::string>>{{6, "presented"}}));
       }},
      {"a restart reports the sequence on screen again",
       [](DesktopRenderer& t) {
         t.renderer->start(kDrivenRate);
         t.queue();
         t.tick();
         t.renderer->pause();
         t.renderer->start(kDrivenRate);
         t.queue();
         t.tick();
         // Both reports are for sequence 1: pausing and starting again makes the renderer forget
         // what it has reported.
         EXPECT_EQ(t.firstFrames.size(), 2u);
       }},
      {"reports of frames drawn before a pause are ignored",
       [](DesktopRenderer& t) {
         t.renderer->start(kDrivenRate);
         t.queue();
         // Not tick(), which would let the report arrive before the pause. Here it is still on its
         // way when pause() is called, and settle() then delivers it too late to count.
         t.renderer->displayTick();
         t.renderer->pause();
         settle();
         EXPECT_EQ(t.renderer->presentedFrameCount(), 0u);
         EXPECT_TRUE(t.firstFrames.empty());
       }},
      {"after stop the cache is empty and nothing is called",
       [](DesktopRenderer& t) {
         t.renderer->start(kDrivenRate);
         t.queue();
         t.tick();
         t.renderer->stop();
         // stop() goes further than pause(), which keeps the cached frame and the timer for later
         // use.
         EXPECT_FALSE(t.cache->frame);
         EXPECT_EQ(t.renderer->frameTimer(), nullptr);
         EXPECT_FALSE(t.renderer->source());
         EXPECT_FALSE(t.renderer->firstFrame());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(*this);
    // The old renderer goes before the shared state is cleared and before make() builds the next
    // one; assigning alone would construct the new one while the old still lived. `fences.hold` is
    // not reset here, so a case that sets it has to clear it again.
    renderer.reset();
    cache->frame.reset();
    tap->frames.clear();
    tap->copies = 0;
    firstFrames.clear();
    updates = 0;
    source = petSource(1);
    make(window);
  }
}

TEST_F(DesktopRenderer, WithEveryPermitOnTheGpuTicksSkipUntilAFenceSignals) {
  fences.hold = true;
  queue(5);
  renderer->start(kDrivenRate);
  for (int i = 0; i < 4; ++i) tick();
  // Three permits, three frames taken. The fourth tick leaves its frame in the queue but still
  // calls the update callback.
  EXPECT_EQ(tap->copies, 3);
  EXPECT_EQ(renderer->freePermits(), 0);
  EXPECT_EQ(updates, 4);

  fences.hold = false;
  renderer->fences().poll();
  // One poll finds all three fences signalled and gives back all three permits.
  EXPECT_EQ(renderer->freePermits(), 3);
  tick();
  EXPECT_EQ(tap->copies, 4);
  EXPECT_EQ(renderer->presentedFrameCount(), 4u);
}

TEST_F(DesktopRenderer, EachTickTellsWhatItDid) {
  using Outcome = GlPetRenderer::Tick::Outcome;
  std::vector<GlPetRenderer::Tick> ticks;
  renderer->setTickObserver([&](const GlPetRenderer::Tick& t) { ticks.push_back(t); });
  fences.hold = true;
  queue(4);
  renderer->start(kDrivenRate);
  for (int i = 0; i < 4; ++i) tick();
  fences.hold = false;
  renderer->fences().poll();
  // Draws the fourth frame, which the tick without a permit left in the queue. The next tick finds
  // the queue empty, and the last one finds no source.
  tick();
  tick();
  source.reset();
  tick();

  const std::vector<Outcome> expected = {Outcome::drawn,    Outcome::drawn, Outcome::drawn,
                                         Outcome::noPermit, Outcome::drawn, Outcome::noNewFrame,
                                         Outcome::noSource};
  ASSERT_EQ(ticks.size(), expected.size());
  for (size_t i = 0; i < ticks.size(); ++i) {
    EXPECT_EQ(ticks[i].outcome, expected[i]) << "tick " << i;
    EXPECT_TRUE(ticks[i].exposed) << "tick " << i;
    EXPECT_EQ(ticks[i].drawSeconds > 0, expected[i] == Outcome::drawn) << "tick " << i;
  }
  EXPECT_EQ(renderer->presentedFrameCount(), 4u);
}

TEST_F(DesktopRenderer, ALeaseIsReleasedOnceAfterItsLastFence) {
  int released = 0;
  source = petSource(1, 64, std::make_shared<engine_bridge::ResourceLease>([&] { ++released; }));
  fences.hold = true;
  queue();
  renderer->start(kDrivenRate);
  tick();
  // The fixture and the cache let go first, so that only the frame held by the unsignalled fence
  // can keep the lease alive.
  source.reset();
  cache->frame.reset();
  renderer->fences().poll();
  EXPECT_EQ(released, 0) << "the frame on the GPU still holds it";
  fences.hold = false;
  renderer->fences().poll();
  EXPECT_EQ(released, 1);
  EXPECT_EQ(renderer->freePermits(), 3);
}

TEST_F(DesktopRenderer, PetWindowsDrawnInTurnEachShowTheirOwnFrames) {
  // A second pet of another size and picture, drawn in turn with the first.
  auto other = std::make_unique<platform::gl::RenderWindow>();
  other->setGeometry(200, 100, 48, 48);
  other->show();
  ASSERT_TRUE(runUntil([&] { return other->isExposed(); }));
  auto otherTap = std::make_shared<QueuedTap>();
  const std::shared_ptr<ClipFrameSource> otherSource = petSource(1);
  auto otherRenderer = std::make_unique<GlPetRenderer>(
      *other, metrics, std::make_shared<LastFrameCache>(), app_base::MediaExperiment::transparent,
      false, resources(), otherTap, kDriven);
  otherRenderer->setSource([&] { return otherSource; });

  const PetPicture first;
  const PetPicture second{64, QColor(0, 0, 255), QColor(255, 0, 0)};
  renderer->start(kDrivenRate);
  otherRenderer->start(kDrivenRate);
  // In the second round the first pet draws after the other one has, so anything one renderer
  // leaves behind for the other would show in the pixels.
  for (int round = 0; round < 2; ++round) {
    queue(1, first);
    otherTap->frames.push_back(petFrame(second));
    tick();
    otherRenderer->displayTick();
    settle();
    expectPetPicture(shown(), first);
    expectPetPicture(windowPixels(*other), second);
  }
  EXPECT_EQ(otherRenderer->presentedFrameCount(), 2u);

  // The first pet draws on when the other one goes.
  otherRenderer.reset();
  // The window goes after its renderer, which was made on it by reference.
  other.reset();
  queue(1, second);
  tick();
  expectPetPicture(shown(), second);
  EXPECT_EQ(renderer->presentedFrameCount(), 3u);
}

TEST_F(DesktopRenderer, PausedWindowChangesRedrawTheCachedFrameAsAStill) {
  const PetPicture picture;
  queue(1, picture);
  renderer->start(kDrivenRate);
  tick();
  renderer->pause();
  // Another picture in the cache shows that the still really was drawn.
  const PetPicture still{64, QColor(0, 0, 255), QColor(255, 0, 0)};
  cache->frame->buffer = petFrame(still);
  window.setCanvasFrame(QRectF(0, 0, 64, 64));
  // No tick here: the change of the canvas frame has to bring the still on screen with the event
  // loop alone.
  settle();
  expectPetPicture(shown(), still);
  EXPECT_EQ(renderer->presentedFrameCount(), 1u);
  EXPECT_EQ(firstFrames.size(), 1u);
}

TEST_F(DesktopRenderer, AWindowNotOnScreenPresentsNothing) {
  platform::gl::RenderWindow hidden;
  hidden.resize(64, 64);
  renderer.reset();
  make(hidden);
  queue();
  renderer->start(kDrivenRate);
  tick();
  // The frame is still taken and cached; only the presenting, and with it the count and the
  // report, does not happen.
  EXPECT_EQ(tap->copies, 1);
  EXPECT_TRUE(cache->frame);
  EXPECT_EQ(renderer->presentedFrameCount(), 0u);
  EXPECT_TRUE(firstFrames.empty());
  // `hidden` is a local and would go before the fixture's renderer, which refers to it.
  renderer.reset();
}

TEST(DesktopRendererConstruction, FailsWithClearErrors) {
  platform::gl::RenderWindow window;
  RunMetrics metrics;
  auto cache = std::make_shared<LastFrameCache>();
  QTemporaryDir empty;
  try {
    GlPetRenderer renderer(
        window, metrics, cache, app_base::MediaExperiment::transparent, false,
        platform::resources::ResourceFolder::withResources(empty.path().toStdString()));
    FAIL() << "made without a shader";
  } catch (const app_base::DesktopError& error) {
    EXPECT_EQ(error.message(), "OpenGL context or shader unavailable");
  }

  // The temporary stream closes at the end of this statement, so the file is complete before the
  // constructor reads it.
  std::ofstream(empty.filePath("PackedAlpha.glsl").toStdString())
      << "#version 330 core\nvoid packedVertex() { undefinedThing(); }\n";
  try {
    GlPetRenderer renderer(
        window, metrics, cache, app_base::MediaExperiment::transparent, false,
        platform::resources::ResourceFolder::withResources(empty.path().toStdString()));
    FAIL() << "made with a broken shader";
  } catch (const platform::gl::ShaderError& error) {
    // The undeclared name must appear in the message, which shows that the compiler's own log
    // reaches the caller.
    EXPECT_NE(std::string(error.what()).find("undefinedThing"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace presentation
