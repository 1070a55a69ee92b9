// A playing pet under i3 with its bar at the screen's foot: i3 publishes
// no work area, and i3bar reserves the foot through its strut. Put back at
// the foot, the pet stands on the bar, its paws in sight. The screenshot
// is left in the build folder.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include <string>

#include "platform/x11/work_area.h"
#include "presentation/playing_pet_test_support.h"
#include "presentation/window_position.h"
#include "testing/window_manager.h"

namespace presentation {
namespace {

namespace wm = testing_support::x11;
using testing_support::runUntil;

const QColor kI3Desktop{0x3b, 0x6e, 0x8f};

// The lowest row of `area` in `screen` with a pixel that is not the
// desktop's; -1 for none.
int lowestDrawnRow(const QImage& screen, const QRect& area) {
  for (int y = area.bottom(); y >= area.top(); --y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (screen.pixelColor(x, y) != kI3Desktop) return y;
    }
  }
  return -1;
}

TEST(PetUnderI3, PutBackAtTheFootStandsOnTheBar) {
  testing_support::WindowManager i3(testing_support::WindowManager::Kind::i3WithBar);
  if (!i3.running()) GTEST_SKIP() << i3.failure();
  const std::vector<uint32_t> bars = wm::viewableWindowsWith("_NET_WM_STRUT_PARTIAL");
  ASSERT_EQ(bars.size(), 1u);
  const QRect bar = wm::frameGeometry(bars[0]);
  QScreen& screen = *QGuiApplication::primaryScreen();
  ASSERT_TRUE(runUntil([&] { return platform::x11::workArea(screen).bottom() < bar.top(); }));
  const wm::DesktopColour desktop(kI3Desktop.name());

  testing::PlayingPet pet;
  ASSERT_TRUE(pet.play());
  WindowPosition::restore(pet_settings::WindowPlacement{"main", 0.5, 0}, pet.window, {});
  const auto id = static_cast<uint32_t>(pet.view.winId());
  ASSERT_TRUE(runUntil([&] { return wm::frameGeometry(id) == pet.view.geometry(); }))
      << "the pet stands where it was put";
  const QRect frame = pet.view.geometry();
  EXPECT_EQ(frame.bottom(), bar.top() - 1) << "on the bar";

  pet.playback->setPaused(true);
  testing::settleInput();
  const QString path = QString(KELBO_SCREENSHOT_DIR) + "/pet-on-i3bar.png";
  ASSERT_TRUE(wm::saveScreen(path));
  const QImage shot(path);
  const int paws = lowestDrawnRow(shot, frame);
  EXPECT_GT(paws, frame.center().y()) << "no pet drawn in its lower half";
  EXPECT_LT(paws, bar.top()) << "paws behind the bar";
  RecordProperty("pawsBottom", paws);
  RecordProperty("barTop", bar.top());
}

}  // namespace
}  // namespace presentation
