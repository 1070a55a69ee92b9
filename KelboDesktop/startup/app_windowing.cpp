/*
 * Joins the services to the menus, the tray icon, the dock tile and the main window, whose objects
 * are held mainly in one Parts struct. Service signals bring existing menus up to date in place,
 * while createMenu replaces them. applyPresence has to follow createMenu, because it hands the
 * tray the companion menu that exists at that moment. The window is built at the first showMain
 * and takes over a menu bar made earlier. Menu commands and shell actions hold a QPointer to the
 * windowing, so they do nothing once it is gone.
 */
#include "startup/app_windowing.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <cmath>
#include <map>

#include "account/account_session.h"
#include "app-base/launch_options.h"
#include "companions/companion_controller.h"
#include "companions/companion_instance.h"
#include "companions/companion_preferences.h"
#include "companions/companion_workspace.h"
#include "companions/pet_size_editor.h"
#include "design/app_localization.h"
#include "design/brand.h"
#include "design/controls/https_image_loader.h"
#include "design/tray_icon_image.h"
#include "design/ui_environment.h"
#include "engine-bridge/runtime_bridge.h"
#include "main-window/account_download_guide.h"
#include "main-window/account_view.h"
#include "main-window/app_shell.h"
#include "main-window/companion_home.h"
#include "main-window/companion_settings.h"
#include "main-window/home_desktop.h"
#include "main-window/login_view.h"
#include "main-window/shell_state.h"
#include "main-window/workspace_pages.h"
#include "platform/network/tls_configuration.h"
#include "platform/x11/tray_colors.h"
#include "presentation/dock_tile.h"
#include "presentation/pet_panel.h"
#include "presentation/pet_view.h"
#include "session/desktop_app_session.h"
#include "startup/app_infrastructure.h"
#include "startup/app_menu.h"
#include "startup/main_window.h"
#include "startup/update_restart_recovery.h"
#include "update/update_session.h"
#include "update/update_views.h"
#include "works/works_session.h"
#include "works/works_view.h"

namespace startup {

using design::CopyKey;

namespace {

// Shows a fresh copy of the companion menu on the dock tile's right click.
class DockMenuFilter : public QObject {
 public:
  DockMenuFilter(AppWindowing& windowing, QObject* parent)
      : QObject(parent), windowing_(windowing) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ContextMenu) return QObject::eventFilter(watched, event);
    // popup() returns at once, so the copy has to outlive this call. It is kept until the next
    // right click replaces it.
    shown_ = windowing_.applicationDockMenu();
    if (shown_) shown_->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
    // The right click is consumed even when there is no menu yet, so the tile itself does not see
    // it.
    return true;
  }

 private:
  AppWindowing& windowing_;
  std::unique_ptr<QMenu> shown_;
};

// A closure that runs `act` while the windowing exists.
std::function<void()> weakly(QPointer<AppWindowing> self, void (AppWindowing::*act)()) {
  return [self, act] {
    if (self) (self.data()->*act)();
  };
}

// Menus may be replaced from inside one of their own items.
template <typename T>
void retire(std::unique_ptr<T>& owned) {
  // release() empties the owner at once, so it can take a new object while the old one lives on
  // until the event loop deletes it. Deleting directly would destroy a menu whose own action is
  // still being delivered.
  if (owned) owned.release()->deleteLater();
}

}  // namespace

// Keeps the types of the menus, window and pages out of the header, where only the name is
// declared.
struct AppWindowing::Parts {
  explicit Parts(AppMenu menus) : menus(std::move(menus)) {}

  AppMenu menus;
  std::unique_ptr<QMenu> menu;
  // The menu bar built before the main window existed.
  std::unique_ptr<QMenuBar> pendingBar;
  // Keyed by pet id. A pet's view is only given the pointer; ownership stays here, so an entry has
  // to be retired when its pet goes or its menu is rebuilt.
  std::map<int64_t, std::unique_ptr<QMenu>> petMenus;
  // A child of the windowing, not owned here. Being set also marks the dock tile as already
  // connected.
  DockMenuFilter* dockFilter = nullptr;

