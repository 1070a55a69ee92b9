/*
 * Drives a real AppShell through its signals and checks what it shows and reports. PlainSession
 * supplies the account state, the fixture records the hooks' calls, and build() makes a shell from
 * the page factories a test passes. Signals run their handlers at once, so many checks follow the
 * step directly; those after a resize first let Qt process its events. Reduced motion is on unless
 * a test sets it otherwise, so that content shows without a fade.
 */
#include "main-window/app_shell.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QSplitter>
#include <QTest>

#include <map>
#include <string>

#include "build_paths.h"
#include "design/app_localization.h"
#include "design/controls/avatar_view.h"
#include "design/controls/page_scaffold.h"
#include "design/controls/shown_text_test_support.h"
#include "design/ui_environment.h"
#include "main-window/account_navigation_item.h"
#include "main-window/app_sidebar.h"
#include "main-window/shell_state.h"

namespace main_window {
namespace {

using Screen = analytics::AnalyticsEvent::Screen;

// The lambda holds its own copy of the language, so it stays valid when called after this returns.
std::unique_ptr<design::AppLocalization> shellStrings(std::string language = "en") {
  return std::make_unique<design::AppLocalization>(
      nullptr, std::filesystem::path(KELBO_RESOURCES),
      [language] { return std::vector<std::string>{language}; });
}

// The account state as plain values; the sign-in page is not shown here.
class PlainSession final : public ShellSession {
 public:
  std::optional<account::LocalAccount> account() const override { return account_; }
  bool requiresAccountSetup() const override { return setup_; }

  // Stores first and signals after, so a listener that reads account() in its handler sees the new
  // one.
  void signIn(std::string id) {
    account::LocalAccount account;
    account.id = std::move(id);
    account.displayName = "Ada";
    account.publicUID = "demo";
    account_ = account;
    emit changed();
  }
  void signOut() {
    account_.reset();
    emit changed();
  }
  void requireSetup(bool setup) {
    setup_ = setup;
    emit changed();
  }

 private:
  std::optional<account::LocalAccount> account_;
  bool setup_ = false;
};

class AppShellTest : public ::testing::Test {
 protected:
  // These settings are shared by the whole process; TearDown puts the defaults back so that the
  // next test does not inherit them.
  void SetUp() override { design::Accessibility::shared().setSettings({.reduceMotion = true}); }
  void TearDown() override { design::Accessibility::shared().setSettings({}); }

  // May be called again in one test: the new shell replaces the old one and follows the same
  // session and state, as they stand then.
  void build(AppShellPages pages = {}) {
    AppShellHooks hooks;
    hooks.trackScreen = [this](Screen screen) { screens_.push_back(screen); };
    hooks.refreshIfNeeded = [this] { ++refreshes_; };
    hooks.setPreviewAudible = [this](bool audible) { audible_.push_back(audible); };
    if (!pages.login) pages.login = [] { return new QWidget; };
    shell_ = std::make_unique<AppShell>(session_, state_, *strings_, ShellActions{},
                                        std::move(pages), std::move(hooks));
    // Comes after the constructor, so pages built inside it cannot find these strings through the
    // environment; a test that checks this must sign in after build().
    design::UiEnvironment::install(*shell_, {.strings = strings_.get()});
  }

