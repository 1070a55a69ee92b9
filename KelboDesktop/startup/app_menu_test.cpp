/*
 * Checks the menus at three levels: the enabling and title rules as a table of plain values, the
 * companion menu and menu bar built by a real AppMenu, and the pet menu with its own target. The
 * fixtures play the application: their closures read facts_ or pet_ on every call and count each
 * command in runs_. A test therefore changes the facts, emits aboutToShow to validate without
 * showing a window, and then reads titles, enabled states and counts.
 */
#include "startup/app_menu.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <map>

#include "build_paths.h"
#include "design/app_localization.h"

namespace startup {
namespace {

using design::CopyKey;

// Passes null where AppServices passes its settings store, and the given language as the only
// preferred one. The closure copies `language`, so it stays usable after this function returns.
std::unique_ptr<design::AppLocalization> shippedStrings(std::string language) {
  return std::make_unique<design::AppLocalization>(
      nullptr, std::filesystem::path(KELBO_RESOURCES),
      [language] { return std::vector<std::string>{language}; });
}

TEST(MenuValidation, FollowsTheFactsFirstMatchWins) {
  const MenuFacts none{};
  const MenuFacts signedIn{.signedIn = true};
  const MenuFacts running{.anyRunning = true, .signedIn = true};
  const MenuFacts groupPaused{.anyRunning = true, .allPaused = true, .signedIn = true};
  const MenuFacts groupHidden{.anyRunning = true, .allHidden = true, .signedIn = true};
  const MenuFacts signingOut{.signingOut = true};
  const MenuFacts noUpdates{.updatesDisabled = true, .signedIn = true};
  struct Case {
    const char* name;
    MenuFacts facts;
    MenuCommand command;
    MenuValidation expected;
  };
  // Each row expects the full MenuValidation: a disabled toggle still expects a title, and nullopt
  // means the rule must leave the title alone.
  const Case cases[] = {
      {"no pet: pause all",
       signedIn,
       MenuCommand::toggleAllPaused,
       {false, CopyKey::companionPauseAll}},
      {"no pet: hide all",
       signedIn,
       MenuCommand::toggleAllHidden,
       {false, CopyKey::companionHideAll}},
      {"one pet: pause all",
       running,
       MenuCommand::toggleAllPaused,
       {true, CopyKey::companionPauseAll}},
      {"group paused: resume all",
       groupPaused,
       MenuCommand::toggleAllPaused,
       {true, CopyKey::companionResumeAll}},
      {"group paused: hide all stays",
       groupPaused,
       MenuCommand::toggleAllHidden,
       {true, CopyKey::companionHideAll}},
      {"group hidden: show all",
       groupHidden,
       MenuCommand::toggleAllHidden,
       {true, CopyKey::companionShowAll}},
      {"signing out: settings", signingOut, MenuCommand::showSettings, {false, std::nullopt}},
      {"signing out: open", signingOut, MenuCommand::showMain, {true, std::nullopt}},
      {"signing out: quit", signingOut, MenuCommand::quit, {true, std::nullopt}},
      {"updates disabled: check", noUpdates, MenuCommand::checkForUpdates, {false, std::nullopt}},
      {"updates on: check", signedIn, MenuCommand::checkForUpdates, {true, std::nullopt}},
      {"signed out: settings", none, MenuCommand::showSettings, {true, std::nullopt}},
      {"signed out: open", none, MenuCommand::showMain, {true, std::nullopt}},
      {"signed out: check", none, MenuCommand::checkForUpdates, {true, std::nullopt}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validateCommand(c.command, c.facts), c.expected) << c.name;
  }
}

class AppMenuTest : public ::testing::Test {
 protected:
  // Every closure captures the fixture, so a menu built from this must go before the fixture does;
  // as test locals they do. The facts closure reads facts_ at each call, so a later assignment
  // shows at the next validation.
  AppMenu makeMenu() {
    AppMenu::Commands commands;
    // `count` makes a closure that raises its own entry. operator[] creates a missing entry at 0,
    // so a command that did not run reads 0 in the expectations.
    auto count = [this](const char* name) { return [this, name] { ++runs_[name]; }; };
    commands.showMain = count("showMain");
    commands.checkForUpdates = count("checkForUpdates");
    commands.toggleAllHidden = count("toggleAllHidden");
    commands.toggleAllPaused = count("toggleAllPaused");
    commands.showSettings = count("showSettings");
    commands.quit = count("quit");
    return AppMenu(std::move(commands), [this] { return facts_; });
  }