  std::unique_ptr<MainWindow> window;
  // The window owns the shell as its central widget; this pointer only watches it and turns null
  // when it is deleted.
  QPointer<main_window::AppShell> shell;
  // This and the next three are the models behind the shell and its pages. The page factories
  // refer to them in place, so they must not be replaced while the window is in use.
  std::unique_ptr<main_window::AccountShellSession> shellSession;
  std::unique_ptr<main_window::WorkspaceHome> home;
  std::unique_ptr<main_window::WorkspaceSettings> settings;
  std::unique_ptr<main_window::DesktopSessionHome> desktopHome;

  std::unique_ptr<UpdateRestartRecovery> recovery;
  // What the tray asks its icons to be drawn in, followed while the icon
  // exists.
  std::unique_ptr<platform::x11::TrayColors> trayColors;
};

AppWindowing::AppWindowing(WindowingServices services, WindowingCommands commands, QObject* parent)
    : QObject(parent), services_(std::move(services)), commands_(std::move(commands)) {
  QPointer<AppWindowing> self(this);
  AppMenu::Commands menuCommands;
  menuCommands.showMain = weakly(self, &AppWindowing::showMain);
  menuCommands.checkForUpdates = weakly(self, &AppWindowing::checkForUpdates);
  menuCommands.toggleAllHidden = weakly(self, &AppWindowing::toggleAllHidden);
  menuCommands.toggleAllPaused = weakly(self, &AppWindowing::toggleAllPaused);
  menuCommands.showSettings = weakly(self, &AppWindowing::showSettings);
  menuCommands.quit = [self] {
    if (self && self->commands_.quit) self->commands_.quit();
  };
  // A closure rather than a snapshot: each call reads the services as they are then, and gives
  // default facts once the windowing is gone.
  auto facts = [self] {
    if (!self) return MenuFacts{};
    const WindowingServices& s = self->services_;
    return MenuFacts{.anyRunning = !s.companions.instances().empty(),
                     .allPaused = s.companions.allPaused(),
                     .allHidden = s.companions.allHidden(),
                     .updatesDisabled = s.updates.state().phase == update::UpdatePhase::disabled,
                     .signingOut = s.state.signingOut(),
                     .signedIn = s.session.account().has_value()};
  };
  parts_ = std::make_unique<Parts>(AppMenu(std::move(menuCommands), std::move(facts)));

  // The menu bar's items stay validated, so that their shortcuts follow the
  // application's state between openings of the menus.
  auto revalidate = [this] {
    if (QMenuBar* bar = menuBar()) {
      for (QAction* top : bar->actions()) {
        // A top-level entry without a submenu has nothing to validate.
        if (top->menu()) parts_->menus.validate(*top->menu());
      }
    }
    // The companion menu is not part of the bar, and a service may signal before createMenu has
    // built it.
    if (parts_->menu) parts_->menus.validate(*parts_->menu);
  };
  // `revalidate` captures `this` bare; naming `this` as the context makes Qt drop the connection
  // together with the windowing.
  connect(&services_.session, &account::AccountSession::changed, this, revalidate);
  connect(&services_.state, &main_window::ShellState::signingOutChanged, this, revalidate);
  connect(&services_.companions, &companions::CompanionWorkspace::changed, this, revalidate);
  connect(&services_.updates, &update::UpdateSession::stateChanged, this, revalidate);
  connect(&services_.defaultSize, &companions::PetSizeEditor::committed, this,
          &AppWindowing::defaultSizeCommitted);
  connect(&services_.companions, &companions::CompanionWorkspace::instancesChanged, this, [this] {
    // Drops the menus of pets that no longer run. The iterator is advanced only for a kept entry,
    // since erase() already returns the next one: with pets 1, 2 and 3 and 2 stopped, 1 is kept, 2
    // is erased and the loop goes on at 3.
    for (auto it = parts_->petMenus.begin(); it != parts_->petMenus.end();) {
      if (services_.companions.instance(it->first)) {
        ++it;
        continue;
      }
      // The pet may have been stopped from this very menu, so the menu must not be deleted on the
      // spot.
      retire(it->second);
      it = parts_->petMenus.erase(it);
    }
  });
}

