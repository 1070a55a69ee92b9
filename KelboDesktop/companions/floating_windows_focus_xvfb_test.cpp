// The user's window keeps the keyboard focus and stays the active window
// while the program's floating windows come and go under a real window
// manager (openbox, and i3, which focuses whatever it maps unless told
// not to): three pets mapping as they start, one hidden and shown again
// (Resume, Show All Pets), one closed and made again, the dock tile, and
// the size panel beside a pet. The user's window is another program's:
// xev, which prints each key that reaches it. Each of the program's
// windows is mapped with _NET_WM_USER_TIME 0, the window manager's "do not
// focus it", and refuses the input focus.
#include <gtest/gtest.h>

#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "companions/companion_size_panel.h"
#include "companions/companion_size_panel_test_support.h"
#include "presentation/dock_tile.h"
#include "presentation/pet_window.h"
#include "presentation/transient_panel.h"
#include "presentation/window_test_support.h"
#include "testing/window_manager.h"

namespace companions {
namespace {

namespace wm = testing_support::x11;
using presentation::testing::xdotool;
using testing_support::runUntil;
using Kind = testing_support::WindowManager::Kind;

// xev's window: its keys are read back from what it prints.
class UserWindow {
 public:
  UserWindow() {
    const QString xev = QStandardPaths::findExecutable("xev");
    if (xev.isEmpty()) return;
    process_.start(xev, {"-event", "keyboard", "-name", "user", "-geometry", "360x240+40+40"});
    runUntil([&] { return id() != 0 || process_.state() == QProcess::NotRunning; });
  }
  ~UserWindow() {
    process_.terminate();
    process_.waitForFinished();
  }

  // The top-level window; 0 until xev has made it.
  uint32_t id() {
    read();
    const QRegularExpression outer("Outer window is 0x([0-9a-f]+)");
    return outer.match(printed_).captured(1).toUInt(nullptr, 16);
  }
  // The keys that reached it, pressed, in order, by keysym name.
  QStringList keys() {
    read();
    QStringList keys;
    const QRegularExpression press("KeyPress event.*\\n.*\\n.*keysym 0x[0-9a-f]+, (\\w+)\\)");
    for (auto match = press.globalMatch(printed_); match.hasNext();) {
      keys << match.next().captured(1);
    }
    return keys;
  }

 private:
  void read() { printed_ += QString::fromUtf8(process_.readAllStandardOutput()); }

  QProcess process_;
  QString printed_;
};

// The _NET_WM_USER_TIME a window manager reads for `window`: on the window
// its _NET_WM_USER_TIME_WINDOW names, where it has one; none is -1.
int64_t userTime(uint32_t window) {
  const std::vector<uint32_t> timeWindow = wm::values(window, "_NET_WM_USER_TIME_WINDOW");
  const std::vector<uint32_t> time =
      wm::values(timeWindow.empty() ? window : timeWindow[0], "_NET_WM_USER_TIME");
  return time.empty() ? -1 : time[0];
}

QIcon tileIcon() {
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::yellow);
  return QIcon(pixmap);
}

class FloatingWindowsLeaveTheFocus : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (!windowManager_.running()) GTEST_SKIP() << windowManager_.failure();
    if (user_.id() == 0) GTEST_SKIP() << "xev is not installed";
    ASSERT_TRUE(runUntil([&] {
      return wm::managed(user_.id()) && wm::inputFocus() == user_.id() &&
             wm::activeWindow() == user_.id();
    })) << "the user's window was not focused: the focus is on "
        << wm::inputFocus() << ", the active window " << wm::activeWindow();
  }

  uint32_t idOf(QWindow& window) { return static_cast<uint32_t>(window.winId()); }

  void startPet() {
    views_.push_back(std::make_unique<presentation::PetView>());
    pets_.push_back(presentation::PetWindow::make(*views_.back()));
    // Apart, as pets stand.
    pets_.back().setOrigin({20.0 + 320.0 * static_cast<double>(pets_.size()), 300});
    pets_.back().orderFrontRegardless();
  }

  // Shown by the window manager, mapped with the user time that keeps it
  // from being focused, and refusing the input focus (ICCCM's WM_HINTS:
  // the input flag set, the input field false).
  void expectMappedUnfocusable(QWindow& window, const std::string& step) {
    const uint32_t id = idOf(window);
    ASSERT_TRUE(runUntil([&] { return wm::managed(id) && wm::viewable(id); }))
        << step << ": never shown";
    EXPECT_EQ(userTime(id), 0) << step;
    const std::vector<uint32_t> hints = wm::values(id, "WM_HINTS");
    EXPECT_TRUE(hints.size() >= 2 && (hints[0] & 1) != 0 && hints[1] == 0)
        << step << ": takes the input focus";
  }

  testing_support::WindowManager windowManager_{GetParam()};
  UserWindow user_;
  std::vector<std::unique_ptr<presentation::PetView>> views_;
  std::vector<presentation::PetPanel> pets_;
  presentation::DockTile tile_{tileIcon()};
  std::unique_ptr<design::AppLocalization> english_ = testing::shippedStrings("en");
  testing::SizePanelOwner sizePanel_{*english_};
};

