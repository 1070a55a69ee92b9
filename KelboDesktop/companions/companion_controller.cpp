/*
 * Runs one companion from start to shutdown. It opens a runtime, builds renderers and playback
 * when the runtime reports its content loaded, and passes results on to the hooks and the
 * preferences. A runtime that is replaced must report itself closed before the next one opens.
 * Each opening raises a generation number, and messages carrying another number are dropped.
 * Callbacks that lead back here hold a QPointer and do nothing once the controller is gone.
 * Shutdown likewise waits for the runtime to close before it releases the window and calls the
 * completions.
 */
#include "companions/companion_controller.h"

#include <QGuiApplication>
#include <QSysInfo>

#include <unistd.h>

#include <utility>

#include "app-base/desktop_error.h"
#include "pet-settings/desktop_pet_size.h"
#include "platform/async/system_clocks.h"
#include "presentation/dock_frame_renderer.h"
#include "presentation/media_recovery_log.h"
#include "presentation/pet_window.h"
#include "presentation/window_position.h"

namespace companions {
namespace {

using engine_bridge::RuntimeMessage;
using presentation::MediaRecoveryLog;
using presentation::WindowPosition;

// Fills in the opener, the clock and the resource folder where the caller left them out, so the
// methods below use them without a null check. The dock parts stay optional and are tested in
// makeDock.
CompanionControllerEnvironment completed(CompanionControllerEnvironment environment) {
  if (!environment.openRuntime) {
    environment.openRuntime = [](const app_base::LaunchOptions& options, uint64_t generation,
                                 const std::string& route,
                                 std::shared_ptr<engine_bridge::LibraryToken> library,
                                 const std::optional<std::string>& initialCatalog) {
      return engine_bridge::RuntimeBridge::open(options, generation, route, std::move(library),
                                                initialCatalog);
    };
  }
  if (environment.deadlineClock == nullptr) {
    environment.deadlineClock = &platform::async::continuousClock();
  }
  if (!environment.resourceFolder)
    environment.resourceFolder = platform::resources::ResourceFolder::main();
  return environment;
}

// A runtime's failure code as a log stage: one line of printable text.
std::string logStage(const std::string& code) {
  std::string stage;
  for (const char c : code) {
    // The cast makes bytes from 0x80 up count as large numbers even where char is signed, so UTF-8
    // text is kept; "disk\nfull" becomes "diskfull".
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) stage.push_back(c);
  }
  return stage;
}

}  // namespace