// Defined here because unique_ptr needs the complete Parts to delete it, and the header only
// declares it.
AppWindowing::~AppWindowing() = default;

QMainWindow* AppWindowing::mainWindow() const { return parts_->window.get(); }

bool AppWindowing::mainWindowVisible() const {
  return parts_->window && parts_->window->isVisible();
}

QMenu* AppWindowing::menu() const { return parts_->menu.get(); }

QMenuBar* AppWindowing::menuBar() const {
  // The bar has one home at a time: the window once there is one, pendingBar until then.
  if (parts_->window) return parts_->window->menuBar();
  return parts_->pendingBar.get();
}

main_window::AppShell* AppWindowing::shell() const { return parts_->shell; }

// Menus.

void AppWindowing::createMenu() {
  // An existing tray icon is not given the new menu here; that happens in applyPresence, which
  // therefore has to run after each rebuild.
  retire(parts_->menu);
  parts_->menu = parts_->menus.companionMenu(services_.strings);
  const QString displayName = QString::fromStdString(services_.options.configuration().displayName);
  std::unique_ptr<QMenuBar> bar = parts_->menus.menuBar(services_.strings, displayName);
  if (parts_->window) {
    // The window lets its earlier bar go on a later turn of the event loop.
    parts_->window->setMenuBar(bar.release());
  } else {
    // Reached when createMenu runs again before the first showMain: the newer bar takes the place
    // of the waiting one.
    retire(parts_->pendingBar);
    parts_->pendingBar = std::move(bar);
  }
}

void AppWindowing::applyPresence() {
  const QString displayName = QString::fromStdString(services_.options.configuration().displayName);
  // Runs only on the first call that finds a tile. Later calls, as after a change of language,
  // would otherwise connect the same signals twice and reopen the window twice for one click.
  if (presentation::DockTile* tile = services_.dockTile; tile && !parts_->dockFilter) {
    parts_->dockFilter = new DockMenuFilter(*this, this);
    tile->installEventFilter(parts_->dockFilter);
    connect(tile, &presentation::DockTile::clicked, this, &AppWindowing::reopen);
    // The tile follows both: an account's layout names the dock's pet
    // before the pet runs, and a stopped pet leaves the dock.
    connect(&services_.companions, &companions::CompanionWorkspace::dockIDChanged, this,
            &AppWindowing::followDock);
    connect(&services_.companions, &companions::CompanionWorkspace::instancesChanged, this,
            &AppWindowing::followDock);
    // The signals report later changes only; this call sets the tile for the state that already
    // holds.
    followDock();
  }
  // The icon is made whether or not a tray runs now: a panel started after
  // the program (as a session's autostart does) embeds it when it appears.
  if (!trayIcon_) {
    trayIcon_ = new QSystemTrayIcon(this);
    // The context menu opens on a right click by itself; a left click opens
    // the same menu.
    connect(trayIcon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
              // The menu is looked up at the click, so a menu rebuilt since then is the one that
              // opens.
              if (reason == QSystemTrayIcon::Trigger && parts_->menu) {
                parts_->menu->popup(QCursor::pos());
              }
            });
    // Has to exist before the first paintTrayIcon, which reads the colour from it without a check
    // once trayIcon_ is set.
    parts_->trayColors = std::make_unique<platform::x11::TrayColors>();
    connect(parts_->trayColors.get(), &platform::x11::TrayColors::changed, this,
            &AppWindowing::paintTrayIcon);
  }
  paintTrayIcon();
  trayIcon_->setToolTip(displayName);
  if (parts_->menu) {
    parts_->menu->setAccessibleName(services_.strings.text(CopyKey::menuAccessibility));
    // setContextMenu takes no ownership, so the menu stays with Parts and has to be set again
    // whenever it is rebuilt.
    trayIcon_->setContextMenu(parts_->menu.get());
  }
  trayIcon_->show();
}