TEST_P(FloatingWindowsLeaveTheFocus, TheUsersWindowKeepsItAndItsKeys) {
  struct Step {
    const char* name;
    std::function<std::vector<QWindow*>()> act;
  };
  const Step steps[] = {
      {"three pets start",
       [&] {
         for (int pet = 0; pet < 3; ++pet) startPet();
         return std::vector<QWindow*>{views_[0].get(), views_[1].get(), views_[2].get()};
       }},
      {"a pet hidden and shown again",
       [&] {
         const uint32_t id = idOf(*views_[1]);
         pets_[1].orderOut();
         EXPECT_TRUE(runUntil([&] { return !wm::managed(id) && !wm::viewable(id); }));
         pets_[1].orderFrontRegardless();
         return std::vector<QWindow*>{views_[1].get()};
       }},
      {"a pet closed and shown again",
       [&] {
         pets_[2].close();
         pets_[2].orderFrontRegardless();
         return std::vector<QWindow*>{views_[2].get()};
       }},
      {"the dock tile",
       [&] {
         tile_.show();
         return std::vector<QWindow*>{tile_.windowHandle()};
       }},
      {"the size panel beside a pet",
       [&] {
         sizePanel_.panel->show(pets_[0].frame(), nullptr, views_[0].get());
         return std::vector<QWindow*>{&sizePanel_.panel->presenter().window().window()};
       }},
  };
  // A letter typed after each step reaches the user's window.
  QStringList typed;
  for (const Step& step : steps) {
    for (QWindow* shown : step.act()) expectMappedUnfocusable(*shown, step.name);
    presentation::testing::settleInput();
    EXPECT_EQ(wm::inputFocus(), user_.id()) << step.name << ": the input focus moved";
    EXPECT_EQ(wm::activeWindow(), user_.id()) << step.name << ": the active window changed";
    typed << QString(QLatin1Char(static_cast<char>('a' + typed.size())));
    xdotool({"type", typed.back()});
    EXPECT_TRUE(runUntil([&] { return user_.keys() == typed; }))
        << step.name << ": the user's window has " << user_.keys().join(' ').toStdString();
  }
  // The window manager draws the user's window focused beside them all.
  const wm::DesktopColour desktop("#3b6e8f");
  presentation::testing::settleInput();
  wm::saveScreen(QString(KELBO_SCREENSHOT_DIR) + "/floating-windows-focus-" +
                 (GetParam() == Kind::i3 ? "i3" : "openbox") + ".png");
}

INSTANTIATE_TEST_SUITE_P(UnderRealWindowManagers, FloatingWindowsLeaveTheFocus,
                         ::testing::Values(Kind::openbox, Kind::i3),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return info.param == Kind::openbox ? "openbox" : "i3";
                         });

}  // namespace
}  // namespace companions
