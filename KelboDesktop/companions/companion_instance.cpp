/*
 * Joins a pet's session, controller and back-off into one loop. A start goes to the session, which
 * calls back into present() with a catalog; the controller that plays it reports failure, stall or
 * health to the back-off, whose retry leads to the session again. The presentation epoch decides
 * which results still count, and closing_ is what most late callbacks check before acting. Pause,
 * hide, system rest and network state are combined in updateRecoverySuspension(), which has to run
 * after a change to one of them.
 */
#include "companions/companion_instance.h"

#include <QCoreApplication>

#include <cmath>
#include <utility>

#include "companions/companion_size_panel.h"
#include "presentation/media_recovery_log.h"

namespace companions {
namespace {

using Phase = preparation::RemoteCompanionSession::Phase;

bool shownAsFailed(Phase phase) {
  return phase == Phase::failed || phase == Phase::unavailable || phase == Phase::offline;
}

// Leaves out unavailable, which shownAsFailed() includes: such a pet looks failed, but it waits
// for content instead of counting a failed attempt.
bool retried(Phase phase) { return phase == Phase::failed || phase == Phase::offline; }

// The jitter is looked at only together with a replaced sleep; without a sleep the back-off is
// built with its own defaults.
std::unique_ptr<CompanionRecovery> makeRecovery(const CompanionInstanceEnvironment& environment) {
  if (environment.recoverySleep) {
    return std::make_unique<CompanionRecovery>(
        environment.recoverySleep, environment.recoveryJitter ? environment.recoveryJitter
                                                              : CompanionRecovery::standardJitter);
  }
  return std::make_unique<CompanionRecovery>();
}

analytics::AnalyticsEvent::Mode modeOf(app_base::PresentationTarget target) {
  return target == app_base::PresentationTarget::dock ? analytics::AnalyticsEvent::Mode::dock
                                                      : analytics::AnalyticsEvent::Mode::desktop;
}

}  // namespace

// The application object carries the queued call, so the delete still happens when the instance
// itself is gone by then.
void CompanionInstance::DeleteLater::operator()(CompanionController* controller) const {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [controller] { delete controller; }, Qt::QueuedConnection);
}