void AppWindowing::followDock() {
  // dockTile is used below without a null check: followDock is reached only through applyPresence,
  // and there only when a tile exists.
  const std::optional<int64_t> docked = services_.companions.dockID();
  // An id alone is not enough. With pet 7 named for the dock but not running, the tile stays
  // hidden; it shows when instancesChanged reports that 7 has started.
  const bool presenting = docked && services_.companions.instance(*docked);
  // With no pet in it the tile would only stand over other windows with
  // the icon the taskbar entry and the tray already show.
  if (services_.dockTile->isVisible() != presenting) services_.dockTile->setVisible(presenting);
}

void AppWindowing::paintTrayIcon() {
  const auto& figure = design::Brand::trayIcon();
  // TrayColors can call this at any later time. Without a figure the icon's picture is left as it
  // is.
  if (!figure || !trayIcon_) return;
  trayIcon_->setIcon(design::trayIcon(*figure, parts_->trayColors->foreground()));
}

std::unique_ptr<QMenu> AppWindowing::applicationDockMenu() const {
  // The existing menu serves only as the sign that createMenu has run. The copy is built anew from
  // the current strings, so the tray's menu is never shared with the dock.
  if (!parts_->menu) return nullptr;
  return parts_->menus.companionMenu(services_.strings);
}

void AppWindowing::configurePetMenu(int64_t id, companions::CompanionController& controller) {
  QPointer<AppWindowing> self(this);
  // The menu can outlast its pet for a while, so its actions hold guarded pointers and check them
  // at each use instead of relying on `controller`.
  QPointer<companions::CompanionInstance> instance = services_.companions.instance(id);
  PetMenuTarget target;
  target.open = [self] {
    if (self) self->showMain();
  };
  // Without a running instance, only the action that opens the main window is filled in.
  if (instance) {
    // Read anew at each call, so the menu follows pauses and hiding done elsewhere. An empty
    // result says that the pet or the windowing has gone.
    target.facts = [self, instance]() -> std::optional<PetMenuFacts> {
      if (!self || !instance) return std::nullopt;
      const companions::SavedPreferences& saved = instance->preferences().saved();
      return PetMenuFacts{saved.userPaused, saved.hidden, instance->groupPaused()};
    };
    target.togglePause = [instance] {
      if (instance) instance->togglePause();
    };
    target.toggleHidden = [instance] {
      if (instance) instance->toggleHidden();
    };
    target.adjustSize = [self, instance] {
      if (self && instance) instance->showSizePanel(self->services_.strings);
    };
    // Goes through the desktop session and needs only the id, so it does not depend on the
    // instance still being there.
    target.stop = [self, id] {
      if (self) self->services_.desktop.stop(id);
    };
  }
  std::unique_ptr<QMenu> menu = AppMenu::petMenu(services_.strings, std::move(target));
  if (presentation::PetView* view = controller.petView()) {
    // The view gets the new menu before the old one is retired below, so it is not left with a
    // menu that is due for deletion.
    view->contextMenu = menu.get();
    view->setProperty("accessibleName", services_.strings.text(CopyKey::petAccessibility));
  }
  if (presentation::PetPanel* pet = controller.pet()) {
    pet->window().setTitle(services_.strings.text(CopyKey::desktop));
  }
  // For a pet's first menu operator[] makes an empty slot, and retire() then does nothing.
  std::unique_ptr<QMenu>& slot = parts_->petMenus[id];
  retire(slot);
  slot = std::move(menu);
}

void AppWindowing::refreshLocalizedInterface() {
  // The order counts: applyPresence gives the tray the menu that createMenu has just built.
  createMenu();
  applyPresence();
  for (companions::CompanionInstance* instance : services_.companions.ordered()) {
    // An instance may have no controller, and then there is no view or window to give a menu to.
    if (companions::CompanionController* controller = instance->controller()) {
      configurePetMenu(instance->id(), *controller);
    }
  }
}

// The main window.

