// Everything the user sees of the application around the pets: the menu
// bar, the companion menu in the system tray and on the dock tile, the
// context menu of every running pet, and the main window with its shell
// and its actions; the reports of a changed application-wide pet size;
// plus the recovery of the window's visibility and the account's pets
// across an update restart.
//
// The application controller makes one AppWindowing after the services
// exist and calls it for the menus (createMenu, applyPresence,
// configurePetMenu, refreshLocalizedInterface), the window (showMain,
// showSettings) and the commands its own handlers need. The services, the
// shell state and the dock tile belong to the application controller and must outlive
// this object; the menus, the tray icon and the main window belong to it.
// The main window is made at the first showMain and lives, hidden when
// closed, until this object goes.
//
// GUI thread only. Nothing here records analytics but the events the
// commands themselves own (size, store, screens, an installed update).
#pragma once

#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "account/account_records.h"
#include "companions/companion_layout.h"

class QMenu;
class QMenuBar;
class QSystemTrayIcon;

namespace account {
class AccountSession;
}
namespace companions {
class CompanionController;
class CompanionPreferences;
class CompanionWorkspace;
class PetSizeEditor;
}  // namespace companions
namespace design {
class AppLocalization;
}
namespace main_window {
class AppShell;
class ShellState;
}  // namespace main_window
namespace platform::settings {
class SettingsFile;
}
namespace presentation {
class DockTile;
}
namespace session {
class DesktopAppSession;
}
namespace update {
class UpdateSession;
}
namespace works {
class WorksSession;
}

namespace app_base {
class LaunchOptions;
}

namespace startup {

class AppInfrastructure;
class AppMenu;
class MainWindow;
class UpdateRestartRecovery;

// The services the windowing reads and calls; all outlive it.
struct WindowingServices {
  const app_base::LaunchOptions& options;
  design::AppLocalization& strings;
  AppInfrastructure& infrastructure;
  account::AccountSession& session;
  // The application-wide pet defaults and their size edits.
  companions::CompanionPreferences& preferences;
  companions::PetSizeEditor& defaultSize;
  companions::CompanionWorkspace& companions;
  session::DesktopAppSession& desktop;
  works::WorksSession& works;
  update::UpdateSession& updates;
  // The application controller's route and sign-out flag.
  main_window::ShellState& state;
  // The application's preferences store; the main window keeps its frame
  // there under "kelbo.main.v1".
  std::shared_ptr<platform::settings::SettingsFile> defaults;
  // The dock tile, when the application has one; not owned.
  presentation::DockTile* dockTile = nullptr;
};

// The application controller's own commands, which menus and pages reach. Unset
// closures do nothing.
struct WindowingCommands {
  std::function<void(account::LoginProvider)> signIn;
  std::function<void()> signOut;
  // Asks the application to terminate (the staged termination).
  std::function<void()> quit;
  // The user closed the main window: sign-in progress no longer reopens it.
  // Called before the window's own sign-in and update cancellations.
  std::function<void()> mainWindowClosed;
  // True while synced settings are being applied: a default size committed
  // then is neither reported nor sent back to the server.
  std::function<bool()> applyingCloudSettings;
};

class AppWindowing : public QObject {
  Q_OBJECT

 public:
  AppWindowing(WindowingServices services, WindowingCommands commands, QObject* parent = nullptr);
  ~AppWindowing() override;
  AppWindowing(const AppWindowing&) = delete;
  AppWindowing& operator=(const AppWindowing&) = delete;

  // Menus. createMenu builds a new companion menu and a new menu bar (the
  // main window's, installed on it when it exists, else when it is made).
  void createMenu();
  // Gives the dock tile its right click (a fresh copy of the menu) and its
  // click (reopens the main window), and from then on shows it while a
  // running pet is in the dock, else hides it; creates the tray icon once and
  // gives it the current menu and texts. The icon shows in the tray the
  // desktop has (a StatusNotifier host, else an XEmbed tray), also in one
  // that starts later.
  void applyPresence();
  // A fresh copy of the companion menu, owned by the caller; null before
  // the first createMenu.
  std::unique_ptr<QMenu> applicationDockMenu() const;
  // Builds the context menu of a running pet and installs it on the pet's
  // view; titles the pet's window.
  void configurePetMenu(int64_t id, companions::CompanionController& controller);
  // createMenu, applyPresence, then every running pet's menu again.
  void refreshLocalizedInterface();

  // Window and shell commands.
  void showMain();
  void showSettings();
  void showSizePanel();
  void dismissSizePanel();
  // The dock tile's click and the desktop's reopen request: showMain.
  void reopen() { showMain(); }
  void checkForUpdates();
  void toggleAllPaused();
  void toggleAllHidden();
  // On the pet the desktop snapshot selects, when it runs.
  void togglePause();
  void toggleHidden();
  // On the settings target, or the defaults' click-through without one.
  void togglePassThrough();
  void resetPosition();
  // The storage clean-up of the first pet with an open runtime.
  void clean();

  // Update restart recovery: call once at launch, after the callbacks and
  // before createMenu. Takes the restart intent on disk (valid or not),
  // records an installed update and installs the update session's
  // before-restart hook.
  void configureUpdateRecovery();
  // Whether the launch shows the main window (false only after a restart
  // that found it hidden).
  bool launchWindowVisible() const;
  // The pets' recovery for the first account signed in after a restart.
  std::optional<companions::LegacyCompanionRecovery> takeCompanionRecovery(
      const account::LocalAccount& account);

  // For the application controller and tests.
  QMainWindow* mainWindow() const;
  bool mainWindowVisible() const;
  QMenu* menu() const;
  QMenuBar* menuBar() const;
  QSystemTrayIcon* trayIcon() const { return trayIcon_; }
  main_window::AppShell* shell() const;

 private:
  struct Parts;
  void createMainWindow();
  void mainWindowClosed();
  void defaultSizeCommitted(double size);
  void followDock();
  // The tray icon's image in the colour the tray asks for, else one that
  // reads on any panel.
  void paintTrayIcon();

  WindowingServices services_;
  WindowingCommands commands_;
  std::unique_ptr<Parts> parts_;
  QSystemTrayIcon* trayIcon_ = nullptr;
};

}  // namespace startup
