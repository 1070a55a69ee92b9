/*
 * Tests the sign-in page through two set-ups: a fixture that puts it in a bare test window and
 * feeds it session values, and a struct that holds it in a main window with a menu bar. Tests set
 * the state or the size, let the event loop settle, and then read opacity, visibility and geometry
 * from the page's accessors. Motion is reduced except in the test of the fades, so a settled
 * change has reached its end value. The tests that use the main window look at what depends on the
 * language: whether the page's foot can be reached, and whether switching languages places the
 * parts as a fresh page does.
 */
#include "main-window/login_view.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>

#include <QTest>

#include "build_paths.h"
#include "design/brand_wordmark.h"
#include "design/controls/action_button.h"
#include "design/controls/brand_tagline.h"
#include "design/controls/busy_indicator.h"
#include "design/controls/provider_sign_in_button.h"
#include "design/controls/shown_text_test_support.h"
#include "design/ui_environment.h"
#include "main-window/account_download_guide.h"
#include "main-window/language_picker.h"
#include "main-window/login_actions.h"
#include "main-window/login_hero.h"
#include "main-window/login_test_support.h"
#include "testing/event_loop.h"

namespace main_window {
namespace {

using account::LoginProvider;
using account::LoginStage;
using design::CopyKey;
using testing::SessionValues;
using testing_support::settle;

// Holds one page with a state the test writes to and records of what the page asks of the shell:
// the providers in click order and the number of cancels. The strings are declared before the
// window and so outlive the widgets that read them.
class SignInPage : public ::testing::Test {
 protected:
  SignInPage() {
    window.setStrings(strings.get());
    view = new LoginView(
        state,
        {[this](LoginProvider provider) { signIns.push_back(provider); }, [this] { ++cancels; },
         [](app_base::MobileStoreLinks) {}},
        platform::resources::ResourceFolder::withResources(std::filesystem::path(KELBO_RESOURCES)),
        &window);
    resize(580);
    window.show();
    // Keyboard focus and window shortcuts work in the active window, and the tests here use both a
    // focused button and the Escape key.
    QApplication::setActiveWindow(&window);
    settle();
  }

  void resize(int height) {
    window.resize(820, height);
    // The page is a plain child of the window, so the size is passed on by hand.
    view->resize(window.size());
  }

  LoginActions& actions() const { return *view->actions(); }
  design::ProviderSignInButton& button(LoginProvider provider) const {
    return *actions().providerButton(provider);
  }

  // The places that must never move while a sign-in runs, on the screen:
  // a control that loses the focus must not scroll the page either.
  std::vector<QRect> frame() const {
    // Geometry inside the column does not change when the page scrolls, so the scroll offset is
    // taken off: with the bar at 40, a wordmark at y 100 counts as 60. An unwanted scroll then
    // shows up as a moved frame.
    const QPoint scrolled(0, -view->scrollArea()->verticalScrollBar()->value());
    return {view->wordmark()->geometry().translated(scrolled),
            view->hero()->geometry().translated(scrolled),
            actions().geometry().translated(scrolled),
            QRect(0, actions().feedbackTop(), actions().width(), 64)};
  }