void AppWindowing::showMain() {
  dismissSizePanel();
  if (!parts_->window) createMainWindow();
  for (companions::CompanionInstance* instance : services_.companions.ordered()) {
    // hasOpenRuntime has to hold first, because controller() and core() are dereferenced without
    // checks of their own. The request is only sent; the window does not wait for the figures.
    if (main_window::hasOpenRuntime(*instance))
      instance->controller()->core()->send("stats", 0, false, 0);
  }
  parts_->window->showAndActivate();
}

void AppWindowing::createMainWindow() {
  // Called only from showMain, and only while there is no window. The actions, models, page
  // factories and hooks come first, because the shell made at the end takes them over.
  QPointer<AppWindowing> self(this);
  main_window::ShellActions actions;
  actions.cancelSignIn = [self] {
    if (self) self->services_.session.cancelSignIn();
  };
  actions.signIn = [self](account::LoginProvider provider) {
    if (self && self->commands_.signIn) self->commands_.signIn(provider);
  };
  actions.signOut = [self] {
    if (self && self->commands_.signOut) self->commands_.signOut();
  };
  actions.passThrough = weakly(self, &AppWindowing::togglePassThrough);
  actions.reset = weakly(self, &AppWindowing::resetPosition);
  actions.clean = weakly(self, &AppWindowing::clean);
  actions.store = [self](app_base::MobileStoreLinks link) {
    if (!self) return;
    using Store = analytics::AnalyticsEvent::Store;
    // A link other than appStore is counted as Google Play.
    self->services_.infrastructure.track(analytics::AnalyticsEvent::store(
        link == app_base::MobileStoreLinks::appStore ? Store::appStore : Store::googlePlay));
  };

  // The page factories below capture these two names by reference. Both are references themselves,
  // so the captures are bound to the Parts object and to services_, which outlive this function,
  // and not to anything local. A local value captured in the same way would dangle.
  Parts& parts = *parts_;
  const WindowingServices& s = services_;
  parts.shellSession = std::make_unique<main_window::AccountShellSession>(s.session);
  parts.home = std::make_unique<main_window::WorkspaceHome>(s.companions);
  parts.settings = std::make_unique<main_window::WorkspaceSettings>(s.companions, s.defaults);
  parts.desktopHome = std::make_unique<main_window::DesktopSessionHome>(s.desktop);

  main_window::AppShellPages pages;
  // `actions` is copied here because the original is moved into the shell further down.
  pages.login = [&s, actions] {
    return new main_window::LoginView(
        s.session,
        main_window::LoginViewActions{actions.signIn, actions.cancelSignIn, actions.store});
  };
  pages.home = [&parts](QWidget* parent) {
    return new main_window::CompanionHomeView(*parts.home, *parts.desktopHome, parent);
  };
  pages.works = [&s](std::function<void(bool)> soundActivity, QWidget* parent) {
    return new works::WorksView(s.works, std::move(soundActivity), {}, parent);
  };
  pages.settings = [&s, &parts](main_window::SettingsActions settingsActions, QWidget* parent) {
    return new main_window::CompanionSettings(s.defaultSize, *parts.settings, *parts.desktopHome,
                                              std::move(settingsActions), &s.updates, parent);
  };
  pages.account = [](const account::LocalAccount& account, bool signingOut,
                     std::function<void()> signOut, QWidget* parent) {
    return new main_window::AccountView(account, signingOut, std::move(signOut), parent);
  };
  pages.updateEntry = [&s] { return new update::UpdateSidebarItem(s.updates); };
  pages.updateHost = [&s] { return new update::UpdatePresentationHost(s.updates); };

  main_window::AppShellHooks hooks;
  hooks.trackScreen = [self](analytics::AnalyticsEvent::Screen screen) {
    if (self) self->services_.infrastructure.screen(screen);
  };
  hooks.refreshIfNeeded = [self] {
    if (self) self->services_.desktop.refreshIfNeeded();
  };
  hooks.setPreviewAudible = [self](bool audible) {
    if (self) self->services_.companions.audio().setPreviewAudible(audible);
  };

  const app_base::AppConfiguration& configuration = s.options.configuration();
  // The tile stands over other windows whenever a pet is put in it.
  std::optional<QRect> tile;
  // Left empty without a tile, and the first placement is then centred: on an area of 1280 by 720,
  // a window of 820 by 580 opens at 230, 70. With a tile's place to keep clear, the same area
  // gives 230, 0 and a height of 560.
  if (s.dockTile) tile = s.dockTile->frameGeometry();
  parts.window = std::make_unique<MainWindow>(QString::fromStdString(configuration.displayName),
                                              s.defaults, tile);
  parts.window->setObjectName(QStringLiteral("main"));
  // Pictures are kept across launches in the user's cache folder, so those
  // seen before show offline too.
  design::ImageLoaderLimits pictures;
  // The generic cache location carries no application name, so the bundle identifier keeps these
  // pictures apart from other programs' files.
  pictures.diskCacheFolder =
      std::filesystem::path(
          QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation).toStdString()) /
      configuration.bundleIdentifier / "pictures";
  design::HttpsImageLoader::install(
      *parts.window,
      new design::HttpsImageLoader(platform::network::defaultTLSConfiguration(), pictures));
  // Installed on the window before the shell is made, so that it is in place for the widgets
  // inside. The strings are lent by address and must outlive the window, while the configuration
  // is copied.
  design::UiEnvironment::install(
      *parts.window,
      {.strings = &s.strings,
       .appConfiguration = std::make_shared<const app_base::AppConfiguration>(configuration)});
  // The window becomes the bar's owner. release() also leaves pendingBar empty, so the bar is not
  // deleted twice.
  if (parts.pendingBar) parts.window->setMenuBar(parts.pendingBar.release());
  parts.shell = new main_window::AppShell(*parts.shellSession, s.state, s.strings,
                                          std::move(actions), std::move(pages), std::move(hooks));
  parts.window->setCentralWidget(parts.shell);
  connect(parts.window.get(), &MainWindow::closed, this, &AppWindowing::mainWindowClosed);
}

