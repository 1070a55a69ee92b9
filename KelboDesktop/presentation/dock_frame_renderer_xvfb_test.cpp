/*
 * Runs the dock renderer against a real, exposed tile while the test controls time: driven ticks
 * replace the timer, a queue supplies the frames, and held fences decide when the GPU counts as
 * finished. Results are read from the renderer's image and counters, the recorded first-frame
 * reports and the window's pixels. Separate tests cover construction without a shader and the tile
 * window itself.
 */
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app-base/desktop_error.h"
#include "presentation/dock_frame_renderer.h"
#include "presentation/dock_tile.h"
#include "presentation/render_test_support.h"
#include "presentation/window_test_support.h"

namespace presentation {
namespace {

using testing_support::runUntil;
using testing_support::settle;
using namespace presentation::testing;

// The plain yellow makes the icon easy to recognise in the window's pixels.
QIcon appIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::yellow);
  return QIcon(pixmap);
}

// The renderer is declared after the tile, cache and fences, so it is destroyed before them; its
// destructor still uses the tile. The members are public because the edge cases reach them through
// a reference.
class DockRenderer : public ::testing::Test {
 public:
  void SetUp() override {
    tile.show();
    // The renderer counts a frame only if the tile really paints, so the window must be exposed
    // first.
    ASSERT_TRUE(runUntil([&] { return tile.windowHandle()->isExposed(); }));
    make();
  }

  // Also called between edge cases. The fences are attached again each time because the poller
  // belongs to the renderer.
  void make() {
    renderer =
        std::make_unique<DockFrameRenderer>(tile, metrics, cache, false, resources(), tap, kDriven);
    fences.attach(renderer->fences());
    renderer->setSource([this] { return source; });
    renderer->setFirstFrame([this](uint64_t sequence, const std::string& reason) {
      firstFrames.emplace_back(sequence, reason);
    });
  }
  void queue(int count = 1, const PetPicture& picture = {}) {
    for (int i = 0; i < count; ++i) tap->frames.push_back(petFrame(picture));
  }
  // One timer firing and, unless the test holds the GPU, its completion.
  void tick() {
    // With fences.hold set, the poll leaves the frame in flight; otherwise it runs the completion,
    // and with it the read-back.
    renderer->tick();
    renderer->fences().poll();
    settle();
  }

  DockTile tile{appIcon()};
  RunMetrics metrics;
  std::shared_ptr<LastFrameCache> cache = std::make_shared<LastFrameCache>();
  std::shared_ptr<QueuedTap> tap = std::make_shared<QueuedTap>();
  HeldFences fences;
  std::shared_ptr<ClipFrameSource> source = petSource(1);
  std::unique_ptr<DockFrameRenderer> renderer;
  std::vector<std::pair<uint64_t, std::string>> firstFrames;
};

TEST_F(DockRenderer, ReadsThePetBackPremultipliedAndRightWayUp) {
  const PetPicture picture;
  queue(1, picture);
  renderer->start(kDrivenRate);
  tick();

  const QImage image = renderer->image();
  ASSERT_EQ(image.size(), QSize(128, 128));
  EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
  // 128 * 128 * 4 = 65,536 bytes, so the rows carry no padding.
  EXPECT_EQ(image.sizeInBytes(), DockFrameRenderer::kFrameBytes);
  expectPetPicture(image, picture);
  EXPECT_EQ(renderer->presentedFrameCount(), 1u);
  EXPECT_EQ(firstFrames, (std::vector<std::pair<uint64_t, std::string>>{{1, "dockTileDrawn"}}));
  // And the tile on screen shows it.
  const QImage onScreen = windowPixels(*tile.windowHandle());
  // Row 32 is a quarter of the way down, where the top colour belongs; an upside-down read-back
  // would put it in the lower half.
  EXPECT_TRUE(colourNear(onScreen.pixel(64, 32), picture.top));
  // Zero means fully transparent, so the area near the bottom edge must not turn into opaque
  // black.
  EXPECT_EQ(onScreen.pixel(64, 120), 0u);
}

