// A pet's window and the dock tile under a real window manager (openbox)
// and a taskbar (tint2): whatever the way they are hidden and shown again
// (the pet's menu, the tray's Hide All Pets and Show All Pets, the home
// page's Show on Desktop all come to PetPanel's orderOut and
// orderFrontRegardless, the tile's to hide and show), and after the window
// manager's close request, they stay above the others, on every desktop,
// out of the taskbar and pager, without focus, and click-through where set.
#include <gtest/gtest.h>

#include <QDir>
#include <QPixmap>
#include <QProcess>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "presentation/dock_tile.h"
#include "presentation/pet_window.h"
#include "presentation/window_test_support.h"
#include "testing/window_manager.h"

namespace presentation {
namespace {

namespace wm = testing_support::x11;
using testing::OtherWindow;
using testing_support::runUntil;

bool withdrawn(uint32_t id) {
  return wm::wmState(id) == wm::WmState::withdrawn && !wm::managed(id) && !wm::viewable(id);
}

QIcon tileIcon() {
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::yellow);
  return QIcon(pixmap);
}

// One of the two kinds of window, as the program shows and hides it.
struct Floating {
  const char* name;
  std::function<QWindow&()> window;
  std::function<void()> show;
  std::function<void()> hide;
};

class PetPanelUnderWindowManager : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!openbox_.running()) GTEST_SKIP() << openbox_.failure();
    if (!taskbar_.running()) GTEST_SKIP() << taskbar_.failure();
    view_ = std::make_unique<PetView>();
    view_->onClick = [this] { ++petClicks_; };
    pet_.emplace(PetWindow::make(*view_));
    pet_->orderFrontRegardless();
  }

  uint32_t idOf(QWindow& window) { return static_cast<uint32_t>(window.winId()); }

  // Shown and taken on whole by the window manager, and still there on the
  // second desktop.
  void expectFloating(QWindow& window, const std::string& when) {
    const uint32_t id = idOf(window);
    EXPECT_TRUE(runUntil([&] { return wm::missingFloatingStates(id).empty(); }))
        << when << ": lacks " << wm::missingFloatingStates(id);
    wm::switchDesktop(1);
    EXPECT_TRUE(runUntil([&] { return wm::currentDesktop() == 1 && wm::viewable(id); }))
        << when << ": gone from the second desktop";
    wm::switchDesktop(0);
    EXPECT_TRUE(runUntil([&] { return wm::currentDesktop() == 0 && wm::viewable(id); }));
  }

  // A window manager's close request has reached the program once its
  // request to close another window, made after it, has.
  void requestCloseAndWait(QWindow& window) {
    OtherWindow witness({40, 40, 200, 120});
    bool closed = false;
    struct CloseWatch : QObject {
      bool* closed;
      bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Close) *closed = true;
        return false;
      }
    } watch;
    watch.closed = &closed;
    witness.show();
    witness.windowHandle()->installEventFilter(&watch);
    ASSERT_TRUE(runUntil([&] { return wm::managed(idOf(*witness.windowHandle())); }));
    wm::requestClose(idOf(window));
    wm::requestClose(idOf(*witness.windowHandle()));
    ASSERT_TRUE(runUntil([&] { return closed; }));
  }

  testing_support::WindowManager openbox_;
  testing_support::Panel taskbar_;
  std::unique_ptr<PetView> view_;
  std::optional<PetPanel> pet_;
  DockTile tile_{tileIcon()};
  int petClicks_ = 0;
};

TEST_F(PetPanelUnderWindowManager, KeepEveryStateThroughHideShowAndCloseRequests) {
  const Floating kinds[] = {
      {"pet window", [this]() -> QWindow& { return *view_; },
       [this] { pet_->orderFrontRegardless(); }, [this] { pet_->orderOut(); }},
      {"dock tile", [this]() -> QWindow& { return *tile_.windowHandle(); },
       [this] { tile_.show(); }, [this] { tile_.hide(); }},
  };
  tile_.show();
  for (const Floating& kind : kinds) {
    QWindow& window = kind.window();
    const uint32_t id = idOf(window);
    expectFloating(window, std::string(kind.name) + " first shown");

    kind.hide();
    EXPECT_TRUE(runUntil([&] { return withdrawn(id); })) << kind.name << " hidden";
    kind.show();
    expectFloating(window, std::string(kind.name) + " shown again");

    requestCloseAndWait(window);
    EXPECT_TRUE(window.isVisible()) << kind.name << " closed by the window manager";
    expectFloating(window, std::string(kind.name) + " asked to close");
    EXPECT_EQ(idOf(window), id) << kind.name << " made again";
  }
  // The taskbar lists the other window alone; on a coloured desktop the
  // pet (drawing nothing) shows black without a compositing manager.
  const wm::DesktopColour desktop("#3b6e8f");
  OtherWindow other({100, 100, 360, 240});
  other.show();
  ASSERT_TRUE(runUntil([&] { return wm::managed(idOf(*other.windowHandle())); }));
  testing::settleInput();
  wm::saveScreen(QDir::currentPath() + "/pet-panel-openbox-tint2-after-hide-show.png");
}

TEST_F(PetPanelUnderWindowManager, AClickThroughPetLetsClicksThroughAfterItIsShownAgain) {
  OtherWindow below({200, 150, 360, 240});
  below.show();
  const uint32_t belowId = idOf(*below.windowHandle());
  ASSERT_TRUE(runUntil([&] { return wm::managed(belowId) && wm::viewable(belowId); }));
  // The pet over the middle of the other window.
  view_->setPosition(below.mapToGlobal(below.rect().center()) -
                     QPoint(view_->width() / 2, view_->height() / 2));
  pet_->setIgnoresMouseEvents(true);
  pet_->orderOut();
  ASSERT_TRUE(runUntil([&] { return withdrawn(idOf(*view_)); }));
  pet_->orderFrontRegardless();
  expectFloating(*view_, "click-through pet shown again");
  // The window manager may still be placing either window when both are
  // viewable.
  ASSERT_TRUE(
      runUntil([&] { return wm::frameGeometry(belowId).contains(view_->geometry().center()); }));

  const QPoint centre = view_->geometry().center();
  testing::xdotool(
      {"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "1"});
  EXPECT_TRUE(runUntil([&] { return below.presses == 1; })) << "the click went through the pet";
  EXPECT_EQ(petClicks_, 0);
}

}  // namespace
}  // namespace presentation
