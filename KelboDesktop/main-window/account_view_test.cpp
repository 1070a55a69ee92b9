/*
 * Works the account page as a user would: it clicks the sign-out button, answers the question in
 * different ways and counts calls of the sign-out action. The fixture supplies a window with the
 * shipped strings, and make() puts a new page in it whose action increments signOuts. settle()
 * follows steps whose effects arrive through the event loop, such as the deletion of a closed box.
 * Other tests cover the question's title, the button during a sign-out and the card's contents.
 */
#include "main-window/account_view.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "build_paths.h"
#include "design/controls/action_label.h"
#include "design/controls/avatar_view.h"
#include "design/ui_environment.h"
#include "main-window/login_test_support.h"
#include "testing/event_loop.h"

namespace main_window {
namespace {

using design::CopyKey;
using testing_support::settle;

account::LocalAccount demoAccount(std::optional<std::string> avatar) {
  return {.id = "1001",
          .displayName = "Mina Park",
          .provider = account::LoginProvider::google,
          .sessionKey = "k",
          .avatarURL = std::move(avatar),
          .publicUID = std::nullopt};
}

class AccountPage : public ::testing::Test {
 protected:
  AccountPage() {
    window.setStrings(strings.get());
    window.resize(820, 580);
  }

  // The window owns the page, so a test that makes several deletes view between them. Showing and
  // settling come before the return so that the button has its final place when a simulated click
  // aims at it.
  AccountView& make(bool signingOut, std::optional<std::string> avatar = std::nullopt) {
    view = new AccountView(
        demoAccount(std::move(avatar)), signingOut, [this] { ++signOuts; }, &window);
    view->resize(window.size());
    window.show();
    view->show();
    settle();
    return *view;
  }

  // Looks a button up by its translated text, so it does not depend on button order. The result is
  // null when no text matches, so check it before use.
  QPushButton* dialogButton(const QMessageBox& box, CopyKey key) const {
    for (QAbstractButton* button : box.buttons()) {
      if (button->text() == strings->text(key)) return qobject_cast<QPushButton*>(button);
    }
    return nullptr;
  }

  // Declared before the window and therefore destroyed after it, because the window and its page
  // refer to these strings.
  std::unique_ptr<design::AppLocalization> strings = design::testing::shippedStrings();
  design::testing::TestWindow window;
  AccountView* view = nullptr;
  int signOuts = 0;
};

TEST_F(AccountPage, OnlyTheConfirmationSignsOut) {
  struct Case {
    const char* name;
    std::function<void(QMessageBox&)> answer;
    int signOuts;
  };
  // The three ways of backing out expect no call, and confirming expects exactly one.
  const std::vector<Case> cases = {
      {"cancel", [this](QMessageBox& box) { dialogButton(box, CopyKey::cancel)->click(); }, 0},
      {"Escape", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, 0},
      {"closing", [](QMessageBox& box) { box.close(); }, 0},
      {"sign out", [this](QMessageBox& box) { dialogButton(box, CopyKey::logout)->click(); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter belongs to the fixture and outlives a single case, so each case starts it from
    // zero.
    signOuts = 0;
    AccountView& page = make(false);
    QTest::mouseClick(page.signOutButton(), Qt::LeftButton);
    // Opened without a nested loop: the click has returned with it open.
    QPointer<QMessageBox> box = page.confirmation();
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), strings->text(CopyKey::confirmLogout));
    EXPECT_EQ(box->informativeText(), strings->text(CopyKey::logoutHelp));
    ASSERT_TRUE(dialogButton(*box, CopyKey::logout));
    ASSERT_TRUE(dialogButton(*box, CopyKey::cancel));
    // Asking alone must not sign out; the count may change only with the answer.
    EXPECT_EQ(signOuts, 0);
    c.answer(*box);
    // Deletion on close is deferred to the event loop, so the QPointer turns null only after this.
    settle();
    EXPECT_FALSE(box) << "the question is gone";
    EXPECT_EQ(signOuts, c.signOuts);
    // A second click asks again.
    QTest::mouseClick(page.signOutButton(), Qt::LeftButton);
    EXPECT_TRUE(page.confirmation());
    // The second question is still open here; as a child of the page it is deleted with it.
    delete view;
  }
}

TEST_F(AccountPage, TheQuestionIsTitledWithTheProductsName) {
  auto configuration = std::make_shared<app_base::AppConfiguration>();
  configuration->displayName = "Kelbo";
  // confirm() reads the product name once, when it creates the box, so the configuration has to be
  // installed before the click.
  design::UiEnvironment::install(
      window, {.strings = strings.get(), .appConfiguration = std::move(configuration)});
  AccountView& page = make(false);
  QTest::mouseClick(page.signOutButton(), Qt::LeftButton);
  QPointer<QMessageBox> box = page.confirmation();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->windowTitle(), "Kelbo");
  // Under a window manager, its frame shows the title.
  settle();
  // Window 0 stands for the whole screen, which brings the frame into the picture. The image is
  // for looking at: the result of saving it is not checked.
  box->screen()->grabWindow(0).save(QString(KELBO_SCREENSHOTS) + "/sign-out-question.png");
  box->close();
  settle();
}

TEST_F(AccountPage, WhileSigningOutTheButtonWaitsAndOpensNothing) {
  AccountView& page = make(true);
  EXPECT_EQ(page.signOutLabel()->title(), strings->text(CopyKey::loggingOut));
  EXPECT_FALSE(page.signOutButton()->isEnabled());
  // Measured while the progress title shows, to be compared with the width after the title has
  // changed back.
  const int width = page.signOutButton()->width();
  // The disabled button takes no click; the signingOut_ test in confirm() would stop the question
  // as well.
  QTest::mouseClick(page.signOutButton(), Qt::LeftButton);
  settle();
  EXPECT_FALSE(page.confirmation());
  EXPECT_EQ(signOuts, 0);

  page.setSigningOut(false);
  EXPECT_EQ(page.signOutLabel()->title(), strings->text(CopyKey::logout));
  EXPECT_TRUE(page.signOutButton()->isEnabled());
  // The button keeps the width of its wider title.
  EXPECT_EQ(page.signOutButton()->width(), width);
}

// make() passes no avatar URL by default, so the avatar has no image to show but still keeps its
// 48-point size.
TEST_F(AccountPage, ShowsTheAccountWithTheAvatarFallback) {
  AccountView& page = make(false);
  EXPECT_EQ(page.nameLine()->text(), "Mina Park");
  EXPECT_EQ(page.providerLine()->text(), "Google");
  EXPECT_FALSE(page.avatar()->hasImage());
  EXPECT_EQ(page.avatar()->diameter(), 48);
}

}  // namespace
}  // namespace main_window