// Members are initialised in the order the header declares them, and this list depends on it:
// usage_ reads the environment argument before environment_ moves it away, recovery_ is built from
// the stored environment_, and size_ needs preferences_ to exist. Moving a declaration can leave
// one of them reading an empty or unbuilt value.
CompanionInstance::CompanionInstance(
    int64_t id, const SavedPreferences& saved, std::optional<app_base::LaunchOptions> options,
    std::shared_ptr<Session> remote,
    std::shared_ptr<platform::async::AsyncPermitPool> preparationPool,
    analytics::CompanionUsage::Emit emitEvent, Environment environment, QObject* parent)
    : QObject(parent),
      id_(id),
      preferences_(std::make_unique<CompanionPreferences>(saved)),
      remote_(std::move(remote)),
      emit_(std::move(emitEvent)),
      usage_(std::make_unique<analytics::CompanionUsage>(
          emit_,
          environment.usageNow ? environment.usageNow : analytics::CompanionUsage::systemUptime,
          environment.usageClock)),
      options_(std::move(options)),
      preparationPool_(std::move(preparationPool)),
      environment_(std::move(environment)),
      recovery_(makeRecovery(environment_)),
      size_(*preferences_) {
  QPointer<CompanionInstance> self(this);
  // The pet's window follows the size edits; a changing one is reported.
  connect(&size_, &PetSizeEditor::previewed, this, [this](double size) {
    if (controller_) controller_->setSize(size);
  });
  connect(&size_, &PetSizeEditor::ending, this, [this] {
    if (controller_) controller_->finishSize();
  });
  // The event carries a whole number, with halves rounded away from zero: 120.5 is reported as
  // 121.
  connect(&size_, &PetSizeEditor::committed, this, [this](double size) {
    if (emit_) emit_(analytics::AnalyticsEvent::size(std::llround(size)));
  });
  preferences_->onPersist = [self] {
    if (self && self->onPersist) self->onPersist();
  };
  connect(preferences_.get(), &CompanionPreferences::changed, this, &CompanionInstance::changed);
  connect(remote_.get(), &Session::changed, this, &CompanionInstance::changed);
  remote_->present = [self](std::shared_ptr<engine_bridge::LibraryToken> library,
                            std::string catalog, uint64_t epoch, Completion completion) {
    // A closing instance answers false here, unlike a result from a stale epoch, which present()
    // drops without an answer.
    if (!self || self->closing_) {
      completion(false);
      return;
    }
    self->present(std::move(library), std::move(catalog), epoch, std::move(completion));
  };
  // A controller exists only once a catalog was presented, so its failure is retried through the
  // presentation. In the other cases the session is started again.
  recovery_->retry = [self] {
    if (!self || self->closing_) return;
    if (self->failedController()) {
      self->remote_->recoverPresentation();
    } else {
      self->requestStart();
    }
  };
  recovery_->changed = [self] {
    if (self) emit self->changed();
  };
  // Captures only the id, so it needs no check that the instance still exists.
  recovery_->record = [id](std::string_view stage, int attempt) {
    presentation::MediaRecoveryLog::record(std::string(stage), attempt,
                                           {{"pet", std::to_string(id)}});
  };
  remote_->activityChanged = [self] {
    if (self) self->updateRecoverySuspension();
  };
  connect(remote_.get(), &Session::phaseChanged, this, [self](Session::Phase phase) {
    // Acts on a later turn, and only while the phase still holds.
    QMetaObject::invokeMethod(
        self.data(),
        [self, phase] {
          if (self) self->phaseObserved(phase);
        },
        Qt::QueuedConnection);
  });
  remote_->cancelPresentation = [self](uint64_t epoch) {
    if (self) self->cancelPresentation(epoch);
  };
}

// The weak pointers in the callbacks are cleared only by the QObject base, after this body and the
// members are done, so they give no cover while this runs. The controller also lives until a later
// turn, which is why its two completions are dropped here.
CompanionInstance::~CompanionInstance() {
  // The session outlives this object only in its own draining tasks: it
  // must call nothing back.
  remote_->present = nullptr;
  remote_->cancelPresentation = nullptr;
  remote_->activityChanged = nullptr;
  if (controller_) {
    controller_->onPrepared = nullptr;
    controller_->onCatalogPresented = nullptr;
  }
}

// Edits a copy and hands it back whole through setSaved(). Nothing is persisted here; the callers
// do that afterwards.
void CompanionInstance::editSaved(const std::function<void(SavedPreferences&)>& edit) {
  SavedPreferences record = preferences_->saved();
  edit(record);
  preferences_->setSaved(record);
}

// Covers the pet's own switches and the group's. System rest is left out, and the callers that
// need it test it separately.
bool CompanionInstance::anyPauseOrHide() const {
  const SavedPreferences& saved = preferences_->saved();
  return groupHidden_ || groupPaused_ || saved.hidden || saved.userPaused;
}

// The first match wins, so a pet both hidden and paused reads as hidden, and a failed controller
// under retry reads as recovering. Once there is a controller the session's phase no longer
// counts: a pet still playing while its session is offline does not read as failed. Waiting for
// storage is tested before the failed phases, so such a pet reads as idle whatever the session's
// phase is.
CompanionPhase CompanionInstance::phase() const {
  const SavedPreferences& saved = preferences_->saved();
  if (saved.hidden || groupHidden_) return CompanionPhase::hidden;
  if (saved.userPaused || groupPaused_) return CompanionPhase::paused;
  if (systemSuspended_ || remote_->systemSuspended) return CompanionPhase::resting;
  if (recovery_->recovering()) return CompanionPhase::recovering;
  if (controller_) return preferences_->phase();
  if (remote_->waitsForStorage()) return CompanionPhase::idle;
  if (shownAsFailed(remote_->phase())) return CompanionPhase::failed;
  return CompanionPhase::preparing;
}

