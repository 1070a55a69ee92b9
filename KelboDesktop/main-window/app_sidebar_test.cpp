/*
 * Drives a real AppSidebar in a shown, active window and checks both the route in ShellState and
 * the item holding focus after clicks, arrow keys and direct route changes. The fixture installs
 * the strings on the window before showing it, because the sidebar reads them in its show event.
 * The tests then act on the state, the items or the language and read the result back at once.
 */
#include "main-window/app_sidebar.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include "build_paths.h"
#include "design/app_localization.h"
#include "design/controls/navigation_item.h"
#include "design/ui_environment.h"
#include "main-window/shell_state.h"

namespace main_window {
namespace {

std::unique_ptr<design::AppLocalization> shippedStrings(std::string language) {
  return std::make_unique<design::AppLocalization>(
      nullptr, std::filesystem::path(KELBO_RESOURCES),
      [language] { return std::vector<std::string>{language}; });
}

account::LocalAccount ada() {
  account::LocalAccount account;
  account.id = "42";
  account.displayName = "Ada";
  return account;
}

class AppSidebarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    design::UiEnvironment::install(window_, {.strings = strings_.get()});
    sidebar_ = new AppSidebar(state_, ada(), nullptr, &window_);
    auto* layout = new QVBoxLayout(&window_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sidebar_);
    window_.resize(200, 560);
    window_.show();
    window_.activateWindow();
    // Widgets hold keyboard focus only in an active window, and the focus checks and `press`
    // depend on it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  }

  // The key goes to whichever widget has focus now, so each press continues from where the last
  // one left off.
  void press(int key) { QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key)); }

  // Members are destroyed in reverse order, so the strings and the state outlive the window and
  // the sidebar inside it, which refers to both.
  std::unique_ptr<design::AppLocalization> strings_ = shippedStrings("en");
  ShellState state_;
  QWidget window_;
  AppSidebar* sidebar_ = nullptr;
};

TEST_F(AppSidebarTest, ItemsCarryTheirIdentifiersAndTitles) {
  for (AppRoute route : kAllRoutes) {
    const QString name = "navigation." + QString::fromUtf8(rawValue(route).data());
    EXPECT_EQ(window_.findChild<QAbstractButton*>(name), sidebar_->item(route))
        << name.toStdString();
  }
  EXPECT_EQ(sidebar_->item(AppRoute::works)->text(), strings_->text(design::CopyKey::works));
}

TEST_F(AppSidebarTest, AClickSelectsAndFocusesItsItem) {
  QTest::mouseClick(sidebar_->item(AppRoute::settings), Qt::LeftButton);
  EXPECT_EQ(state_.route(), AppRoute::settings);
  EXPECT_EQ(sidebar_->focusedRoute(), AppRoute::settings);
  QTest::mouseClick(sidebar_->item(AppRoute::account), Qt::LeftButton);
  EXPECT_EQ(state_.route(), AppRoute::account);
}

TEST_F(AppSidebarTest, ArrowsWalkAllFourRoutesClampedAtTheEnds) {
  struct Step {
    int key;
    AppRoute expected;
  };
  // Focus alone does not set the route; the first arrow key does.
  sidebar_->item(AppRoute::companion)->setFocus();
  const Step steps[] = {
      {Qt::Key_Up, AppRoute::companion},  // clamped, no wrap-around
      {Qt::Key_Down, AppRoute::works},    {Qt::Key_Down, AppRoute::settings},
      {Qt::Key_Down, AppRoute::account},  // past the update entry
      {Qt::Key_Down, AppRoute::account},  {Qt::Key_Left, AppRoute::account},
      {Qt::Key_Right, AppRoute::account}, {Qt::Key_Up, AppRoute::settings},
  };
  for (const Step& step : steps) {
    press(step.key);
    EXPECT_EQ(state_.route(), step.expected) << step.key;
    EXPECT_EQ(sidebar_->focusedRoute(), step.expected) << step.key;
  }
}

TEST_F(AppSidebarTest, ARouteSetElsewhereMovesFocusOnlyWhenAnItemHadIt) {
  QWidget outside(&window_);
  outside.setFocusPolicy(Qt::StrongFocus);
  outside.setFocus();
  state_.setRoute(AppRoute::settings);
  EXPECT_EQ(sidebar_->focusedRoute(), std::nullopt);
  EXPECT_TRUE(
      static_cast<design::KelboNavigationItem*>(sidebar_->item(AppRoute::settings))->isSelected());

  // Only focus moves to works here while the route stays at settings, so the next call shows focus
  // following the route to a third item.
  sidebar_->item(AppRoute::works)->setFocus();
  state_.setRoute(AppRoute::companion);
  EXPECT_EQ(sidebar_->focusedRoute(), AppRoute::companion);
}

TEST_F(AppSidebarTest, ArrowsDoNothingWithoutAFocusedItem) {
  QWidget outside(&window_);
  outside.setFocusPolicy(Qt::StrongFocus);
  outside.setFocus();
  // The event filter sits on the items alone, so a key sent to another widget never reaches move.
  QTest::keyClick(&outside, Qt::Key_Down);
  EXPECT_EQ(state_.route(), AppRoute::companion);
}

TEST_F(AppSidebarTest, TitlesFollowTheInterfaceLanguage) {
  strings_->select("ja");
  EXPECT_EQ(sidebar_->item(AppRoute::settings)->text(), strings_->text(design::CopyKey::settings));
  // The comparison above would also hold if the language had not changed, so this checks that the
  // English title is gone.
  EXPECT_NE(sidebar_->item(AppRoute::settings)->text(), "Settings");
}

}  // namespace
}  // namespace main_window