CompanionController::CompanionController(std::optional<app_base::LaunchOptions> options,
                                         CompanionPreferences* preferences, Environment environment,
                                         QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      preferences_(preferences),
      environment_(completed(std::move(environment))) {
  if (options_ && options_->diagnostic()) {
    presentation_ = options_->presentation();
  } else if (preferences_) {
    presentation_ = preferences_->saved().presentation;
  }
}

CompanionController::~CompanionController() {
  // Set first, so that a callback set off by the teardown finds the controller closing and returns
  // early.
  shuttingDown_ = true;
  stageDeadline_.reset();
  stopPlayback();
  // Both runtimes lose their callbacks before they are stopped, so neither can call into a
  // half-destroyed controller. Unlike shutdown(), nothing here waits for them to close.
  for (const auto& runtime : {core_, retiringRuntime_}) {
    if (!runtime) continue;
    runtime->setOnMessage(nullptr);
    runtime->setOnError(nullptr);
    runtime->setOnClosed(nullptr);
    runtime->stop();
  }
  if (pet_) pet_->close();
}

const SavedPreferences& CompanionController::saved() const {
  // Static because a reference to it is returned and must outlive the call.
  static const SavedPreferences defaults;
  return preferences_ ? preferences_->saved() : defaults;
}

// Edits a copy and hands it back through setSaved, so the preferences receive one complete change.
// Without preferences the edit is not run at all.
void CompanionController::editSaved(const std::function<void(SavedPreferences&)>& edit) {
  if (!preferences_) return;
  SavedPreferences record = preferences_->saved();
  edit(record);
  preferences_->setSaved(record);
}

void CompanionController::record(const std::string& event, std::map<std::string, std::any> fields) {
  if (metrics_) metrics_->event(event, fields);
}

void CompanionController::start() {
  // An existing view marks a controller already started, so a second call does nothing.
  if (!options_ || shuttingDown_ || petView_) return;
  metrics_ = std::make_shared<presentation::RunMetrics>(
      options_->metrics() ? std::optional(options_->metrics()->string()) : std::nullopt);
  userPaused_ = saved().userPaused;
  record("launch", {{"pid", static_cast<int64_t>(getpid())},
                    {"os", QSysInfo::prettyProductName().toStdString()},
                    {"route", options_->fixedRoute() ? options_->route() : std::string("natural")},
                    {"thermalState", 0},
                    {"lowPowerMode", false}});
  petView_ = std::make_unique<presentation::PetView>();
  pet_.emplace(presentation::PetWindow::make(*petView_));
  pet_->setIgnoresMouseEvents(saved().passThrough);
  occlusion_ = std::make_unique<WindowOcclusion>(*petView_);
  installViewHandlers();
  try {
    startRoute(options_->route());
  } catch (const std::exception& error) {
    showFailure(error.what());
    return;
  }
  installSystemEvents();
}

// The handlers look up the controller's hooks at each event, so a hook may be set or replaced
// after the view was started.
void CompanionController::installViewHandlers() {
  QPointer<CompanionController> self(this);
  petView_->currentSize = [self] {
    return self ? self->saved().size : pet_settings::DesktopPetSize::standard;
  };
  petView_->onSizeBegin = [self] {
    if (self && self->onSizeBegin) self->onSizeBegin();
  };
  petView_->onSizePreview = [self](double points) {
    if (self && self->onSizePreview) self->onSizePreview(points);
  };
  petView_->onSizeEnd = [self] {
    if (self && self->onSizeEnd) self->onSizeEnd();
  };
  petView_->onClick = [self] {
    if (self)
      self->record("click",
                   {{"appActivated", qGuiApp->applicationState() == Qt::ApplicationActive}});
  };
  petView_->onDrag = [self] {
    if (!self || !self->pet_) return;
    // Clamped before saving, so that the position stored is the corrected one.
    WindowPosition::clamp(*self->pet_);
    self->savePosition();
    self->record("drag", {{"appActivated", qGuiApp->applicationState() == Qt::ApplicationActive}});
  };
}

// Asks for a route, opened now or once the old runtime has closed. With no runtime it opens at
// once. A current runtime is moved to retiringRuntime_ and stopped, and reopenRetired opens the
// pending route. While one is still retiring only pendingRoute_ changes, so of several quick
// requests the last one wins.
void CompanionController::startRoute(const std::string& route) {
  if (shuttingDown_) return;
  endSizeGesture();
  pendingRoute_ = route;
  if (preferences_) {
    preferences_->setPhase(CompanionPhase::preparing);
    preferences_->setCleaning(false);
    preferences_->setStats(std::nullopt);
    preferences_->setStorageNotice(std::nullopt);
  }
  stopPlayback();
  if (retiringRuntime_) return;
  if (!core_) {
    pendingRoute_.reset();
    openRuntime(route);
    return;
  }
  retiringRuntime_ = std::exchange(core_, nullptr);
  retiringRuntime_->setOnMessage(nullptr);
  retiringRuntime_->setOnError(nullptr);
  // The wait for the close is limited too: a runtime that does not close in time leads to a
  // failure instead of endless preparation.
  armStageDeadline();
  // Set before stop(), so that a close reported during that call is not missed.
  retiringRuntime_->setOnClosed([self = QPointer(this)] {
    if (self) self->reopenRetired();
  });
  retiringRuntime_->stop();
}

void CompanionController::reopenRetired() {
  retiringRuntime_.reset();
  // Shutdown may have begun while this runtime was closing; it then left its last step to this
  // call.
  if (shuttingDown_) {
    finishShutdown();
    return;
  }
  if (!pendingRoute_) return;
  const std::string route = *std::exchange(pendingRoute_, std::nullopt);
  try {
    openRuntime(route);
  } catch (const std::exception&) {
    showFailure("Unable to reopen local companion");
  }
}

void CompanionController::openRuntime(const std::string& route) {
  if (shuttingDown_) return;
  // Raised before the opening, so messages of an earlier runtime carry a smaller number and fail
  // the check in receive.
  ++generation_;
  failureMessage_.reset();
  hasPresented_ = false;
  // Armed before the opening, so the time the opening itself takes counts towards the limit.
  armStageDeadline();
  if (preferences_) preferences_->setPhase(CompanionPhase::preparing);
  core_ =
      environment_.openRuntime(*options_, generation_, route, remoteLibrary, remoteInitialCatalog);
  QPointer<CompanionController> self(this);
  core_->setOnError([self](const std::string& text) {
    if (self) self->showFailure(text);
  });
  core_->setOnMessage([self](const RuntimeMessage& message) {
    if (self) self->receive(message);
  });
}

void CompanionController::armStageDeadline() {
  // Each arming has its own number, which its alarm carries. If alarm 3 has already posted its
  // call when number 4 is armed, that late call compares 3 with 4 and returns.
  const uint64_t armed = ++deadlinesArmed_;
  platform::async::AlarmClock& clock = *environment_.deadlineClock;
  // The alarm only posts: the failure it leads to disarms it, which must
  // not happen inside its own call.
  stageDeadline_ =
      clock.arm(clock.now() + std::chrono::duration_cast<platform::async::Duration>(kStageDeadline),
                [self = QPointer(this), armed] {
                  QMetaObject::invokeMethod(
                      self.data(),
                      [self, armed] {
                        if (self) self->stageDeadlinePassed(armed);
                      },
                      Qt::QueuedConnection);
                });
}

void CompanionController::stageDeadlinePassed(uint64_t armed) {
  // An empty stageDeadline_ means the stage ended after the call was posted; a different number
  // means a newer stage has begun.
  if (shuttingDown_ || !stageDeadline_ || armed != deadlinesArmed_) return;
  stageDeadline_.reset();
  MediaRecoveryLog::record("runtime_stage_timeout", 0, {{"pet", logName}});
  showFailure("Local companion preparation timed out");
}

// Handles the messages about the runtime's life and content here and hands every other type to
// playback, if there is one. Adding a type to this chain therefore keeps it from playback.
void CompanionController::receive(const RuntimeMessage& message) {
  if (shuttingDown_ || message.generation != generation_) return;
  const std::string& type = message.type;
  if (type == "loaded") {
    stageDeadline_.reset();
    if (message.snapshot) buildPlayback(message);
  } else if (type == "switched") {
    if (message.snapshot) switched(*message.snapshot);
    if (onCatalogPresented) onCatalogPresented(message.epoch.value_or(0), true);
  } else if (type == "switchFailed") {
    if (onCatalogPresented) onCatalogPresented(message.epoch.value_or(0), false);
  } else if (type == "storage") {
    if (preferences_) preferences_->setStats(message.stats);
    if (options_->diagnostic() && message.stats) {
      record("storage", {{"usedBytes", message.stats->usedBytes},
                         {"leasedObjects", message.stats->leasedObjects},
                         {"objects", message.stats->objects}});
    }
  } else if (type == "maintenanceResult") {
    maintenanceFinished(message);
  } else if (type == "notice") {
    noticed(message);
  } else if (type == "failure") {
    runtimeFailed(message);
  } else if (playback_) {
    playback_->execute(message);
  }
}

void CompanionController::maintenanceFinished(const RuntimeMessage& message) {
  if (message.operation != "collect" || !preferences_) return;
  preferences_->setCleaning(false);
  // Compared with true, so a message that does not say whether it succeeded counts as a failed
  // cleanup.
  preferences_->setStorageNotice(message.success == true ? StorageNotice::cleanedUp
                                                         : StorageNotice::cleanupFailed);
}

void CompanionController::noticed(const RuntimeMessage& message) {
  const std::string text = message.message.value_or("");
  record("notice", {{"message", text}});
  const std::string code = message.code.value_or("");
  // The runtime meets a damaged clip again at every restart of the pet.
  if ((code == "clip_set_aside" || code == "clip_repaired") &&
      loggedClipNotices_.insert(text).second) {
    MediaRecoveryLog::failure(code, 0, {{"pet", logName}, {"error", text}});
  }
}

void CompanionController::runtimeFailed(const RuntimeMessage& message) {
  // A failure without a code is logged as "runtime".
  MediaRecoveryLog::record(message.code ? logStage(*message.code) : "runtime", 0,
                           {{"pet", logName}});
  showFailure(message.message.value_or("Unknown runtime error"));
}

void CompanionController::switched(const engine_bridge::ContentSnapshot& snapshot) {
  content_ = snapshot;
  // Kept for the next opening, where openRuntime passes it on as the initial catalog.
  remoteInitialCatalog = snapshot.id;
  if (!pet_ || !petView_) return;
  // Captured before configure changes the canvas and the window is resized, then restored against
  // the new anchor. Captured any later, it would describe the new layout instead of where the pet
  // stood.
  const auto placement = WindowPosition::capture(*pet_, petView_->canvasAnchor());
  pet_->setContentSize(petView_->configure(snapshot.clips, saved().size));
  WindowPosition::restore(placement, *pet_, petView_->canvasAnchor());
}

void CompanionController::buildPlayback(const RuntimeMessage& message) {
  content_ = *message.snapshot;
  if (preferences_) preferences_->setStats(message.stats);
  record("contentVerified", {{"revision", content_->revision},
                             {"clips", static_cast<int64_t>(content_->clips.size())}});
  if (!pet_ || !petView_) return;
  pet_->setContentSize(petView_->configure(content_->clips, saved().size));
  WindowPosition::restore(saved().placement, *pet_, petView_->canvasAnchor());
  if (onInitialPlacement) onInitialPlacement(*this);
  // The hook just called may have shut this companion down or taken its runtime away, so both are
  // checked again before anything is built on them.
  if (shuttingDown_ || !core_) return;

  auto cache = std::make_shared<presentation::LastFrameCache>();
  std::shared_ptr<presentation::GlPetRenderer> desktop;
  std::shared_ptr<presentation::PresentationRouter> router;
  // The renderer and the router stay in local variables until the selection has succeeded. If a
  // step throws, the router is stopped and the members remain empty, so no half-built playback is
  // left behind.
  try {
    desktop = std::make_shared<presentation::GlPetRenderer>(
        *petView_, *metrics_, cache, options_->experiment(), options_->profileMedia(),
        *environment_.resourceFolder);
    // The router receives a way to make the dock renderer rather than the renderer itself, and
    // both renderers are given the same frame cache.
    router =
        std::make_shared<presentation::PresentationRouter>(desktop, [self = QPointer(this), cache] {
          if (!self) throw app_base::DesktopError::invalid("Dock tile unavailable");
          return self->makeDock(cache);
        });
    router->select(presentation_);
  } catch (const std::exception& error) {
    if (router) router->stop();
    showFailure(error.what());
    return;
  }
  desktopRenderer_ = desktop;
  router_ = router;
  playback_ = presentation::PetPlayback::create(core_, router_, metrics_, preparationPool, audio,
                                                audioRecovery_, environment_.playback);
  playback_->logName = logName;
  QPointer<CompanionController> self(this);
  // A size still waiting in pendingSize_ is applied once the desktop renderer reports an update.
  desktop->setDidUpdate([self] {
    if (self && self->pendingSize_) self->flushSize();
  });
  playback_->failure = [self](const std::string& text) {
    if (self) self->showFailure(text);
  };
  playback_->healthy = [self] {
    if (self) self->playbackHealthy();
  };
  playback_->stalled = [self](double seconds) {
    if (self && self->onStalled) self->onStalled(seconds);
  };
  playback_->presented = [self] {
    if (self) self->firstFramePresented();
  };
  applyVisibility();
}

// Prefers the environment's own factory, then its dock tile. With neither it throws, which
// buildPlayback shows as a failure when it happens during the first selection.
std::shared_ptr<presentation::FrameRenderer> CompanionController::makeDock(
    std::shared_ptr<presentation::LastFrameCache> cache) {
  if (environment_.makeDock) return environment_.makeDock(*metrics_, std::move(cache));
  if (!environment_.dockTile) throw app_base::DesktopError::invalid("Dock tile unavailable");
  return std::make_shared<presentation::DockFrameRenderer>(
      *environment_.dockTile, *metrics_, std::move(cache), options_->profileMedia(),
      *environment_.resourceFolder);
}

void CompanionController::playbackHealthy() {
  // A late report from playback must not cover up a failure already shown. Opening a new runtime
  // clears failureMessage_, and reports count again.
  if (failureMessage_ || !activelyPresenting()) return;
  if (onHealthy) onHealthy();
  if (onActivityChanged) onActivityChanged(true);
}

void CompanionController::firstFramePresented() {
  // Acts once for each opened runtime, since openRuntime resets the flag.
  if (hasPresented_) return;
  hasPresented_ = true;
  updatePresentation();
  if (onActivityChanged) onActivityChanged(activelyPresenting());
  // Taken out before it is called, here and in showFailure, so whoever waits gets a single answer:
  // true for a first frame or false for a failure, whichever comes first.
  if (auto prepared = std::exchange(onPrepared, nullptr)) prepared(true);
  // Visibility is applied again for a companion paused by choice, now that it has a frame to show.
  if (pausedByChoice()) applyVisibility();
}

// Stops playback before the router it was given. Each member is emptied before its object's stop()
// runs, so code called from there finds no playback to use.
void CompanionController::stopPlayback() {
  if (playback_) std::exchange(playback_, nullptr)->stop();
  if (router_) std::exchange(router_, nullptr)->stop();
  desktopRenderer_.reset();
}

// Records a failure and tells the listeners. Playback is only paused; startRoute or shutdown takes
// it down later. onFailure comes last, when the failed state is complete, so it may ask for a
// retry.
void CompanionController::showFailure(const std::string& text) {
  if (shuttingDown_) return;
  stageDeadline_.reset();
  if (auto prepared = std::exchange(onPrepared, nullptr)) prepared(false);
  failureMessage_ = text;
  if (onActivityChanged) onActivityChanged(false);
  if (preferences_) preferences_->setPhase(CompanionPhase::failed);
  if (playback_) playback_->setPaused(true);
  if (preferences_) preferences_->setCleaning(false);
  if (metrics_) metrics_->state = "failed";
  record("failure", {{"message", text}});
  if (onFailure) onFailure();
}

// Goes through startRoute, so a failed runtime is closed before its successor opens.
void CompanionController::retry() {
  if (!options_) return;
  try {
    startRoute(options_->route());
  } catch (const std::exception& error) {
    showFailure(error.what());
  }
}

void CompanionController::quit() { emit terminationRequested(); }

// Calls the completion when everything has closed, or at once if that has already happened.
// Further calls during a shutdown only add their completion to the list, and an empty one is
// skipped.
void CompanionController::shutdown(std::function<void()> completion) {
  if (stopped_) {
    if (completion) completion();
    return;
  }
  shutdownCallbacks_.push_back(std::move(completion));
  if (shuttingDown_) return;
  shuttingDown_ = true;
  stageDeadline_.reset();
  pendingRoute_.reset();
  // These hooks are dropped before the teardown, so nothing it sets off can reach their owner.
  onFailure = nullptr;
  onHealthy = nullptr;
  onStalled = nullptr;
  if (petView_) petView_->finishScaling();
  if (onDismissSize) onDismissSize();
  for (const auto& connection : observers_) disconnect(connection);
  observers_.clear();
  if (pet_) pet_->orderOut();
  stopPlayback();
  // startRoute has already given this runtime its closing callback: reopenRetired sees
  // shuttingDown_ and finishes the shutdown.
  if (retiringRuntime_) return;
  if (!core_) {
    finishShutdown();
    return;
  }
  // The local pointer keeps the runtime alive through stop() although core_ is already empty.
  const auto runtime = std::exchange(core_, nullptr);
  runtime->setOnMessage(nullptr);
  runtime->setOnError(nullptr);
  runtime->setOnClosed([self = QPointer(this)] {
    if (self) self->finishShutdown();
  });
  runtime->stop();
}

void CompanionController::finishShutdown() {
  // Given up only here, after the runtime that was opened with it has closed.
  remoteLibrary.reset();
  record("shutdown");
  if (metrics_) metrics_->state = "stopped";
  if (pet_) pet_->close();
  // The window and the occlusion watcher were built on the view, so they go before it.
  pet_.reset();
  occlusion_.reset();
  petView_.reset();
  // Set before the completions run, so a shutdown() called from one of them is answered at once
  // instead of joining a list already taken.
  stopped_ = true;
  // A completion may let go of this controller: nothing is touched after.
  const auto callbacks = std::exchange(shutdownCallbacks_, {});
  for (const auto& callback : callbacks) {
    if (callback) callback();
  }
}

}  // namespace companions