void CompanionInstance::start(Completion completion) {
  if (closing_) {
    if (completion) completion(false);
    return;
  }
  // The new completion is in place before the old one hears false, so a start() made from inside
  // the old one is not overwritten.
  if (auto previous = std::exchange(startCompletion_, std::move(completion))) previous(false);
  updateRecoverySuspension();
  // No session start is requested here. The completion stays pending until a later outcome answers
  // it, such as onHealthy by way of didStart().
  if (failedController()) {
    recovery_->retryNow();
  } else {
    requestStart();
  }
}

// Serves both start() and the back-off's retry, so several requests can be open at once. With
// requests 1 and 2 open, a failure of 1 still reaches the back-off but leaves the completion
// pending, because 1 is no longer the latest.
void CompanionInstance::requestStart() {
  const uint64_t request = ++startRequests_;
  remote_->setSuspended(anyPauseOrHide());
  remote_->start(id_, [self = QPointer(this), request](bool started) {
    if (!self || self->closing_) return;
    if (started) {
      self->didStart();
      return;
    }
    const Phase phase = self->remote_->phase();
    if (phase == Phase::unavailable || self->remote_->waitsForStorage()) {
      self->recovery_->waitForContent();
    } else {
      self->recovery_->failed();
    }
    // The pet now shows as failed with a retry, which the owner can only
    // honour for a start that ended; the session keeps polling and the
    // back-off keeps trying, so the pet still plays once it can.
    if (request == self->startRequests_ && shownAsFailed(phase)) self->answerStart(false);
  });
}

// Reached from a successful session start and again from onHealthy. The session may succeed before
// there is a controller; usage then starts inactive and onActivityChanged turns it on later.
void CompanionInstance::didStart() {
  usage_->start(id_, modeOf(preferences_->saved().presentation),
                controller_ && controller_->activelyPresenting());
  answerStart(true);
}

// The member is emptied before the call, so a completion is answered once at most and may itself
// call start().
void CompanionInstance::answerStart(bool started) {
  if (auto completion = std::exchange(startCompletion_, nullptr)) completion(started);
}

// Makes this epoch the current one, then takes one of four ways: defer while a controller is
// stopping, switch a healthy one, restart a failed one, or create the first. The back-off is told
// of a preparation only without a healthy controller, since a switch does not interrupt the pet.
void CompanionInstance::present(std::shared_ptr<engine_bridge::LibraryToken> library,
                                std::string catalog, uint64_t epoch, Completion completion) {
  presentationEpoch_ = epoch;
  if (!healthyController()) recovery_->preparing();
  // Lets a result through only while its epoch is current: if epoch 5 is presented before 4 has
  // answered, the result of 4 is dropped and its completion is never called.
  Completion guarded = [self = QPointer(this), epoch, completion](bool result) {
    if (self && !self->closing_ && self->presentationEpoch_ == epoch) completion(result);
  };
  if (controllerStopping_) {
    // Only the latest deferred presentation survives.
    pendingPresentation_ = [self = QPointer(this), library, catalog, epoch, completion] {
      if (self) self->present(library, catalog, epoch, completion);
    };
    return;
  }
  if (healthyController()) {
    // Replaces the handler of an earlier switch. A late report for epoch 4 after a switch to 5
    // fails the comparison, so it cannot be taken for the answer to 5.
    controller_->onCatalogPresented = [epoch, guarded](uint64_t reported, bool result) {
      if (reported == epoch) guarded(result);
    };
    if (controller_->core()) {
      controller_->core()->switchCatalog(catalog, epoch);
    } else {
      // Between two generations: the reopened one loads the new catalog and
      // answers with its first frame or its failure.
      controller_->remoteInitialCatalog = catalog;
      controller_->onPrepared = guarded;
    }
    return;
  }
  // The failed controller is kept and started again, so the callbacks from wireController() stay
  // in place and only the content and the completion are renewed.
  if (failedController()) {
    controller_->remoteLibrary = library;
    controller_->remoteInitialCatalog = catalog;
    controller_->onPrepared = guarded;
    try {
      // A standard exception from the restart becomes a failure shown on the controller and does
      // not travel up into the session that asked.
      controller_->startRoute(options_ ? options_->route() : std::string());
    } catch (const std::exception&) {
      controller_->showFailure("Unable to restore companion");
    }
    return;
  }
  createController(std::move(library), catalog, std::move(guarded));
}