void AppWindowing::mainWindowClosed() {
  // Comes first, so that the controller already knows of the close if cancelling the sign-in
  // reports a change.
  if (commands_.mainWindowClosed) commands_.mainWindowClosed();
  services_.session.cancelSignIn();
  services_.updates.cancelAuthorization();
}

void AppWindowing::showSettings() {
  // Set before showMain, so that a window made there finds the settings route already chosen.
  services_.state.setRoute(main_window::AppRoute::settings);
  showMain();
}

void AppWindowing::showSizePanel() {
  if (companions::CompanionInstance* selected = services_.companions.selected()) {
    selected->showSizePanel(services_.strings);
  }
}

void AppWindowing::dismissSizePanel() { services_.companions.dismissSizePanels(); }

void AppWindowing::checkForUpdates() {
  // The main window carries the sidebar entry and the host that present updates, so it is brought
  // up before the check starts.
  showMain();
  services_.updates.check(true);
}

void AppWindowing::toggleAllPaused() { services_.companions.toggleAllPaused(); }

void AppWindowing::toggleAllHidden() { services_.companions.toggleAllHidden(); }

void AppWindowing::togglePause() {
  if (companions::CompanionInstance* selected = services_.companions.selected()) {
    selected->togglePause();
  }
}

void AppWindowing::toggleHidden() {
  if (companions::CompanionInstance* selected = services_.companions.selected()) {
    selected->toggleHidden();
  }
}

// The settings target, and the reports of a changed default size.

void AppWindowing::togglePassThrough() {
  const std::optional<int64_t> target = services_.companions.settingsID();
  if (!target) {
    // Works on a copy of all the defaults and flips one flag, so the other values are written back
    // unchanged.
    companions::SavedPreferences saved = services_.preferences.saved();
    saved.passThrough = !saved.passThrough;
    services_.preferences.setSaved(saved);
    services_.preferences.persist();
    return;
  }
  // A target that is not running is left alone; the change does not fall back to the defaults.
  if (companions::CompanionInstance* instance = services_.companions.instance(*target)) {
    instance->togglePassThrough();
  }
}

