/*
 * Starts the application on the main loop's first turn, joins its services to one another by
 * callbacks, and takes them down in stages when the program is to end. The services are built
 * first, then the windowing that shows them, then the callbacks are set, and only then is the
 * account restored, whose identity starts the desktop and the companions. Until `services_` is
 * set, commands from menus and windows do nothing. Callbacks hold a guarded pointer to the
 * controller and test it, because they may run after it is gone. A quit goes through
 * decideTermination(), which starts the stages once and puts off the end until the last has
 * completed.
 */
#include "startup/app_controller.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>

#include <iostream>
#include <utility>
#include <variant>

#include "analytics-core/analytics_event.h"
#include "analytics/event_values.h"
#include "companions/companion_controller.h"
#include "design/brand.h"
#include "design/ui_environment.h"
#include "main-window/sign_in_unsaved_notice.h"
#include "platform/async/task_handle.h"
#include "platform/browser-channel/callback_channel.h"
#include "platform/browser/callback_listener.h"
#include "presentation/media_recovery_log.h"

namespace startup {
namespace {

using analytics::AnalyticsEvent;

// Maps an activity of the desktop to its analytics event. The last branch takes whatever type is
// left, so a new alternative in the variant needs a branch of its own before it, or it is treated
// as a companion's result.
AnalyticsEvent activityEvent(const session::DesktopActivity& activity) {
  namespace activities = session::desktop_activity;
  return std::visit(
      [](const auto& report) {
        using Report = std::decay_t<decltype(report)>;
        if constexpr (std::is_same_v<Report, activities::Selected>) {
          return AnalyticsEvent::petSelect(report.id);
        } else if constexpr (std::is_same_v<Report, activities::PetsLoaded>) {
          return AnalyticsEvent::petsLoaded(report.success, report.count, report.durationMs);
        } else if constexpr (std::is_same_v<Report, activities::Start>) {
          return AnalyticsEvent::companionStart(report.id);
        } else {
          return AnalyticsEvent::companionResult(report.id, report.success, report.durationMs);
        }
      },
      activity);
}

// Without a release the event is sent with no build rather than an empty one.
std::optional<std::string> releaseBuild(const update::UpdateState& state) {
  if (!state.release) return std::nullopt;
  return state.release->build.toStdString();
}

// The store the start-up failure's texts read the language choice from.
std::shared_ptr<platform::settings::SettingsFile> standardDefaults(
    const platform::resources::ResourceFolder& resourceFolder) {
  // The identifier names the settings file, so an empty one or one with a slash gives no store.
  const auto identifier = resourceFolder.identifier();
  if (!identifier || identifier->empty() || identifier->find('/') != std::string::npos) {
    return nullptr;
  }
  return std::make_shared<platform::settings::SettingsFile>(
      platform::settings::SettingsFile::standardFile(*identifier));
}

}  // namespace

AppController::AppController() : AppController(Environment{}) {}

AppController::AppController(Environment environment, QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      termination_(environment_.exit, environment_.log, environment_.terminationWatch) {
  // Set before the loop can deliver a request to quit. The termination object was built from
  // members of `environment_`, so the class has to declare `environment_` ahead of it.
  termination_.setDecision([this] { return decideTermination(); });
  QGuiApplication::setQuitOnLastWindowClosed(quitsWithLastWindow());
  // With `this` as context the connection ends together with the controller. The handler may run
  // before started() has built the services, which applicationActivated() allows for.
  connect(qApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState applicationState) {
            if (applicationState == Qt::ApplicationActive) applicationActivated();
          });
  // Launching finishes on the main loop's first turn.
  QTimer::singleShot(0, this, &AppController::started);
}

AppController::~AppController() {
  // The listener is shared by the whole process and outlives this object. It is touched only if
  // this controller was told to listen, as in keepServices().
  if (environment_.listen) platform::browser::CallbackListener::shared().setReopenHandler({});
}

bool AppController::reopenRunningInstance() {
  const QString socket = platform::browser::callbackSocketPath();
  if (socket.isEmpty()) return false;
  // An instance that had nothing waiting still got the message, so both results count as reached.
  // With another result, or no socket path, the answer is false.
  const auto sent = platform::browser::sendMessage(
      socket, {platform::browser::CallbackMessage::Kind::reopen, {}});
  return sent == platform::browser::SendResult::delivered ||
         sent == platform::browser::SendResult::noneWaiting;
}

void AppController::started() {
  // Guards against a second start, which would replace services already in use.
  if (services_ || terminationStarted_) return;
  // A copy, because `environment_.services` is moved into the services below and failToStart()
  // still needs the folder after that.
  const platform::resources::ResourceFolder resourceFolder = environment_.services.resourceFolder;
  // At the dock tile's size, the largest it shows at; the window manager
  // scales it for the windows.
  const QSizeF tile(presentation::DockTile::kSide, presentation::DockTile::kSide);
  if (const auto& icon = design::Brand::icon()) appIcon_ = icon->icon(tile);
  dockTile_ = std::make_unique<presentation::DockTile>(appIcon_);
  auto& controllers = environment_.services.pets.instance.controller;
  // A dock tile supplied by the environment is kept. Otherwise the pets get a plain pointer to
  // ours, so `dockTile_` must outlive them.
  if (!controllers.dockTile) controllers.dockTile = dockTile_.get();
  // An update's installer ends the program through the same stages as any
  // quit, so the layout is saved and the pets stop first.
  if (!environment_.services.terminate) {
    environment_.services.terminate = [self = Self(this)] {
      if (self) self->quit();
    };
  }
  std::unique_ptr<AppServices> built;
  try {
    // The main window is asked for by a function, not passed, because the windowing is made later
    // and needs these services itself. Until then the function returns null.
    built = std::make_unique<AppServices>(
        [self = Self(this)]() -> QWidget* {
          return self && self->windowing_ ? self->windowing_->mainWindow() : nullptr;
        },
        std::move(environment_.services));
  } catch (const std::exception& error) {
    // `services_` stays empty on this path, so the termination requested there has no stages to
    // run through.
    failToStart(resourceFolder, error);
    return;
  }
  keepServices(std::move(built));
}

void AppController::failToStart(const platform::resources::ResourceFolder& resourceFolder,
                                const std::exception& error) {
  // The services that normally own the texts do not exist, so the texts are built here from the
  // resource folder and the stored language choice alone.
  const design::AppLocalization strings(standardDefaults(resourceFolder),
                                        resourceFolder.resources());
  if (environment_.log) environment_.log(std::string("Kelbo startup: ") + error.what());
  if (environment_.alert) {
    environment_.alert(strings.text(design::CopyKey::startupFailed),
                       strings.text(design::CopyKey::startupHelp),
                       strings.text(design::CopyKey::close));
  }
  // The mark comes before the request because decideTermination() finds no services and answers at
  // once, so the program may end without coming back to the loop.
  termination_.markStartFailed();
  termination_.request();
}

void AppController::keepServices(std::unique_ptr<AppServices> services) {
  // The steps below read `services_`, so it is set first. The windowing follows at once, because
  // the menu, presence and update recovery steps do nothing without it.
  services_ = std::move(services);
  AppServices& s = *services_;
  makeWindowing();
  presentation::MediaRecoveryLog::setIdentifier(s.options().configuration().bundleIdentifier);
  presentation::MediaRecoveryLog::takeDecoderMessages();
  design::Accessibility::shared().loadFromDesktop();
  configureAnalytics();
  wireDesktopEffects();
  wireAccount();
  // Sent once the analytics callbacks are set, and before the updates start or the account is
  // restored, so it precedes the events those cause.
  track(AnalyticsEvent::sessionStart());
  wireLanguage();
  configureUpdateRecovery();
  createMenu();
  applyPresence();
  if (environment_.listen) {
    auto& listener = platform::browser::CallbackListener::shared();
    listener.setReopenHandler([self = Self(this)] {
      if (self) self->handleReopen();
    });
    listener.start();
  }
  // Started after configureAnalytics() has set the callback for phases, so the first phases are
  // reported too.
  s.updates().start();
  // The flag was read from the windowing by configureUpdateRecovery() above. Without it the window
  // is left for a later step to open.
  if (updateLaunchWindowVisible_) showMain();
  // The desktop's first requests, once the account is restored, find the
  // service's connection open.
  s.infrastructure().connectAhead();
  // Comes last, so that whatever account it brings finds the callbacks of wireAccount() and
  // wireLanguage() in place.
  s.account().restore();
}

void AppController::makeWindowing() {
  AppServices& s = *services_;
  const Self self(this);
  // The windowing reaches the controller through these functions only, and they do nothing once
  // the controller is gone.
  WindowingCommands commands;
  commands.signIn = [self](account::LoginProvider provider) {
    if (self) self->signIn(provider);
  };
  commands.signOut = [self] {
    if (self) self->signOut();
  };
  commands.quit = [self] {
    if (self) self->quit();
  };
  commands.mainWindowClosed = [self] {
    if (self) self->mainWindowClosed();
  };
  // Lets the windowing tell a setting that came from the service from one the user changed. The
  // flag is up only while restorePreferences() runs.
  commands.applyingCloudSettings = [self] { return self && self->applyingCloudSettings_; };
  windowing_ = std::make_unique<AppWindowing>(
      WindowingServices{s.options(), s.strings(), s.infrastructure(), s.account(), s.preferences(),
                        s.defaultSize(), s.companions(), s.desktop(), s.works(), s.updates(),
                        state_, s.defaults(), dockTile_.get()},
      std::move(commands));
}

void AppController::configureAnalytics() {
  AppServices& s = *services_;
  const Self self(this);
  // These callbacks turn reports of the services into events and pass them to track(). They change
  // nothing else.
  s.companions().onDockChange = [self](bool inDock) {
    if (self) self->track(AnalyticsEvent::dock(inDock));
  };
  s.account().onSignInStarted = [self](account::LoginProvider provider) {
    if (self) self->track(AnalyticsEvent::loginClick(analytics::eventValue(provider)));
  };
  s.account().onSignInResult = [self](const account::LoginResult& result) {
    if (!self) return;
    self->track(AnalyticsEvent::login(analytics::eventValue(result.provider),
                                      analytics::eventValue(result.outcome),
                                      analytics::eventValue(result.stage), result.durationMS));
  };
  s.desktop().onActivity = [self](const session::DesktopActivity& activity) {
    if (self) self->track(activityEvent(activity));
  };
  s.updates().setOnAction([self](update::UpdateAction action, const std::optional<QString>& build) {
    if (!self) return;
    self->track(AnalyticsEvent::updateAction(
        analytics::eventValue(action),
        build ? std::optional<std::string>(build->toStdString()) : std::nullopt));
  });
  s.updates().setOnPhase([self](const update::UpdateState& state) {
    const auto phase = analytics::eventValue(state.phase);
    // Phases without an analytics value are not reported.
    if (!self || !phase) return;
    self->track(AnalyticsEvent::updateResult(
        *phase, releaseBuild(state),
        state.failure ? std::optional(analytics::eventValue(*state.failure)) : std::nullopt));
  });
}

void AppController::wireDesktopEffects() {
  AppServices& s = *services_;
  const Self self(this);
  s.desktop().onStop = [self] {
    if (self) self->services_->companions().end();
  };
  s.desktop().onStopPet = [self](int64_t pet, std::function<void()> stopped) {
    // The completion is called even when the controller is gone, because the desktop may be
    // waiting for it before it goes on.
    if (!self) return stopped();
    self->services_->companions().stop(pet, std::move(stopped));
  };
  s.desktop().onPrepare = [self](int64_t pet, std::function<void(bool)> prepared) {
    // As above, but the answer is false: nothing was started, so the pet must not count as
    // prepared.
    if (!self) return prepared(false);
    self->services_->companions().start(pet, std::move(prepared));
  };
  s.companions().onControllerReady = [self](int64_t pet,
                                            companions::CompanionController& controller) {
    if (!self) return;
    // A pet's controller may be announced more than once. The unique connection keeps one request
    // from calling quit() twice, and it needs a member function as its slot, because Qt cannot
    // compare lambdas.
    connect(&controller, &companions::CompanionController::terminationRequested, self.data(),
            &AppController::quit, Qt::UniqueConnection);
    self->configurePetMenu(pet, controller);
  };
  s.desktop().onRestore = [self](const engine_bridge::DesktopPreferencePatch& patch) {
    if (self) self->restorePreferences(patch);
  };
}

void AppController::wireAccount() {
  AppServices& s = *services_;
  const Self self(this);
  s.account().onIdentityChange = [self](const std::optional<account::LocalAccount>& account) {
    if (self) self->identityChanged(account);
  };
  s.infrastructure().onUnauthorized = [self](const AppInfrastructure::Invalidation& invalidation) {
    // Tells the session whether the stored sign-in has already been cleared.
    if (self) self->services_->account().invalidate(invalidation.persistenceCleared);
  };
  s.infrastructure().onSignInUnsaved = [self](platform::files::WriteRefusal cause) {
    if (self) self->tellSignInUnsaved(cause);
  };
  // A sign-out whose completion never comes (a later sign-in or
  // invalidation superseded it) must not leave the shell stuck in it.
  connect(&s.account(), &account::AccountSession::signingOutChanged, this, [this] {
    // Only the end of a sign-out matters here; its beginning is marked in signOut().
    if (!services_->account().signingOut()) state_.setSigningOut(false);
  });
}

void AppController::tellSignInUnsaved(platform::files::WriteRefusal cause) {
  // exchange() returns the old value, so the first call gets false and shows the notice, and later
  // ones return here. The notice appears at most once for this controller, whatever the later
  // cause.
  if (std::exchange(signInUnsavedTold_, true)) return;
  main_window::signInUnsavedNotice(services_->strings(), cause)->show();
}

void AppController::wireLanguage() {
  AppServices& s = *services_;
  const Self self(this);
  s.account().onLoginStageChange = [self](std::optional<account::LoginStage> stage) {
    if (self) self->loginStageChanged(stage);
  };
  // Two different reports: this one says that the choice changed and has it stored with the
  // account's settings. The one set below says that the language in effect changed and has the
  // texts redrawn.
  s.strings().setOnPreferenceChange([self](const QString& mode, const QString& locale) {
    if (self) self->languagePreferenceChanged(mode, locale);
  });
  if (!appIcon_.isNull()) QApplication::setWindowIcon(appIcon_);
  s.strings().setOnChange([self] {
    if (self) self->languageChanged();
  });
}

void AppController::identityChanged(const std::optional<account::LocalAccount>& account) {
  AppServices& s = *services_;
  // The infrastructure and the works learn of the change even during termination, since the
  // account stage can cause one. The desktop and the companions are left alone then, because the
  // stages are closing them.
  s.infrastructure().identityChanged(account);
  s.works().configure(account, s.strings().locale().identifier.toStdString());
  if (terminationStarted_) return;
  if (account) {
    state_.setSigningOut(false);
    s.desktop().begin(*account);
    // A recovery from an older layout is taken from the windowing for this account and handed on
    // with the begin.
    s.companions().begin(*account, takeCompanionRecovery(*account));
  } else {
    // The companions are not ended here. The desktop's onStop, set in wireDesktopEffects(), does
    // that.
    s.desktop().end();
  }
}

void AppController::loginStageChanged(std::optional<account::LoginStage> stage) {
  if (terminationStarted_ || loginWindowClosed_) return;
  // No stage and no account means that the sign-in ended without success, so the window comes back
  // for another try. A successful one is shown by the completion in signIn(). While
  // `loginWindowClosed_` is set, neither stage raises the window.
  const bool signInEnded = !stage && !services_->account().account();
  if (signInEnded || stage == account::LoginStage::exchanging) showMain();
}

void AppController::languagePreferenceChanged(const QString& mode, const QString& locale) {
  // select() in restorePreferences() leads back here. Without this test a language just received
  // from the service would be sent to it again and counted as the user's choice.
  if (applyingCloudSettings_) return;
  AppServices& s = *services_;
  track(AnalyticsEvent::language(mode.toStdString(), locale.toStdString()));
  // Only the language is filled in, so the edit leaves the size as it is.
  engine_bridge::DesktopPreferencePatch patch;
  patch.language = s.strings().selection().toStdString();
  s.desktop().edit(patch);
}

void AppController::languageChanged() {
  AppServices& s = *services_;
  refreshLocalizedInterface();
  s.desktop().languageChanged();
  // The works are configured for a locale as well as an account, so the same account is passed
  // again with the new one. If their page is showing, it is entered again to load in that
  // language.
  s.works().configure(s.account().account(), s.strings().locale().identifier.toStdString());
  if (state_.route() == main_window::AppRoute::works) s.works().enter();
}

void AppController::restorePreferences(const engine_bridge::DesktopPreferencePatch& patch) {
  if (!services_) return;
  AppServices& s = *services_;
  // Raised before the first change and lowered after the last, so that the callbacks these changes
  // cause can tell that they do not come from the user.
  applyingCloudSettings_ = true;
  if (patch.size_points) {
    // The saved set is read, changed in one member and put back whole, so that others, such as
    // `passThrough`, survive. A member absent from the patch leaves the local value alone.
    companions::SavedPreferences saved = s.preferences().saved();
    saved.size = static_cast<double>(*patch.size_points);
    s.preferences().setSaved(saved);
    s.preferences().persist();
  }
  if (patch.language) s.strings().select(QString::fromStdString(*patch.language));
  applyingCloudSettings_ = false;
}

void AppController::refreshLocalizedInterface() {
  // With a windowing, one call refreshes everything. The calls after this block then serve only to
  // leave their traces, as each of them does nothing more without a windowing.
  if (windowing_) {
    trace("refreshLocalizedInterface");
    windowing_->refreshLocalizedInterface();
    return;
  }
  createMenu();
  applyPresence();
  if (!services_) return;
  for (companions::CompanionInstance* instance : services_->companions().ordered()) {
    // An instance may have no controller yet. Its menu is then configured when onControllerReady
    // reports one.
    if (auto* controller = instance->controller()) configurePetMenu(instance->id(), *controller);
  }
}

void AppController::applicationActivated() {
  // Qt can report the activation before the first turn of the loop has built the services.
  if (!services_) return;
  services_->strings().refreshSystemLanguage();
  services_->desktop().refreshIfNeeded();
}

bool AppController::handleReopen() {
  showMain();
  return true;
}

AppTermination::Reply AppController::decideTermination() {
  // Four situations, tested in this order: the stages are finished, so end now; they are running,
  // so a second quit only waits with the first; there are no services to close, as after a failed
  // start, so end now; otherwise start the stages and answer later.
  if (terminationReady_) return AppTermination::Reply::terminateNow;
  if (terminationStarted_) return AppTermination::Reply::terminateLater;
  if (!services_) return AppTermination::Reply::terminateNow;
  // Set before the calls below, so that changes they cause no longer open windows or begin a
  // desktop, and a repeated request does not start the stages again.
  terminationStarted_ = true;
  services_->updates().cancelAuthorization();
  services_->companions().dismissSizePanels();
  if (windowing_) windowing_->dismissSizePanel();
  runStages();
  return AppTermination::Reply::terminateLater;
}

// Strictly one after another on the GUI thread; the awaited stages let the
// loop serve the engine, the leases and the completions meanwhile.
void AppController::runStages() {
  // The controller may be destroyed during a wait, so `self` is tested after each one before its
  // members are used. The stage's name is given before its wait begins, so the termination object
  // knows what is holding it up.
  platform::async::TaskHandle<void>::start(
      [self = Self(this)](platform::async::CancellationToken) -> QCoro::Task<void> {
        if (!self) co_return;
        self->termination_.waitingFor("the account session");
        co_await self->services_->account().prepareForTermination();
        if (!self) co_return;
        AppServices& s = *self->services_;
        // The account's stage is over, so the works are set to no account, keeping the current
        // language.
        s.works().configure(std::nullopt, s.strings().locale().identifier.toStdString());
        // The desktop goes before the companions because its callbacks stop pets through them, and
        // they must still be there for that.
        s.desktop().shutdown();
        self->termination_.waitingFor("the companion workspace");
        co_await s.companions().shutdown();
        if (!self) co_return;
        self->termination_.waitingFor("the infrastructure");
        self->services_->infrastructure().shutdown([self] {
          if (!self) return;
          // Set before the reply, so that if the reply leads to another question,
          // decideTermination() answers that the program may end now.
          self->terminationReady_ = true;
          self->termination_.reply(true);
        });
      });
}

void AppController::track(const AnalyticsEvent& event) {
  // Events that come before the services exist are dropped, not kept for later.
  if (services_) services_->infrastructure().track(event);
}

void AppController::checkForUpdates() {
  showMain();
  if (services_) services_->updates().check(true);
}

void AppController::toggleAllPaused() {
  if (services_) services_->companions().toggleAllPaused();
}

void AppController::toggleAllHidden() {
  if (services_) services_->companions().toggleAllHidden();
}

void AppController::togglePause() {
  if (!services_) return;
  // Acts on the selected companion, whereas togglePassThrough() and resetPosition() act on the one
  // the settings refer to. With nothing selected, nothing happens.
  if (auto* instance = services_->companions().selected()) instance->togglePause();
}

void AppController::toggleHidden() {
  if (!services_) return;
  if (auto* instance = services_->companions().selected()) instance->toggleHidden();
}

void AppController::togglePassThrough() {
  if (!services_) return;
  auto& workspace = services_->companions();
  const auto target = workspace.settingsID();
  // Without a companion in the settings, the saved preference is flipped and stored. With one,
  // only that instance changes, and if it no longer exists, nothing does.
  if (!target) {
    companions::SavedPreferences saved = services_->preferences().saved();
    saved.passThrough = !saved.passThrough;
    services_->preferences().setSaved(saved);
    services_->preferences().persist();
  } else if (auto* instance = workspace.instance(*target)) {
    instance->togglePassThrough();
  }
}

void AppController::resetPosition() {
  if (!services_) return;
  const auto target = services_->companions().settingsID();
  // Unlike pass-through, a position has no saved preference to fall back on here.
  if (!target) return;
  if (auto* instance = services_->companions().instance(*target)) instance->resetPosition();
}

void AppController::startCompanion() {
  if (services_) services_->desktop().play();
}

void AppController::retry() { startCompanion(); }

void AppController::signIn(account::LoginProvider provider) {
  if (!services_) return;
  auto& session = services_->account();
  // A sign-in is started only from rest: a second click, a restore still under way or an account
  // already present makes the command do nothing.
  if (session.pending() || session.restoring() || session.signingOut() || session.account()) {
    return;
  }
  // Forgets that the window was closed during an earlier attempt, so this one may raise it again.
  loginWindowClosed_ = false;
  session.signIn(provider, [self = Self(this)] {
    if (!self) return;
    // The route changes even if the window was closed meanwhile, so that it shows the companion
    // page when it is next opened. Only raising it depends on the flags.
    self->state_.setRoute(main_window::AppRoute::companion);
    if (!self->loginWindowClosed_ && !self->terminationStarted_) self->showMain();
  });
}

void AppController::signOut() {
  if (!services_ || state_.signingOut()) return;
  // Marks the shell as signing out before the session begins, so a second command is refused
  // above. The completion lowers the mark, or the handler in wireAccount() if the completion never
  // comes.
  state_.setSigningOut(true);
  // Fetched before the session signs out. It is called even if the controller is gone by then,
  // ahead of the test of `self`.
  auto report = services_->infrastructure().logoutCompletion();
  services_->account().signOut([self = Self(this), report = std::move(report)] {
    report();
    if (self) self->state_.setSigningOut(false);
  });
  // The shell returns to the companion page at once, without waiting for the sign-out to complete.
  state_.setRoute(main_window::AppRoute::companion);
  if (!terminationStarted_) showMain();
}

void AppController::quit() { termination_.request(); }

void AppController::trace(std::string_view operation) {
  // Callers trace before they look for the windowing, so a request is recorded even when there is
  // none to carry it out.
  if (environment_.shellTrace) environment_.shellTrace(operation);
}

// The main window, the menus and the update recovery belong to the
// windowing; the trace lets tests see when the application controller asked.
void AppController::showMain() {
  trace("showMain");
  if (windowing_) windowing_->showMain();
}

void AppController::showSettings() {
  trace("showSettings");
  if (windowing_) windowing_->showSettings();
}

void AppController::showSizePanel() {
  trace("showSizePanel");
  if (windowing_) windowing_->showSizePanel();
}

void AppController::configurePetMenu(int64_t id, companions::CompanionController& controller) {
  trace("configurePetMenu");
  if (windowing_) windowing_->configurePetMenu(id, controller);
}

void AppController::createMenu() {
  trace("createMenu");
  if (windowing_) windowing_->createMenu();
}

void AppController::applyPresence() {
  trace("applyPresence");
  if (windowing_) windowing_->applyPresence();
}

void AppController::configureUpdateRecovery() {
  trace("configureUpdateRecovery");
  if (!windowing_) return;
  windowing_->configureUpdateRecovery();
  // Kept for keepServices(), which opens the main window by it after the updates have started.
  updateLaunchWindowVisible_ = windowing_->launchWindowVisible();
}

std::optional<companions::LegacyCompanionRecovery> AppController::takeCompanionRecovery(
    const account::LocalAccount& account) {
  return windowing_ ? windowing_->takeCompanionRecovery(account) : std::nullopt;
}

void AppController::showModalAlert(const QString& message, const QString& help,
                                   const QString& button) {
  // Has no parent, because it has to work when no main window was ever made. exec() runs its own
  // event loop and returns when the alert is dismissed, so what the caller does next waits for the
  // user.
  QMessageBox alert(QMessageBox::Critical, QString(), message);
  alert.setInformativeText(help);
  alert.addButton(button, QMessageBox::AcceptRole);
  alert.exec();
}

void AppController::writeError(const std::string& line) { std::cerr << line << '\n' << std::flush; }

// Qt ignores this call unless the main loop is running. Start-up and its failure take place inside
// the loop, so the status reaches the loop's caller.
void AppController::exitLoop(int status) { QCoreApplication::exit(status); }

}  // namespace startup