// The controller is stored, given its state and wired before start(), so that whatever it reports
// while starting finds its handlers and controller_ in place. The pet's own hide and the group's
// are passed separately because either can change alone.
void CompanionInstance::createController(std::shared_ptr<engine_bridge::LibraryToken> library,
                                         const std::string& catalog, Completion prepared) {
  // Uses new because make_unique cannot create a pointer with a custom deleter.
  controller_.reset(new CompanionController(options_, preferences_.get(), environment_.controller));
  CompanionController& controller = *controller_;
  if (preparationPool_) controller.preparationPool = preparationPool_;
  controller.audio = audio;
  controller.hidden = preferences_->saved().hidden;
  controller.groupHidden = groupHidden_;
  controller.groupPaused = groupPaused_;
  controller.remoteLibrary = std::move(library);
  controller.remoteInitialCatalog = catalog;
  controller.logName = std::to_string(id_);
  controller.onPrepared = std::move(prepared);
  wireController(controller);
  controller.start();
  if (onControllerReady) onControllerReady(controller);
  emit changed();
}

void CompanionInstance::wireController(CompanionController& controller) {
  QPointer<CompanionInstance> self(this);
  controller.onFailure = [self] {
    if (!self) return;
    // The back-off reports through changed(), whose listeners may let the instance go, hence the
    // second check. Logging comes afterwards so that the entry holds the attempt and phase that
    // result from this failure.
    self->recovery_->failed();
    if (self) self->logFailure();
  };
  controller.onStalled = [self](double seconds) {
    if (!self) return;
    // The stall's length goes to the usage meter along with the stop; an ordinary activity change
    // passes 0.
    self->usage_->setActive(false, seconds);
    self->recovery_->suspect();
  };
  controller.onHealthy = [self] {
    if (!self || self->closing_) return;
    self->recovery_->healthy();
    self->didStart();
  };
  controller.onActivityChanged = [self](bool active) {
    if (self) self->usage_->setActive(active, 0);
  };
  // The flag goes to the session as it is, while systemSuspended_ is derived from the controller's
  // system reasons, so that phase() can tell resting from paused. It must be set before the
  // back-off's suspension is worked out from it.
  controller.onSuspended = [self](bool suspended) {
    if (!self) return;
    self->systemSuspended_ = self->controller_ && !self->controller_->systemPauseReasons().empty();
    self->remote_->setSuspended(suspended);
    self->updateRecoverySuspension();
  };
  controller.onSizeBegin = [self] {
    if (self) self->closeSizePanel();
  };
  controller.onSizePreview = [self](double size) {
    if (self) self->size_.preview(size);
  };
  controller.onSizeEnd = [self] {
    if (self) self->size_.commit();
  };
  controller.onDismissSize = [self] {
    if (self) self->closeSizePanel();
  };
  controller.onInitialPlacement = [self](CompanionController& placed) {
    if (self && self->onPlacement) self->onPlacement(placed);
  };
}

void CompanionInstance::logFailure() const {
  const std::optional<std::string> error =
      controller_ ? controller_->failureMessage() : std::nullopt;
  presentation::MediaRecoveryLog::failure(
      "session_failed", recovery_->attempt(),
      {{"pet", std::to_string(id_)}, {"phase", logName(phase())}, {"error", error.value_or("")}});
}

