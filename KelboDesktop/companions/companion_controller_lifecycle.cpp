// The controller's visibility, system pauses, size edits, position and
// Desktop/Dock switch.
#include <QAction>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

#include "companions/companion_controller.h"
#include "pet-settings/desktop_pet_size.h"
#include "platform/system-events/desktop_events.h"
#include "platform/system-events/system_events.h"
#include "presentation/window_position.h"

namespace companions {
namespace {

using platform::system_events::DesktopEvents;
using platform::system_events::SystemEvents;
using presentation::WindowPosition;

bool applicationActive() { return qGuiApp->applicationState() == Qt::ApplicationActive; }

}  // namespace

bool CompanionController::activelyPresenting() const {
  return hasPresented_ && !userPaused_ && !hidden && !groupPaused && !groupHidden &&
         !systemPaused() && !failureMessage_;
}

void CompanionController::updatePresentation() {
  if (!preferences_) return;
  preferences_->setPhase(resolve(failureMessage_.has_value(), hiddenEffectively(), pausedByChoice(),
                                 systemPaused(), hasPresented_));
}

void CompanionController::applyVisibility() {
  if (!pet_) return;
  if (hiddenEffectively() || systemPaused()) {
    if (petView_) petView_->finishScaling();
    if (onDismissSize) onDismissSize();
  }
  // The window comes on screen once the pet's content has given it its
  // size and place, never at the place it was made at.
  const bool showWindow = !hiddenEffectively() &&
                          presentation_ != app_base::PresentationTarget::dock &&
                          content_.has_value();
  if (!showWindow && pet_->isVisible()) pet_->orderOut();
  if (showWindow && !pet_->isVisible()) {
    pet_->orderFrontRegardless();
    // Its covering was that of a window off screen: a window just shown
    // counts as covered only once its watch finds it so.
    systemPauseReasons_.erase(kOccluded);
  }
  if (router_) router_->setVisible(!hiddenEffectively());

  const bool failed = failureMessage_.has_value();
  const bool paused =
      hiddenEffectively() || systemPaused() || failed || (pausedByChoice() && hasPresented_);
  const bool deferred =
      pausedByChoice() && !hasPresented_ && !hiddenEffectively() && !systemPaused() && !failed;
  if (metrics_) {
    metrics_->state = failed                ? "failed"
                      : hiddenEffectively() ? "hidden"
                      : paused              ? "paused"
                                            : "playing";
  }
  if (playback_) playback_->setPaused(paused);
  if (core_) core_->send("pause", 0, paused, 0);
  if (onSuspended) {
    onSuspended(deferred                                    ? false
                : (pausedByChoice() || hiddenEffectively()) ? true
                                                            : systemPaused());
  }
  if (onActivityChanged) onActivityChanged(activelyPresenting());
  updatePresentation();
  if (metrics_) {
    record("state",
           {{"state", metrics_->state},
            {"presentation",
             std::string(presentation_ == app_base::PresentationTarget::dock ? "dock" : "desktop")},
            {"callbacks", metrics_->callbacks},
            {"consumed", metrics_->consumed}});
  }
}

void CompanionController::setSystemPause(const std::string& reason, bool paused) {
  const bool changed =
      paused ? systemPauseReasons_.insert(reason).second : systemPauseReasons_.erase(reason) > 0;
  if (changed) applyVisibility();
}

void CompanionController::reconcileVisibility() {
  if (!pet_ || presentation_ != app_base::PresentationTarget::desktop) return;
  setSystemPause(kOccluded, occlusion_ && occlusion_->occluded());
}

void CompanionController::installSystemEvents() {
  SystemEvents& system =
      environment_.systemEvents ? *environment_.systemEvents : SystemEvents::shared();
  DesktopEvents& desktop =
      environment_.desktopEvents ? *environment_.desktopEvents : DesktopEvents::shared();
  if (occlusion_) {
    observers_.push_back(connect(occlusion_.get(), &WindowOcclusion::changed, this,
                                 &CompanionController::reconcileVisibility));
  }
  const auto pauseOn = [&](void (SystemEvents::*signal)(), const char* reason, bool paused) {
    observers_.push_back(connect(&system, signal, this, [this, reason, paused] {
      setSystemPause(reason, paused);
      if (!paused) reconcileVisibility();
    }));
  };
  pauseOn(&SystemEvents::aboutToSleep, kSleep, true);
  pauseOn(&SystemEvents::wokeUp, kSleep, false);
  pauseOn(&SystemEvents::screensSlept, kDisplay, true);
  pauseOn(&SystemEvents::screensWoke, kDisplay, false);
  pauseOn(&SystemEvents::sessionDeactivated, kSession, true);
  pauseOn(&SystemEvents::sessionActivated, kSession, false);
  observers_.push_back(connect(&desktop, &DesktopEvents::workspaceChanged, this,
                               &CompanionController::reconcileVisibility));
  observers_.push_back(connect(&desktop, &DesktopEvents::applicationActivated, this,
                               &CompanionController::reconcileVisibility));
  observers_.push_back(connect(&desktop, &DesktopEvents::screenLayoutChanged, this,
                               &CompanionController::reconcileVisibility));
  pauseOn(&SystemEvents::sessionLocked, kLock, true);
  pauseOn(&SystemEvents::sessionUnlocked, kLock, false);
  observers_.push_back(connect(&desktop, &DesktopEvents::screenLayoutChanged, this,
                               &CompanionController::screenParametersChanged));
}

void CompanionController::screenParametersChanged() {
  endSizeGesture();
  restorePosition();
}

void CompanionController::endSizeGesture() {
  if (petView_) petView_->finishScaling();
  if (onDismissSize) onDismissSize();
  finishSize();
}

void CompanionController::togglePause() {
  if (shuttingDown_) return;
  userPaused_ = !userPaused_;
  editSaved([&](SavedPreferences& record) { record.userPaused = userPaused_; });
  if (preferences_) preferences_->persist();
  applyVisibility();
}

void CompanionController::toggleHidden() {
  if (shuttingDown_) return;
  hidden = !hidden;
  editSaved([&](SavedPreferences& record) { record.hidden = hidden; });
  if (preferences_) preferences_->persist();
  applyVisibility();
}

void CompanionController::togglePassThrough(QAction* item) {
  if (shuttingDown_ || !pet_) return;
  const bool enabled = !pet_->ignoresMouseEvents();
  pet_->setIgnoresMouseEvents(enabled);
  editSaved([&](SavedPreferences& record) { record.passThrough = enabled; });
  if (preferences_) preferences_->persist();
  if (item) item->setChecked(enabled);
  record("passThrough", {{"enabled", enabled}});
}

void CompanionController::resetPosition() {
  if (shuttingDown_) return;
  editSaved([](SavedPreferences& record) { record.hidden = false; });
  if (preferences_) preferences_->persist();
  editSaved([](SavedPreferences& record) { record.placement.reset(); });
  hidden = false;
  if (pet_ && petView_) {
    WindowPosition::restore(std::nullopt, *pet_, petView_->canvasAnchor());
    savePosition();
  }
  applyVisibility();
}

void CompanionController::savePosition() {
  if (!pet_ || !petView_) return;
  const auto placement = WindowPosition::capture(*pet_, petView_->canvasAnchor());
  editSaved([&](SavedPreferences& record) { record.placement = placement; });
  if (preferences_) preferences_->persist();
}

void CompanionController::restorePosition() {
  if (pet_ && petView_) WindowPosition::restore(saved().placement, *pet_, petView_->canvasAnchor());
}

void CompanionController::setSize(double points) {
  if (shuttingDown_ || !std::isfinite(points) || points < pet_settings::DesktopPetSize::minimum ||
      points > pet_settings::DesktopPetSize::maximum || !content_) {
    return;
  }
  if (!sizeAnchor_ && pet_ && petView_) {
    QScreen* screen = pet_->screen() ? pet_->screen() : WindowPosition::mainScreen();
    if (screen) {
      record("sizeBegin", {{"appActivated", applicationActive()},
                           {"frontmostPID", DesktopEvents::activeWindowPid()}});
      sizeAnchor_ = keptAnchor_.begin(pet_->frame(), petView_->canvasAnchor(),
                                      WindowPosition::visibleFrame(*screen));
    }
  }
  const double rounded = std::round(points);
  if (rounded != saved().size) editSaved([&](SavedPreferences& record) { record.size = rounded; });
  pendingSize_ = rounded;
  if (presentation_ == app_base::PresentationTarget::dock || pausedByChoice() ||
      hiddenEffectively() || systemPaused()) {
    flushSize();
  }
}

void CompanionController::flushSize() {
  if (!pendingSize_ || !pet_ || !petView_) return;
  const double size = *std::exchange(pendingSize_, std::nullopt);
  const presentation::Size content = petView_->resize(size);
  if (!sizeAnchor_) {
    pet_->setContentSize(content);
    return;
  }
  const presentation::Point anchor = petView_->canvasAnchor();
  pet_->setFrame(sizeAnchor_->frame(content, anchor));
  keptAnchor_.placed(*sizeAnchor_, pet_->frame(), anchor);
  petView_->requestUpdate();
}

void CompanionController::finishSize() {
  if (!sizeAnchor_ && !pendingSize_) return;
  flushSize();
  if (pet_ && petView_) {
    const auto placement = WindowPosition::capture(*pet_, petView_->canvasAnchor());
    editSaved([&](SavedPreferences& record) { record.placement = placement; });
  }
  sizeAnchor_.reset();
  record("size", {{"logicalPoints", saved().size},
                  {"appActivated", applicationActive()},
                  {"frontmostPID", DesktopEvents::activeWindowPid()}});
}

bool CompanionController::setPresentation(app_base::PresentationTarget target) {
  if (target == presentation_) return true;
  if (!router_) {
    presentation_ = target;
    return true;
  }
  endSizeGesture();
  try {
    router_->select(target);
  } catch (const std::exception& error) {
    record("notice", {{"message", std::string("Presentation switch failed: ") + error.what()}});
    return false;
  }
  if (playback_) playback_->resetProgressObservation();
  presentation_ = target;
  systemPauseReasons_.erase(kOccluded);
  applyVisibility();
  return true;
}

}  // namespace companions
