// A pet on the desktop as the user sees it: a real engine runtime on the
// offline seed plays its sample clips through the playback and the desktop
// renderer into a pet window placed over a coloured window, with the size
// panel open beside it; the root window's pixels are read back through the
// server.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <memory>

#include "presentation/playing_pet_test_support.h"
#include "presentation/render_test_support.h"
#include "presentation/transient_panel.h"

namespace presentation {
namespace {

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
  QWidget backdrop;
  backdrop.setGeometry(600, 200, 680, 520);
  backdrop.setAutoFillBackground(true);
  backdrop.setPalette(QPalette(kBackdrop));
  backdrop.show();
  ASSERT_TRUE(testing::waitShown(*backdrop.windowHandle()));

  testing::PlayingPet playing;
  ASSERT_TRUE(playing.play());
  PetView& view = playing.view;
  PetPanel& window = playing.window;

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
  // The pet's own colours fill part of its window; without a compositor the
  // window is cut to them and the rest shows what lies below.
  EXPECT_GT(share(root, pet, [](QColor c) { return !near(c, kBackdrop) && c.value() > 40; }), 0.05);
  // The crop holds the whole pet with a margin: the window's edges are
  // transparent all round.
  const auto transparent = [](QColor c) { return near(c, kBackdrop); };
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
}

}  // namespace
}  // namespace presentation