  // Stands first among the members, so that it is in force before the page is built and until
  // after the page is gone.
  const design::testing::ScopedAccessibility immediate{{.reduceMotion = true}};
  std::unique_ptr<design::AppLocalization> strings = design::testing::shippedStrings();
  design::testing::TestWindow window;
  testing::SessionValuesState state;
  LoginView* view;
  std::vector<LoginProvider> signIns;
  int cancels = 0;
};

// Steps one page through the states in table order, with no return to idle between rows, so that
// leftovers of the row before would show. The frame taken before the first row must hold in every
// row.
TEST_F(SignInPage, ShowsEachSignInStateWithoutMovingThePage) {
  struct Row {
    const char* name;
    SessionValues values;
    bool providersShown;
    bool providersEnabled;
    // Empty when neither button should look pending.
    std::optional<LoginProvider> pendingButton;
    // The progress group, when shown: the logo of this provider, or none
    // for the busy indicator, and the message.
    bool progressShown;
    std::optional<LoginProvider> logo;
    // Compared just in rows that show the progress group; in the others the value is a filler.
    CopyKey message;
    bool cancelShown;
    // Separate from cancelShown because the button can stay in place and be disabled, as in the
    // committing row.
    bool cancelEnabled;
    std::optional<CopyKey> error;
  };
  const auto google = LoginProvider::google;
  const auto apple = LoginProvider::apple;
  // Rows worth care when changed: "starting" already offers cancel while the providers still show
  // and no progress does. "waiting without a provider" comes right after an Apple row yet expects
  // Google's logo, so the mark must not keep the earlier provider; its buttons count as enabled
  // though hidden, and with no pending provider there is nothing to cancel.
  const std::vector<Row> rows = {
      {"idle",
       SessionValues(),
       true,
       true,
       {},
       false,
       {},
       CopyKey::loginWaitingBrowser,
       false,
       false,
       {}},
      {"restoring",
       SessionValues().whileRestoring(),
       true,
       false,
       {},
       false,
       {},
       CopyKey::loginWaitingBrowser,
       false,
       false,
       {}},
      {"signing out",
       SessionValues().whileSigningOut(),
       true,
       false,
       {},
       false,
       {},
       CopyKey::loginWaitingBrowser,
       false,
       false,
       {}},
      {"starting",
       SessionValues().signingIn(apple, LoginStage::starting),
       true,
       false,
       apple,
       false,
       {},
       CopyKey::loginWaitingBrowser,
       true,
       true,
       {}},
      {"waiting for the browser",
       SessionValues().signingIn(apple, LoginStage::waitingForBrowser),
       false,
       false,
       apple,
       true,
       apple,
       CopyKey::loginWaitingBrowser,
       true,
       true,
       {}},
      {"waiting without a provider",
       SessionValues().signingIn({}, LoginStage::waitingForBrowser),
       false,
       true,
       {},
       true,
       google,
       CopyKey::loginWaitingBrowser,
       false,
       false,
       {}},
      {"exchanging",
       SessionValues().signingIn(google, LoginStage::exchanging),
       false,
       false,
       google,
       true,
       {},
       CopyKey::loginCompleting,
       true,
       true,
       {}},
      {"committing",
       SessionValues().signingIn(google, LoginStage::committing),
       false,
       false,
       google,
       true,
       {},
       CopyKey::loginCompleting,
       true,
       false,
       {}},
      {"failed",
       SessionValues().failed(account::AccountError::signInTimedOut),
       true,
       true,
       {},
       false,
       {},
       CopyKey::loginWaitingBrowser,
       false,
       false,
       CopyKey::loginTimedOut},
  };
  // As after a click on a button.
  button(LoginProvider::apple).setFocus();
  // Taken with the focus on the Apple button, which the next row disables, so the loop includes a
  // control losing its focus.
  const std::vector<QRect> idle = frame();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    state.set(row.values);
    settle();
    EXPECT_EQ(actions().providerOpacity(), row.providersShown ? 1 : 0);
    // Opacity alone is not enough: a group faded to 0 must be hidden as well.
    EXPECT_EQ(actions().providerGroup()->isVisible(), row.providersShown);
    for (const LoginProvider provider : {google, apple}) {
      EXPECT_EQ(button(provider).isEnabled(), row.providersEnabled);
      // An empty optional equals no provider, so such a row expects both buttons not to be
      // pending.
      EXPECT_EQ(button(provider).isPending(), row.pendingButton == provider);
    }
    EXPECT_EQ(actions().progressOpacity(), row.progressShown ? 1 : 0);
    EXPECT_EQ(actions().progressGroup()->isVisible(), row.progressShown);
    if (row.progressShown) {
      EXPECT_EQ(actions().mark()->showsLogo(), row.logo.has_value());
      EXPECT_EQ(actions().mark()->indicator()->isVisible(), !row.logo.has_value());
      if (row.logo) {
        EXPECT_EQ(actions().mark()->provider(), *row.logo);
      }
      EXPECT_EQ(actions().message()->text(), strings->text(row.message));
    }
    EXPECT_EQ(actions().cancelOpacity(), row.cancelShown ? 1 : 0);
    EXPECT_EQ(actions().cancelButton()->isVisible(), row.cancelShown);
    EXPECT_EQ(actions().cancelButton()->isEnabled(), row.cancelEnabled);
    // The Escape shortcut must follow the cancel button, or the key could cancel at a stage where
    // the button refuses.
    EXPECT_EQ(actions().escape()->isEnabled(), row.cancelEnabled);
    EXPECT_EQ(actions().errorLine()->isVisible(), row.error.has_value());
    if (row.error) {
      EXPECT_EQ(actions().errorLine()->text(), strings->text(*row.error));
    }
    // The hero plays only while nothing is pending.
    EXPECT_EQ(view->hero()->isActive(), !row.values.pending.has_value());
    EXPECT_EQ(frame(), idle);
  }
}

TEST_F(SignInPage, ProviderButtonsCallSignInWithGoogleAboveApple) {
  // Both positions are mapped to the page, since a button's own y counts from its direct parent.
  EXPECT_LT(button(LoginProvider::google).mapTo(view, QPoint()).y(),
            button(LoginProvider::apple).mapTo(view, QPoint()).y());
  EXPECT_EQ(button(LoginProvider::google).objectName(), "login.google");
  EXPECT_EQ(button(LoginProvider::apple).objectName(), "login.apple");
  QTest::mouseClick(&button(LoginProvider::google), Qt::LeftButton);
  QTest::mouseClick(&button(LoginProvider::apple), Qt::LeftButton);
  // Comparing the whole list also catches a click that calls the shell twice or passes the other
  // provider.
  EXPECT_EQ(signIns, (std::vector<LoginProvider>{LoginProvider::google, LoginProvider::apple}));
}

TEST_F(SignInPage, EscapeCancelsOnlyWhileTheCancelButtonIsEnabled) {
  struct Case {
    std::optional<LoginStage> stage;
    int cancels;
  };
  // Committing expects 0 because that stage can no longer be cancelled; the empty stage stands for
  // an idle page, where Escape has nothing to act on.
  for (const Case& c : std::vector<Case>{{LoginStage::starting, 1},
                                         {LoginStage::waitingForBrowser, 1},
                                         {LoginStage::committing, 0},
                                         {std::nullopt, 0}}) {
    cancels = 0;
    // The provider goes with the stage: without a stage both are empty, which makes the state
    // idle.
    state.set(SessionValues().signingIn(
        c.stage ? std::optional(LoginProvider::google) : std::nullopt, c.stage));
    settle();
    // Sent to the window rather than to the cancel button, so the key has to find its way through
    // the shortcut.
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_EQ(cancels, c.cancels) << (c.stage ? static_cast<int>(*c.stage) : -1);
  }
}

TEST_F(SignInPage, HeroFollowsTheHeightAndShrinksForTheGuide) {
  struct Case {
    int height;
    int plain;
    int withGuide;
  };
  // Without the guide the side grows with the height, 180 at 540 and 200 at 600, until it stops at
  // 260. With the guide it stops at 200, so the two columns differ from 660 on.
  for (const Case& c :
       std::vector<Case>{{540, 180, 180}, {600, 200, 200}, {660, 260, 200}, {900, 260, 200}}) {
    SCOPED_TRACE(c.height);
    // Going back to false at the next height also takes the page out of the guide again, so both
    // directions of the switch are covered.
    for (const bool guide : {false, true}) {
      state.set(SessionValues().needingSetup(guide));
      resize(c.height);
      settle();
      const QRect hero = view->hero()->geometry();
      EXPECT_EQ(hero.width(), guide ? c.withGuide : c.plain);
      EXPECT_EQ(hero.height(), hero.width());
      // Centred in the page, beside its scroll bar when it shows one.
      const int pageWidth = view->scrollArea()->viewport()->width();
      EXPECT_EQ(hero.center().x(), pageWidth / 2 - (pageWidth % 2 == 0 ? 1 : 0));
      EXPECT_EQ(view->tagline()->isVisible(), !guide);
      // The page keeps a guide it has faded out until the next showing, so a hidden guide counts
      // as gone just as a null one does.
      EXPECT_EQ(view->guide() != nullptr && view->guide()->isVisible(), guide);
      EXPECT_EQ(view->actions()->isVisible(), !guide);
      // QRect::bottom() is the last row inside the rectangle, hence the extra 1: a wordmark at y
      // 100 and 40 high has bottom 139, and a hero at y 156 is 16 below it.
      const int heroTop = hero.top() - view->wordmark()->geometry().bottom() - 1;
      // With the guide this is one gap of 16. Otherwise the tagline lies between, with 24 above it
      // and 28 below.
      EXPECT_EQ(heroTop, guide ? 16 : 24 + view->tagline()->height() + 28);
    }
  }
}

// A page its window cuts says so with its vertical scroll bar, as the other
// pages do, and keeps its column beside the bar, not under it.
TEST_F(SignInPage, AShortWindowShowsItsScrollBarAndATallOnePutsThePickerAtTheFoot) {
  QScrollArea* area = view->scrollArea();
  QWidget* column = area->widget();
  QScrollBar* bar = area->verticalScrollBar();
  resize(540);
  settle();
  EXPECT_TRUE(bar->isVisible());
  EXPECT_GT(column->height(), 540);
  // The bar's range is the part of the column that does not fit, so scrolling to the maximum
  // brings the foot of the column to the foot of the window.
  EXPECT_EQ(bar->maximum(), column->height() - 540);
  EXPECT_EQ(column->width(), area->viewport()->width());
  EXPECT_EQ(column->width(), 820 - bar->width());
  resize(900);
  settle();
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(column->height(), 900);
  EXPECT_EQ(column->width(), 820);
  // The picker's lower edge lies at 868, the page's inset of 32 above the foot.
  EXPECT_EQ(view->picker()->geometry().bottom() + 1, 900 - 32);
}

// A window a tiling window manager made narrower than its minimum narrows
// the column with it: the buttons stay within the page's width, and the
// picker at its foot is whole once scrolled to.
TEST_F(SignInPage, ANarrowWindowNarrowsTheColumn) {
  // 530 less the insets of 32 on both sides leaves 466, under the column's full 480 even before
  // the scroll bar takes its share.
  window.resize(530, 560);
  view->resize(window.size());
  settle();
  QWidget* column = view->scrollArea()->widget();
  EXPECT_EQ(column->width(), view->scrollArea()->viewport()->width());
  for (const LoginProvider provider : {LoginProvider::apple, LoginProvider::google}) {
    design::testing::expectInsideItsParents(button(provider), column);
  }
  QScrollBar* scroll = view->scrollArea()->verticalScrollBar();
  // The picker is the lowest part and may lie below the visible area until the page is scrolled to
  // its end.
  scroll->setValue(scroll->maximum());
  design::testing::expectInsideItsParents(*view->picker(), view);
}

TEST_F(SignInPage, GuideReturnsToTheButtonsWithTheErrorCleared) {
  // Sets an error and the need for setup together, so that returning has both to clear.
  state.set(SessionValues().failed(account::AccountError::signInFailed).needingSetup());
  settle();
  ASSERT_TRUE(view->guide());
  EXPECT_EQ(view->guideOpacity(), 1);
  EXPECT_EQ(view->actionsOpacity(), 0);
  QTest::keyClick(&window, Qt::Key_Escape);
  settle();
  // Escape has to reach the guide's return exactly once. The count of cancels below stays 0, which
  // shows that the sign-in's own Escape did not answer as well.
  EXPECT_EQ(state.returns, 1);
  // The pointer is still valid here, since leaving the guide hides it without deleting it.
  EXPECT_FALSE(view->guide()->isVisible());
  EXPECT_TRUE(view->actions()->isVisible());
  EXPECT_FALSE(actions().errorLine()->isVisible());
  EXPECT_EQ(cancels, 0);
}

TEST_F(SignInPage, ChangesFadeUnlessMotionIsReduced) {
  // Overrides the fixture's reduced motion for this test; with it, the opacity would jump to 0 and
  // the check halfway through would fail.
  const design::testing::ScopedAccessibility motion({.reduceMotion = false});
  design::testing::SteppedAnimationDriver driver;
  state.set(SessionValues().signingIn(LoginProvider::google, LoginStage::waitingForBrowser));
  // The first step stops partway through the fade, where the opacity lies strictly between 0 and
  // 1; the further 200 carries it to its end, where the group must also be hidden.
  driver.step(90);
  EXPECT_GT(actions().providerOpacity(), 0);
  EXPECT_LT(actions().providerOpacity(), 1);
  driver.step(200);
  EXPECT_EQ(actions().providerOpacity(), 0);
  EXPECT_FALSE(actions().providerGroup()->isVisible());
  design::testing::settleAnimations();
}

TEST_F(SignInPage, ThePickerShowsThePageInTheChosenLanguage) {
  QComboBox* menu = view->picker()->menu();
  EXPECT_EQ(menu->objectName(), "settings.language");
  ASSERT_EQ(menu->count(), 11);
  EXPECT_EQ(menu->itemText(0), strings->text(CopyKey::followSystem));
  EXPECT_EQ(menu->itemText(4), QString::fromUtf8("日本語"));
  // Kept from before the switch: the later comparison with it shows that the text really changed,
  // not just that the button and the strings agree.
  const QString english = button(LoginProvider::google).accessibleText();
  // Relies on the list of tags standing in the same order as the menu's entries; the index of 4
  // checked at the end confirms it for Japanese.
  menu->setCurrentIndex(LanguagePicker::tags().indexOf("ja"));
  settle();
  EXPECT_EQ(strings->selection(), "ja");
  EXPECT_EQ(button(LoginProvider::google).accessibleText(), strings->text(CopyKey::loginGoogle));
  EXPECT_NE(button(LoginProvider::google).accessibleText(), english);
  EXPECT_EQ(view->picker()->title()->text(), strings->text(CopyKey::language));
  // The new texts must not reset the menu: the choice still stands after the page has rendered in
  // the new language.
  EXPECT_EQ(menu->currentIndex(), 4);
}

// The page as the main window holds it: at least 780 × 560 with the menu
// bar, which is as tall as the language's lines.
struct PageInItsWindow {
  // Takes the session state from the test, which must keep it alive as long as this object, since
  // the page holds a reference to it.
  PageInItsWindow(const char* language, account::SignInState& state, QSize size)
      : strings(design::testing::shippedStrings(language)) {
    design::UiEnvironment::install(window, {.strings = strings.get()});
    window.setMinimumSize(kWindowMinimum);
    auto* bar = new QMenuBar;
    for (const CopyKey key : {CopyKey::edit, CopyKey::window}) bar->addMenu(strings->text(key));
    window.setMenuBar(bar);
    // Passes no shell actions, which the page allows, and no parent: the window takes the page
    // over as its central widget.
    view = new LoginView(
        state, {},
        platform::resources::ResourceFolder::withResources(std::filesystem::path(KELBO_RESOURCES)));
    window.setCentralWidget(view);
    window.resize(size);
    window.show();
    // Stored rather than asserted, because GoogleTest's fatal assertions return from the function
    // and cannot be used in a constructor. The tests assert it first.
    shown = QTest::qWaitForWindowExposed(&window);
    settle();
  }