// Taking over the epoch makes results of earlier epochs stale, and clearing the deferred
// presentation keeps it from being replayed. A controller that has presented stays and gets a
// catalog switch; one that has not is shut down, and present() defers until it is gone.
void CompanionInstance::cancelPresentation(uint64_t epoch) {
  presentationEpoch_ = epoch;
  if (controller_) controller_->onPrepared = nullptr;
  pendingPresentation_ = nullptr;
  if (!controller_ || closing_) return;
  if (controller_->hasPresented()) {
    if (controller_->core()) controller_->core()->switchCatalog("", epoch);
    return;
  }
  // A second cancel during the stop has already updated the epoch above and must not start another
  // shutdown.
  if (controllerStopping_) return;
  controllerStopping_ = true;
  controller_->onPrepared = nullptr;
  controller_->shutdown([self = QPointer(this), stopped = QPointer(controller_.get())] {
    if (self) self->controllerStopped(stopped);
  });
}

void CompanionInstance::controllerStopped(QPointer<CompanionController> stopped) {
  if (closing_) return;
  // Lets go only of the controller that was stopped, not of another one held by now.
  if (controller_.get() == stopped.data()) controller_.reset();
  // Cleared before the deferred presentation runs; otherwise present() would see a stop under way
  // and defer itself again.
  controllerStopping_ = false;
  if (auto pending = std::exchange(pendingPresentation_, nullptr)) pending();
}

void CompanionInstance::phaseObserved(Session::Phase phase) {
  if (closing_ || remote_->phase() != phase) return;
  updateRecoverySuspension();
  const bool withoutHealthyController = !controller_ || failedController();
  // A healthy controller goes on playing what it has, so trouble in the session does not touch the
  // back-off.
  if (!withoutHealthyController) return;
  // A pet waiting for room on its volume is prepared once the volume takes
  // its content: a retry before would be refused the same way.
  if (phase == Phase::unavailable || remote_->waitsForStorage()) {
    recovery_->waitForContent();
  } else if (retried(phase)) {
    recovery_->failed();
  }
}

// With a controller, the session hears of suspension through onSuspended; without one it is told
// directly here. The pet's own toggles call this with the group's values unchanged, just to push
// their new state through.
void CompanionInstance::applyGroup(bool paused, bool hidden) {
  groupPaused_ = paused;
  groupHidden_ = hidden;
  if (controller_) {
    controller_->groupPaused = paused;
    controller_->groupHidden = hidden;
    controller_->applyVisibility();
  } else {
    const SavedPreferences& saved = preferences_->saved();
    remote_->setSuspended(paused || hidden || saved.hidden || saved.userPaused);
  }
  updateRecoverySuspension();
  emit changed();
}

// Worked out afresh from the current state, so repeated calls do no harm. Pause, hide and system
// rest come first: a paused pet's back-off stays suspended even when the network returns.
void CompanionInstance::updateRecoverySuspension() {
  if (anyPauseOrHide() || systemSuspended_ || remote_->systemSuspended) {
    recovery_->setSuspended(true);
  } else if (remote_->online) {
    recovery_->setSuspended(false);
  } else {
    // Offline, only a pet with a controller keeps retrying.
    recovery_->setSuspended(!controller_);
  }
}

// A controller handles the toggle itself. Without one the saved record is flipped and persisted
// here, then applyGroup() carries the new value to the session and the back-off.
void CompanionInstance::togglePause() {
  if (controller_) {
    controller_->togglePause();
    return;
  }
  editSaved([](SavedPreferences& saved) { saved.userPaused = !saved.userPaused; });
  preferences_->persist();
  applyGroup(groupPaused_, groupHidden_);
}

void CompanionInstance::toggleHidden() {
  if (controller_) {
    controller_->toggleHidden();
    return;
  }
  editSaved([](SavedPreferences& saved) { saved.hidden = !saved.hidden; });
  preferences_->persist();
  applyGroup(groupPaused_, groupHidden_);
}

// Needs the pet's window, not just a controller; before that only the saved value changes.
// Pass-through has no part in suspension, so applyGroup() is not called.
void CompanionInstance::togglePassThrough() {
  if (controller_ && controller_->pet()) {
    controller_->togglePassThrough(nullptr);
    return;
  }
  editSaved([](SavedPreferences& saved) { saved.passThrough = !saved.passThrough; });
  preferences_->persist();
}