void AppWindowing::resetPosition() {
  const std::optional<int64_t> target = services_.companions.settingsID();
  // Unlike the click-through, a position has no application-wide default to change, so there is
  // nothing to do without a target.
  if (!target) return;
  if (companions::CompanionInstance* instance = services_.companions.instance(*target)) {
    instance->resetPosition();
  }
}

void AppWindowing::defaultSizeCommitted(double size) {
  // Only the report and the upload are skipped; the committed size itself stays. An unset closure
  // counts as not applying.
  if (commands_.applyingCloudSettings && commands_.applyingCloudSettings()) return;
  // Whole points are reported: 250.4 becomes 250, and 250.5 becomes 251, since llround takes
  // halves away from zero.
  const auto points = static_cast<int64_t>(std::llround(size));
  services_.infrastructure.track(analytics::AnalyticsEvent::size(points));
  // Only the size is filled in, so the edit names no other setting.
  engine_bridge::DesktopPreferencePatch patch;
  patch.size_points = points;
  services_.desktop.edit(patch);
}

void AppWindowing::clean() {
  for (companions::CompanionInstance* instance : services_.companions.ordered()) {
    // At most one pet is cleaned per call. If the first of three pets has no open runtime, the
    // second gets the request and the third is not reached.
    if (!main_window::hasOpenRuntime(*instance)) continue;
    companions::CompanionPreferences& preferences = instance->preferences();
    // Returns instead of going on, so that a second click during a clean-up does not start one on
    // the next pet.
    if (preferences.cleaning()) return;
    preferences.setStorageNotice(std::nullopt);
    // Set before the request goes out, so that a repeated call is already refused while the
    // runtime works. The notice of an earlier run is cleared first and cannot be taken for this
    // one's result.
    preferences.setCleaning(true);
    instance->controller()->core()->send("collect", 0, false, 0);
    return;
  }
}

// Update restart recovery.

void AppWindowing::configureUpdateRecovery() {
  QPointer<AppWindowing> self(this);
  UpdateRestartRecovery::Hooks hooks;
  hooks.savePets = [self] {
    if (!self) return;
    // Two stores are written: the application-wide defaults here, and the workspace's pets in the
    // next call.
    self->services_.preferences.persist();
    self->services_.companions.save();
  };
  hooks.account = [self] { return self ? self->services_.session.account() : std::nullopt; };
  hooks.mainWindowVisible = [self] { return self && self->mainWindowVisible(); };
  hooks.dismissDetails = [self] {
    if (!self) return;
    self->services_.updates.setShowingDetails(false);
    // The details are switched off even when no window was ever made; only the search for sheets
    // needs one.
    if (!self->parts_->window) return;
    for (QDialog* sheet : self->parts_->window->findChildren<QDialog*>()) {
      // Only window-modal dialogs on show are rejected. findChildren searches the whole tree under
      // the window, so sheets opened by inner pages are found too.
      if (sheet->isVisible() && sheet->windowModality() == Qt::WindowModal) sheet->reject();
    }
  };
  hooks.track = [self](const analytics::AnalyticsEvent& event) {
    if (self) self->services_.infrastructure.track(event);
  };
  parts_->recovery = std::make_unique<UpdateRestartRecovery>(
      services_.options.library(), services_.options.configuration().buildNumber, std::move(hooks));
  parts_->recovery->configure();
  // Answers false once the windowing is gone. The recovery needs no check of its own, as it is set
  // just above and not cleared afterwards.
  services_.updates.setBeforeRestart([self](const update::UpdateRelease& release) {
    return self && self->parts_->recovery->beforeRestart(release);
  });
}

bool AppWindowing::launchWindowVisible() const {
  // Without a configured recovery the launch shows the window.
  return !parts_->recovery || parts_->recovery->launchWindowVisible();
}

std::optional<companions::LegacyCompanionRecovery> AppWindowing::takeCompanionRecovery(
    const account::LocalAccount& account) {
  // Without a configured recovery there are no pets to hand over, which reads the same as a launch
  // that follows no restart.
  if (!parts_->recovery) return std::nullopt;
  return parts_->recovery->takeCompanionRecovery(account);
}

}  // namespace startup