  // Where the page put its parts.
  std::vector<QRect> places() const {
    std::vector<QRect> places = {
        view->wordmark()->geometry(), view->tagline()->geometry(),
        view->hero()->geometry(),     view->actions()->geometry(),
        view->picker()->geometry(),   view->scrollArea()->widget()->geometry()};
    if (view->guide()) {
      places.push_back(view->guide()->geometry());
      places.push_back(view->guide()->returnButton()->geometry());
    }
    return places;
  }

  static constexpr QSize kWindowMinimum{780, 560};
  std::unique_ptr<design::AppLocalization> strings;
  // Declared after the strings, so the window and its widgets are destroyed while the strings
  // still exist.
  QMainWindow window;
  LoginView* view;
  bool shown = false;
};

// At the window's smallest and its opening size in each language, with the
// buttons or the guide: the page lies inside the window under its menu
// bar, and scrolled to its end it shows the lowest control of the middle
// and the language picker whole.
TEST(SignInPageInItsWindow, TheFootStaysInsideTheWindowInEveryLanguage) {
  const design::testing::ScopedAccessibility immediate{{.reduceMotion = true}};
  for (const char* language : design::testing::kCutTextLanguages) {
    for (const QSize size : {PageInItsWindow::kWindowMinimum, QSize(820, 580)}) {
      for (const bool guide : {false, true}) {
        SCOPED_TRACE(std::string(language) + " " + std::to_string(size.height()) +
                     (guide ? " guide" : " buttons"));
        testing::SessionValuesState state;
        // Written straight into the values, with no change signal: no page observes the state yet,
        // and the one built next reads it in its constructor.
        state.values.requiresAccountSetup = guide;
        PageInItsWindow page(language, state, size);
        ASSERT_TRUE(page.shown);
        // A window that came out larger than asked, for example through a wide menu bar, would
        // make the checks below pass for the wrong size.
        ASSERT_EQ(page.window.size(), size);
        QScrollBar* scroll = page.view->scrollArea()->verticalScrollBar();
        // Does nothing when the page fits, since the maximum is then 0.
        scroll->setValue(scroll->maximum());
        settle();

        design::testing::expectInsideItsParents(*page.view);
        design::testing::expectInsideItsParents(*page.view->picker());
        // Picks the lowest control of the middle: the guide's return button, or the Apple button,
        // which lies under Google's. The cast gives both branches a common type.
        design::testing::expectInsideItsParents(
            guide ? *page.view->guide()->returnButton()
                  : static_cast<QWidget&>(
                        *page.view->actions()->providerButton(LoginProvider::apple)));
        // Saves one picture with the buttons and one with the guide for looking at; whether saving
        // worked does not affect the result.
        if (size == PageInItsWindow::kWindowMinimum && std::string(language) == "th") {
          page.window.grab().save(QString(KELBO_SCREENSHOTS) + (guide
                                                                    ? "/login-guide-th-780x560.png"
                                                                    : "/login-th-780x560.png"));
        }
      }
    }
  }
}

// A language chosen on the page, with the buttons or the guide showing,
// places it as a page built in that language: the guide and the picker
// take their new texts after the page did.
TEST(SignInPageInItsWindow, ALanguageChosenOnThePagePlacesItAsOneBuiltInIt) {
  const design::testing::ScopedAccessibility immediate{{.reduceMotion = true}};
  for (const bool guide : {false, true}) {
    SCOPED_TRACE(guide ? "guide" : "buttons");
    testing::SessionValuesState state;
    state.values.requiresAccountSetup = guide;
    // Both pages share one state and one size and differ just in how they came to Thai: one
    // switches to it from English, the other is built in it.
    PageInItsWindow chosen("en", state, PageInItsWindow::kWindowMinimum);
    PageInItsWindow built("th", state, PageInItsWindow::kWindowMinimum);
    ASSERT_TRUE(chosen.shown && built.shown);
    chosen.view->picker()->menu()->setCurrentIndex(LanguagePicker::tags().indexOf("th"));
    // The size changes that follow the new texts arrive as posted layout requests; without
    // waiting, the places read below could still be the old ones.
    settle();
    // Guards the comparison: if the switch had not taken effect, the rectangles would belong to
    // two languages and a difference would say nothing about the placing.
    ASSERT_EQ(chosen.strings->language(), built.strings->language());
    EXPECT_EQ(chosen.places(), built.places());
  }
}

}  // namespace
}  // namespace main_window