TEST_F(DockRenderer, EdgeCases) {
  struct Case {
    const char* name;
    std::function<void(DockRenderer&)> check;
  };
  const std::vector<Case> cases = {
      {"start installs a timer of 1/fps; a second start changes nothing",
       [](DockRenderer& t) {
         // 1000 / 24 is 41.67, rounded to 42 ms. Had the second start taken effect, 10 fps would
         // give 100 ms.
         t.renderer->start(24);
         EXPECT_EQ(t.renderer->timerInterval(), 42);
         t.renderer->start(10);
         EXPECT_EQ(t.renderer->timerInterval(), 42);
       }},
      {"hidden, the tile gets back the view it had before",
       [](DockRenderer& t) {
         QWidget before;
         t.tile.setContentView(&before);
         t.renderer->start(kDrivenRate);
         EXPECT_NE(t.tile.contentView(), &before);
         t.renderer->setVisible(false);
         EXPECT_EQ(t.tile.contentView(), &before);
         EXPECT_FALSE(t.renderer->timerInterval());
         // The widget lives on this lambda's stack, so it is taken out of the tile before it is
         // destroyed.
         t.tile.setContentView(nullptr);
       }},
      {"a view installed by someone else meanwhile stays",
       [](DockRenderer& t) {
         QWidget other;
         t.renderer->start(kDrivenRate);
         // The renderer gives back the earlier view only while its own is installed, so hiding it
         // must not touch this one.
         t.tile.setContentView(&other);
         t.renderer->setVisible(false);
         EXPECT_EQ(t.tile.contentView(), &other);
         t.tile.setContentView(nullptr);
       }},
      {"a completion after pause is not shown but frees the renderer",
       [](DockRenderer& t) {
         t.fences.hold = true;
         t.queue();
         t.renderer->start(kDrivenRate);
         t.tick();
         EXPECT_TRUE(t.renderer->inFlight());
         // pause() raises the epoch, so the later completion is stale: it clears inFlight_ but
         // skips the read-back, leaving the image null.
         t.renderer->pause();
         t.fences.hold = false;
         t.renderer->fences().poll();
         EXPECT_FALSE(t.renderer->inFlight());
         EXPECT_TRUE(t.renderer->image().isNull());
         EXPECT_EQ(t.renderer->presentedFrameCount(), 0u);
       }},
      {"a still asked for while a frame is in flight is drawn once after it",
       [](DockRenderer& t) {
         t.fences.hold = true;
         t.queue();
         t.renderer->start(kDrivenRate);
         t.tick();
         t.renderer->pause();
         const PetPicture still{64, QColor(0, 0, 255), QColor(255, 0, 0)};
         // The cached picture is swapped while the first frame is in flight, so the colours seen
         // at the end prove that the still was read from the cache when it was drawn.
         t.cache->frame->buffer = petFrame(still);
         t.renderer->redrawStillFrame();
         t.renderer->redrawStillFrame();
         // The one pending fence is the first frame's; both requests only set a flag.
         EXPECT_EQ(t.renderer->fences().pending(), 1u);
         t.fences.hold = false;
         // The paused frame's completion is dropped as stale, then completed() starts the still,
         // whose fence is finished within the same poll.
         t.renderer->fences().poll();
         EXPECT_EQ(t.renderer->fences().pending(), 0u) << "the still ran at the completion";
         expectPetPicture(t.renderer->image(), still);
         EXPECT_EQ(t.renderer->presentedFrameCount(), 0u);
         EXPECT_TRUE(t.firstFrames.empty());
       }},
      {"each start reports the first frame again; stills never count",
       [](DockRenderer& t) {
         // Both frames come from one source with sequence 1, so the first run counts two frames
         // but reports only one first frame.
         t.queue(2);
         t.renderer->start(kDrivenRate);
         t.tick();
         t.tick();
         t.renderer->pause();
         t.renderer->redrawStillFrame();
         // The still needs its own completion here; left in flight, it would make the tick after
         // the restart return without drawing.
         t.renderer->fences().poll();
         t.queue();
         t.renderer->start(kDrivenRate);
         t.tick();
         // Two frames from the first run, none for the still and one after the restart. start()
         // clears the remembered sequence, so sequence 1 is reported a second time.
         EXPECT_EQ(t.renderer->presentedFrameCount(), 3u);
         EXPECT_EQ(t.firstFrames, (std::vector<std::pair<uint64_t, std::string>>{
                                      {1, "dockTileDrawn"}, {1, "dockTileDrawn"}}));
       }},
      {"a tile that did not draw counts nothing",
       [](DockRenderer& t) {
         // The read-back does not depend on the window, so the image is set, but a hidden tile
         // does not paint and the frame is neither counted nor reported.
         t.tile.hide();
         t.queue();
         t.renderer->start(kDrivenRate);
         t.tick();
         EXPECT_FALSE(t.renderer->image().isNull());
         EXPECT_EQ(t.renderer->presentedFrameCount(), 0u);
         EXPECT_TRUE(t.firstFrames.empty());
         t.tile.show();
         // Later cases need a tile that paints again.
         runUntil([&] { return t.tile.windowHandle()->isExposed(); });
       }},
      {"full-range frames are dropped",
       [](DockRenderer& t) {
         PetPicture picture;
         picture.fullRange = true;
         t.queue(1, picture);
         t.renderer->start(kDrivenRate);
         t.tick();
         // One copy shows that the frame was fetched and then rejected, before it could reach the
         // cache or the GPU.
         EXPECT_EQ(t.tap->copies, 1);
         EXPECT_FALSE(t.renderer->inFlight());
         EXPECT_FALSE(t.cache->frame);
       }},
      {"after stop nothing restarts and the cache is empty",
       [](DockRenderer& t) {
         t.queue();
         t.renderer->start(kDrivenRate);
         t.tick();
         t.renderer->stop();
         EXPECT_FALSE(t.cache->frame);
         // No view was installed before the start, so the tile goes back to none.
         EXPECT_EQ(t.tile.contentView(), nullptr);
         // Stopping is final: each of these three calls returns early, so no timer, view or draw
         // may appear.
         t.renderer->start(kDrivenRate);
         t.renderer->setVisible(true);
         t.renderer->redrawStillFrame();
         EXPECT_FALSE(t.renderer->timerInterval());
         EXPECT_EQ(t.tile.contentView(), nullptr);
         EXPECT_FALSE(t.renderer->inFlight());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(*this);
    // The old renderer goes first, so that it hands the tile back before the shared state is
    // cleared. A new one is needed because a stopped renderer cannot restart and its counters
    // never go back to zero.
    renderer.reset();
    cache->frame.reset();
    tap->frames.clear();
    tap->copies = 0;
    firstFrames.clear();
    fences.hold = false;
    make();
  }
}

TEST(DockRendererConstruction, WithoutTheShaderFailsNamingOpenGL) {
  DockTile tile{appIcon()};
  RunMetrics metrics;
  // An empty resource folder leaves the constructor without shader text, which it reports with the
  // same message as a missing context.
  QTemporaryDir empty;
  try {
    DockFrameRenderer renderer(
        tile, metrics, std::make_shared<LastFrameCache>(), false,
        platform::resources::ResourceFolder::withResources(empty.path().toStdString()));
    FAIL() << "made without a shader";
  } catch (const app_base::DesktopError& error) {
    EXPECT_EQ(error.message(), "Dock OpenGL context or shader unavailable");
  }
}

TEST(DockTileWindow, SitsAtTheBottomCentreOffTheTaskbarAndSignalsClicks) {
  DockTile tile(appIcon());
  EXPECT_TRUE(tile.windowTitle().isEmpty()) << "the tile takes the program's name, not a pet's";
  tile.show();
  ASSERT_TRUE(runUntil([&] { return tile.windowHandle()->isExposed(); }));
  // In a work area of 1920 x 1080 at the origin, the tile's corner would be at (1920 - 128) / 2 =
  // 896 and 1080 - 128 = 952.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(tile.geometry(),
            QRect(area.x() + (area.width() - 128) / 2, area.y() + area.height() - 128, 128, 128));
  EXPECT_TRUE(tile.windowFlags() & Qt::WindowDoesNotAcceptFocus);
  // Like a pet's window it stays off the taskbar and the pager, on every
  // desktop and above the other windows.
  EXPECT_EQ(missingPetStates(*tile.windowHandle()), "");
  // Without a content view it shows the icon.
  EXPECT_TRUE(colourNear(windowPixels(*tile.windowHandle()).pixel(64, 64), QColor(Qt::yellow)));

  int clicks = 0;
  QObject::connect(&tile, &DockTile::clicked, [&] { ++clicks; });
  // The events go straight to the widget, so the real pointer plays no part. The click is
  // signalled by a left-button release inside the tile, and the press must not add a second one.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&tile, &press);
  QCoreApplication::sendEvent(&tile, &release);
  EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace presentation
