// The application's controller: made by the process entry right after the
// application object, it owns nothing until the main loop's first turn,
// when it builds every service (AppServices), keeps them, connects their
// callbacks to one another, records the session's start, starts the
// update session, shows the main window and restores the signed-in
// account. Afterwards it carries out the user's commands and runs the
// staged termination every quit goes through (AppTermination). The menus,
// the tray icon, the main window and the update-restart recovery are its
// AppWindowing's, made right after the services; the dock tile is its own.
//
// Every callback it installs on a service holds it through a QPointer;
// once it is gone the callback does nothing, except that a completion it
// was handed is still called (with false where it takes a bool), so no
// service waits on it. A start that fails shows its alert and ends the
// program with status 1.
//
// The running program listens on the per-user local socket; a second
// start asks it to show itself there (reopenRunningInstance) and ends.
//
// GUI thread only; it outlives the main loop.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "account/account_records.h"
#include "companions/companion_layout.h"
#include "engine-bridge/desktop_preferences.h"
#include "main-window/shell_state.h"
#include "presentation/dock_tile.h"
#include "startup/app_services.h"
#include "startup/app_termination.h"
#include "startup/app_windowing.h"

namespace companions {
class CompanionController;
}

namespace startup {

class AppController final : public QObject {
  Q_OBJECT

 public:
  // The start-up failure's alert: message, informative text and the one
  // button's title; returns once the user closed it.
  using Alert =
      std::function<void(const QString& message, const QString& help, const QString& button)>;

  struct Environment {
    AppServicesEnvironment services;
    Alert alert = &AppController::showModalAlert;
    // Receives the start-up failure's line and the termination watch's.
    std::function<void(const std::string& line)> log = &AppController::writeError;
    AppTermination::Exit exit = &AppController::exitLoop;
    std::chrono::milliseconds terminationWatch = AppTermination::kWatchInterval;
    // Whether to listen for a second start's reopen request.
    bool listen = true;
    // Called with the name of every main-window and menu operation the
    // application controller asks for ("showMain", "createMenu", ...).
    std::function<void(std::string_view operation)> shellTrace;
  };

  // The program's own surroundings.
  AppController();
  explicit AppController(Environment environment, QObject* parent = nullptr);
  ~AppController() override;

  // Asks a running instance of this user to show itself; true when one
  // answered, and this start then has nothing to do.
  static bool reopenRunningInstance();

  // The application's events: started on the main loop's first turn,
  // activated, asked to reopen, asked to quit.
  void started();
  void applicationActivated();
  bool handleReopen();
  static bool quitsWithLastWindow() { return false; }
  AppTermination::Reply decideTermination();

  // Commands.
  void showMain();
  void showSettings();
  void showSizePanel();
  void checkForUpdates();
  void toggleAllPaused();
  void toggleAllHidden();
  void togglePause();
  void toggleHidden();
  void togglePassThrough();
  void resetPosition();
  void startCompanion();
  void retry();
  void signIn(account::LoginProvider provider);
  void signOut();
  void quit();

  void restorePreferences(const engine_bridge::DesktopPreferencePatch& patch);
  void refreshLocalizedInterface();

  // The one way out; the process entry hands it the termination signals.
  AppTermination& termination() { return termination_; }
  // Null before a successful launch.
  AppServices* services() const { return services_.get(); }
  AppWindowing* windowing() const { return windowing_.get(); }
  main_window::ShellState& state() { return state_; }
  bool loginWindowClosed() const { return loginWindowClosed_; }
  // The user closed the main window.
  void mainWindowClosed() { loginWindowClosed_ = true; }
  bool terminationStarted() const { return terminationStarted_; }
  bool terminationReady() const { return terminationReady_; }
  bool applyingCloudSettings() const { return applyingCloudSettings_; }

  // The program's defaults.
  static void showModalAlert(const QString& message, const QString& help, const QString& button);
  static void writeError(const std::string& line);
  static void exitLoop(int status);

 private:
  using Self = QPointer<AppController>;

  void failToStart(const platform::resources::ResourceFolder& resourceFolder,
                   const std::exception& error);
  void keepServices(std::unique_ptr<AppServices> services);
  void makeWindowing();
  void configureAnalytics();
  void wireDesktopEffects();
  void wireAccount();
  // Tells the user, once a run, that the sign-in could not be stored.
  void tellSignInUnsaved(platform::files::WriteRefusal cause);
  void wireLanguage();
  void identityChanged(const std::optional<account::LocalAccount>& account);
  void loginStageChanged(std::optional<account::LoginStage> stage);
  void languagePreferenceChanged(const QString& mode, const QString& locale);
  void languageChanged();
  void track(const analytics::AnalyticsEvent& event);
  void runStages();
  void trace(std::string_view operation);

  // Main window, menus and update recovery.
  void configurePetMenu(int64_t id, companions::CompanionController& controller);
  void createMenu();
  void applyPresence();
  void configureUpdateRecovery();
  std::optional<companions::LegacyCompanionRecovery> takeCompanionRecovery(
      const account::LocalAccount& account);

  Environment environment_;
  AppTermination termination_;
  main_window::ShellState state_;
  // The brand's icon, made once: the dock tile and every window share its
  // pixmaps rather than each holding copies at both scales.
  QIcon appIcon_;
  // Outlives the pets that may move into it and the windowing.
  std::unique_ptr<presentation::DockTile> dockTile_;
  std::unique_ptr<AppServices> services_;
  std::unique_ptr<AppWindowing> windowing_;
  bool updateLaunchWindowVisible_ = true;
  bool applyingCloudSettings_ = false;
  bool loginWindowClosed_ = false;
  bool terminationStarted_ = false;
  bool terminationReady_ = false;
  bool signInUnsavedTold_ = false;
};

}  // namespace startup
