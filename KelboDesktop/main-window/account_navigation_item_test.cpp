/*
 * Checks the account row through its public state and its rendered pixels: handle and accessible
 * label, height, plate opacity, and dimming under a press. Each row lives in a TestWindow that
 * supplies the strings or the active state, and events are sent to the row directly, without a
 * real pointer. The opacity and press tests turn on reduced motion, because they read the result
 * right after the change and do not wait for an animation.
 */
#include "main-window/account_navigation_item.h"

#include <gtest/gtest.h>

#include <QMouseEvent>

#include "design/controls/avatar_view.h"
#include "design/controls/controls_test_support.h"

namespace design {
namespace {

using testing::FixtureStrings;
using testing::ScopedAccessibility;
using testing::send;
using testing::TestWindow;

account::LocalAccount person(std::optional<std::string> uid) {
  account::LocalAccount account;
  account.id = "1001";
  account.displayName = "Mina Park";
  account.publicUID = std::move(uid);
  return account;
}

TEST(AccountNavigationItem, HandleAndAccessibleLabel) {
  const auto strings = testing::shippedStrings();
  // This text asks for {id} while accountHandle() supplies uid, so formatting fails and the handle
  // is absent. The "account" text is still valid, so the label keeps its title.
  FixtureStrings mismatched("\"accountUID\" = \"ID {id}\";\n\"account\" = \"Account\";\n");
  const struct {
    AppLocalization* strings;
    std::optional<std::string> uid;
    std::optional<QString> handle;
    QString label;
  } cases[] = {
      {strings.get(), " 42 \n", "UID: 42", "Account, Mina Park, UID: 42"},
      {strings.get(), "   ", std::nullopt, "Account, Mina Park, "},
      {strings.get(), std::nullopt, std::nullopt, "Account, Mina Park, "},
      {&mismatched.strings(), "42", std::nullopt, "Account, Mina Park, "},
  };
  for (const auto& c : cases) {
    // The free function gets the strings directly, while the row below has to find them through
    // its window; both must give the same handle.
    EXPECT_EQ(accountHandle(*c.strings, c.uid), c.handle);
    TestWindow window;
    window.setStrings(c.strings);
    AccountNavigationItem row(person(c.uid), true, &window);
    EXPECT_EQ(row.handle(), c.handle);
    QAccessibleInterface* accessible = testing::accessible(row);
    EXPECT_EQ(accessible->text(QAccessible::Name), c.label);
    EXPECT_TRUE(accessible->state().selected);
    EXPECT_EQ(accessible->childCount(), 0);  // the avatar is not announced
  }
}

TEST(AccountNavigationItem, RowKeepsItsLayoutWithoutAHandle) {
  const auto strings = testing::shippedStrings();
  TestWindow window;
  window.setStrings(strings.get());
  AccountNavigationItem with(person("42"), false, &window);
  AccountNavigationItem without(person(std::nullopt), false, &window);
  EXPECT_EQ(with.sizeHint().height(), without.sizeHint().height());  // the avatar decides: 48
  EXPECT_EQ(with.sizeHint().height(), 48);
  EXPECT_EQ(with.avatar()->diameter(), 32);
}

TEST(AccountNavigationItem, PlateFollowsSelectionAndHoverOfAnActiveWindow) {
  const ScopedAccessibility immediate({.reduceMotion = true});
  TestWindow window;
  AccountNavigationItem row(person("42"), false, &window);
  EXPECT_DOUBLE_EQ(row.plateOpacity(), 0);
  send(row, QEvent::Enter);
  EXPECT_DOUBLE_EQ(row.plateOpacity(), 0.04);
  // The pointer is still over the row here, so this also shows that selection wins over hover.
  row.setSelected(true);
  EXPECT_DOUBLE_EQ(row.plateOpacity(), 0.075);
  row.setSelected(false);
  // No Leave event is sent: losing the active window must clear the hover by itself and take the
  // plate from 0.04 to 0.
  window.setActive(false);
  EXPECT_FALSE(row.isHovering());
  EXPECT_DOUBLE_EQ(row.plateOpacity(), 0);
  send(row, QEvent::Enter);  // an inactive window takes no hover
  EXPECT_FALSE(row.isHovering());
}

TEST(AccountNavigationItem, PressDimsTheRowAvatarIncluded) {
  const ScopedAccessibility immediate({.reduceMotion = true});
  TestWindow window;
  AccountNavigationItem row(person("42"), false, &window);
  // The fixed size settles the points used below: the avatar covers 8 to 40 in both directions, so
  // its centre is (24, 24).
  row.resize(220, 48);
  const QImage rest = testing::render(row);
  // The press lands on the row but outside the avatar, so a change in the avatar's pixels shows
  // that the dimming reaches it from the row.
  const QPointF middle(110, 24);
  QMouseEvent press(QEvent::MouseButtonPress, middle, row.mapToGlobal(middle), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&row, &press);
  const QImage pressed = testing::render(row);
  // The avatar's initial, at its centre, is lighter while pressed.
  const QPointF initial(8 + 16, 24);
  // At a lower opacity more of the background shows through the initial, which raises its
  // lightness.
  EXPECT_GT(testing::at(pressed, initial.x(), initial.y()).lightness(),
            testing::at(rest, initial.x(), initial.y()).lightness());
  // Lets the button up again before the row is destroyed at the end of the test.
  QMouseEvent release(QEvent::MouseButtonRelease, middle, row.mapToGlobal(middle), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&row, &release);
}

}  // namespace
}  // namespace design
