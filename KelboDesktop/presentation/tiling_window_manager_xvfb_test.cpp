// Pets and the dock tile under i3 with its bar at the screen's foot: i3
// publishes no work area, and i3bar reserves the foot through its strut.
// Wherever a pet is placed or dragged, and wherever the tile stands, their
// windows stay above the bar and inside the screen; the tile follows the
// bar as it goes and comes back.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/x11/work_area.h"
#include "presentation/dock_tile.h"
#include "presentation/pet_window.h"
#include "presentation/window_position.h"
#include "presentation/window_test_support.h"
#include "testing/window_manager.h"

namespace presentation {
namespace {

namespace wm = testing_support::x11;
using testing_support::runUntil;

std::string text(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
         "x" + std::to_string(r.height());
}

class UnderI3WithItsBar : public ::testing::Test {
 protected:
  // One i3 for all: i3 starts its bar in a session of its own, which a
  // loaded machine can leave waiting for seconds.
  static void SetUpTestSuite() {
    i3_ = std::make_unique<testing_support::WindowManager>(
        testing_support::WindowManager::Kind::i3WithBar);
  }
  static void TearDownTestSuite() { i3_.reset(); }

  void SetUp() override {
    if (!i3_->running()) GTEST_SKIP() << i3_->failure();
    const std::vector<uint32_t> bars = wm::viewableWindowsWith("_NET_WM_STRUT_PARTIAL");
    ASSERT_EQ(bars.size(), 1u);
    bar_ = wm::frameGeometry(bars[0]);
    screen_ = QGuiApplication::primaryScreen()->geometry();
    // The program has seen the bar.
    ASSERT_TRUE(runUntil([&] {
      return platform::x11::workArea(*QGuiApplication::primaryScreen()).bottom() < bar_.top();
    }));
  }

  // The window stands, as the server holds it, where the program put it:
  // above the bar and inside the screen.
  void expectClearOfTheBar(QWindow& window, const std::string& what) {
    const auto id = static_cast<uint32_t>(window.winId());
    EXPECT_TRUE(runUntil([&] {
      const QRect placed = window.geometry();
      return wm::viewable(id) && wm::frameGeometry(id) == placed && placed.bottom() < bar_.top();
    })) << what
        << " at " << text(wm::frameGeometry(id)) << ", placed at " << text(window.geometry());
    const QRect frame = wm::frameGeometry(id);
    EXPECT_LT(frame.bottom(), bar_.top()) << what << " at " << text(frame);
    EXPECT_TRUE(screen_.contains(frame)) << what << " at " << text(frame);
  }

  static inline std::unique_ptr<testing_support::WindowManager> i3_;
  QRect bar_;
  QRect screen_;
};

TEST_F(UnderI3WithItsBar, APetStaysAboveTheBarWhereverItIsPlaced) {
  PetView view;
  std::optional<PetPanel> pet(PetWindow::make(view));
  pet->orderFrontRegardless();
  struct Case {
    const char* name;
    std::function<void()> place;
  };
  const Case cases[] = {
      {"first placed", [] {}},
      {"in a new pet's slot", [&] { WindowPosition::placeNew(*pet, {}); }},
      {"restored at the foot",
       [&] {
         WindowPosition::restore(pet_settings::WindowPlacement{"main", 0.5, 0}, *pet, {});
       }},
      {"dragged below the foot",
       [&] {
         pet->setOrigin({pet->frame().x, -400});
         WindowPosition::clamp(*pet);
       }},
  };
  for (const Case& c : cases) {
    c.place();
    expectClearOfTheBar(view, c.name);
  }
  const wm::DesktopColour desktop("#3b6e8f");
  testing::settleInput();
  wm::saveScreen(QDir::currentPath() + "/pet-above-i3bar.png");
}

TEST_F(UnderI3WithItsBar, TheDockTileStandsAboveTheBarAndFollowsIt) {
  QPixmap yellow(64, 64);
  yellow.fill(Qt::yellow);
  DockTile tile{QIcon(yellow)};
  tile.show();
  expectClearOfTheBar(*tile.windowHandle(), "the tile");
  EXPECT_EQ(tile.geometry().bottom(), bar_.top() - 1) << "on the bar";
  const wm::DesktopColour desktop("#3b6e8f");
  testing::settleInput();
  wm::saveScreen(QDir::currentPath() + "/dock-tile-above-i3bar.png");

  const auto tellBar = [](const char* mode) {
    EXPECT_EQ(QProcess::execute("i3-msg", {"-q", "bar", "mode", mode}), 0) << mode;
  };
  tellBar("invisible");
  EXPECT_TRUE(runUntil([&] { return tile.geometry().bottom() == screen_.bottom(); }))
      << "the bar gone: " << text(tile.geometry());
  tellBar("dock");
  EXPECT_TRUE(runUntil([&] { return tile.geometry().bottom() == bar_.top() - 1; }))
      << "the bar back: " << text(tile.geometry());
  expectClearOfTheBar(*tile.windowHandle(), "the tile with the bar back");
}

}  // namespace
}  // namespace presentation
