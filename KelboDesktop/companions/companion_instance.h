// One running pet of the signed-in account: its preparation session, usage
// meter, retry back-off, in-memory preferences, size editor and size panel
// and, from the first presented catalog on, its controller. It turns
// the session's presentation requests into controller operations (a hot
// catalog switch, a restart of a failed controller, or a new controller),
// drops results of stale presentation epochs, derives the phase the
// interface shows, feeds the back-off, applies the workspace's group pause
// and hide and the pet's own toggles, has the controller follow the size
// edits and reports the changing ones, and shuts everything down in order.
//
// The workspace owns the instance; the instance owns the rest (the session
// is shared with its own draining tasks until they end). Every callback it
// installs holds it weakly. GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics-core/analytics_event.h"
#include "analytics/companion_usage.h"
#include "app-base/launch_options.h"
#include "companions/companion_controller.h"
#include "companions/companion_phase.h"
#include "companions/companion_preferences.h"
#include "companions/companion_recovery.h"
#include "companions/pet_size_editor.h"
#include "companions/saved_preferences.h"
#include "platform/async/async_permit_pool.h"
#include "platform/async/task_handle.h"
#include "preparation/remote_companion_session.h"

namespace design {
class AppLocalization;
}

namespace companions {

class CompanionSizePanel;

// What an instance is built over besides its arguments; the program's
// values by default.
struct CompanionInstanceEnvironment {
  // Handed to every controller the instance creates.
  CompanionControllerEnvironment controller;
  // The back-off's sleep and jitter, and the usage meter's clocks.
  CompanionRecovery::Sleep recoverySleep;
  CompanionRecovery::Jitter recoveryJitter;
  analytics::CompanionUsage::Now usageNow;
  platform::async::AlarmClock* usageClock = nullptr;
};

class CompanionInstance : public QObject {
  Q_OBJECT

 public:
  using Environment = CompanionInstanceEnvironment;
  using Session = preparation::RemoteCompanionSession;

  CompanionInstance(int64_t id, const SavedPreferences& saved,
                    std::optional<app_base::LaunchOptions> options, std::shared_ptr<Session> remote,
                    std::shared_ptr<platform::async::AsyncPermitPool> preparationPool,
                    analytics::CompanionUsage::Emit emitEvent, Environment environment = {},
                    QObject* parent = nullptr);
  ~CompanionInstance() override;
  CompanionInstance(const CompanionInstance&) = delete;
  CompanionInstance& operator=(const CompanionInstance&) = delete;

  int64_t id() const { return id_; }
  CompanionPreferences& preferences() { return *preferences_; }
  // The size control of the pet's window, its size panel and the settings
  // page.
  PetSizeEditor& sizeEditor() { return size_; }
  Session& remote() { return *remote_; }
  const Session& remote() const { return *remote_; }
  CompanionController* controller() const { return controller_.get(); }
  CompanionRecovery& recovery() { return *recovery_; }
  bool closing() const { return closing_; }
  bool closed() const { return closed_; }
  bool systemSuspended() const { return systemSuspended_; }
  bool groupPaused() const { return groupPaused_; }
  bool groupHidden() const { return groupHidden_; }
  uint64_t presentationEpoch() const { return presentationEpoch_; }
  bool controllerStopping() const { return controllerStopping_; }
  CompanionSizePanel* sizePanel() const { return sizePanel_.get(); }

  // Set by the workspace.
  presentation::CompanionSoundCoordinator* audio = nullptr;
  std::function<void(CompanionController&)> onControllerReady;
  std::function<void(CompanionController&)> onPlacement;
  std::function<void()> onPersist;

  // Idle while the pet waits for room on its content's volume.
  CompanionPhase phase() const;
  // Asks the session to prepare the pet; `completion` gets true on a
  // successful start or healthy playback, false when superseded or closed,
  // or when the session's start fails so that the pet shows as failed.
  void start(std::function<void(bool)> completion);
  void applyGroup(bool paused, bool hidden);
  // Desktop or Dock; false when the controller refuses.
  bool setPresentation(app_base::PresentationTarget target);
  void showSizePanel(design::AppLocalization& strings);
  void dismissSizePanel();
  // `completion` runs once everything has stopped (at once after that).
  void shutdown(std::function<void()> completion);

 public slots:
  void togglePause();
  void toggleHidden();
  void togglePassThrough();
  void resetPosition();
  void locate();

 signals:
  // The preferences, the session, the back-off or the controller changed.
  void changed();

 private:
  using Completion = std::function<void(bool)>;

  void present(std::shared_ptr<engine_bridge::LibraryToken> library, std::string catalog,
               uint64_t epoch, Completion completion);
  void cancelPresentation(uint64_t epoch);
  void createController(std::shared_ptr<engine_bridge::LibraryToken> library,
                        const std::string& catalog, Completion prepared);
  void wireController(CompanionController& controller);
  // Writes the controller's failure to the log: the pet, the phase it went
  // to and the failure's text.
  void logFailure() const;
  void controllerStopped(QPointer<CompanionController> stopped);
  void phaseObserved(Session::Phase phase);
  void requestStart();
  void didStart();
  // Calls and clears the pending start's completion, if any.
  void answerStart(bool started);
  void updateRecoverySuspension();
  void closeSizePanel();
  bool anyPauseOrHide() const;
  bool healthyController() const { return controller_ && !controller_->failureMessage(); }
  bool failedController() const { return controller_ && controller_->failureMessage(); }
  void editSaved(const std::function<void(SavedPreferences&)>& edit);
  static QCoro::Task<void> finishClosing(QPointer<CompanionInstance> self,
                                         std::shared_ptr<Session> remote);

  // A controller is let go from inside its own callbacks: it is deleted on
  // a later turn of the event loop.
  struct DeleteLater {
    void operator()(CompanionController* controller) const;
  };

  const int64_t id_;
  std::unique_ptr<CompanionPreferences> preferences_;
  std::shared_ptr<Session> remote_;
  analytics::CompanionUsage::Emit emit_;
  std::unique_ptr<analytics::CompanionUsage> usage_;
  const std::optional<app_base::LaunchOptions> options_;
  std::shared_ptr<platform::async::AsyncPermitPool> preparationPool_;
  Environment environment_;
  std::unique_ptr<CompanionRecovery> recovery_;
  PetSizeEditor size_;
  Completion startCompletion_;
  // Counts the session starts asked for: only the latest one's answer ends
  // the pending start.
  uint64_t startRequests_ = 0;
  bool systemSuspended_ = false;
  bool closing_ = false;
  bool closed_ = false;
  std::vector<std::function<void()>> shutdownWaiters_;
  bool controllerStopping_ = false;
  uint64_t presentationEpoch_ = 0;
  std::function<void()> pendingPresentation_;
  std::unique_ptr<CompanionSizePanel> sizePanel_;
  std::unique_ptr<CompanionController, DeleteLater> controller_;
  bool groupPaused_ = false;
  bool groupHidden_ = false;
  std::optional<platform::async::TaskHandle<void>> closingTask_;
};

}  // namespace companions