  std::unique_ptr<design::AppLocalization> strings_ = shellStrings();
  PlainSession session_;
  ShellState state_;
  // Declared after the strings, the session and the state: members are destroyed in reverse order,
  // so the shell goes before what it refers to.
  std::unique_ptr<AppShell> shell_;
  std::vector<Screen> screens_;
  int refreshes_ = 0;
  std::vector<bool> audible_;
};

TEST_F(AppShellTest, ReportsEachScreenChangeOnceAndRefreshesOnHome) {
  build();
  // The shell already follows this but has not appeared, so the change only decides what the first
  // report will be.
  session_.requireSetup(true);
  EXPECT_TRUE(screens_.empty()) << "nothing is reported before the window appears";
  struct Step {
    const char* name;
    std::function<void()> act;
    std::vector<Screen> reported;
    int refreshes;
  };
  // Each step starts from the state the one before left, so the order matters: "back home" reports
  // only because "works" moved away.
  const Step steps[] = {
      {"appears", [&] { shell_->show(); }, {Screen::accountSetup}, 0},
      {"guide left", [&] { session_.requireSetup(false); }, {Screen::login}, 0},
      {"signed in", [&] { session_.signIn("7"); }, {Screen::home}, 1},
      {"same route again", [&] { state_.setRoute(AppRoute::companion); }, {}, 0},
      {"works", [&] { state_.setRoute(AppRoute::works); }, {Screen::works}, 0},
      {"back home", [&] { state_.setRoute(AppRoute::companion); }, {Screen::home}, 1},
      {"settings", [&] { state_.setRoute(AppRoute::settings); }, {Screen::settings}, 0},
      {"account", [&] { state_.setRoute(AppRoute::account); }, {Screen::account}, 0},
      {"sign-out moves home first",
       [&] {
         // The account is still there when the route changes, so home is reported and refreshed
         // before the sign-out reports login.
         state_.setRoute(AppRoute::companion);
         session_.signOut();
       },
       {Screen::home, Screen::login},
       1},
      {"signed in again", [&] { session_.signIn("7"); }, {Screen::home}, 1},
  };
  for (const Step& step : steps) {
    screens_.clear();
    refreshes_ = 0;
    step.act();
    EXPECT_EQ(screens_, step.reported) << step.name;
    EXPECT_EQ(refreshes_, step.refreshes) << step.name;
  }
}

TEST_F(AppShellTest, SignedInShowsTheSidebarWithinItsBounds) {
  build();
  session_.signIn("7");
  struct Case {
    int width;
    int minSidebar;
    int maxSidebar;
  };
  // 530: narrower than the window's minimum, as a tiling window manager
  // makes it; the shell still fills it, the page beside the sidebar.
  const Case cases[] = {{820, AppShell::kSidebarMinimum, AppShell::kSidebarMaximum},
                        {780, AppShell::kSidebarMinimum, AppShell::kSidebarMaximum},
                        {530, AppShell::kSidebarMinimum, AppShell::kSidebarMaximum},
                        {1600, AppShell::kSidebarMinimum, AppShell::kSidebarMaximum}};
  shell_->resize(820, 580);
  shell_->show();
  QApplication::processEvents();
  // The split view asked for the ideal width when it was built; widening the shell gives the rest
  // to the page.
  EXPECT_EQ(shell_->sidebar()->width(), AppShell::kSidebarIdeal);
  for (const Case& c : cases) {
    shell_->resize(c.width, 580);
    QApplication::processEvents();
    EXPECT_GE(shell_->sidebar()->width(), c.minSidebar) << c.width;
    EXPECT_LE(shell_->sidebar()->width(), c.maxSidebar) << c.width;
    EXPECT_EQ(shell_->splitView()->width(), c.width);
  }
  // Dragging the divider far right stops at the maximum.
  shell_->splitView()->setSizes({900, 700});
  EXPECT_EQ(shell_->sidebar()->width(), AppShell::kSidebarMaximum);
  // Both pairs add up to the 1600 left by the last case. Here 10 is raised to 170, as the sidebar
  // cannot collapse.
  shell_->splitView()->setSizes({10, 1590});
  EXPECT_EQ(shell_->sidebar()->width(), AppShell::kSidebarMinimum);
}

// The signed-in window at its smallest and its opening size in each
// language, under a menu bar as tall as the language's lines: the account
// row at the sidebar's foot lies whole inside the window, its avatar and
// its two lines with it.
TEST_F(AppShellTest, TheAccountRowStaysWholeAtTheWindowsFootInEveryLanguage) {
  constexpr QSize kWindowMinimum{780, 560};
  // Signed in before build(), so each shell makes its sidebar in its constructor.
  session_.signIn("7");
  for (const char* language : design::testing::kCutTextLanguages) {
    for (const QSize size : {kWindowMinimum, QSize(820, 580)}) {
      SCOPED_TRACE(std::string(language) + " " + std::to_string(size.height()));
      strings_ = shellStrings(language);
      build();
      QMainWindow window;
      design::UiEnvironment::install(window, {.strings = strings_.get()});
      window.setMinimumSize(kWindowMinimum);
      auto* bar = new QMenuBar;
      for (const design::CopyKey key : {design::CopyKey::edit, design::CopyKey::window}) {
        bar->addMenu(strings_->text(key));
      }
      window.setMenuBar(bar);
      // The window takes ownership as the shell becomes its central widget, so the fixture must
      // let go or both would delete it. The shell then dies with the window at the end of each
      // round, before strings_ is replaced.
      AppShell* shell = shell_.release();
      window.setCentralWidget(shell);
      window.resize(size);
      window.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
      QApplication::processEvents();
      // The measurements below mean something only if the window really got the size asked for.
      ASSERT_EQ(window.size(), size);

      auto* row =
          static_cast<design::AccountNavigationItem*>(shell->sidebar()->item(AppRoute::account));
      ASSERT_TRUE(row->handle());
      EXPECT_GE(row->height(), row->sizeHint().height());
      design::testing::expectInsideItsParents(*row);
      design::testing::expectInsideItsParents(*row->avatar());
      // The picture is extra: nothing checks whether it was saved.
      if (size == kWindowMinimum && std::string(language) == "th") {
        window.grab().save(QString(KELBO_SCREENSHOTS) + "/shell-th-780x560.png");
      }
    }
  }
}

TEST_F(AppShellTest, RoutesWithoutAPageShowTheScaffoldWithTheirTitle) {
  int homes = 0;
  AppShellPages pages;
  pages.home = [&homes](QWidget*) {
    ++homes;
    return new QWidget;
  };
  build(std::move(pages));
  session_.signIn("7");
  // The route starts at companion, so signing in alone builds the home page, once.
  EXPECT_EQ(homes, 1);
  EXPECT_EQ(shell_->page()->objectName(), "page.companion");
  state_.setRoute(AppRoute::settings);
  auto* scaffold = qobject_cast<design::KelboPage*>(shell_->page());
  ASSERT_NE(scaffold, nullptr);
  EXPECT_EQ(scaffold->heading()->findChild<design::WrappingText*>()->text(),
            strings_->text(design::CopyKey::settings));
  // The sign-in page replaces the whole split view.
  session_.signOut();
  // Null at once, without processing events: the shell clears its pointers when it schedules the
  // deletion.
  EXPECT_EQ(shell_->sidebar(), nullptr);
  EXPECT_NE(shell_->signInPage(), nullptr);
}

TEST_F(AppShellTest, ALanguageChangeRebuildsEveryPageButTheSettingsPage) {
  std::map<QString, int> built;
  AppShellPages pages;
  pages.home = [&built](QWidget*) {
    ++built["home"];
    return new QWidget;
  };
  pages.works = [&built](std::function<void(bool)>, QWidget*) {
    ++built["works"];
    return new QWidget;
  };
  pages.settings = [&built](SettingsActions, QWidget*) {
    ++built["settings"];
    return new QWidget;
  };
  build(std::move(pages));
  session_.signIn("7");
  const std::pair<AppRoute, const char*> routes[] = {
      {AppRoute::companion, "home"}, {AppRoute::works, "works"}, {AppRoute::settings, "settings"}};
  for (const auto& [route, name] : routes) {
    state_.setRoute(route);
    // Read after the route change, so the difference holds only what the language signal built.
    // Home was already built once at sign-in, so its count goes from 1 to 2.
    const int before = built[name];
    emit strings_->languageChanged();
    EXPECT_EQ(built[name] - before, route == AppRoute::settings ? 0 : 1) << name;
  }
}

// The pages read the window's texts while they are built (some only then),
// so the shell builds them inside the window.
TEST_F(AppShellTest, PagesAreBuiltInsideTheWindowAndFindItsTexts) {
  std::map<std::string, design::AppLocalization*> found;
  const auto page = [&found](const char* name, QWidget* parent) {
    // Looked up during the build, as a page would; without a parent the entry is null and the
    // comparison at the end fails.
    found[name] = parent ? design::UiEnvironment(*parent).strings() : nullptr;
    return new QWidget(parent);
  };
  AppShellPages pages;
  pages.home = [&](QWidget* parent) { return page("home", parent); };
  pages.works = [&](std::function<void(bool)>, QWidget* parent) { return page("works", parent); };
  pages.settings = [&](SettingsActions, QWidget* parent) { return page("settings", parent); };
  pages.account = [&](const account::LocalAccount&, bool, std::function<void()>, QWidget* parent) {
    return page("account", parent);
  };
  build(std::move(pages));
  session_.signIn("7");
  for (AppRoute route :
       {AppRoute::companion, AppRoute::works, AppRoute::settings, AppRoute::account}) {
    // Companion is the route already shown, so this builds nothing for it; its entry comes from
    // signing in.
    state_.setRoute(route);
  }
  const std::map<std::string, design::AppLocalization*> expected = {{"home", strings_.get()},
                                                                    {"works", strings_.get()},
                                                                    {"settings", strings_.get()},
                                                                    {"account", strings_.get()}};
  EXPECT_EQ(found, expected);
}

TEST_F(AppShellTest, WorksSoundActivityReachesThePreviewAudibility) {
  std::function<void(bool)> soundActivity;
  AppShellPages pages;
  pages.works = [&soundActivity](std::function<void(bool)> activity, QWidget*) {
    soundActivity = std::move(activity);
    return new QWidget;
  };
  build(std::move(pages));
  session_.signIn("7");
  state_.setRoute(AppRoute::works);
  ASSERT_TRUE(soundActivity);
  soundActivity(true);
  soundActivity(false);
  EXPECT_EQ(audible_, (std::vector<bool>{true, false}));
}

TEST_F(AppShellTest, SigningInFadesUnlessMotionIsReduced) {
  struct Case {
    bool reduceMotion;
    bool fading;
  };
  for (const Case c : {Case{true, false}, Case{false, true}}) {
    design::Accessibility::shared().setSettings({.reduceMotion = c.reduceMotion});
    build();
    // A hidden shell does not fade, so it must show before the sign-in.
    shell_->show();
    session_.signIn("7");
    // No events have run since the sign-in, so a fade is still at its start; without one there is
    // no effect and the opacity reads 1.
    EXPECT_EQ(shell_->fadeOpacity() < 1.0, c.fading) << c.reduceMotion;
    // The next round uses the same session: with the account still there, the new shell would
    // start signed in and the same id would change nothing, so no fade would run.
    session_.signOut();
  }
}

}  // namespace
}  // namespace main_window
