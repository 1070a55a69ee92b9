/*
 * Builds the menus and carries each choice back to the closures the application supplied. Two
 * mechanisms run side by side: companion-menu items are plain actions tagged with a command
 * number, which validateItems and runCommand judge against fresh MenuFacts, while pet-menu items
 * are CompanionMenuAction objects that carry their own closures. Both kinds refresh on aboutToShow
 * and check again when triggered. Item handlers share ownership of the closures, so a menu keeps
 * them after the AppMenu that built it is gone. Edit and Window items stand outside validation and
 * look up their widget when chosen.
 */
#include "startup/app_menu.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QWidget>

#include "design/app_localization.h"

namespace startup {

using design::CopyKey;

namespace {

constexpr const char* kCommandProperty = "kelboMenuCommand";
// The titles validation may give an item, by the number of their key.
constexpr const char* kTitlesProperty = "kelboMenuTitles";

// Renders the titles while the strings are at hand, so validation later needs no AppLocalization.
// Keys become decimal text because QVariantMap is keyed by QString; validateItems must form its
// lookup key the same way.
QVariantMap titlesOf(const design::AppLocalization& strings, std::initializer_list<CopyKey> keys) {
  QVariantMap titles;
  for (CopyKey key : keys) {
    titles.insert(QString::number(static_cast<int>(key)), menuTitle(strings, key));
  }
  return titles;
}

void call(const std::function<void()>& closure) {
  if (closure) closure();
}

// Edit items act on the widget holding keyboard focus, when it has the slot.
void sendToFocus(const char* slot) {
  if (QWidget* focus = QApplication::focusWidget()) {
    // Looks the slot up by name at run time, so the focused widget's class need not be known. If
    // the widget lacks the slot, the call fails and its result is ignored.
    QMetaObject::invokeMethod(focus, slot, Qt::DirectConnection);
  }
}

void addEditItem(QMenu& menu, const QString& title, const char* slot,
                 const QKeySequence& shortcut) {
  QAction* item = menu.addAction(title);
  item->setShortcut(shortcut);
  // Only the pointer is captured, so `slot` must outlive the item; the callers pass string
  // literals.
  QObject::connect(item, &QAction::triggered, item, [slot] { sendToFocus(slot); });
}

// Window items act on the active window.
void addWindowItem(QMenu& menu, const QString& title, const QKeySequence& shortcut,
                   std::function<void(QWidget&)> act) {
  QAction* item = menu.addAction(title);
  item->setShortcut(shortcut);
  QObject::connect(item, &QAction::triggered, item, [act = std::move(act)] {
    if (QWidget* window = QApplication::activeWindow()) act(*window);
  });
}

const std::function<void()>& commandClosure(const AppMenu::Commands& commands,
                                            MenuCommand command) {
  switch (command) {
    case MenuCommand::showMain:
      return commands.showMain;
    case MenuCommand::checkForUpdates:
      return commands.checkForUpdates;
    case MenuCommand::toggleAllHidden:
      return commands.toggleAllHidden;
    case MenuCommand::toggleAllPaused:
      return commands.toggleAllPaused;
    case MenuCommand::showSettings:
      return commands.showSettings;
    case MenuCommand::quit:
      return commands.quit;
  }
  return commands.quit;
}

}  // namespace

// Building an item does not validate it: it keeps `title` and stays enabled until the first
// validate(). That also leaves time to assign updateTitle after construction.
CompanionMenuAction::CompanionMenuAction(const QString& title, std::function<void()> perform,
                                         std::function<bool()> enabled, QObject* parent)
    : QAction(title, parent), perform_(std::move(perform)), canPerform_(std::move(enabled)) {
  // A shortcut or a stale menu must not run an item that is disabled now.
  connect(this, &QAction::triggered, this, [this] {
    if (validate()) call(perform_);
  });
}

bool CompanionMenuAction::validate() {
  if (updateTitle) setText(updateTitle());
  const bool enabled = !canPerform_ || canPerform_();
  setEnabled(enabled);
  return enabled;
}

// Depends on its arguments alone, so one rule serves both showing and running. With anyRunning and
// allPaused true, toggleAllPaused gives {true, companionResumeAll}; with default facts it gives
// {false, companionPauseAll}, so a disabled toggle gets a title too. Settings look at signingOut
// only and stay open to a signed-out user.
MenuValidation validateCommand(MenuCommand command, const MenuFacts& facts) {
  switch (command) {
    case MenuCommand::toggleAllPaused:
      return {facts.anyRunning,
              facts.allPaused ? CopyKey::companionResumeAll : CopyKey::companionPauseAll};
    case MenuCommand::toggleAllHidden:
      return {facts.anyRunning,
              facts.allHidden ? CopyKey::companionShowAll : CopyKey::companionHideAll};
    case MenuCommand::checkForUpdates:
      return {!facts.updatesDisabled, std::nullopt};
    case MenuCommand::quit:
    case MenuCommand::showMain:
      return {true, std::nullopt};
    case MenuCommand::showSettings:
      return {!facts.signingOut, std::nullopt};
  }
  return {!facts.signingOut && facts.signedIn, std::nullopt};
}

QString menuTitle(const design::AppLocalization& strings, CopyKey key, bool ellipsis) {
  QString title = strings.text(key);
  if (ellipsis) title += QChar(0x2026);
  return title.replace('&', QStringLiteral("&&"));
}

// The closures move into one const Model that every built menu shares. Whatever they capture by
// pointer or reference must outlive those menus, not just this AppMenu.
AppMenu::AppMenu(Commands commands, std::function<MenuFacts()> facts)
    : model_(std::make_shared<const Model>(Model{std::move(commands), std::move(facts)})) {}

// Returns the item so the caller can attach alternate titles. The handler holds a share of the
// model and goes through runCommand instead of calling the closure itself, which gives clicks and
// shortcuts the same check.
QAction* AppMenu::addCommand(const Shared& model, QMenu& menu, MenuCommand command,
                             const QString& title, const QKeySequence& shortcut) {
  QAction* item = menu.addAction(title);
  item->setShortcut(shortcut);
  item->setProperty(kCommandProperty, static_cast<int>(command));
  QObject::connect(item, &QAction::triggered, item,
                   [model, command] { runCommand(model, command); });
  return item;
}

void AppMenu::fillCompanionMenu(const Shared& model, QMenu& menu,
                                const design::AppLocalization& strings, bool withUpdateCheck) {
  addCommand(model, menu, MenuCommand::showMain, menuTitle(strings, CopyKey::open));
  if (withUpdateCheck) {
    addCommand(model, menu, MenuCommand::checkForUpdates,
               menuTitle(strings, CopyKey::updateCheck, true));
  }
  menu.addSeparator();
  addCommand(model, menu, MenuCommand::toggleAllHidden,
             menuTitle(strings, CopyKey::companionHideAll))
      ->setProperty(kTitlesProperty,
                    titlesOf(strings, {CopyKey::companionHideAll, CopyKey::companionShowAll}));
  addCommand(model, menu, MenuCommand::toggleAllPaused,
             menuTitle(strings, CopyKey::companionPauseAll))
      ->setProperty(kTitlesProperty,
                    titlesOf(strings, {CopyKey::companionPauseAll, CopyKey::companionResumeAll}));
  menu.addSeparator();
  addCommand(model, menu, MenuCommand::showSettings, menuTitle(strings, CopyKey::settings, true),
             QKeySequence(Qt::CTRL | Qt::Key_Comma));
  addCommand(model, menu, MenuCommand::quit, menuTitle(strings, CopyKey::quit),
             QKeySequence(Qt::CTRL | Qt::Key_Q));
  QMenu* target = &menu;
  QObject::connect(&menu, &QMenu::aboutToShow, &menu,
                   [model, target] { validateItems(model, *target); });
  // Applies the facts once at build time, so items are right before the first opening; with no pet
  // running, pause all starts out disabled.
  validateItems(model, menu);
}

std::unique_ptr<QMenu> AppMenu::companionMenu(const design::AppLocalization& strings) const {
  auto menu = std::make_unique<QMenu>();
  fillCompanionMenu(model_, *menu, strings, false);
  return menu;
}

std::unique_ptr<QMenuBar> AppMenu::menuBar(const design::AppLocalization& strings,
                                           const QString& displayName) const {
  auto bar = std::make_unique<QMenuBar>();
  QMenu* application = bar->addMenu(QString(displayName).replace('&', QStringLiteral("&&")));
  fillCompanionMenu(model_, *application, strings, true);

  QMenu* edit = bar->addMenu(menuTitle(strings, CopyKey::edit));
  addEditItem(*edit, menuTitle(strings, CopyKey::copy), "copy", QKeySequence::Copy);
  addEditItem(*edit, menuTitle(strings, CopyKey::paste), "paste", QKeySequence::Paste);
  addEditItem(*edit, menuTitle(strings, CopyKey::selectAll), "selectAll", QKeySequence::SelectAll);

  QMenu* window = bar->addMenu(menuTitle(strings, CopyKey::window));
  addWindowItem(*window, menuTitle(strings, CopyKey::minimize), QKeySequence(Qt::CTRL | Qt::Key_M),
                [](QWidget& w) { w.showMinimized(); });
  addWindowItem(*window, menuTitle(strings, CopyKey::close), QKeySequence(Qt::CTRL | Qt::Key_W),
                [](QWidget& w) { w.close(); });
  return bar;
}

// Needs no AppMenu state: everything comes from `target`, moved into one shared const object that
// lives as long as the last item closure holding it. Which items exist is settled at build time,
// so a pet that starts later needs a new menu.
std::unique_ptr<QMenu> AppMenu::petMenu(const design::AppLocalization& strings,
                                        PetMenuTarget target) {
  auto menu = std::make_unique<QMenu>();
  auto shared = std::make_shared<const PetMenuTarget>(std::move(target));
  auto add = [&menu](CompanionMenuAction* item) {
    // QMenu::addAction(QAction*) does not take ownership; without a parent the item would outlive
    // the menu and leak.
    item->setParent(menu.get());
    menu->addAction(item);
    return item;
  };
  add(new CompanionMenuAction(menuTitle(strings, CopyKey::open), [shared] { call(shared->open); }));
  menu->addSeparator();
  const bool running = shared->facts && shared->facts();
  if (running) {
    auto facts = [shared] { return shared->facts(); };
    const QString pause = menuTitle(strings, CopyKey::pause);
    const QString resume = menuTitle(strings, CopyKey::resume);
    // A group pause disables the item but leaves its title alone: groupPaused true with userPaused
    // false reads pause, disabled. A pet that has gone gives nullopt, which disables the item too.
    auto* pauseItem = add(new CompanionMenuAction(
        pause, [shared] { call(shared->togglePause); },
        [facts] {
          const auto now = facts();
          return now && !now->groupPaused;
        }));
    pauseItem->updateTitle = [facts, pause, resume] {
      const auto now = facts();
      return now && now->userPaused ? resume : pause;
    };
    const QString hide = menuTitle(strings, CopyKey::hide);
    const QString show = menuTitle(strings, CopyKey::show);
    auto* hideItem = add(new CompanionMenuAction(hide, [shared] { call(shared->toggleHidden); }));
    hideItem->updateTitle = [facts, hide, show] {
      const auto now = facts();
      return now && now->hidden ? show : hide;
    };
    add(new CompanionMenuAction(menuTitle(strings, CopyKey::adjustSize, true),
                                [shared] { call(shared->adjustSize); }));
    menu->addSeparator();
    add(new CompanionMenuAction(menuTitle(strings, CopyKey::companionStop),
                                [shared] { call(shared->stop); }));
  }
  QMenu* built = menu.get();
  QObject::connect(built, &QMenu::aboutToShow, built, [built] {
    for (QAction* item : built->actions()) {
      if (auto* action = qobject_cast<CompanionMenuAction*>(item)) action->validate();
    }
  });
  return menu;
}

void AppMenu::validate(QMenu& menu) const { validateItems(model_, menu); }

bool AppMenu::run(MenuCommand command) const { return runCommand(model_, command); }

void AppMenu::validateItems(const Shared& model, QMenu& menu) {
  // One snapshot serves all items of this menu, so hide all and pause all are judged by the same
  // facts; a submenu takes its own. Without a facts closure the defaults apply: both toggles are
  // disabled, the other commands enabled.
  const MenuFacts facts = model->facts ? model->facts() : MenuFacts{};
  for (QAction* item : menu.actions()) {
    if (QMenu* submenu = item->menu()) {
      validateItems(model, *submenu);
      continue;
    }
    const QVariant command = item->property(kCommandProperty);
    // The check matters because MenuCommand::showMain is 0: an untagged item's invalid QVariant
    // would also convert to 0 and be treated as showMain.
    if (!command.isValid()) continue;
    const MenuValidation rule = validateCommand(static_cast<MenuCommand>(command.toInt()), facts);
    item->setEnabled(rule.enabled);
    if (rule.title) {
      const QVariantMap titles = item->property(kTitlesProperty).toMap();
      const QString key = QString::number(static_cast<int>(*rule.title));
      if (titles.contains(key)) item->setText(titles.value(key).toString());
    }
  }
}

// Asks for the facts anew, because the item's enabled state dates from the last validation. A
// refused command returns false with its closure uncalled.
bool AppMenu::runCommand(const Shared& model, MenuCommand command) {
  const MenuFacts facts = model->facts ? model->facts() : MenuFacts{};
  if (!validateCommand(command, facts).enabled) return false;
  call(commandClosure(model->commands, command));
  return true;
}

}  // namespace startup
