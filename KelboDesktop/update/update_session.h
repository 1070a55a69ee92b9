// The application's one update model: it mirrors the provider's state for the
// views, lets each user action through only in the phases where it makes
// sense, reports every allowed action and every meaningful state change to
// its owner, and asks its owner before an update may restart the program.
//
// The session holds its provider; the provider holds the session only
// through the function installed in its `changed`, which guards it with a
// QPointer, so a report after the session is gone does nothing. Each
// observable property has one ...Changed signal, emitted on every
// assignment, unchanged values too. GUI thread only; the callbacks run
// synchronously inside the operations, before the provider is called.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

#include "update/update_state.h"

namespace update {

class UpdateSession : public QObject {
  Q_OBJECT

 public:
  // The action and the build of the release on offer, if any.
  using ActionHandler = std::function<void(UpdateAction, const std::optional<QString>&)>;
  using PhaseHandler = std::function<void(const UpdateState&)>;
  // Saves what must survive the relaunch; false refuses the restart.
  using RestartHook = std::function<bool(const UpdateRelease&)>;

  explicit UpdateSession(std::shared_ptr<UpdateProvider> provider, QObject* parent = nullptr);

  const UpdateState& state() const { return state_; }
  bool showingDetails() const { return showingDetails_; }
  void setShowingDetails(bool showing);
  UpdateProvider& provider() const { return *provider_; }

  void setOnAction(ActionHandler handler) { onAction_ = std::move(handler); }
  void setOnPhase(PhaseHandler handler) { onPhase_ = std::move(handler); }
  void setBeforeRestart(RestartHook hook) { beforeRestart_ = std::move(hook); }

  // Starts the provider; called once, after the launch wiring.
  void start();
  // In phases idle, current and failed, reports and asks for a check.
  // `present` opens the details in any phase.
  void check(bool present);
  // In phase available, reports and asks for the download.
  void download();
  // Reports unless idle, disabled or current; always asks the provider,
  // which ignores a cancel with nothing to cancel.
  void cancel();
  // In phase ready with a release: when the hook agrees, closes the
  // details, reports and asks to install; otherwise publishes failure
  // storage, phase still ready, and reports nothing.
  void restart();
  // Called at termination to cancel an update waiting for the user's
  // authorisation. No phase waits for one here, so it does nothing.
  void cancelAuthorization() {}

  // Whether `next` differs from `previous` in phase, release build or
  // failure, the differences the owner hears of.
  static bool isChange(const UpdateState& previous, const UpdateState& next);

 signals:
  void stateChanged();
  void showingDetailsChanged();

 private:
  void receive(const UpdateState& next);
  void publish(UpdateState next);
  void report(UpdateAction action);

  std::shared_ptr<UpdateProvider> provider_;
  UpdateState state_;
  bool showingDetails_ = false;
  ActionHandler onAction_;
  PhaseHandler onPhase_;
  RestartHook beforeRestart_;
};

}  // namespace update