void CompanionInstance::resetPosition() {
  if (controller_) controller_->resetPosition();
}

// Clears the pet's own hide but not the group's, so a pet in a hidden group stays hidden and is
// not brought forward. The controller's copy is cleared before applyGroup(), which applies
// visibility from it.
void CompanionInstance::locate() {
  editSaved([](SavedPreferences& saved) { saved.hidden = false; });
  if (controller_) controller_->hidden = false;
  preferences_->persist();
  applyGroup(groupPaused_, groupHidden_);
  if (controller_ && controller_->pet() && controller_->pet()->isVisible() &&
      preferences_->saved().presentation == app_base::PresentationTarget::desktop) {
    controller_->pet()->orderFrontRegardless();
  }
}

bool CompanionInstance::setPresentation(app_base::PresentationTarget target) {
  // The controller is asked first, so a refusal leaves the saved target and the usage mode as they
  // were.
  if (controller_ && !controller_->setPresentation(target)) return false;
  editSaved([&](SavedPreferences& saved) { saved.presentation = target; });
  preferences_->persist();
  usage_->setMode(modeOf(target));
  return true;
}

void CompanionInstance::showSizePanel(design::AppLocalization& strings) {
  if (!controller_ || !controller_->pet()) return;
  // Ends a scaling under way on the pet before the panel starts to edit the same size.
  controller_->petView()->finishScaling();
  if (!sizePanel_) {
    QPointer<CompanionInstance> self(this);
    // Built on first use and kept; closing it does not destroy it. Its edits go through size_, the
    // same path as the controller's own size callbacks.
    sizePanel_ = std::make_unique<CompanionSizePanel>(
        *preferences_, strings,
        [self](double size) {
          if (self) self->size_.preview(size);
        },
        [self] {
          if (self) self->size_.commit();
        });
  }
  presentation::PetPanel& pet = *controller_->pet();
  sizePanel_->show(pet.frame(), pet.screen(), &pet.window());
}

void CompanionInstance::dismissSizePanel() { closeSizePanel(); }

void CompanionInstance::closeSizePanel() {
  if (sizePanel_) sizePanel_->close();
}

// Callers during the shutdown join the waiters, and only the first one runs the steps. closing_ is
// set before the rest so that callbacks set off by these steps turn back. The back-off stops
// before the session and controller do, so that no retry starts them again, and the session's
// final wait begins only after the controller has stopped.
void CompanionInstance::shutdown(std::function<void()> completion) {
  if (closed_) {
    if (completion) completion();
    return;
  }
  shutdownWaiters_.push_back(std::move(completion));
  if (closing_) return;
  closing_ = true;
  recovery_->stop();
  answerStart(false);
  usage_->stop();
  closeSizePanel();
  pendingPresentation_ = nullptr;
  remote_->shutdown();
  const auto finish = [self = QPointer(this)] {
    if (!self) return;
    self->closingTask_ = platform::async::TaskHandle<void>::start(
        [self, remote = self->remote_](platform::async::CancellationToken) {
          return finishClosing(self, remote);
        });
  };
  if (!controller_) {
    finish();
    return;
  }
  controller_->shutdown([self = QPointer(this), finish] {
    if (self) self->controller_.reset();
    finish();
  });
}

// Static, with the session held by value: the coroutine keeps the session alive across the wait
// and checks the instance again before touching it.
QCoro::Task<void> CompanionInstance::finishClosing(QPointer<CompanionInstance> self,
                                                   std::shared_ptr<Session> remote) {
  co_await remote->finishShutdown();
  if (!self) co_return;
  // Set before the waiters run, so a shutdown() called from one of them is answered at once. The
  // list is moved out first, and the loop no longer needs the instance.
  self->closed_ = true;
  const auto waiters = std::exchange(self->shutdownWaiters_, {});
  for (const auto& waiter : waiters) {
    if (waiter) waiter();
  }
}

}  // namespace companions
