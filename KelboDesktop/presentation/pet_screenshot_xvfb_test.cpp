// A pet on the desktop as the user sees it: a real engine runtime on the
// offline seed plays its sample clips through the playback and the desktop
// renderer into a pet window placed over a coloured window, with the size
// panel open beside it; the root window's pixels are read back through the
// server.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QWidget>

#include <chrono>
#include <memory>
#include <set>

#include "build_paths.h"
#include "engine-bridge/runtime_bridge.h"
#include "engine-bridge/runtime_close_test_support.h"
#include "platform/media/audio_output.h"
#include "presentation/gl_pet_renderer.h"
#include "presentation/pet_playback.h"
#include "presentation/pet_window.h"
#include "presentation/render_test_support.h"
#include "presentation/transient_panel.h"
#include "presentation/window_test_support.h"

namespace presentation {
namespace {

using engine_bridge::RuntimeBridge;
using engine_bridge::RuntimeMessage;
using testing_support::runUntil;

const QColor kBackdrop{0, 160, 0};
const QColor kPanel{230, 0, 200};

bool near(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
             std::abs(a.blue() - b.blue()) <
         24;
}

// The share of the pixels in `area` that `keep` accepts.
double share(const QImage& image, QRect area, const std::function<bool(QColor)>& keep) {
  int kept = 0;
  for (int y = area.top(); y < area.top() + area.height(); ++y) {
    for (int x = area.left(); x < area.left() + area.width(); ++x) {
      kept += keep(image.pixelColor(x, y)) ? 1 : 0;
    }
  }
  return static_cast<double>(kept) / (area.width() * area.height());
}

TEST(PetOnTheDesktop, PlaysOverAColouredWindowWithItsPanelAbove) {
  QTemporaryDir scratch;
  app_base::AppConfiguration configuration;
  configuration.bundleIdentifier = "app.kelbo.window-tests";
  const app_base::LaunchOptions options(configuration, {},
                                        std::filesystem::path(KELBO_RESOURCE_DIR),
                                        std::filesystem::path(scratch.path().toStdString()));

  QWidget backdrop;
  backdrop.setGeometry(600, 200, 680, 520);
  backdrop.setAutoFillBackground(true);
  backdrop.setPalette(QPalette(kBackdrop));
  backdrop.show();
  ASSERT_TRUE(testing::waitShown(*backdrop.windowHandle()));

  PetView view;
  PetPanel window = PetWindow::make(view);
  ASSERT_TRUE(testing::waitShown(view));
  auto metrics = std::make_shared<RunMetrics>();
  auto renderer = std::make_shared<GlPetRenderer>(
      view, *metrics, std::make_shared<LastFrameCache>(), app_base::MediaExperiment::transparent,
      false, platform::resources::ResourceFolder::withResources(KELBO_RESOURCE_DIR));

  std::shared_ptr<RuntimeBridge> bridge =
      RuntimeBridge::open(options, 1, "", nullptr, std::nullopt);
  std::shared_ptr<PetPlayback> playback;
  const std::set<std::string> handled = {"prepare", "append", "discard", "pause", "stop"};
  bridge->setOnMessage([&](const RuntimeMessage& m) {
    if (m.type == "loaded" && !playback) {
      // As the pet's controller does: the window takes the catalog's crop.
      window.setContentSize(view.configure(m.snapshot->clips, 300));
      playback = PetPlayback::create(bridge, renderer, metrics, nullptr, nullptr, nullptr,
                                     {std::make_shared<platform::media::CaptureAudioOutput>()});
      playback->setPaused(false);
    }
    if (playback && handled.contains(m.type)) playback->execute(m);
  });
  ASSERT_TRUE(
      runUntil([&] { return renderer->presentedFrameCount() >= 12; }, std::chrono::seconds(30)));

  TransientPanel panel(std::make_unique<QLabel>(), {284, 132});
  panel.content().setAutoFillBackground(true);
  panel.content().setPalette(QPalette(kPanel));
  panel.show(window.frame(), view.screen(), &view);
  ASSERT_TRUE(testing::waitShown(panel.window().window()));
  testing_support::settle();

  const QString file = QString(KELBO_SCREENSHOT_DIR) + "/pet-on-the-desktop.png";
  testing::runTool("import", {"-window", "root", file});
  const QImage root(file);
  ASSERT_FALSE(root.isNull());

  const QRect pet = view.geometry();
  const QRect panelArea = panel.window().window().geometry();
  EXPECT_LT(panelArea.bottom(), pet.top()) << "the panel opens above the pet";
  // The pet's own colours fill part of its window (the rest is transparent,
  // which without a compositor shows as black).
  EXPECT_GT(share(root, pet, [](QColor c) { return !near(c, kBackdrop) && c.value() > 40; }), 0.05);
  // The crop holds the whole pet with a margin: the window's edges are
  // transparent all round.
  const auto transparent = [](QColor c) { return c.value() < 8; };
  EXPECT_EQ(pet.topLeft(), QPoint(940, 380)) << "placed 40 points inside the bottom right";
  for (const QRect edge : {QRect(pet.left(), pet.top(), pet.width(), 3),
                           QRect(pet.left(), pet.bottom() - 2, pet.width(), 3),
                           QRect(pet.left(), pet.top(), 3, pet.height()),
                           QRect(pet.right() - 2, pet.top(), 3, pet.height())}) {
    EXPECT_EQ(share(root, edge, transparent), 1.0);
  }
  EXPECT_GT(share(root, panelArea, [](QColor c) { return near(c, kPanel); }), 0.95);
  // Beside them the coloured window is untouched.
  EXPECT_GT(share(root, QRect(610, 210, 100, 100), [](QColor c) { return near(c, kBackdrop); }),
            0.99);

  panel.close();
  playback->stop();
  EXPECT_TRUE(testing_support::stopAndAwaitClose(*bridge));
}

}  // namespace
}  // namespace presentation
