/*
 * Stands between the views and the provider. Provider reports enter through receive, which stores
 * the state, signals it and calls the phase handler on a meaningful change; user actions go the
 * other way after a check of the phase. state_ is the session's own copy, so a refused restart can
 * show a failure the provider never reported.
 */
#include "update/update_session.h"

#include <QPointer>

namespace update {

namespace {

std::optional<QString> buildOf(const UpdateState& state) {
  if (!state.release) return std::nullopt;
  return state.release->build;
}

}  // namespace

UpdateSession::UpdateSession(std::shared_ptr<UpdateProvider> provider, QObject* parent)
    : QObject(parent), provider_(std::move(provider)), state_(provider_->state()) {
  provider_->setChanged([session = QPointer(this)](const UpdateState& next) {
    if (session) session->receive(next);
  });
}

void UpdateSession::setShowingDetails(bool showing) {
  showingDetails_ = showing;
  emit showingDetailsChanged();
}

bool UpdateSession::isChange(const UpdateState& previous, const UpdateState& next) {
  return previous.phase != next.phase || buildOf(previous) != buildOf(next) ||
         previous.failure != next.failure;
}

void UpdateSession::receive(const UpdateState& next) {
  // Compared before publish overwrites state_; afterwards both sides would be equal and the phase
  // handler would never run.
  const bool change = isChange(state_, next);
  publish(next);
  if (change && onPhase_) onPhase_(state_);
}

void UpdateSession::publish(UpdateState next) {
  state_ = std::move(next);
  emit stateChanged();
}

void UpdateSession::report(UpdateAction action) {
  if (onAction_) onAction_(action, buildOf(state_));
}

void UpdateSession::start() { provider_->start(); }

void UpdateSession::check(bool present) {
  if (present) setShowingDetails(true);
  const UpdatePhase phase = state_.phase;
  // Phase failed passes too, which lets the user try again after an error.
  if (phase != UpdatePhase::idle && phase != UpdatePhase::current && phase != UpdatePhase::failed)
    return;
  report(UpdateAction::check);
  provider_->check();
}

void UpdateSession::download() {
  if (state_.phase != UpdatePhase::available) return;
  report(UpdateAction::download);
  provider_->download();
}

void UpdateSession::cancel() {
  const UpdatePhase phase = state_.phase;
  if (phase != UpdatePhase::idle && phase != UpdatePhase::disabled && phase != UpdatePhase::current)
    report(UpdateAction::cancel);
  provider_->cancel();
}

void UpdateSession::restart() {
  if (state_.phase != UpdatePhase::ready || !state_.release) return;
  // The hook may call back into the session; keep the release it was asked about.
  const UpdateRelease release = *state_.release;
  if (beforeRestart_ && beforeRestart_(release)) {
    setShowingDetails(false);
    // Takes the build from the copy, not through report, which reads state_, and the hook may have
    // changed that.
    if (onAction_) onAction_(UpdateAction::restart, release.build);
    provider_->install();
    return;
  }
  // Phase and release stay as they are, so restart can be tried again. Publishing directly
  // bypasses receive, so the phase handler is not called.
  UpdateState refused = state_;
  refused.failure = UpdateFailure::storage;
  publish(std::move(refused));
}

}  // namespace update
