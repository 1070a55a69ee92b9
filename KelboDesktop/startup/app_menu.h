// The application's menus: the companion menu (shown by the tray icon and
// copied for the dock tile), the menu bar of the main window, and one
// context menu per running pet.
//
// Menu items are validated, not kept in step: when a menu opens, and again
// when an item is chosen (by click or by shortcut), every item asks the
// application's current facts whether it is enabled and what it reads, so
// a shortcut never runs a command that is disabled at that moment. Titles
// are the texts of the language the menu was built in; a new language
// builds new menus.
//
// AppMenu holds the commands and the facts as closures; the menus it builds
// belong to the caller and hold no reference to AppMenu's owner beyond
// those closures. GUI thread only.
#pragma once

#include <QAction>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "design/copy_key.h"

class QMenu;
class QMenuBar;

namespace design {
class AppLocalization;
}

namespace startup {

// An item that runs closures: `perform` when chosen, `canPerform` to decide
// whether it is enabled, and, when set, `updateTitle` for its title; the
// last two are asked at every validation.
class CompanionMenuAction : public QAction {
  Q_OBJECT

 public:
  CompanionMenuAction(
      const QString& title, std::function<void()> perform,
      std::function<bool()> enabled = [] { return true; }, QObject* parent = nullptr);

  std::function<QString()> updateTitle;

  // Applies the title and the enabled state; answers the latter.
  bool validate();

 private:
  std::function<void()> perform_;
  std::function<bool()> canPerform_;
};

// The commands the companion menu and the application menu call.
enum class MenuCommand {
  showMain,
  checkForUpdates,
  toggleAllHidden,
  toggleAllPaused,
  showSettings,
  quit
};

// What validation reads of the application.
struct MenuFacts {
  bool anyRunning = false;
  bool allPaused = false;
  bool allHidden = false;
  bool updatesDisabled = false;
  bool signingOut = false;
  bool signedIn = false;
};

struct MenuValidation {
  bool enabled = false;
  // The title the item takes; none keeps the one it was built with.
  std::optional<design::CopyKey> title;
  bool operator==(const MenuValidation&) const = default;
};

// The rule of every command item, first match wins.
MenuValidation validateCommand(MenuCommand command, const MenuFacts& facts);

// A menu title: `key`'s text, with "…" appended when `ellipsis`, and any
// '&' doubled so that it shows as written rather than as a mnemonic.
QString menuTitle(const design::AppLocalization& strings, design::CopyKey key,
                  bool ellipsis = false);

// What a pet's menu reads of its running instance; none once it is gone.
struct PetMenuFacts {
  bool userPaused = false;
  bool hidden = false;
  bool groupPaused = false;
};

// The items of one pet's context menu. Without `facts` (the pet does not
// run) the menu holds only the open item.
struct PetMenuTarget {
  std::function<void()> open;
  std::function<std::optional<PetMenuFacts>()> facts;
  std::function<void()> togglePause;
  std::function<void()> toggleHidden;
  std::function<void()> adjustSize;
  std::function<void()> stop;
};

class AppMenu {
 public:
  struct Commands {
    std::function<void()> showMain;
    std::function<void()> checkForUpdates;
    std::function<void()> toggleAllHidden;
    std::function<void()> toggleAllPaused;
    std::function<void()> showSettings;
    std::function<void()> quit;
  };

  AppMenu(Commands commands, std::function<MenuFacts()> facts);

  // open, separator, hide all, pause all, separator, settings…, quit.
  std::unique_ptr<QMenu> companionMenu(const design::AppLocalization& strings) const;
  // The application menu titled `displayName` (the companion menu with
  // "check for updates…" after open), Edit and Window.
  std::unique_ptr<QMenuBar> menuBar(const design::AppLocalization& strings,
                                    const QString& displayName) const;
  static std::unique_ptr<QMenu> petMenu(const design::AppLocalization& strings,
                                        PetMenuTarget target);

  // Validates every item of `menu` (and of its submenus) now.
  void validate(QMenu& menu) const;
  // Runs `command` when it is enabled now; answers whether it ran.
  bool run(MenuCommand command) const;

 private:
  struct Model {
    Commands commands;
    std::function<MenuFacts()> facts;
  };
  using Shared = std::shared_ptr<const Model>;

  static QAction* addCommand(const Shared& model, QMenu& menu, MenuCommand command,
                             const QString& title, const QKeySequence& shortcut = {});
  static void fillCompanionMenu(const Shared& model, QMenu& menu,
                                const design::AppLocalization& strings, bool withUpdateCheck);
  static void validateItems(const Shared& model, QMenu& menu);
  static bool runCommand(const Shared& model, MenuCommand command);

  // Shared with the items of every menu built, which may outlive this.
  Shared model_;
};

}  // namespace startup