  static std::vector<QString> titles(const QMenu& menu) {
    std::vector<QString> out;
    for (QAction* item : menu.actions()) out.push_back(item->isSeparator() ? "-" : item->text());
    return out;
  }

  // Matches the current text, so look an item up before validation renames it; the pointer stays
  // good afterwards. Gives null when nothing matches.
  static QAction* itemTitled(const QMenu& menu, const QString& title) {
    for (QAction* item : menu.actions()) {
      if (item->text() == title) return item;
    }
    return nullptr;
  }

  std::unique_ptr<design::AppLocalization> strings_ = shippedStrings("en");
  MenuFacts facts_;
  std::map<std::string, int> runs_;
};

TEST_F(AppMenuTest, CompanionMenuAndMenuBarReadAsBuilt) {
  AppMenu menus = makeMenu();
  auto text = [this](CopyKey key) { return strings_->text(key); };
  const QString ellipsis(QChar(0x2026));
  auto companion = menus.companionMenu(*strings_);
  // The expected texts come straight from strings_, while menuTitle doubles '&', so the comparison
  // relies on these texts holding no ampersand.
  EXPECT_EQ(titles(*companion),
            (std::vector<QString>{text(CopyKey::open), "-", text(CopyKey::companionHideAll),
                                  text(CopyKey::companionPauseAll), "-",
                                  text(CopyKey::settings) + ellipsis, text(CopyKey::quit)}));

  auto bar = menus.menuBar(*strings_, "Kelbo Dev");
  const QList<QAction*> tops = bar->actions();
  ASSERT_EQ(tops.size(), 3);
  EXPECT_EQ(tops[0]->text(), "Kelbo Dev");
  EXPECT_EQ(tops[1]->text(), text(CopyKey::edit));
  EXPECT_EQ(tops[2]->text(), text(CopyKey::window));
  const std::vector<QString> application = titles(*tops[0]->menu());
  // Stops the test before application[1] is read from a list too short. The size expected below is
  // the companion menu's 7 entries, separators counted, plus the update check, which makes 8.
  ASSERT_GE(application.size(), 2u);
  EXPECT_EQ(application[1], text(CopyKey::updateCheck) + ellipsis);
  EXPECT_EQ(application.size(), 8u);
}

TEST_F(AppMenuTest, KeyEquivalentsUseControl) {
  AppMenu menus = makeMenu();
  auto bar = menus.menuBar(*strings_, "Kelbo");
  // Gathers every item that has a shortcut and compares whole maps, so an extra shortcut fails the
  // test just as a missing one does. PortableText keeps the key names independent of the system
  // language.
  std::map<QString, QString> shortcuts;
  for (QAction* top : bar->actions()) {
    for (QAction* item : top->menu()->actions()) {
      if (!item->shortcut().isEmpty()) {
        shortcuts[item->text()] = item->shortcut().toString(QKeySequence::PortableText);
      }
    }
  }
  const QString ellipsis(QChar(0x2026));
  const std::map<QString, QString> expected{
      {strings_->text(CopyKey::settings) + ellipsis, "Ctrl+,"},
      {strings_->text(CopyKey::quit), "Ctrl+Q"},
      {strings_->text(CopyKey::copy), "Ctrl+C"},
      {strings_->text(CopyKey::paste), "Ctrl+V"},
      {strings_->text(CopyKey::selectAll), "Ctrl+A"},
      {strings_->text(CopyKey::minimize), "Ctrl+M"},
      {strings_->text(CopyKey::close), "Ctrl+W"},
  };
  EXPECT_EQ(shortcuts, expected);
}

TEST_F(AppMenuTest, OpeningValidatesAndChoosingRevalidates) {
  AppMenu menus = makeMenu();
  auto menu = menus.companionMenu(*strings_);
  QAction* pauseAll = itemTitled(*menu, strings_->text(CopyKey::companionPauseAll));
  QAction* settings = itemTitled(*menu, strings_->text(CopyKey::settings) + QChar(0x2026));
  ASSERT_TRUE(pauseAll && settings);
  // Disabled straight after building, since fillCompanionMenu validates once and facts_ still has
  // anyRunning false.
  EXPECT_FALSE(pauseAll->isEnabled());

  facts_ = {.anyRunning = true, .allPaused = true, .signedIn = true};
  emit menu->aboutToShow();
  EXPECT_TRUE(pauseAll->isEnabled());
  EXPECT_EQ(pauseAll->text(), strings_->text(CopyKey::companionResumeAll));

  // A sign-out begins after the menu was validated: the item still looks
  // enabled, but choosing it runs nothing.
  facts_.signingOut = true;
  // The last validation left settings enabled, so trigger() does reach the handler; runCommand
  // then sees signingOut and refuses.
  settings->trigger();
  EXPECT_EQ(runs_["showSettings"], 0);
  facts_.signingOut = false;
  settings->trigger();
  EXPECT_EQ(runs_["showSettings"], 1);
  // run() makes the same check without a menu item: the first call runs, the second is refused, so
  // the count ends at 1.
  EXPECT_TRUE(menus.run(MenuCommand::checkForUpdates));
  facts_.updatesDisabled = true;
  EXPECT_FALSE(menus.run(MenuCommand::checkForUpdates));
  EXPECT_EQ(runs_["checkForUpdates"], 1);
}

class PetMenuTest : public AppMenuTest {
 protected:
  PetMenuTarget target() {
    PetMenuTarget t;
    auto count = [this](const char* name) { return [this, name] { ++runs_[name]; }; };
    t.open = count("open");
    t.facts = [this] { return pet_; };
    t.togglePause = count("pause");
    t.toggleHidden = count("hide");
    t.adjustSize = count("adjustSize");
    t.stop = count("stop");
    return t;
  }
  std::optional<PetMenuFacts> pet_ = PetMenuFacts{};
};

TEST_F(PetMenuTest, RunningPetItemsFollowItsState) {
  auto menu = AppMenu::petMenu(*strings_, target());
  auto text = [this](CopyKey key) { return strings_->text(key); };
  const QString ellipsis(QChar(0x2026));
  EXPECT_EQ(titles(*menu),
            (std::vector<QString>{text(CopyKey::open), "-", text(CopyKey::pause),
                                  text(CopyKey::hide), text(CopyKey::adjustSize) + ellipsis, "-",
                                  text(CopyKey::companionStop)}));
  struct Case {
    PetMenuFacts facts;
    QString pauseTitle;
    bool pauseEnabled;
    QString hideTitle;
  };
  const Case cases[] = {
      {{}, text(CopyKey::pause), true, text(CopyKey::hide)},
      {{.userPaused = true}, text(CopyKey::resume), true, text(CopyKey::hide)},
      {{.hidden = true}, text(CopyKey::pause), true, text(CopyKey::show)},
      {{.groupPaused = true}, text(CopyKey::pause), false, text(CopyKey::hide)},
  };
  // Positions as built: 0 open, 1 separator, 2 pause, 3 hide, 4 adjust size, 5 separator, 6 stop.
  // Validation changes texts and states, not the list, so the indexes hold throughout.
  const QList<QAction*> items = menu->actions();
  // One menu goes through all rows, so each also shows the items coming back from the row before:
  // after the hidden row reads show, the groupPaused row must read hide again.
  for (const Case& c : cases) {
    pet_ = c.facts;
    emit menu->aboutToShow();
    EXPECT_EQ(items[2]->text(), c.pauseTitle);
    EXPECT_EQ(items[2]->isEnabled(), c.pauseEnabled);
    EXPECT_EQ(items[3]->text(), c.hideTitle);
  }
  // The pet went away after the menu was built: the pause item is disabled
  // and reads pause, hide reads hide.
  pet_ = std::nullopt;
  emit menu->aboutToShow();
  EXPECT_FALSE(items[2]->isEnabled());
  EXPECT_EQ(items[2]->text(), text(CopyKey::pause));
  EXPECT_EQ(items[3]->text(), text(CopyKey::hide));
  items[2]->trigger();
  EXPECT_EQ(runs_["pause"], 0);
  // Stop is built without an enabled closure of its own, so it stays enabled and reaches its
  // command even with pet_ empty.
  items[6]->trigger();
  EXPECT_EQ(runs_["stop"], 1);
}

TEST_F(PetMenuTest, APetThatDoesNotRunOffersOnlyOpen) {
  pet_ = std::nullopt;
  auto menu = AppMenu::petMenu(*strings_, target());
  // The facts closure is set but answers nullopt, which counts as not running. The separator after
  // open is added before that check, hence the "-".
  EXPECT_EQ(titles(*menu), (std::vector<QString>{strings_->text(CopyKey::open), "-"}));
  menu->actions()[0]->trigger();
  EXPECT_EQ(runs_["open"], 1);
}

}  // namespace
}  // namespace startup
